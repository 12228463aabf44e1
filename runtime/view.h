// Views: a record file seen through a projection of some of its fields, one key's
// order at a time. A view reads through the runtime's view driver, whose entry is
// resolved from its slot once per process (RT_VIEW_RESOLVE); until then the view's
// moves fail with code 75.
//
// The moves of a view are the record file's own (set a key order, start at a key value
// or at a record's position, next, previous) and share the file's one sequence, record
// buffer and memo with every other user of the file. So a caller holds the file's lock
// (LocalFileLock) across a positioning, the reads that follow it and its copy of what
// they read; nothing here locks.
#ifndef VX_RUNTIME_VIEW_H_
#define VX_RUNTIME_VIEW_H_

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/fcb.h"

namespace vx {

class View;

// The view driver's operations.
enum ViewOp : std::int32_t {
  kViewOrder = 1,         // ViewArgs.number: key order (0: file order), from the start
  kViewFromKey = 2,       // ViewArgs.image: the key order, from the image's key value
  kViewFromPosition = 3,  // ViewArgs.position: the key order, from that record, inclusive
  kViewNext = 4,          // read the next record: the projection and its position
  kViewPrevious = 5,      // read the previous record
  kViewReadAhead = 6,     // ViewArgs.number: the next read fetches that many records at
                          // once (a page); a hint that never fails nor changes a read
};

struct ViewArgs {
  std::int32_t number = 0;
  const char* image = nullptr;  // a record image of RECORDLEN bytes
  std::int64_t position = 0;
};

using ViewEntry = std::int32_t (*)(std::int32_t op, View* view, ViewArgs* args);

class View {
 public:
  // The file and the fields projected, by number from 1, in the order given.
  void Init(FCB* file);
  void AddField(std::int32_t field);
  void Close();

  FCB* file() const { return file_; }
  const std::vector<std::int32_t>& fields() const { return fields_; }
  const FieldDesc& field(std::size_t i) const;  // i-th projected field, from 0
  std::size_t projection_size() const { return projection_size_; }

  // One operation through the view driver; 0 or the error code (also RT_ERRCODE).
  std::int32_t Call(std::int32_t op, ViewArgs* args);

  // After a successful read: the projected fields, packed in order, and the record's
  // position.
  const std::string& projection() const { return projection_; }
  std::int64_t position() const { return position_; }

 private:
  friend std::int32_t view_driver(std::int32_t, View*, ViewArgs*);
  FCB* file_ = nullptr;
  std::vector<std::int32_t> fields_;
  std::size_t projection_size_ = 0;
  std::string projection_;
  std::int64_t position_ = 0;
};

// A field's value as text: numbers in decimal ("-12", "1234.50" with the field's
// places), text without its trailing blanks.
std::string field_text(const FieldDesc& f, const char* base);
// The same into `out`, reusing its storage (a list page makes one for every cell).
void field_text(const FieldDesc& f, const char* base, std::string* out);
// A field's numeric value (0 for text).
double field_number(const FieldDesc& f, const char* base);
// Writes the lowest value the field's kind holds (NULs for text), so a key value built
// from it starts before every record.
void field_lowest(const FieldDesc& f, char* base);

}  // namespace vx

// The import slot of the view driver (its address is there from load time), and the
// step that copies it into the entry views call. Only the first call resolves; it
// returns how many times the process has resolved (1 after the first call).
extern vx::ViewEntry RT_VIEW_SLOT;
int RT_VIEW_RESOLVE();

#endif  // VX_RUNTIME_VIEW_H_
