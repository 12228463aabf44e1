// ViewReader: moves over a view in one key's order, a record at a time, the way a
// browse reads its pages: position by a key value or a record's position, then read
// forward or backward. It never counts from the start of the file.
//
//   ViewReader r(&view, key);
//   { LocalFileLock lock(view.file());
//     r.ReadAhead(page);
//     for (r.Seek(image); r.Valid() && rows.size() < page; r.Next()) rows.push_back(...); }
//
// Thread safety: a reader shares its file's one sequence, record buffer and memo with
// every other user of the file. The caller holds the file's lock (LocalFileLock) from
// a positioning call (SeekToFirst, SeekToLast, Seek, SeekPosition) through the Next and
// Prev calls that follow it and its use of projection(); after the lock was let go, the
// next call must be a positioning one. Nothing here locks.
#ifndef VX_CLASSLIB_VIEW_READER_H_
#define VX_CLASSLIB_VIEW_READER_H_

#include <cstdint>
#include <string>

#include "runtime/view.h"

namespace vx {

class ViewReader {
 public:
  // `key`: key number from 1 in the view's file (0: file order).
  ViewReader(View* view, std::int32_t key) : view_(view), key_(key) {}

  // Valid() after this call iff the order has at least one record; then the first.
  void SeekToFirst();
  // Valid() after this call iff the order has at least one record; then the last.
  void SeekToLast();
  // Valid() after this call iff some record's key value is at or past the key value in
  // `image` (a record image of the file's RECORDLEN bytes); then the first such record.
  void Seek(const char* image);
  // Valid() after this call iff the record at `position` still exists; then that
  // record, read in direction `dir` (+1: Next goes on after it; -1: Prev goes on
  // before it). A record that is gone (code 35) leaves the reader not valid, without
  // error.
  void SeekPosition(std::int64_t position, int dir = +1);
  // REQUIRES: Valid(). Valid() after this call iff a record follows; then it.
  void Next();
  // REQUIRES: Valid(). Valid() after this call iff a record precedes; then it.
  void Prev();

  // The next read that goes to the file (after a positioning, or turning round)
  // fetches `rows` records at once: a caller about to read a page says how long it
  // is, so the page costs one query instead of a read-ahead growing from one record.
  // A hint: what the reads return is the same.
  void ReadAhead(std::int32_t rows);

  bool Valid() const { return valid_; }
  // REQUIRES: Valid(). The current record's projected fields and position.
  const std::string& projection() const { return view_->projection(); }
  std::int64_t position() const { return view_->position(); }
  // The error that ended the last move other than an end of the order or a record
  // gone (33, 35): 0 when there was none.
  std::int32_t status() const { return status_; }

 private:
  void read(std::int32_t op);
  void fail(std::int32_t rc);

  View* view_;
  std::int32_t key_;
  bool valid_ = false;
  std::int32_t status_ = 0;
};

}  // namespace vx

#endif  // VX_CLASSLIB_VIEW_READER_H_
