// The reading state of one open file that every storage end shares: the current
// order, where its next read starts, the read-ahead batch and the current record.
//
// A storage end answers one question, "the next `want` rows of order k in direction
// d from this bound", and Sequence does the rest: it serves rows from the batch,
// doubles the batch (1, 2, 4 ... kMaxBatch) while reads continue in one direction,
// and turns "past the last row served" into a bound when the batch is dropped. A
// caller about to read a page says so (hint): the next batch then starts at the
// page's size instead of one, so the page costs one question. A
// batch is dropped when the direction changes, the order is set, or a write of this
// process (the generation the caller passes) may have changed what it holds; writes
// of other processes are seen at the next batch.
//
// Not thread-safe: callers serialise the operations of one FCB.
#ifndef VX_DRIVER_SEQUENCE_H_
#define VX_DRIVER_SEQUENCE_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/error.h"

namespace vx::driver {

struct Row {
  std::int64_t id = 0;
  std::string image;
  std::vector<std::string> memos;  // without trailing blanks
};

enum class BoundKind { kStart, kValue, kAt, kAfter };

// Where the current order's next read starts: the first (or last) record, a key
// value (inclusive, every record with that value), a record (inclusive) or just
// past a record.
struct Bound {
  BoundKind kind = BoundKind::kStart;
  std::int64_t id = 0;
  std::string image;  // whose key values the bound takes
};

class Sequence {
 public:
  static constexpr std::size_t kMaxBatch = 256;

  std::int32_t order() const { return order_; }
  std::int64_t current() const { return current_; }
  void set_current(std::int64_t id) { current_ = id; }

  // File order (0) or key order k from its start.
  void set_order(std::int32_t key) {
    drop();
    order_ = key;
    bound_ = Bound{};
  }
  // Key order from the first record whose key equals or follows `image`'s.
  void set_from_value(std::int32_t key, const char* image, std::size_t len) {
    drop();
    order_ = key;
    bound_.kind = BoundKind::kValue;
    bound_.id = 0;
    bound_.image.assign(image, len);
  }
  // Current order from `row` on, inclusive.
  void reset_to(Row&& row) {
    drop();
    bound_.kind = BoundKind::kAt;
    bound_.id = row.id;
    bound_.image = std::move(row.image);
  }
  // After a write through this FCB: the next read continues from the last record
  // served, reading anew.
  void changed() { settle(); }
  // The next read that needs a new batch asks for `rows` (at most kMaxBatch) at once;
  // the next read takes the hint, whether it needed a batch or not.
  void hint(std::size_t rows) { hint_ = std::min(rows, kMaxBatch); }

  // Reads the next (dir +1) or previous (dir -1) row. `fetch(dir, bound, want,
  // rows)` fills rows[0..n) and returns an error code and n through `*n`. Returns
  // 33 at either end (the bound stays), or the fetch's error; on success *out
  // points at the row, valid until the next call.
  template <typename Fetch>
  std::int32_t read(int dir, std::uint64_t generation, Fetch&& fetch, const Row** out) {
    bool continuing = dir_ == dir && seen_generation_ == generation;
    std::size_t first = std::max<std::size_t>(hint_, 1);
    hint_ = 0;
    if (continuing && served_ < filled_) {
      const Row& row = rows_[served_++];
      current_ = row.id;
      *out = &row;
      return kNoError;
    }
    std::size_t want = continuing ? std::min(std::max(batch_ * 2, first), kMaxBatch) : first;
    settle();
    if (rows_.size() < kMaxBatch) rows_.resize(kMaxBatch);
    std::size_t n = 0;
    std::int32_t rc = fetch(dir, bound_, want, rows_.data(), &n);
    if (rc != kNoError) return rc;
    if (n == 0) return kRecordNotAvailable;
    dir_ = dir;
    batch_ = want;
    filled_ = n;
    served_ = 1;
    seen_generation_ = generation;
    current_ = rows_[0].id;
    *out = &rows_[0];
    return kNoError;
  }

 private:
  void settle() {
    if (dir_ != 0 && served_ > 0) {
      const Row& last = rows_[served_ - 1];
      bound_.kind = BoundKind::kAfter;
      bound_.id = last.id;
      bound_.image = last.image;
    }
    drop();
  }
  void drop() {
    dir_ = 0;
    filled_ = served_ = 0;
  }

  std::int32_t order_ = 0;
  Bound bound_;
  std::int64_t current_ = 0;  // record last read or written; 0 for none
  std::vector<Row> rows_;
  std::size_t filled_ = 0, served_ = 0;
  int dir_ = 0;
  std::size_t batch_ = 0;
  std::size_t hint_ = 0;  // 0: none
  std::uint64_t seen_generation_ = 0;
};

}  // namespace vx::driver

#endif  // VX_DRIVER_SEQUENCE_H_
