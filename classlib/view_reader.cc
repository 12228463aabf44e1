#include "classlib/view_reader.h"

#include "runtime/error.h"

namespace vx {

// The file's sequence reads past the record it returns in either direction, so a
// previous after a next gives the record before the one just read: the moves need no
// bookkeeping of their own.

void ViewReader::fail(std::int32_t rc) {
  valid_ = false;
  status_ = rc == kRecordNotAvailable || rc == kRecordNotFound ? kNoError : rc;
}

void ViewReader::read(std::int32_t op) {
  ViewArgs args;
  std::int32_t rc = view_->Call(op, &args);
  if (rc != kNoError) return fail(rc);
  valid_ = true;
  status_ = kNoError;
}

void ViewReader::SeekToFirst() {
  ViewArgs args;
  args.number = key_;
  if (std::int32_t rc = view_->Call(kViewOrder, &args); rc != kNoError) return fail(rc);
  read(kViewNext);
}

void ViewReader::SeekToLast() {
  ViewArgs args;
  args.number = key_;
  if (std::int32_t rc = view_->Call(kViewOrder, &args); rc != kNoError) return fail(rc);
  read(kViewPrevious);
}

void ViewReader::Seek(const char* image) {
  ViewArgs args;
  args.number = key_;
  args.image = image;
  if (key_ == 0) return fail(kBadRequest);
  if (std::int32_t rc = view_->Call(kViewFromKey, &args); rc != kNoError) return fail(rc);
  read(kViewNext);
}

void ViewReader::SeekPosition(std::int64_t position, int dir) {
  ViewArgs args;
  args.number = key_;
  args.position = position;
  if (std::int32_t rc = view_->Call(kViewFromPosition, &args); rc != kNoError) return fail(rc);
  read(dir < 0 ? kViewPrevious : kViewNext);
}

void ViewReader::ReadAhead(std::int32_t rows) {
  ViewArgs args;
  args.number = rows;
  view_->Call(kViewReadAhead, &args);
}

void ViewReader::Next() {
  read(kViewNext);
}

void ViewReader::Prev() {
  read(kViewPrevious);
}

}  // namespace vx
