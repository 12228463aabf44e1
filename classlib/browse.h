// The browse: a list control that shows a file a page at a time through a view, in
// one of several sort orders, and hands inserts, changes and deletes to the window's
// update procedure.
//
// Contract:
//  - The row list holds the rows on screen and nothing else; memory does not grow with
//    the file. Every page is read by positioning on a key value or a record's position
//    and reading forward or backward (ViewReader); nothing counts from the start.
//  - A page fill (positioning, reads, the copy into private rows) is one unit under the
//    file's lock, so two browses in different orders on two threads never see each
//    other's records; the lock is not held while a file's calls may travel to a server
//    (LocalFileLock), nor across the update procedure or any display.
//  - The page is as many rows as the list shows: (height - kListHeaderHeight) /
//    kListRowHeight of its current height.
//  - Keys on the list: Up, Down, PageUp, PageDown, Home, End move (WheelUp and
//    WheelDown move the page a record, the selection staying on its record); Insert, Enter
//    (change), Delete, a double click (change) update; a printable character is given
//    to the current order's locator. Buttons INSERTCONTROL, CHANGECONTROL and
//    DELETECONTROL update. A dragged thumb goes to the place the order's step gives
//    it; after every move the thumb shows the selected record's place by that step.
//  - Updates (ASKPROCEDURE set): the chosen record's position is handed over
//    (set_chosen_position) after re-reading it by position; a record gone meanwhile is
//    not updated, the page is read again. The window's RunUpdate(number, request) runs
//    the procedure; afterwards the page is read again and shows, when completed, the
//    record written (chosen_position) for an insert or change, the neighbour of the
//    deleted record for a delete.
//  - A read error (other than an end of the order or a record gone) is reported through
//    the window's ERRORS once, not again until a read has succeeded.
//  - A record gone or changed by someone else shows as such the next time its page is
//    read: gone rows are skipped (the page re-reads by key value), no error is shown.
//  - While the file's calls may travel to a server (client mode, which another window may
//    set for the whole process), the browse does not read or update the file: its page
//    stays on screen, updates beep, and the next move afterwards reads the page again.
//  - ResetSort(force) is called on the window's first open and whenever a tab sheet's
//    selection changes; it chooses the order (SetSort). A new order reads the page
//    again keeping the selected record where it can.
#ifndef VX_CLASSLIB_BROWSE_H_
#define VX_CLASSLIB_BROWSE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classlib/relationmanager.h"
#include "classlib/view_reader.h"
#include "classlib/windowmanager.h"
#include "runtime/view.h"
#include "runtime/window.h"

namespace vx {

// The rows a browse shows: fixed-size records laid out by `layout` (its fields in
// order; their offsets within `size` bytes).
class RowList {
 public:
  RowList(const TypeDesc* layout, std::size_t size) : layout_(layout), size_(size) {}
  const TypeDesc* layout() const { return layout_; }
  std::size_t row_size() const { return size_; }
  std::size_t records() const { return rows.size(); }
  void Free() { rows.clear(); }
  // Row `row` (from 1) as the values of its fields in order, as texts (field_text).
  std::vector<std::string> texts(std::size_t row) const;
  // At most its first `limit` fields, into `out`.
  void texts(std::size_t row, std::size_t limit, std::vector<std::string>* out) const;
  // The list source of a list showing these rows: each row's fields in order, as many
  // as the list's format has columns.
  ListSource source();

  std::vector<std::string> rows;

 private:
  const TypeDesc* layout_;
  std::size_t size_;
};

// Where the scroll-bar thumb stands for a key value. The step works on the first
// component of the order's key, between the order's first and last records.
class StepClass {
 public:
  virtual ~StepClass() = default;
  // The lowest and highest values of the field, from the order's first and last records.
  void SetLimits(const FieldDesc& field, const char* low_image, const char* high_image);
  // 0..kThumbRange for a record image.
  std::int32_t Thumb(const char* image) const;
  // Writes into `image` the field value the thumb at `thumb` stands for.
  virtual void Place(std::int32_t thumb, char* image) const = 0;

 protected:
  virtual double value(const char* image) const = 0;
  const FieldDesc* field_ = nullptr;
  double low_ = 0, high_ = 0;
};

// A numeric key: the thumb stands at the key's value between the lowest and highest.
class StepLongClass : public StepClass {
 public:
  void Place(std::int32_t thumb, char* image) const override;

 protected:
  double value(const char* image) const override;
};

// A text key: the thumb stands by the key's leading characters.
class StepStringClass : public StepClass {
 public:
  // Flags: kStepAlpha (1): letters (either case, as capitals) and digits count, other
  // characters sort as the blank. `depth`: how many leading characters count (1..6).
  static constexpr std::uint8_t kStepAlpha = 1;
  void Init(std::uint8_t flags, int depth);
  void Place(std::int32_t thumb, char* image) const override;

 protected:
  double value(const char* image) const override;

 private:
  std::uint8_t flags_ = kStepAlpha;
  int depth_ = 3;
};

// A single-character locator: a character typed on the list becomes the value of the
// locator field (a text field; a digit for a numeric one), and the list moves to the
// first record at or after it.
class LocatorClass {
 public:
  // `field`: the file's field number (the key's first component); `no_case`: capital
  // letters are sought for either case.
  void Init(std::int32_t field, bool no_case);
  // Writes the value for `code` into `image`; false for a character the field cannot
  // take.
  bool Place(std::int32_t code, const TypeDesc& type, char* image) const;
  std::int32_t field() const { return field_; }

 private:
  std::int32_t field_ = 0;
  bool no_case_ = true;
};

class BrowseClass : public WindowComponent {
 public:
  // `list`: the list control, whose source is `rows` (RowList::source); `position_field`:
  // the row field (from 1) that holds each row's position; the view, the file's
  // relation manager, the window (the browse takes its events first).
  void Init(std::int32_t list, std::int32_t position_field, View* view, RowList* rows,
            RelationManager* relations, WindowManager* window);

  // Orders, numbered from 1 as added; each with its step (may be null) and key.
  std::int32_t AddSortOrder(StepClass* step, std::int32_t key);
  // The locator of the order added last.
  void AddLocator(LocatorClass* locator);
  // View field `view_field` (from 1) fills row field `row_field` (from 1).
  void AddField(std::int32_t view_field, std::int32_t row_field);

  // Chooses the order for a reset; the base chooses order 1. `force`: read again even
  // when the order stays.
  virtual void ResetSort(bool force);
  // Makes `order` current; reads the page again when it changed or `force` is set.
  void SetSort(std::int32_t order, bool force);

  bool TakeEvent() override;
  // A toolbar button 2000..2012, as the browse's toolbar target hands it on.
  std::int32_t TakeToolbar(std::int32_t control);

  // Moves, as the keys and toolbar buttons give them.
  void ScrollOne(int dir);
  void ScrollPage(int dir);
  // The mouse wheel: the page moves one record; the selection keeps its record while
  // that stays on the page.
  void ScrollWheel(int dir);
  // Moves the page one record (dir > 0: down); false when there is none beyond.
  bool ShiftPage(int dir);
  void ScrollEnd(int dir);
  // Moves to the first record at or after `code` in the locator of the current order;
  // false when there is none for it.
  bool Locate(std::int32_t code);
  // Moves to the place a thumb at `thumb` (0..kThumbRange) stands for.
  void ScrollThumb(std::int32_t thumb);
  // Reads the page again, keeping the selected record (or, when it is gone, the one
  // after its key value) on its row.
  void ResetFromSelected();
  // Insert (kRequestInsert), change or delete the selected record through the window's
  // update procedure.
  void Ask(std::uint8_t request);

  std::int32_t order() const { return order_; }
  std::int32_t selected() const { return selected_; }  // row from 1; 0: none
  std::int32_t page_size() const;
  // The position of row `row` (from 1).
  std::int64_t row_position(std::size_t row) const;

  // Settings of the window's open step.
  std::uint8_t ASKPROCEDURE = 0;  // 1: updates through the window's update procedure
  std::int32_t INSERTCONTROL = 0;
  std::int32_t CHANGECONTROL = 0;
  std::int32_t DELETECONTROL = 0;

 private:
  struct Order {
    StepClass* step;
    std::int32_t key;
    LocatorClass* locator = nullptr;
  };
  struct Anchor {
    // kAfter, kBefore: the record after (before) the one at `position`.
    enum Kind { kNone, kFirst, kLast, kKey, kPosition, kAfter, kBefore } kind = kFirst;
    std::string image;  // kKey; the others: the key value to fall back on
    std::int64_t position = 0;
  };

  // Reads a page around `anchor`, with the anchor's record on row `want_row` where the
  // file allows, and shows it selected (or row `select_row` when given). False, with
  // the page left alone, when a kAfter or kBefore anchor has no record beyond it.
  bool fill(const Anchor& anchor, std::int32_t want_row, std::int32_t select_row = 0);
  void show();
  void report(std::int32_t error);
  void set_limits();
  std::string row_from(const std::string& projection, std::int64_t position) const;
  // Where each projected field goes in a row: worked out once, not for every row read.
  struct FieldCopy {
    std::size_t from, to, size;
  };
  const std::vector<FieldCopy>& row_plan() const;
  mutable std::vector<FieldCopy> row_plan_;
  mutable std::size_t row_plan_for_ = SIZE_MAX;  // view fields + pairs it was made for
  std::string image_from_row(const std::string& row) const;
  std::string lowest_key_image() const;
  const Order* current() const;
  std::int32_t key_of_current() const;
  Anchor anchor_of_row(std::size_t row) const;
  std::int64_t row_position_of(const std::string& row) const;

  std::int32_t list_ = 0;
  std::int32_t position_field_ = 0;
  View* view_ = nullptr;
  RowList* rows_ = nullptr;
  RelationManager* relations_ = nullptr;
  WindowManager* window_ = nullptr;
  std::vector<Order> orders_;
  std::vector<std::pair<std::int32_t, std::int32_t>> fields_;  // (view, row), from 1
  std::int32_t order_ = 0;
  std::int32_t selected_ = 0;
  std::int32_t page_ = 0;  // rows the list showed at the last fill
  // The file's calls went to a server at the last fill (another window put the process
  // in client mode): the page was left as it was. The server may be this process and
  // serves only reads in file order, and most of a browse's moves would still reach the
  // local driver beside the server's own workers, so the browse neither reads nor
  // updates until the file is local again; then its next move reads the page again.
  bool away_ = false;
  std::int32_t last_error_ = 0;  // the read error last reported
};

// The browse's toolbar target: the frame's buttons 2000..2012 as browse actions.
class BrowseToolbarClass : public ToolbarClass {
 public:
  void AddTarget(BrowseClass* browse) { browse_ = browse; }
  // The button the toolbar's help button (2012) presses; 0: none.
  void SetHelpButton(std::int32_t control) { help_button_ = control; }
  std::int32_t TakeToolbar(std::int32_t control) override;

 private:
  BrowseClass* browse_ = nullptr;
  std::int32_t help_button_ = 0;
};

}  // namespace vx

#endif  // VX_CLASSLIB_BROWSE_H_
