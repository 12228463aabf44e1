// One open record file of one FCB on a PostgreSQL server: the PostgreSQL end's
// counterpart of RecordFile, with the same operations and error codes.
//
// The physical name ("subject.tps") names a table set in the database that the
// driver string's "/PG=<connection string>" names, or libpq's environment (PGHOST,
// PGDATABASE, PGUSER ...) when that option is absent:
//   vx_file(name, format, declaration)  one row per record file: the Layout's
//                                       canonical text, so a table set is never
//                                       read through another declaration
//   "<name>"(id, image, m1.., k<key>_<component>..)
//     id      record number: an identity that is never reused, the position
//     image   the record, RECORDLEN bytes;  m<n>  memo n without trailing blanks
//     k<k>_<c> sort value of component c of key k (bigint or bytea, which order as
//             the SQLite end's values do), indexed with id per key, and UNIQUE
//             without id unless the key allows duplicates
//
// Every open has a connection of its own: the server's advisory locks on it carry
// the access mode (PgAccessLock), and end with it. Sequential reads go through the
// shared Sequence, so a scan costs one round trip per batch. Each statement commits
// on its own; a write that breaks a unique key changes nothing (40).
#ifndef VX_DRIVER_PG_FILE_H_
#define VX_DRIVER_PG_FILE_H_

#include <libpq-fe.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/layout.h"
#include "driver/sequence.h"
#include "runtime/fcb.h"

namespace vx::driver {

// The parameters a connection gets besides its connection string: bounds on waiting
// for a silent server (connect_timeout 10 s, TCP keepalives, tcp_user_timeout), each
// only where `conninfo` sets none.
std::vector<std::pair<std::string, std::string>> connection_parameters(const std::string& conninfo);

class PgFile {
 public:
  PgFile() = default;
  PgFile(const PgFile&) = delete;
  PgFile& operator=(const PgFile&) = delete;
  ~PgFile();

  // Creates (or recreates, empty) the table set of the FCB; 5 while anyone has it
  // open, 47 when a table of that name exists that is no record file's.
  static std::int32_t create(const FCB& fcb);
  // Drops the table set of the FCB: 5 while open, 2 when there is none.
  static std::int32_t remove(const FCB& fcb);

  std::int32_t open(const FCB& fcb, std::int32_t mode, int wait_ms);
  std::int32_t set_order(std::int32_t key);
  std::int32_t set_order_from(std::int32_t key, const FCB& fcb);
  std::int32_t reset_to(std::int64_t position);
  std::int32_t read(int dir, const FCB& fcb);
  void read_ahead(std::size_t rows) { seq_.hint(rows); }
  std::int32_t get_key(std::int32_t key, const FCB& fcb);
  std::int32_t get_position(std::int64_t position, const FCB& fcb);
  std::int32_t position(std::int64_t* out) const;
  std::int32_t add(const FCB& fcb);
  std::int32_t put(const FCB& fcb);
  std::int32_t erase();
  std::int32_t records(std::int64_t* out);

  // Parameters of one statement, sent in binary.
  struct Params {
    std::vector<std::string> values;
    std::vector<unsigned> types;  // type OIDs
    void add_int(std::int64_t v);
    void add_bytes(const char* p, std::size_t n);
    void add_sort_value(const SortValue& v);
  };

 private:
  PGresult* run(const std::string& name, const std::string& sql, const Params& p);
  std::int32_t error_of(const PGresult* r) const;
  std::int32_t fetch(int dir, const Bound& bound, std::size_t want, Row* rows, std::size_t* n);
  std::int32_t fetch_by_id(std::int64_t id, Row* row);
  std::int32_t fill_row(const PGresult* r, int i, Row* row) const;
  void deliver(const Row& row, const FCB& fcb) const;
  void add_record(const FCB& fcb, Params* p);
  void changed();

  Layout layout_;
  std::string name_, table_;  // physical name; its quoted identifier
  PGconn* conn_ = nullptr;
  bool writable_ = false;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_;  // this process's writes
  std::string select_list_;
  std::set<std::string> prepared_;
  Sequence seq_;
};

}  // namespace vx::driver

#endif  // VX_DRIVER_PG_FILE_H_
