// One open data file of one FCB: the state that FCB.RBLOCK points at.
//
// The data file is an SQLite database:
//   vx_file(name, value)   'format' and 'declaration' (the Layout's canonical text)
//   rec(id, image, m1.., k<key>_<component>..)
//     id     record number: physical order, never reused (AUTOINCREMENT), and the
//            position the position operations hand out
//     image  the record, RECORDLEN bytes
//     m<n>   memo n without its trailing blanks
//     k<k>_<c> sort value of component c of key k, indexed per key (UNIQUE unless the
//            key allows duplicates), so that the index gives the key's order and
//            duplicates follow record numbers
//
// Sequential reads go through a read-ahead: a read query fetches a batch of rows
// (1, 2, 4, ... 128 while reads continue in one direction, or from the size of the
// page a caller said it is about to read) and is reset at once, so
// the next read costs a copy. A scan that keeps going then reads straight from its
// query, 256 rows a query, into the record buffer: a long scan copies each record
// once, and no read waits while a batch is fetched. That query's read transaction
// stays open between calls until its 256 rows are read or another operation than a
// position comes through the FCB; meanwhile the log cannot be checkpointed past it
// (other connections still read and write). Whichever way, the batch is dropped when this
// process writes the file through any FCB, and writes of other processes are seen
// at the next batch.
#ifndef VX_DRIVER_RECORD_FILE_H_
#define VX_DRIVER_RECORD_FILE_H_

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/access_lock.h"
#include "driver/fcb_text.h"
#include "driver/layout.h"
#include "runtime/fcb.h"

namespace vx::driver {

// Creates (or recreates, empty) the data file of the FCB. Returns an error code.
std::int32_t create_file(const FCB& fcb);
// Deletes the data file of the FCB. Returns an error code.
std::int32_t remove_file(const FCB& fcb);

class RecordFile {
 public:
  ~RecordFile();

  // Opens the data file; on failure returns the code and the object is unusable.
  std::int32_t open(const FCB& fcb, std::int32_t mode, int wait_ms);

  std::int32_t set_order(std::int32_t key);                       // 0: file order
  std::int32_t set_order_from(std::int32_t key, const FCB& fcb);  // from the buffer's key value
  std::int32_t reset_to(std::int64_t position);
  std::int32_t read(int dir, const FCB& fcb);  // +1 next, -1 previous
  // The next read that needs a new batch fetches `rows` (at most 256) at once; the
  // next read takes the hint.
  void read_ahead(std::size_t rows) { hint_ = rows; }
  std::int32_t get_key(std::int32_t key, const FCB& fcb);
  std::int32_t get_position(std::int64_t position, const FCB& fcb);
  std::int32_t position(std::int64_t* out) const;
  std::int32_t add(const FCB& fcb);
  std::int32_t put(const FCB& fcb);
  std::int32_t erase();
  std::int32_t records(std::int64_t* out);
  // Write grouping: one SQLite write transaction from begin to commit or rollback.
  std::int32_t begin();
  std::int32_t commit();
  std::int32_t rollback();

 private:
  struct Row {
    std::int64_t id = 0;
    std::string image;
    std::vector<std::string> memos;
  };
  // A read query's current row, pointing into the statement until it steps again.
  struct RowView {
    std::int64_t id = 0;
    const char* image = nullptr;  // record_len() bytes
    std::vector<std::string_view> memos;
  };
  enum class BoundKind { kStart, kValue, kAt, kAfter };
  // Where the current order's next read starts: the first (or last) record, a key
  // value (inclusive), a record (inclusive) or just past a record.
  struct Bound {
    BoundKind kind = BoundKind::kStart;
    std::int64_t id = 0;
    std::string image;  // whose key values the bound takes
  };
  // The read queries of an order and direction: kAll from the start; kStrict and
  // kInclusive from a bound, over the records with the bound's key value; kFrom from a
  // key value alone, over every record at or past it; kStrictRow and kInclusiveRow
  // from a bound in a key without duplicates, over every record past it (or from it);
  // kPast + d past the bound's value, over the records with its first d key
  // components and a later next one.
  enum Variant { kAll, kStrict, kInclusive, kFrom, kStrictRow, kInclusiveRow, kPast };
  // A read query: the statement being stepped, and the ones that take over in turn
  // when it runs out (bound, not yet stepped; the next one last).
  struct Query {
    sqlite3_stmt* now = nullptr;
    std::vector<sqlite3_stmt*> then;
  };

  sqlite3_stmt* statement(const std::string& sql, sqlite3_stmt** slot);
  sqlite3_stmt* sequence_statement(int dir, int variant);
  std::int32_t start_query(int dir, Query* q);  // from the bound, bound and ready
  static int step(Query* q);
  static void reset(Query* q);
  std::int32_t view_row(sqlite3_stmt* s, RowView* v) const;
  std::int32_t fill_row(sqlite3_stmt* s, Row* row);
  void deliver(const Row& row, const FCB& fcb) const;
  std::int32_t stream_next(const FCB& fcb);
  void bound_past_streamed();  // the bound: just past the run's last row handed out
  void stream_done();          // the query ran out or failed
  void end_stream();           // the run ends; the next read goes on from its place
  void bind_record(sqlite3_stmt* s, int first, const FCB& fcb);
  void settle_bound();  // turns "past the last row served" into a stored bound
  void drop_readahead();
  void changed();  // after a write through this FCB
  std::int32_t fetch_by_id(std::int64_t id, Row* row);
  std::int32_t sql_error(int rc) const;

  Layout layout_;
  std::string path_;
  sqlite3* db_ = nullptr;
  AccessLock lock_;
  bool writable_ = false;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_;  // this process's writes

  std::string select_list_;
  std::vector<sqlite3_stmt*> sequence_;  // (order, dir, variant)
  std::size_t variants_ = 0;             // kPast + the most components of a key
  std::vector<sqlite3_stmt*> by_key_;
  sqlite3_stmt* by_id_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_stmt* count_ = nullptr;

  std::int32_t order_ = 0;
  Bound bound_;
  std::int64_t current_ = 0;  // record last read or written; 0 for none
  bool in_group_ = false;     // between begin and commit or rollback

  std::vector<Row> rows_;
  std::size_t filled_ = 0, served_ = 0;
  int dir_ = 0;
  std::size_t batch_ = 0;
  std::size_t hint_ = 0;  // rows the next new batch fetches; 0: none
  std::uint64_t seen_generation_ = 0;
  // A scan that has gone kMaxBatch - 1 rows in one direction reads straight from its
  // query, which stands on the row last handed out, for up to kMaxBatch rows.
  Query stream_;  // stream_.now is null while there is no such run
  std::size_t streamed_ = 0;
  std::string stream_image_;       // in a key order, the image last handed out
  RowView view_;                   // scratch
  std::vector<SortValue> values_;  // scratch
};

}  // namespace vx::driver

#endif  // VX_DRIVER_RECORD_FILE_H_
