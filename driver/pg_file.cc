/*
 * Keeps record files in PostgreSQL tables. create and remove each run on a connection of their
 * own, holding the table set's gate exclusively inside one transaction. open keeps a connection
 * for the object's life, whose advisory locks carry the access mode. Instance methods other than
 * open rely on conn_, table_, select_list_ and generation_ being set by a successful open.
 * Statements go through run, which prepares each named statement once per connection and exchanges
 * parameters and results in binary; fill_row turns result rows into Row values that deliver copies
 * into the FCB. Sequential reads are served by seq_, which calls back into fetch for batches, and
 * every write bumps a per-table-set counter shared inside this process so that other open files
 * drop their read-ahead.
 */
#include "driver/pg_file.h"

#include <endian.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "driver/cause.h"
#include "driver/fcb_text.h"
#include "driver/pg_lock.h"
#include "driver/pg_wait.h"
#include "runtime/error.h"

namespace vx::driver {

namespace {

// Written into vx_file's format column by create and compared by open; a catalog row with any
// other text is refused as kInvalidDeclaration.
constexpr const char* kFormat = "vx record file 1";
// PostgreSQL's type OIDs for bigint and bytea, given to PQsendPrepare so that binary parameters
// are read as those types.
constexpr unsigned kInt8Oid = 20;
constexpr unsigned kByteaOid = 17;
// Longer identifiers would be cut short by the server, and two names could meet.
constexpr std::size_t kMaxName = 63;
// Serialises the first creation of vx_file between creators of different names.
constexpr const char* kCatalogLock = "SELECT pg_advisory_xact_lock(5657, 0)";

// Key components of these field types get bigint columns; every other type gets bytea (see
// schema_sql).
bool int_field(FieldType t) {
  return t == FieldType::kLong || t == FieldType::kShort || t == FieldType::kByte;
}

// Doubles embedded double quotes and wraps the result in quotes, so the physical name is used
// verbatim, case included, as an identifier: a"b becomes "a""b".
std::string quote_ident(const std::string& name) {
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Takes zero-based indexes and yields one-based names: key_col(0, 2) is "k1_3". schema_sql, fetch,
// get_key, add and put all build column names through it, so they agree.
std::string key_col(std::size_t k, std::size_t c) {
  return "k" + std::to_string(k + 1) + "_" + std::to_string(c + 1);
}

// Write generations per table set, shared by the FCBs of this process that have it
// open, so that one FCB's write drops another's read-ahead.
std::shared_ptr<std::atomic<std::uint64_t>> generation_of(const std::string& where) {
  // Guards the map below across threads.
  static std::mutex mu;
  // Allocated once and never freed, so no static destructor runs on it.
  static auto* table = new std::map<std::string, std::weak_ptr<std::atomic<std::uint64_t>>>;
  std::lock_guard<std::mutex> guard(mu);
  // Prunes counters that no PgFile holds any more, so the map does not keep every name ever
  // opened; each call walks all entries.
  for (auto it = table->begin(); it != table->end();) {
    it = it->second.expired() ? table->erase(it) : std::next(it);
  }
  // The map holds only weak references: a counter lives while some PgFile holds it, and one made
  // after the last holder went starts again at 0.
  auto& slot = (*table)[where];
  auto g = slot.lock();
  if (!g) {
    g = std::make_shared<std::atomic<std::uint64_t>>(0);
    slot = g;
  }
  return g;
}

// Notice processor that discards every notice.
void ignore_notice(void*, const char*) {}

// Ends a connection with its access locks released first: the server drops a closed
// session's locks only as its process ends, a moment later, and an open that follows
// a close at once must not find them still held.
void disconnect(PGconn* c) {
  // The unlock is sent only on a live connection; on a broken one PQfinish alone frees it.
  if (PQstatus(c) == CONNECTION_OK) {
    PQclear(await_reply(c, PQsendQuery(c, "SELECT pg_advisory_unlock_all()")));
  }
  PQfinish(c);
}

}  // namespace

// Bounds on waiting for a server that has stopped answering, each applied only where
// the connection string (or, for the connect timeout, PGCONNECT_TIMEOUT) sets none:
// a connect that takes no more than 10 seconds per host, and an established
// connection whose peer is gone found out within about half a minute whether it is
// idle (keepalives: 10 s, then 3 probes 5 s apart) or has data unacknowledged
// (tcp_user_timeout).
const std::vector<std::pair<const char*, const char*>>& connection_defaults() {
  // Built once on first use.
  static const std::vector<std::pair<const char*, const char*>> defaults = {
      {"connect_timeout", "10"},    {"keepalives", "1"},       {"keepalives_idle", "10"},
      {"keepalives_interval", "5"}, {"keepalives_count", "3"}, {"tcp_user_timeout", "30000"},
  };
  return defaults;
}

std::vector<std::pair<std::string, std::string>> connection_parameters(
    const std::string& conninfo) {
  // If PQconninfoParse cannot parse the string it returns null, the lookup below then finds no
  // options, and every default is added.
  std::vector<std::pair<std::string, std::string>> out;
  PQconninfoOption* given = PQconninfoParse(conninfo.c_str(), nullptr);
  auto set_by_string = [given](const char* key) {
    for (PQconninfoOption* o = given; o != nullptr && o->keyword != nullptr; ++o) {
      if (std::strcmp(o->keyword, key) == 0) return o->val != nullptr && *o->val != '\0';
    }
    return false;
  };
  for (const auto& [key, value] : connection_defaults()) {
    if (set_by_string(key)) continue;
    // The environment variable only suppresses connect_timeout, and an empty value counts as
    // unset; the other keys ignore the environment.
    const char* env = std::getenv("PGCONNECT_TIMEOUT");
    if (std::strcmp(key, "connect_timeout") == 0 && env != nullptr && *env != '\0') continue;
    out.emplace_back(key, value);
  }
  if (given != nullptr) PQconninfoFree(given);
  return out;
}

namespace {

// A connection of its own for one open, create or remove; null when the server
// cannot be reached (libpq's message is noted as the cause).
PGconn* connect(const FCB& fcb) {
  std::string conninfo = driver_option(fcb, "/PG=");
  // The defaults come first and the string after them: whatever it sets wins.
  std::vector<const char*> keys, values;
  // The returned strings must outlive the call to PQconnectdbParams, since keys and values point
  // into them.
  auto defaults = connection_parameters(conninfo);
  for (const auto& [key, value] : defaults) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  // With expand_dbname set, libpq parses the whole connection string given as dbname. Because it
  // comes after the defaults, its settings override them.
  keys.push_back("dbname");
  values.push_back(conninfo.c_str());
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* c = PQconnectdbParams(keys.data(), values.data(), /*expand_dbname=*/1);
  // PQconnectdbParams returns null only when libpq cannot allocate the connection object.
  if (c == nullptr) {
    note_cause("out of memory for a database connection");
    return nullptr;
  }
  if (PQstatus(c) != CONNECTION_OK) {
    note_cause(PQerrorMessage(c));
    PQfinish(c);
    return nullptr;
  }
  // Notices (a table that was not there to drop ...) are no news to the user.
  PQsetNoticeProcessor(c, ignore_notice, nullptr);
  // Sends that cannot wait on a server that stopped reading: await_reply flushes.
  PQsetnonblocking(c, 1);
  return c;
}

// kFileSystemError, with the server's (or libpq's) message noted as its cause.
std::int32_t unreachable(PGconn* c, const PGresult* r) {
  // A null result, or one with an empty message, falls back to the connection's last error text.
  const char* message = r ? PQresultErrorMessage(r) : "";
  note_cause(*message != '\0' ? message : PQerrorMessage(c));
  return kFileSystemError;
}

// Maps a failed result to a driver code: unique violation 23505 gives kDuplicateKey; SQLSTATE
// class 40, 55P03 and 42501 give kAccessDenied. A lost connection, a missing SQLSTATE or any other
// state gives kFileSystemError, with the message noted.
std::int32_t state_error(PGconn* c, const PGresult* r) {
  if (PQstatus(c) != CONNECTION_OK) return unreachable(c, r);
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  if (state == nullptr) return unreachable(c, r);
  if (std::strcmp(state, "23505") == 0) return kDuplicateKey;
  // Serialisation failures, deadlocks, lock waits and missing privileges.
  if (std::strncmp(state, "40", 2) == 0 || std::strcmp(state, "55P03") == 0 ||
      std::strcmp(state, "42501") == 0) {
    return kAccessDenied;
  }
  return unreachable(c, r);
}

// Runs a statement without parameters; kNoError when it did what it should.
std::int32_t exec(PGconn* c, const std::string& sql) {
  // Any status other than command-ok or tuples-ok goes through state_error.
  PGresult* r = await_reply(c, PQsendQuery(c, sql.c_str()));
  ExecStatusType st = PQresultStatus(r);
  std::int32_t rc = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK ? kNoError : state_error(c, r);
  PQclear(r);
  return rc;
}

// Sends text-format parameters with types inferred by the server. The pointers in values must stay
// valid for the call; callers pass c_str of strings that live through it.
PGresult* exec_text(PGconn* c, const std::string& sql, std::vector<const char*> values) {
  return await_reply(c, PQsendQueryParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                          values.data(), nullptr, nullptr, 0));
}

// Whether the table set has a catalog row (*ours) and whether a table of its name
// exists (*exists). False when the server could not say.
bool look_up(PGconn* c, const std::string& name, bool* ours, bool* exists,
             std::string* format = nullptr, std::string* declaration = nullptr) {
  // to_regclass gets the quoted name so mixed-case or unusual names resolve as created, while
  // vx_file is looked up by the raw name.
  std::string table = quote_ident(name);
  PGresult* r = exec_text(c,
                          "SELECT to_regclass('vx_file') IS NOT NULL, "
                          "to_regclass($1) IS NOT NULL",
                          {table.c_str()});
  // *exists is written only when the first query answered; otherwise the function returns false
  // with both outputs unset.
  bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
  bool catalog = ok && std::strcmp(PQgetvalue(r, 0, 0), "t") == 0;
  if (ok) *exists = std::strcmp(PQgetvalue(r, 0, 1), "t") == 0;
  PQclear(r);
  if (!ok) return false;
  *ours = false;
  // Without a vx_file table no name can be ours, yet the lookup still counts as answered.
  if (!catalog) return true;
  r = exec_text(c, "SELECT format, declaration FROM vx_file WHERE name = $1", {name.c_str()});
  ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  // Zero rows leave *ours false and format and declaration untouched.
  if (ok && PQntuples(r) == 1) {
    *ours = true;
    if (format) *format = PQgetvalue(r, 0, 0);
    if (declaration) *declaration = PQgetvalue(r, 0, 1);
  }
  PQclear(r);
  return ok;
}

// Builds a multi-statement script that exec sends as one simple query. Example, one memo and a
// unique key (long, string): CREATE TABLE t(id …, image bytea NOT NULL, m1 bytea, k1_1 bigint NOT
// NULL, k1_2 bytea NOT NULL); CREATE INDEX ON t(k1_1, k1_2, id); CREATE UNIQUE INDEX ON t(k1_1,
// k1_2). The column order must match add_record and the statements built in add and put.
std::string schema_sql(const Layout& layout, const std::string& table) {
  std::string sql = "CREATE TABLE " + table +
                    "(id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, image bytea NOT NULL";
  for (std::size_t m = 0; m < layout.memos().size(); ++m)
    sql += ", m" + std::to_string(m + 1) + " bytea";
  for (std::size_t k = 0; k < layout.keys().size(); ++k) {
    const Key& key = layout.keys()[k];
    for (std::size_t c = 0; c < key.components.size(); ++c) {
      bool is_int = int_field(layout.fields()[key.components[c]].type);
      sql += ", " + key_col(k, c) + (is_int ? " bigint NOT NULL" : " bytea NOT NULL");
    }
  }
  sql += ");";
  for (std::size_t k = 0; k < layout.keys().size(); ++k) {
    const Key& key = layout.keys()[k];
    std::string cols;
    for (std::size_t c = 0; c < key.components.size(); ++c) cols += key_col(k, c) + ", ";
    // The key's order with record numbers breaking ties, as the reads ask for it.
    sql += "CREATE INDEX ON " + table + "(" + cols + "id);";
    if (key.unique())
      sql += "CREATE UNIQUE INDEX ON " + table + "(" + cols.substr(0, cols.size() - 2) + ");";
  }
  return sql;
}

// Empty names and names over kMaxName characters are refused before any connection is made.
bool usable_name(const std::string& name) {
  return !name.empty() && name.size() <= kMaxName;
}

// Runs `body` on a connection of its own holding the table set's gate with nobody
// having it open, inside one transaction that commits iff body returns 0.
template <typename Body>
std::int32_t exclusively(const FCB& fcb, const std::string& name, Body body) {
  // On success, acquire_exclusive returns with the gate still held, and disconnect's unlock-all
  // releases it. Opens that arrive meanwhile wait at the gate instead of seeing a half-built table
  // set.
  PGconn* c = connect(fcb);
  if (c == nullptr) return kFileSystemError;
  PgAccessLock lock(c, name);
  std::int32_t rc = lock.acquire_exclusive();
  // The body runs only with the gate and an open transaction. A failing COMMIT turns success into
  // that commit's error, while a failing ROLLBACK leaves the body's code.
  if (rc == kNoError) rc = exec(c, "BEGIN");
  if (rc == kNoError) {
    rc = body(c);
    std::int32_t end = exec(c, rc == kNoError ? "COMMIT" : "ROLLBACK");
    if (rc == kNoError) rc = end;
  }
  disconnect(c);
  return rc;
}

}  // namespace

// bigint in binary is 8 big-endian bytes: 1 is sent as seven zero bytes then 01. The cast keeps
// two's complement for negatives.
void PgFile::Params::add_int(std::int64_t v) {
  std::uint64_t be = htobe64(static_cast<std::uint64_t>(v));
  values.emplace_back(reinterpret_cast<const char*>(&be), 8);
  types.push_back(kInt8Oid);
}

void PgFile::Params::add_bytes(const char* p, std::size_t n) {
  values.emplace_back(p, n);
  types.push_back(kByteaOid);
}

// Integer sort values go as bigint and others as raw bytea, matching the column types schema_sql
// chose.
void PgFile::Params::add_sort_value(const SortValue& v) {
  if (v.is_int) {
    add_int(v.i);
  } else {
    add_bytes(v.bytes.data(), v.bytes.size());
  }
}

// Checks the declaration and the name before connecting, so those failures cost no round trip.
std::int32_t PgFile::create(const FCB& fcb) {
  Layout layout;
  if (!layout.load(fcb)) return kInvalidDeclaration;
  std::string name = physical_name(fcb);
  if (!usable_name(name)) return kFileNotFound;
  std::string table = quote_ident(name);
  return exclusively(fcb, name, [&](PGconn* c) -> std::int32_t {
    // The transaction-level advisory lock is released at COMMIT or ROLLBACK. Creators of different
    // names pass different gates, so without it they could race on creating vx_file.
    std::int32_t rc = exec(c, kCatalogLock);
    if (rc == kNoError) {
      rc = exec(c,
                "CREATE TABLE IF NOT EXISTS vx_file(name text PRIMARY KEY, "
                "format text NOT NULL, declaration text NOT NULL)");
    }
    bool ours = false, exists = false;
    // A failed lookup reports the connection's own error, since no result is kept.
    if (rc == kNoError && !look_up(c, name, &ours, &exists)) rc = unreachable(c, nullptr);
    // A table of that name that no record file made is somebody else's data.
    if (rc == kNoError && exists && !ours) return kInvalidDeclaration;
    // Drops our existing table so that create always leaves an empty table set.
    if (rc == kNoError) rc = exec(c, "DROP TABLE IF EXISTS " + table);
    if (rc == kNoError) rc = exec(c, schema_sql(layout, table));
    if (rc != kNoError) return rc;
    std::string decl = layout.declaration();
    // Upserts the catalog row, so recreating under a new declaration replaces its stored text.
    PGresult* r = exec_text(c,
                            "INSERT INTO vx_file VALUES($1, $2, $3) ON CONFLICT (name) "
                            "DO UPDATE SET format = $2, declaration = $3",
                            {name.c_str(), kFormat, decl.c_str()});
    rc = PQresultStatus(r) == PGRES_COMMAND_OK ? kNoError : state_error(c, r);
    PQclear(r);
    return rc;
  });
}

// A name without a catalog row gives kFileNotFound, even when a table of that name exists; such a
// table is left untouched.
std::int32_t PgFile::remove(const FCB& fcb) {
  std::string name = physical_name(fcb);
  if (!usable_name(name)) return kFileNotFound;
  return exclusively(fcb, name, [&](PGconn* c) -> std::int32_t {
    bool ours = false, exists = false;
    if (!look_up(c, name, &ours, &exists)) return unreachable(c, nullptr);
    if (!ours) return kFileNotFound;
    std::int32_t rc = exec(c, "DROP TABLE IF EXISTS " + quote_ident(name));
    if (rc != kNoError) return rc;
    PGresult* r = exec_text(c, "DELETE FROM vx_file WHERE name = $1", {name.c_str()});
    rc = PQresultStatus(r) == PGRES_COMMAND_OK ? kNoError : state_error(c, r);
    PQclear(r);
    return rc;
  });
}

// Unlocks and closes the connection that open made; this also covers opens that failed after
// connecting.
PgFile::~PgFile() {
  if (conn_) disconnect(conn_);
}

std::int32_t PgFile::error_of(const PGresult* r) const {
  return state_error(conn_, r);
}

std::int32_t PgFile::open(const FCB& fcb, std::int32_t mode, int wait_ms) {
  // Access in the low nibble must be 0 to 2 and share in the high nibble at most 0x40, with no
  // higher bits: 0x42 passes, while 0x03 and 0x50 give kBadRequest.
  int access = mode & 0x0F, share = mode & 0xF0;
  if (access > 2 || share > 0x40 || (mode & ~0xFF) != 0) return kBadRequest;
  if (!layout_.load(fcb) || fcb.RECORDBUF == 0) return kInvalidDeclaration;
  name_ = physical_name(fcb);
  if (!usable_name(name_)) return kFileNotFound;
  table_ = quote_ident(name_);
  // From here on conn_ is set, so every early return still leaves it for the destructor to close.
  conn_ = connect(fcb);
  if (conn_ == nullptr) return kFileSystemError;
  PgAccessLock lock(conn_, name_);
  std::int32_t rc = lock.acquire(mode, wait_ms);
  if (rc != kNoError) return rc;
  // Only access 1 or 2 allows add, put and erase.
  writable_ = access != 0;
  bool ours = false, exists = false;
  std::string format, declaration;
  // The catalog is read only after the lock is granted.
  if (!look_up(conn_, name_, &ours, &exists, &format, &declaration)) {
    return unreachable(conn_, nullptr);
  }
  if (!ours) return exists ? kInvalidDeclaration : kFileNotFound;
  // The stored declaration must equal this FCB's canonical text exactly; any difference refuses
  // the open.
  if (format != kFormat || declaration != layout_.declaration()) return kInvalidDeclaration;

  // Column positions fixed here (0 id, 1 image, then memos from 2) are what fill_row reads.
  select_list_ = "id, image";
  for (std::size_t m = 0; m < layout_.memos().size(); ++m)
    select_list_ += ", m" + std::to_string(m + 1);
  // Host, port, database and name joined by newlines key the shared counter. A null host becomes
  // empty, so FCBs reaching the same table set the same way share one counter.
  generation_ = generation_of(std::string(PQhost(conn_) ? PQhost(conn_) : "") + "\n" +
                              PQport(conn_) + "\n" + PQdb(conn_) + "\n" + name_);
  return kNoError;
}

// Prepares each statement once per connection under `name`; the result is the
// caller's to clear.
PGresult* PgFile::run(const std::string& name, const std::string& sql, const Params& p) {
  // sql is needed only on the first call for a name; callers leave it empty once the name is in
  // prepared_. A failed prepare returns its result for error_of and records nothing, so the next
  // call prepares again.
  if (!prepared_.count(name)) {
    PGresult* r =
        await_reply(conn_, PQsendPrepare(conn_, name.c_str(), sql.c_str(),
                                         static_cast<int>(p.types.size()), p.types.data()));
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) return r;
    PQclear(r);
    prepared_.insert(name);
  }
  std::vector<const char*> values(p.values.size());
  // All parameters are sent binary (format 1) and the result is requested binary. That is why ids
  // and counts arrive as 8 big-endian bytes.
  std::vector<int> lengths(p.values.size()), formats(p.values.size(), 1);
  for (std::size_t i = 0; i < p.values.size(); ++i) {
    values[i] = p.values[i].data();
    lengths[i] = static_cast<int>(p.values[i].size());
  }
  return await_reply(conn_,
                     PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(values.size()),
                                         values.data(), lengths.data(), formats.data(), 1));
}

std::int32_t PgFile::fill_row(const PGresult* r, int i, Row* row) const {
  // A row whose id is not 8 bytes or whose image is not exactly the record length is refused as
  // kFileSystemError.
  if (PQgetlength(r, i, 0) != 8 || PQgetlength(r, i, 1) != static_cast<int>(layout_.record_len()))
    return kFileSystemError;
  std::uint64_t be;
  std::memcpy(&be, PQgetvalue(r, i, 0), 8);
  row->id = static_cast<std::int64_t>(be64toh(be));
  row->image.assign(PQgetvalue(r, i, 1), layout_.record_len());
  row->memos.resize(layout_.memos().size());
  for (std::size_t m = 0; m < layout_.memos().size(); ++m) {
    int col = static_cast<int>(2 + m);
    // A null memo becomes empty, since PQgetvalue returns an empty string for null. Stored text
    // longer than the memo's declared size is cut to that size.
    std::size_t n = PQgetisnull(r, i, col) ? 0 : static_cast<std::size_t>(PQgetlength(r, i, col));
    row->memos[m].assign(PQgetvalue(r, i, col), std::min<std::size_t>(n, layout_.memos()[m].size));
  }
  return kNoError;
}

void PgFile::deliver(const Row& row, const FCB& fcb) const {
  layout_.deliver(row.image, row.memos, fcb);
}

// Tells this file's Sequence and bumps the shared counter, which read passes to seq_.read, so
// other open files on the same table set see a new generation. Relaxed order suffices because only
// the value is compared. Writers call this before sending, so even a failed write counts.
void PgFile::changed() {
  seq_.changed();
  generation_->fetch_add(1, std::memory_order_relaxed);
}

// Key 0 is record-number order; 1 to the number of keys select a key. set_order_from below accepts
// only real keys.
std::int32_t PgFile::set_order(std::int32_t key) {
  if (key < 0 || static_cast<std::size_t>(key) > layout_.keys().size()) return kBadRequest;
  seq_.set_order(key);
  return kNoError;
}

std::int32_t PgFile::set_order_from(std::int32_t key, const FCB& fcb) {
  if (key < 1 || static_cast<std::size_t>(key) > layout_.keys().size()) return kBadRequest;
  seq_.set_from_value(key, record_buffer(fcb), layout_.record_len());
  return kNoError;
}

std::int32_t PgFile::fetch_by_id(std::int64_t id, Row* row) {
  Params p;
  p.add_int(id);
  // The SQL text is rebuilt on each call but prepared once under "by_id".
  PGresult* r = run("by_id", "SELECT " + select_list_ + " FROM " + table_ + " WHERE id = $1", p);
  std::int32_t rc = PQresultStatus(r) != PGRES_TUPLES_OK ? error_of(r)
                    : PQntuples(r) == 0                  ? kRecordNotFound
                                                         : fill_row(r, 0, row);
  PQclear(r);
  return rc;
}

std::int32_t PgFile::reset_to(std::int64_t position) {
  Row row;
  std::int32_t rc = fetch_by_id(position, &row);
  if (rc != kNoError) return rc;
  seq_.reset_to(std::move(row));
  return kNoError;
}

// The next `want` rows of the current order in one direction: from the start,
// strictly past a bound (sort values, id), or from a bound on. Each key's index
// holds its columns and id, so the row comparison walks it directly.
std::int32_t PgFile::fetch(int dir, const Bound& bound, std::size_t want, Row* rows,
                           std::size_t* n) {
  std::int32_t order = seq_.order();
  // Variant 0 starts at the beginning, 1 is strictly past the bound, and 2 is from the bound on.
  // The name, for example "seq_2_b1", keeps one prepared statement per order, direction and
  // variant.
  int variant = bound.kind == BoundKind::kStart ? 0 : bound.kind == BoundKind::kAfter ? 1 : 2;
  std::string name =
      "seq_" + std::to_string(order) + (dir > 0 ? "_f" : "_b") + std::to_string(variant);
  std::size_t ncols = order > 0 ? layout_.keys()[order - 1].components.size() : 0;
  Params p;
  if (variant != 0) {
    if (order > 0) {
      std::vector<SortValue> values;
      layout_.sort_values(order - 1, bound.image.data(), &values);
      for (const SortValue& v : values) p.add_sort_value(v);
    }
    std::int64_t id = bound.id;
    // A key value alone takes in every record with that value.
    if (bound.kind == BoundKind::kValue) id = dir > 0 ? INT64_MIN : INT64_MAX;
    p.add_int(id);
  }
  // Parameters are the sort values, then the id, then the limit. Example, order 1 with two
  // components, forward, after a bound: WHERE (k1_1, k1_2, id) > ($1, $2, $3) ORDER BY k1_1 ASC,
  // k1_2 ASC, id ASC LIMIT $4. For order 0 it is WHERE (id) > ($1) … LIMIT $2.
  p.add_int(static_cast<std::int64_t>(want));
  std::string sql;
  if (!prepared_.count(name)) {
    std::string cols, params;
    for (std::size_t c = 0; c < ncols; ++c) cols += key_col(order - 1, c) + ", ";
    cols += "id";
    for (std::size_t i = 0; i <= ncols; ++i) params += (i ? ", $" : "$") + std::to_string(i + 1);
    sql = "SELECT " + select_list_ + " FROM " + table_;
    if (variant != 0) {
      std::string op = dir > 0 ? (variant == 1 ? ">" : ">=") : (variant == 1 ? "<" : "<=");
      sql += " WHERE (" + cols + ") " + op + " (" + params + ")";
    }
    const char* dirword = dir > 0 ? " ASC" : " DESC";
    sql += " ORDER BY ";
    for (std::size_t c = 0; c < ncols; ++c) sql += key_col(order - 1, c) + dirword + ", ";
    sql += std::string("id") + dirword + " LIMIT $" + std::to_string(p.values.size());
  }
  PGresult* r = run(name, sql, p);
  std::int32_t rc = kNoError;
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    rc = error_of(r);
  } else {
    int got = PQntuples(r);
    // rows must have room for want entries; LIMIT bounds got by want. A bad row reports 0 rows,
    // not the ones read before it.
    for (int i = 0; i < got && rc == kNoError; ++i) rc = fill_row(r, i, &rows[i]);
    *n = rc == kNoError ? static_cast<std::size_t>(got) : 0;
  }
  PQclear(r);
  return rc;
}

std::int32_t PgFile::read(int dir, const FCB& fcb) {
  const Row* row = nullptr;
  // The Sequence decides when to call fetch. Passing the current generation lets it discard a
  // cached batch after any write through this process to the same table set.
  std::int32_t rc = seq_.read(
      dir, generation_->load(std::memory_order_relaxed),
      [this](int d, const Bound& b, std::size_t want, Row* rows, std::size_t* n) {
        return fetch(d, b, want, rows, n);
      },
      &row);
  if (rc == kNoError) deliver(*row, fcb);
  return rc;
}

std::int32_t PgFile::get_key(std::int32_t key, const FCB& fcb) {
  if (key < 1 || static_cast<std::size_t>(key) > layout_.keys().size()) return kBadRequest;
  std::size_t k = key - 1;
  std::vector<SortValue> values;
  layout_.sort_values(k, record_buffer(fcb), &values);
  Params p;
  for (const SortValue& v : values) p.add_sort_value(v);
  // Finds the lowest-numbered record whose key columns equal the buffer's sort values, one
  // equality per component. The match becomes the current record without changing the read order.
  std::string name = "by_key_" + std::to_string(key), sql;
  if (!prepared_.count(name)) {
    sql = "SELECT " + select_list_ + " FROM " + table_ + " WHERE ";
    for (std::size_t c = 0; c < values.size(); ++c)
      sql += (c ? " AND " : "") + key_col(k, c) + " = $" + std::to_string(c + 1);
    sql += " ORDER BY id LIMIT 1";
  }
  PGresult* r = run(name, sql, p);
  Row row;
  std::int32_t rc = PQresultStatus(r) != PGRES_TUPLES_OK ? error_of(r)
                    : PQntuples(r) == 0                  ? kRecordNotFound
                                                         : fill_row(r, 0, &row);
  PQclear(r);
  if (rc != kNoError) return rc;
  deliver(row, fcb);
  seq_.set_current(row.id);
  return kNoError;
}

// Like get_key but by record number; kRecordNotFound when that id is gone.
std::int32_t PgFile::get_position(std::int64_t position, const FCB& fcb) {
  Row row;
  std::int32_t rc = fetch_by_id(position, &row);
  if (rc != kNoError) return rc;
  deliver(row, fcb);
  seq_.set_current(row.id);
  return kNoError;
}

std::int32_t PgFile::position(std::int64_t* out) const {
  // 0 means no current record; identity columns start at 1, so 0 is never a real id.
  if (seq_.current() == 0) return kRecordNotAvailable;
  *out = seq_.current();
  return kNoError;
}

// Image, memos and key sort values, in the column order of insert and update.
void PgFile::add_record(const FCB& fcb, Params* p) {
  // Values go in the column order of schema_sql: image, memos, then each key's components.
  // Trailing blanks are trimmed from memos, so a 4-byte "ab  " is stored as "ab", and a null memo
  // buffer is stored empty.
  const char* image = record_buffer(fcb);
  p->add_bytes(image, layout_.record_len());
  const MemoTable* mt = memo_table(fcb);
  for (std::size_t m = 0; m < layout_.memos().size(); ++m) {
    const char* buf = mt->memos[m].buffer;
    std::size_t n = buf ? layout_.memos()[m].size : 0;
    while (n > 0 && buf[n - 1] == ' ') --n;
    p->add_bytes(buf ? buf : "", n);
  }
  std::vector<SortValue> values;
  for (std::size_t k = 0; k < layout_.keys().size(); ++k) {
    layout_.sort_values(k, image, &values);
    for (const SortValue& v : values) p->add_sort_value(v);
  }
}

std::int32_t PgFile::add(const FCB& fcb) {
  if (!writable_) return kAccessDenied;
  Params p;
  add_record(fcb, &p);
  std::string sql;
  if (!prepared_.count("ins")) {
    std::string cols = "image", params = "$1";
    for (std::size_t m = 0; m < layout_.memos().size(); ++m) cols += ", m" + std::to_string(m + 1);
    for (std::size_t k = 0; k < layout_.keys().size(); ++k) {
      for (std::size_t c = 0; c < layout_.keys()[k].components.size(); ++c)
        cols += ", " + key_col(k, c);
    }
    // The placeholder count comes from p.values, so it always matches what add_record pushed.
    for (std::size_t i = 1; i < p.values.size(); ++i) params += ", $" + std::to_string(i + 1);
    sql = "INSERT INTO " + table_ + "(" + cols + ") VALUES(" + params + ") RETURNING id";
  }
  changed();
  PGresult* r = run("ins", sql, p);
  std::int32_t rc = kNoError;
  // The new id arrives as 8 binary bytes and becomes the current record. A unique-key clash maps
  // to kDuplicateKey through error_of.
  if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1 || PQgetlength(r, 0, 0) != 8) {
    rc = error_of(r);
  } else {
    std::uint64_t be;
    std::memcpy(&be, PQgetvalue(r, 0, 0), 8);
    seq_.set_current(static_cast<std::int64_t>(be64toh(be)));
  }
  PQclear(r);
  return rc;
}

std::int32_t PgFile::put(const FCB& fcb) {
  if (!writable_) return kAccessDenied;
  if (seq_.current() == 0) return kRecordNotAvailable;
  Params p;
  add_record(fcb, &p);
  // The id is the last parameter, so the WHERE placeholder number is one past the image, memo and
  // key columns.
  p.add_int(seq_.current());
  std::string sql;
  if (!prepared_.count("upd")) {
    sql = "UPDATE " + table_ + " SET image = $1";
    int i = 2;
    for (std::size_t m = 0; m < layout_.memos().size(); ++m)
      sql += ", m" + std::to_string(m + 1) + " = $" + std::to_string(i++);
    for (std::size_t k = 0; k < layout_.keys().size(); ++k) {
      for (std::size_t c = 0; c < layout_.keys()[k].components.size(); ++c)
        sql += ", " + key_col(k, c) + " = $" + std::to_string(i++);
    }
    sql += " WHERE id = $" + std::to_string(i);
  }
  changed();
  PGresult* r = run("upd", sql, p);
  // Zero rows updated means the current record was deleted meanwhile, reported as kRecordNotFound.
  std::int32_t rc = PQresultStatus(r) != PGRES_COMMAND_OK   ? error_of(r)
                    : std::strcmp(PQcmdTuples(r), "0") == 0 ? kRecordNotFound
                                                            : kNoError;
  PQclear(r);
  return rc;
}

std::int32_t PgFile::erase() {
  if (!writable_) return kAccessDenied;
  if (seq_.current() == 0) return kRecordNotAvailable;
  Params p;
  p.add_int(seq_.current());
  changed();
  PGresult* r = run("del", "DELETE FROM " + table_ + " WHERE id = $1", p);
  std::int32_t rc = PQresultStatus(r) != PGRES_COMMAND_OK   ? error_of(r)
                    : std::strcmp(PQcmdTuples(r), "0") == 0 ? kRecordNotFound
                                                            : kNoError;
  PQclear(r);
  // The current record is cleared whatever the outcome, so a following put or erase needs a new
  // positioning read.
  seq_.set_current(0);
  return rc;
}

std::int32_t PgFile::records(std::int64_t* out) {
  // count(*) is bigint, read as 8 big-endian bytes like ids.
  PGresult* r = run("cnt", "SELECT count(*) FROM " + table_, Params{});
  std::int32_t rc = kNoError;
  if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1 || PQgetlength(r, 0, 0) != 8) {
    rc = error_of(r);
  } else {
    std::uint64_t be;
    std::memcpy(&be, PQgetvalue(r, 0, 0), 8);
    *out = static_cast<std::int64_t>(be64toh(be));
  }
  PQclear(r);
  return rc;
}

}  // namespace vx::driver
