#include "driver/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "driver/cause.h"
#include "runtime/error.h"

namespace vx::driver {

namespace {

constexpr const char* kFormat = "vx record file 1";
constexpr std::size_t kMaxBatch = 256;
constexpr int kBusyTimeoutMs = 10000;

// Write generations per data file (device, inode), shared by the FCBs of this
// process that have it open, so that one FCB's write drops another's read-ahead.
std::shared_ptr<std::atomic<std::uint64_t>> generation_of(const struct stat& st) {
  static std::mutex mu;
  static auto* table =
      new std::map<std::pair<dev_t, ino_t>, std::weak_ptr<std::atomic<std::uint64_t>>>;
  std::lock_guard<std::mutex> guard(mu);
  for (auto it = table->begin(); it != table->end();) {
    it = it->second.expired() ? table->erase(it) : std::next(it);
  }
  auto& slot = (*table)[{st.st_dev, st.st_ino}];
  auto g = slot.lock();
  if (!g) {
    g = std::make_shared<std::atomic<std::uint64_t>>(0);
    slot = g;
  }
  return g;
}

std::int32_t map_sql(int rc) {
  // Still 90 for the caller, who may rely on the code; the text says what to do about it.
  if ((rc & 0xFF) == SQLITE_FULL) note_cause(kDiskFull);
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return kNoError;
    case SQLITE_CONSTRAINT:
      return kDuplicateKey;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kAccessDenied;
    default:
      return kFileSystemError;
  }
}

// A file that cannot be looked at: busy with another program's write, or damaged
// (which includes a log it would take writing to replay).
std::int32_t unreadable(int rc) {
  int primary = rc & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? kAccessDenied : kFileSystemError;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Whether the folder of `path` cannot be written by this process.
bool read_only_place(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) != 0;
}

// "file:" URI of `path` for a file read as unchanging: every byte outside the
// unreserved set and "/" is escaped, so no name can add a query parameter.
std::string immutable_uri(const std::string& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?immutable=1";
}

std::string key_columns(std::size_t k, std::size_t n) {
  std::string s;
  for (std::size_t c = 0; c < n; ++c) {
    if (c) s += ", ";
    s += "k" + std::to_string(k + 1) + "_" + std::to_string(c + 1);
  }
  return s;
}

void bind_value(sqlite3_stmt* s, int i, const SortValue& v) {
  if (v.is_int) {
    sqlite3_bind_int64(s, i, v.i);
  } else {
    sqlite3_bind_blob(s, i, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
  }
}

std::int32_t exec(sqlite3* db, const std::string& sql) {
  return map_sql(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
}

std::string schema_sql(const Layout& layout) {
  std::string sql =
      "CREATE TABLE vx_file(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "CREATE TABLE rec(id INTEGER PRIMARY KEY AUTOINCREMENT, image BLOB NOT NULL";
  for (std::size_t m = 0; m < layout.memos().size(); ++m)
    sql += ", m" + std::to_string(m + 1) + " BLOB";
  for (std::size_t k = 0; k < layout.keys().size(); ++k) {
    for (std::size_t c = 0; c < layout.keys()[k].components.size(); ++c)
      sql += ", k" + std::to_string(k + 1) + "_" + std::to_string(c + 1) + " BLOB";
  }
  sql += ");";
  for (std::size_t k = 0; k < layout.keys().size(); ++k) {
    const Key& key = layout.keys()[k];
    sql += std::string("CREATE ") + (key.unique() ? "UNIQUE " : "") + "INDEX rec_k" +
           std::to_string(k + 1) + " ON rec(" + key_columns(k, key.components.size()) + ");";
  }
  return sql;
}

}  // namespace

std::int32_t create_file(const FCB& fcb) {
  Layout layout;
  if (!layout.load(fcb)) return kInvalidDeclaration;
  std::string path = physical_name(fcb);
  if (path.empty()) return kFileNotFound;
  // Creating replaces the file, so nobody may have it open meanwhile: the gate is
  // held from the check to the rename.
  AccessLock lock;
  std::int32_t rc = lock.acquire_exclusive(path);
  if (rc != kNoError) return rc;
  // The new file is built aside and renamed over the old one, so a failure leaves
  // the old file as it was.
  static std::atomic<unsigned> counter{0};
  std::string temp = path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  sqlite3* db = nullptr;
  int src = sqlite3_open_v2(
      temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (src == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    rc = exec(db, "PRAGMA journal_mode=WAL; BEGIN; " + schema_sql(layout));
    if (rc == kNoError &&
        sqlite3_prepare_v2(db, "INSERT INTO vx_file VALUES(?, ?)", -1, &s, nullptr) == SQLITE_OK) {
      std::string decl = layout.declaration();
      const std::pair<const char*, const std::string> rows[] = {{"format", kFormat},
                                                                {"declaration", decl}};
      for (const auto& [name, value] : rows) {
        sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 2, value.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(s) != SQLITE_DONE) rc = kFileSystemError;
        sqlite3_reset(s);
      }
    } else if (rc == kNoError) {
      rc = kFileSystemError;
    }
    sqlite3_finalize(s);
    if (rc == kNoError) rc = exec(db, "COMMIT");
  } else {
    rc = errno == ENOENT ? kFileNotFound : map_sql(src);
    if (rc == kNoError || rc == kDuplicateKey) rc = kFileSystemError;
  }
  if (sqlite3_close(db) != SQLITE_OK && rc == kNoError) rc = kFileSystemError;
  if (rc == kNoError) {
    // The old file's write-ahead log must not meet the new file.
    unlink((path + "-wal").c_str());
    unlink((path + "-shm").c_str());
    if (rename(temp.c_str(), path.c_str()) != 0) rc = kFileSystemError;
  }
  if (rc != kNoError) {
    unlink(temp.c_str());
    unlink((temp + "-wal").c_str());
    unlink((temp + "-shm").c_str());
  }
  return rc;
}

std::int32_t remove_file(const FCB& fcb) {
  std::string path = physical_name(fcb);
  if (path.empty()) return kFileNotFound;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? kFileNotFound : kFileSystemError;
  AccessLock lock;
  std::int32_t rc = lock.acquire_exclusive(path);
  if (rc != kNoError) return rc;
  if (unlink(path.c_str()) != 0) return errno == ENOENT ? kFileNotFound : kAccessDenied;
  unlink((path + "-wal").c_str());
  unlink((path + "-shm").c_str());
  return kNoError;
}

RecordFile::~RecordFile() {
  // Closing with a group open drops it: half a group must never become durable.
  if (in_group_) rollback();
  for (sqlite3_stmt* s : sequence_) sqlite3_finalize(s);
  for (sqlite3_stmt* s : by_key_) sqlite3_finalize(s);
  for (sqlite3_stmt* s : {by_id_, insert_, update_, delete_, count_}) sqlite3_finalize(s);
  if (db_) sqlite3_close(db_);
  lock_.release();
}

std::int32_t RecordFile::sql_error(int rc) const {
  if ((rc & 0xFF) == SQLITE_IOERR && db_ != nullptr) {
    int err = sqlite3_system_errno(db_);
    if (err == ENOSPC || err == EDQUOT) note_cause(kDiskFull);
  }
  std::int32_t code = map_sql(rc);
  return code == kNoError ? kFileSystemError : code;
}

std::int32_t RecordFile::open(const FCB& fcb, std::int32_t mode, int wait_ms) {
  int access = mode & 0x0F, share = mode & 0xF0;
  if (access > 2 || share > 0x40 || (mode & ~0xFF) != 0) return kBadRequest;
  if (!layout_.load(fcb) || fcb.RECORDBUF == 0) return kInvalidDeclaration;
  path_ = physical_name(fcb);
  if (path_.empty()) return kFileNotFound;
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) return errno == ENOENT ? kFileNotFound : kFileSystemError;
  // Nothing shorter than one smallest page can be a database, ours least of all.
  if (!S_ISREG(st.st_mode) || st.st_size < 512) return kFileSystemError;

  std::int32_t rc = lock_.acquire(path_, mode, wait_ms);
  if (rc != kNoError) return rc;
  writable_ = access != 0;
  // The file is looked at through a read-only connection first: nothing is written
  // (no log replayed into it, no checkpoint when closing) before it is known to be
  // ours and declared alike, so a foreign or damaged file stays exactly as it was.
  // In a place that cannot be written, with no log or shared-memory file beside the
  // file (so nobody has it open for writing), a reader cannot make the shared-memory
  // file that reading needs: the file is then read as one that nobody changes.
  int src = SQLITE_OK;
  if (!writable_ && read_only_place(path_) && !exists(path_ + "-wal") && !exists(path_ + "-shm")) {
    src = sqlite3_open_v2(immutable_uri(path_).c_str(), &db_,
                          SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
  } else {
    src = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  }
  if (src != SQLITE_OK) return src == SQLITE_CANTOPEN ? kFileNotFound : sql_error(src);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_stmt* s = nullptr;
  src = sqlite3_prepare_v2(db_, "SELECT name, value FROM vx_file", -1, &s, nullptr);
  if (src != SQLITE_OK) {
    // A readable database without our table is some other program's file.
    return (src & 0xFF) == SQLITE_ERROR ? kInvalidDeclaration : unreadable(src);
  }
  std::string format, declaration;
  while ((src = sqlite3_step(s)) == SQLITE_ROW) {
    const char* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    const char* value = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    if (name && value && std::strcmp(name, "format") == 0) format = value;
    if (name && value && std::strcmp(name, "declaration") == 0) declaration = value;
  }
  sqlite3_finalize(s);
  if (src != SQLITE_DONE) return unreadable(src);
  if (format != kFormat || declaration != layout_.declaration()) return kInvalidDeclaration;
  // The probe is closed only once the connection for writing has read the file: while
  // one connection of this process has it, the file's shared log index stays mapped,
  // instead of being dropped with the probe and rebuilt (the whole log read again).
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> probe(nullptr, sqlite3_close);
  if (writable_) {
    probe.reset(db_);
    db_ = nullptr;
    src =
        sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (src != SQLITE_OK) return sql_error(src);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  }
  sqlite3_extended_result_codes(db_, 1);
  // A record the user saved must survive a power cut, not only a crash of this process:
  // each commit reaches the disk before it is reported done; a group of writes
  // (begin ... commit) shares one sync. The schema this reads is what the first query
  // needs anyway.
  if (exec(db_, "PRAGMA synchronous=FULL") != kNoError) return kFileSystemError;
  probe.reset();

  // Statements: the select list, then the ones every file uses.
  select_list_ = "id, image";
  for (std::size_t m = 0; m < layout_.memos().size(); ++m)
    select_list_ += ", m" + std::to_string(m + 1);
  std::size_t n_keys = layout_.keys().size();
  std::size_t most = 0;
  for (const auto& key : layout_.keys()) most = std::max(most, key.components.size());
  variants_ = kPast + most;
  sequence_.assign((n_keys + 1) * 2 * variants_, nullptr);
  by_key_.assign(n_keys, nullptr);
  rows_.resize(kMaxBatch);
  generation_ = generation_of(st);
  return kNoError;
}

sqlite3_stmt* RecordFile::statement(const std::string& sql, sqlite3_stmt** slot) {
  if (*slot == nullptr && sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, slot,
                                             nullptr) != SQLITE_OK) {
    sqlite3_finalize(*slot);
    *slot = nullptr;
  }
  return *slot;
}

// The read queries of the current order in one direction. The index of a key gives
// its order; ids break ties, so duplicates come in record number order.
//
// From a bound (sort values v1..vn, id) in a key with duplicates the records after it
// are read in turn as those with key v1..vn and a later id, then for d = n-1 down to 0
// those with the first d values and a later value d+1. Each of these is one seek into
// the index; a row value with the id would instead be compared with every record of a
// long run of equal values before the place is found. A key without duplicates has no
// such runs: there the row value (v1..vn, id) is one query.
sqlite3_stmt* RecordFile::sequence_statement(int dir, int variant) {
  std::size_t slot =
      (static_cast<std::size_t>(order_) * 2 + (dir > 0 ? 0 : 1)) * variants_ + variant;
  if (sequence_[slot]) return sequence_[slot];
  std::size_t n = order_ > 0 ? layout_.keys()[order_ - 1].components.size() : 0;
  auto column = [&](std::size_t c) {
    return "k" + std::to_string(order_) + "_" + std::to_string(c + 1);
  };
  std::string sql = "SELECT " + select_list_ + " FROM rec";
  if (variant == kFrom || variant == kStrictRow || variant == kInclusiveRow) {
    // One row value: the index is sought at the key value once. With the id in it, only
    // records of exactly that value are compared by id: one at most in a key without
    // duplicates, so no run of equal values is read through to find a place in it.
    std::string columns, values;
    std::size_t count = variant == kFrom ? n : n + 1;
    for (std::size_t c = 0; c < count; ++c) {
      columns += (c ? ", " : "") + (c < n ? column(c) : std::string("id"));
      values += (c ? ", ?" : "?") + std::to_string(c + 1);
    }
    bool inclusive = variant != kStrictRow;
    const char* op = dir > 0 ? (inclusive ? ") >= (" : ") > (") : (inclusive ? ") <= (" : ") < (");
    sql += " WHERE (" + columns + op + values + ")";
  } else if (variant != kAll) {
    // Equal first components, then one that must be later (or the id).
    std::size_t equal = variant >= kPast ? static_cast<std::size_t>(variant - kPast) : n;
    std::string where;
    for (std::size_t c = 0; c < equal; ++c)
      where += column(c) + " = ?" + std::to_string(c + 1) + " AND ";
    bool inclusive = variant == kInclusive;
    const char* op = dir > 0 ? (inclusive ? " >= ?" : " > ?") : (inclusive ? " <= ?" : " < ?");
    where +=
        (variant >= kPast ? column(equal) : std::string("id")) + op + std::to_string(equal + 1);
    sql += " WHERE " + where;
  }
  const char* dirword = dir > 0 ? " ASC" : " DESC";
  sql += " ORDER BY ";
  for (std::size_t c = 0; c < n; ++c) sql += column(c) + dirword + ", ";
  sql += std::string("id") + dirword;
  return statement(sql, &sequence_[slot]);
}

std::int32_t RecordFile::start_query(int dir, Query* q) {
  Variant v = bound_.kind == BoundKind::kStart   ? kAll
              : bound_.kind == BoundKind::kAfter ? kStrict
                                                 : kInclusive;
  q->then.clear();
  q->now = nullptr;
  if (v == kAll) {
    q->now = sequence_statement(dir, kAll);
    return q->now ? kNoError : kFileSystemError;
  }
  std::size_t n = 0;
  if (order_ > 0) {
    layout_.sort_values(order_ - 1, bound_.image.data(), &values_);
    n = values_.size();
  }
  // A key value alone takes in every record with that value, with any id: the records
  // at or past it are one query (a locator's or the thumb's value seldom exists, and a
  // chain would start with a query that finds nothing).
  bool from_value = bound_.kind == BoundKind::kValue && n > 0;
  // In a key without duplicates at most one record has the bound's value: the records
  // past the bound are one query too.
  bool unique = !from_value && n > 0 && layout_.keys()[order_ - 1].unique();
  // The last to run first: past the first component, ... past the last one.
  for (std::size_t d = 0; d < (from_value || unique ? 0 : n); ++d) {
    sqlite3_stmt* s = sequence_statement(dir, kPast + static_cast<int>(d));
    if (s == nullptr) return kFileSystemError;
    for (std::size_t c = 0; c <= d; ++c) bind_value(s, static_cast<int>(c + 1), values_[c]);
    q->then.push_back(s);
  }
  Variant first = from_value ? kFrom : !unique ? v : v == kStrict ? kStrictRow : kInclusiveRow;
  sqlite3_stmt* s = sequence_statement(dir, first);
  if (s == nullptr) return kFileSystemError;
  for (std::size_t c = 0; c < n; ++c) bind_value(s, static_cast<int>(c + 1), values_[c]);
  if (from_value) {
    q->now = s;
    return kNoError;
  }
  std::int64_t id = bound_.id;
  // A key value alone takes in every record with that value.
  if (bound_.kind == BoundKind::kValue) id = dir > 0 ? INT64_MIN : INT64_MAX;
  sqlite3_bind_int64(s, static_cast<int>(n + 1), id);
  q->now = s;
  return kNoError;
}

// Each part is read as of the moment the one before it ran out, a moment later: as
// with any batch, what others wrote meanwhile may show.
int RecordFile::step(Query* q) {
  int src = sqlite3_step(q->now);
  while (src == SQLITE_DONE && !q->then.empty()) {
    sqlite3_reset(q->now);
    q->now = q->then.back();
    q->then.pop_back();
    src = sqlite3_step(q->now);
  }
  return src;
}

void RecordFile::reset(Query* q) {
  if (q->now != nullptr) sqlite3_reset(q->now);
  q->now = nullptr;
  q->then.clear();
}

namespace {

// Read-ahead rows are filled over and over, mostly with values of the size they
// already hold: then a plain copy does.
void copy_into(std::string* to, const char* from, std::size_t n) {
  if (to->size() == n) {
    if (n > 0) std::memcpy(to->data(), from, n);
  } else {
    to->assign(from, n);
  }
}

}  // namespace

// The row's values are read through the statement's own value objects. Each column
// call enters and leaves the connection again (its mutex, its error state); the value
// calls do not, and need not: the connection is used by one thread at a time, under
// the file's lock.
inline std::int32_t RecordFile::view_row(sqlite3_stmt* s, RowView* v) const {
  v->id = sqlite3_column_int64(s, 0);
  sqlite3_value* image = sqlite3_column_value(s, 1);
  v->image = static_cast<const char*>(sqlite3_value_blob(image));
  if (v->image == nullptr ||
      static_cast<std::uint32_t>(sqlite3_value_bytes(image)) != layout_.record_len()) {
    return kFileSystemError;
  }
  v->memos.resize(layout_.memos().size());
  for (std::size_t m = 0; m < v->memos.size(); ++m) {
    sqlite3_value* memo = sqlite3_column_value(s, static_cast<int>(2 + m));
    const char* p = static_cast<const char*>(sqlite3_value_blob(memo));
    std::size_t n = p ? static_cast<std::size_t>(sqlite3_value_bytes(memo)) : 0;
    v->memos[m] = std::string_view(p ? p : "", std::min<std::size_t>(n, layout_.memos()[m].size));
  }
  return kNoError;
}

std::int32_t RecordFile::fill_row(sqlite3_stmt* s, Row* row) {
  std::int32_t rc = view_row(s, &view_);
  if (rc != kNoError) return rc;
  row->id = view_.id;
  copy_into(&row->image, view_.image, layout_.record_len());
  row->memos.resize(view_.memos.size());
  for (std::size_t m = 0; m < view_.memos.size(); ++m) {
    copy_into(&row->memos[m], view_.memos[m].data(), view_.memos[m].size());
  }
  return kNoError;
}

void RecordFile::deliver(const Row& row, const FCB& fcb) const {
  layout_.deliver(row.image, row.memos, fcb);
}

void RecordFile::settle_bound() {
  end_stream();
  if (dir_ != 0 && served_ > 0) {
    const Row& last = rows_[served_ - 1];
    bound_.kind = BoundKind::kAfter;
    bound_.id = last.id;
    bound_.image = last.image;
  }
  drop_readahead();
}

void RecordFile::drop_readahead() {
  reset(&stream_);
  dir_ = 0;
  filled_ = served_ = 0;
}

void RecordFile::changed() {
  settle_bound();
  generation_->fetch_add(1, std::memory_order_relaxed);
}

// A run's place is the row it handed out last: its id is current_ (any other
// operation ends the run before it moves current_), and in a key order its image is
// kept in stream_image_.
void RecordFile::bound_past_streamed() {
  bound_.kind = BoundKind::kAfter;
  bound_.id = current_;
  if (order_ > 0) bound_.image.swap(stream_image_);
}

void RecordFile::end_stream() {
  if (stream_.now == nullptr) return;
  reset(&stream_);
  bound_past_streamed();
}

void RecordFile::stream_done() {
  reset(&stream_);
  if (streamed_ > 0) bound_past_streamed();
  dir_ = 0;
}

std::int32_t RecordFile::stream_next(const FCB& fcb) {
  int src = step(&stream_);
  std::int32_t rc = src == SQLITE_ROW    ? view_row(stream_.now, &view_)
                    : src == SQLITE_DONE ? kRecordNotAvailable
                                         : sql_error(src);
  if (rc != kNoError) {
    stream_done();
    return rc;
  }
  layout_.deliver(view_.image, view_.memos, fcb);
  // Past the end the query lets go of its last row, whose key values the next read
  // then starts from.
  if (order_ > 0) copy_into(&stream_image_, view_.image, layout_.record_len());
  current_ = view_.id;
  ++streamed_;
  return kNoError;
}

std::int32_t RecordFile::set_order(std::int32_t key) {
  if (key < 0 || static_cast<std::size_t>(key) > layout_.keys().size()) return kBadRequest;
  drop_readahead();
  order_ = key;
  bound_ = Bound{};
  return kNoError;
}

std::int32_t RecordFile::set_order_from(std::int32_t key, const FCB& fcb) {
  if (key < 1 || static_cast<std::size_t>(key) > layout_.keys().size()) return kBadRequest;
  drop_readahead();
  order_ = key;
  bound_.kind = BoundKind::kValue;
  bound_.id = 0;
  bound_.image.assign(record_buffer(fcb), layout_.record_len());
  return kNoError;
}

std::int32_t RecordFile::fetch_by_id(std::int64_t id, Row* row) {
  sqlite3_stmt* s = statement("SELECT " + select_list_ + " FROM rec WHERE id = ?", &by_id_);
  if (s == nullptr) return kFileSystemError;
  sqlite3_bind_int64(s, 1, id);
  int src = sqlite3_step(s);
  std::int32_t rc = src == SQLITE_ROW    ? fill_row(s, row)
                    : src == SQLITE_DONE ? kRecordNotFound
                                         : sql_error(src);
  sqlite3_reset(s);
  return rc;
}

std::int32_t RecordFile::reset_to(std::int64_t position) {
  end_stream();
  Row row;
  std::int32_t rc = fetch_by_id(position, &row);
  if (rc != kNoError) return rc;
  drop_readahead();
  bound_.kind = BoundKind::kAt;
  bound_.id = row.id;
  bound_.image = std::move(row.image);
  return kNoError;
}

std::int32_t RecordFile::read(int dir, const FCB& fcb) {
  std::uint64_t generation = generation_->load(std::memory_order_relaxed);
  bool continuing = dir_ == dir && seen_generation_ == generation;
  std::size_t first = std::clamp<std::size_t>(hint_, 1, kMaxBatch);
  hint_ = 0;
  if (continuing && stream_.now != nullptr) {
    if (streamed_ < kMaxBatch) return stream_next(fcb);
    end_stream();  // a fresh query sees what other processes wrote meanwhile
  }
  if (continuing && served_ < filled_) {
    const Row& row = rows_[served_++];
    deliver(row, fcb);
    current_ = row.id;
    return kNoError;
  }
  // A scan that keeps going in one direction reads ahead further each time.
  std::size_t want = continuing ? std::min(std::max(batch_ * 2, first), kMaxBatch) : first;
  settle_bound();

  Query q;
  if (start_query(dir, &q) != kNoError) {
    reset(&q);
    return kFileSystemError;
  }
  // Only a scan streams; a first batch of the largest size is still a batch.
  if (continuing && want == kMaxBatch) {
    std::swap(stream_, q);
    streamed_ = 0;
    std::int32_t rc = stream_next(fcb);
    if (rc == kNoError) {
      dir_ = dir;
      batch_ = want;
      seen_generation_ = generation;
    }
    return rc;
  }
  std::size_t n = 0;
  int src = SQLITE_DONE;
  std::int32_t rc = kNoError;
  while (n < want && (src = step(&q)) == SQLITE_ROW) {
    rc = fill_row(q.now, &rows_[n]);
    if (rc != kNoError) break;
    ++n;
  }
  if (rc == kNoError && n < want && src != SQLITE_DONE) rc = sql_error(src);
  reset(&q);
  if (rc != kNoError) return rc;
  if (n == 0) return kRecordNotAvailable;  // the buffer and the bound stay as they were
  dir_ = dir;
  batch_ = want;
  filled_ = n;
  served_ = 1;
  seen_generation_ = generation;
  deliver(rows_[0], fcb);
  current_ = rows_[0].id;
  return kNoError;
}

std::int32_t RecordFile::get_key(std::int32_t key, const FCB& fcb) {
  end_stream();
  if (key < 1 || static_cast<std::size_t>(key) > layout_.keys().size()) return kBadRequest;
  std::size_t k = key - 1;
  if (by_key_[k] == nullptr) {
    std::string sql = "SELECT " + select_list_ + " FROM rec WHERE ";
    for (std::size_t c = 0; c < layout_.keys()[k].components.size(); ++c) {
      if (c) sql += " AND ";
      sql += "k" + std::to_string(key) + "_" + std::to_string(c + 1) + " = ?";
    }
    sql += " ORDER BY id LIMIT 1";
    if (statement(sql, &by_key_[k]) == nullptr) return kFileSystemError;
  }
  sqlite3_stmt* s = by_key_[k];
  layout_.sort_values(k, record_buffer(fcb), &values_);
  for (std::size_t i = 0; i < values_.size(); ++i)
    bind_value(s, static_cast<int>(i + 1), values_[i]);
  Row row;
  int src = sqlite3_step(s);
  std::int32_t rc = src == SQLITE_ROW    ? fill_row(s, &row)
                    : src == SQLITE_DONE ? kRecordNotFound
                                         : sql_error(src);
  sqlite3_reset(s);
  if (rc != kNoError) return rc;
  deliver(row, fcb);
  current_ = row.id;
  return kNoError;
}

std::int32_t RecordFile::get_position(std::int64_t position, const FCB& fcb) {
  end_stream();
  Row row;
  std::int32_t rc = fetch_by_id(position, &row);
  if (rc != kNoError) return rc;
  deliver(row, fcb);
  current_ = row.id;
  return kNoError;
}

std::int32_t RecordFile::position(std::int64_t* out) const {
  if (current_ == 0) return kRecordNotAvailable;
  *out = current_;
  return kNoError;
}

// Binds image, memos and key sort values from `first` on, in the column order of
// the insert and update statements.
void RecordFile::bind_record(sqlite3_stmt* s, int first, const FCB& fcb) {
  const char* image = record_buffer(fcb);
  int i = first;
  sqlite3_bind_blob(s, i++, image, static_cast<int>(layout_.record_len()), SQLITE_STATIC);
  const MemoTable* mt = memo_table(fcb);
  for (std::size_t m = 0; m < layout_.memos().size(); ++m) {
    const char* buf = mt->memos[m].buffer;
    std::size_t n = buf ? layout_.memos()[m].size : 0;
    while (n > 0 && buf[n - 1] == ' ') --n;
    sqlite3_bind_blob(s, i++, buf ? buf : "", static_cast<int>(n), SQLITE_STATIC);
  }
  for (std::size_t k = 0; k < layout_.keys().size(); ++k) {
    layout_.sort_values(k, image, &values_);
    for (const SortValue& v : values_) bind_value(s, i++, v);
  }
}

std::int32_t RecordFile::add(const FCB& fcb) {
  end_stream();
  if (!writable_) return kAccessDenied;
  if (insert_ == nullptr) {
    std::string cols = "image", params = "?";
    for (std::size_t m = 0; m < layout_.memos().size(); ++m) {
      cols += ", m" + std::to_string(m + 1);
      params += ", ?";
    }
    for (std::size_t k = 0; k < layout_.keys().size(); ++k) {
      cols += ", " + key_columns(k, layout_.keys()[k].components.size());
      for (std::size_t c = 0; c < layout_.keys()[k].components.size(); ++c) params += ", ?";
    }
    if (statement("INSERT INTO rec(" + cols + ") VALUES(" + params + ")", &insert_) == nullptr)
      return kFileSystemError;
  }
  changed();
  bind_record(insert_, 1, fcb);
  int src = sqlite3_step(insert_);
  sqlite3_reset(insert_);
  sqlite3_clear_bindings(insert_);
  if (src != SQLITE_DONE) return sql_error(src);
  current_ = sqlite3_last_insert_rowid(db_);
  return kNoError;
}

std::int32_t RecordFile::put(const FCB& fcb) {
  end_stream();
  if (!writable_) return kAccessDenied;
  if (current_ == 0) return kRecordNotAvailable;
  if (update_ == nullptr) {
    std::string sql = "UPDATE rec SET image = ?";
    for (std::size_t m = 0; m < layout_.memos().size(); ++m)
      sql += ", m" + std::to_string(m + 1) + " = ?";
    for (std::size_t k = 0; k < layout_.keys().size(); ++k) {
      for (std::size_t c = 0; c < layout_.keys()[k].components.size(); ++c)
        sql += ", k" + std::to_string(k + 1) + "_" + std::to_string(c + 1) + " = ?";
    }
    sql += " WHERE id = ?";
    if (statement(sql, &update_) == nullptr) return kFileSystemError;
  }
  changed();
  bind_record(update_, 1, fcb);
  sqlite3_bind_int64(update_, sqlite3_bind_parameter_count(update_), current_);
  int src = sqlite3_step(update_);
  sqlite3_reset(update_);
  sqlite3_clear_bindings(update_);
  if (src != SQLITE_DONE) return sql_error(src);
  return sqlite3_changes(db_) == 0 ? kRecordNotFound : kNoError;
}

std::int32_t RecordFile::erase() {
  end_stream();
  if (!writable_) return kAccessDenied;
  if (current_ == 0) return kRecordNotAvailable;
  sqlite3_stmt* s = statement("DELETE FROM rec WHERE id = ?", &delete_);
  if (s == nullptr) return kFileSystemError;
  changed();
  sqlite3_bind_int64(s, 1, current_);
  int src = sqlite3_step(s);
  sqlite3_reset(s);
  if (src != SQLITE_DONE) return sql_error(src);
  bool gone = sqlite3_changes(db_) > 0;
  current_ = 0;
  return gone ? kNoError : kRecordNotFound;
}

std::int32_t RecordFile::records(std::int64_t* out) {
  end_stream();
  sqlite3_stmt* s = statement("SELECT count(*) FROM rec", &count_);
  if (s == nullptr) return kFileSystemError;
  int src = sqlite3_step(s);
  if (src == SQLITE_ROW) *out = sqlite3_column_int64(s, 0);
  sqlite3_reset(s);
  return src == SQLITE_ROW ? kNoError : sql_error(src);
}

std::int32_t RecordFile::begin() {
  end_stream();
  if (!writable_) return kAccessDenied;
  if (in_group_) return kBadRequest;
  // IMMEDIATE takes the write lock now, so a group never fails half-way for want of it.
  std::int32_t rc = exec(db_, "BEGIN IMMEDIATE");
  if (rc != kNoError) return rc;
  in_group_ = true;
  return kNoError;
}

std::int32_t RecordFile::commit() {
  end_stream();
  if (!in_group_) return kBadRequest;
  std::int32_t rc = exec(db_, "COMMIT");
  // A commit that fails (disk full, I/O error) leaves the transaction open in
  // SQLite; drop it so the file is as it was before begin and the FCB usable.
  if (rc != kNoError) {
    rollback();
    return rc;
  }
  in_group_ = false;
  return kNoError;
}

std::int32_t RecordFile::rollback() {
  end_stream();
  if (!in_group_) return kBadRequest;
  in_group_ = false;
  changed();  // rows read ahead may include the dropped writes
  std::int32_t rc = kNoError;
  if (!sqlite3_get_autocommit(db_)) rc = exec(db_, "ROLLBACK");
  return rc;
}

}  // namespace vx::driver
