// The database end of loading aside: a complete load's table set takes the register's
// name in one transaction, under the driver's own gates of both names.
#include <libpq-fe.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/fcb_text.h"
#include "driver/pg_lock.h"
#include "driver/pg_wait.h"
#include "runtime/error.h"
#include "runtime/files.h"
#include "tools/load_aside.h"

namespace vx::tools {
namespace {

// Doubles every double quote and wraps the whole name in double quotes, so a"b becomes "a""b" and
// PostgreSQL reads it as one identifier whatever characters it holds.
std::string quote_ident(const std::string& name) {
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Parameters travel as text, $1, $2 … in the order of values, and the reply comes through the
// driver's await_reply. Only COMMAND_OK and TUPLES_OK count as success. On success with out given,
// the caller owns *out and must PQclear it; otherwise the result is freed here and *out is
// untouched.
bool run(PGconn* c, const std::string& sql, std::vector<const char*> values = {},
         PGresult** out = nullptr) {
  PGresult* r =
      driver::await_reply(c, PQsendQueryParams(c, sql.c_str(), static_cast<int>(values.size()),
                                               nullptr, values.data(), nullptr, nullptr, 0));
  ExecStatusType st = PQresultStatus(r);
  bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  if (out != nullptr && ok) {
    *out = r;
  } else {
    PQclear(r);
  }
  return ok;
}

// Whether a table `name` exists (*exists) and has a register's catalogue row (*ours).
bool look_up(PGconn* c, const std::string& name, bool* exists, bool* ours) {
  PGresult* r = nullptr;
  // to_regclass parses its argument as an identifier, so the table test gets the quoted form,
  // while the vx_file row is matched on the bare name.
  std::string table = quote_ident(name);
  // One row of two booleans comes back as the text "t" or "f"; a failed query leaves both flags as
  // they were and returns false.
  if (!run(c, "SELECT to_regclass($1) IS NOT NULL, EXISTS(SELECT 1 FROM vx_file WHERE name = $2)",
           {table.c_str(), name.c_str()}, &r))
    return false;
  *exists = std::strcmp(PQgetvalue(r, 0, 0), "t") == 0;
  *ours = std::strcmp(PQgetvalue(r, 0, 1), "t") == 0;
  PQclear(r);
  return true;
}

std::int32_t swap(PGconn* c, const std::string& load, const std::string& name, bool replace,
                  std::string* error) {
  driver::PgAccessLock name_gate(c, name), load_gate(c, load);
  // The target's gate is taken before the load's; if either cannot be had exclusively, the
  // database is not touched and the lock's own code is returned.
  std::int32_t rc = name_gate.acquire_exclusive();
  if (rc == kNoError) rc = load_gate.acquire_exclusive();
  if (rc != kNoError) {
    *error = name + " is in use; not replaced";
    return rc;
  }
  // The driver's create serialises its catalogue changes on the same lock.
  if (!run(c, "BEGIN") || !run(c, "SELECT pg_advisory_xact_lock(5657, 0)")) {
    *error = std::string("cannot replace ") + name + ": " + PQerrorMessage(c);
    // The checks and the changes below all run inside this one transaction, after the
    // transaction-scoped advisory lock, so they see a catalogue no other create is changing
    // meanwhile.
    return kFileSystemError;
  }
  bool exists = false, ours = false, load_exists = false, load_ours = false;
  // The order of the branches decides the code. A load that is missing or has no vx_file row comes
  // first, then a table under the name with no vx_file row (kInvalidDeclaration), then an existing
  // register without replace (kAccessDenied). For example, name registered, load present, replace
  // false gives kAccessDenied.
  if (!look_up(c, name, &exists, &ours) || !look_up(c, load, &load_exists, &load_ours)) {
    *error = std::string("cannot replace ") + name + ": " + PQerrorMessage(c);
    rc = kFileSystemError;
  } else if (!load_exists || !load_ours) {
    *error = "the load " + load + " is gone; not replaced";
    rc = kFileSystemError;
  } else if (exists && !ours) {
    *error = name + " is not a register of subjects; not replaced";
    rc = kInvalidDeclaration;
  } else if (exists && !replace) {
    *error = name + " exists; give --replace to replace it";
    rc = kAccessDenied;
  } else if (!run(c, "DROP TABLE IF EXISTS " + quote_ident(name)) ||
             !run(c, "ALTER TABLE " + quote_ident(load) + " RENAME TO " + quote_ident(name)) ||
             !run(c, "DELETE FROM vx_file WHERE name = $1", {name.c_str()}) ||
             !run(c, "UPDATE vx_file SET name = $1 WHERE name = $2",
                  {name.c_str(), load.c_str()}) ||
             !run(c, "COMMIT")) {
    *error = std::string("cannot replace ") + name + ": " + PQerrorMessage(c);
    // Reached when a step of the chain fails: DROP, RENAME, DELETE of the name's old row, UPDATE
    // renaming the load's row, or COMMIT. Because || stops at the first false, later steps are not
    // sent.
    rc = kFileSystemError;
  }
  // Every refusal or failure after BEGIN ends in ROLLBACK, which undoes any DROP or RENAME already
  // done; after a successful COMMIT rc is kNoError and nothing is rolled back.
  if (rc != kNoError) run(c, "ROLLBACK");
  return rc;
}

}  // namespace

int remove_stale_table_sets(FCB* like, const std::string& name) {
  std::string conninfo = driver::driver_option(*like, "/PG=");
  PGconn* c = PQconnectdb(conninfo.c_str());
  std::vector<std::string> loads;
  PGresult* r = nullptr;
  // left() compares the plain prefix, so % or _ in name match only themselves, as they would not
  // under LIKE.
  const std::string prefix = name + ".new-";
  if (c != nullptr && PQstatus(c) == CONNECTION_OK &&
      run(c, "SELECT to_regclass('vx_file')", {}, &r)) {
    // to_regclass gives NULL when there is no vx_file table; then nothing is queried and 0 is
    // returned.
    bool catalogue = !PQgetisnull(r, 0, 0);
    PQclear(r);
    if (catalogue && run(c, "SELECT name FROM vx_file WHERE left(name, length($1)) = $1",
                         {prefix.c_str()}, &r)) {
      for (int i = 0; i < PQntuples(r); ++i) loads.emplace_back(PQgetvalue(r, i, 0));
      PQclear(r);
    }
  }
  PQfinish(c);
  // A running loader has its load open (from any machine): the driver's remove
  // refuses those, and drops only what nobody holds.
  int removed = 0;
  static FCB stale;
  for (const std::string& load : loads) {
    // Each removal goes through a copy of like whose PHYNAME holds the address and length of the
    // load's name, so the driver string and the rest of the setup come from like; loads outlives
    // the loop, so the bytes stay valid.
    stale = *like;
    stale.PHYNAME = {reinterpret_cast<std::uintptr_t>(load.c_str()),
                     static_cast<std::int32_t>(load.size())};
    // Only removals that return kNoError are counted.
    removed += RT_FILE_REMOVE(&stale) == kNoError;
  }
  return removed;
}

std::int32_t swap_table_sets(FCB* load_fcb, const std::string& load, const std::string& name,
                             bool replace, std::string* error) {
  std::string conninfo = driver::driver_option(*load_fcb, "/PG=");
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (c == nullptr || PQstatus(c) != CONNECTION_OK) {
    *error = std::string("cannot reach the database: ") + (c ? PQerrorMessage(c) : "no memory");
    PQfinish(c);
    return kFileSystemError;
  }
  std::int32_t rc = swap(c, load, name, replace, error);
  // Runs whatever swap returned, releasing every session-level advisory lock this connection still
  // holds before it is closed.
  run(c, "SELECT pg_advisory_unlock_all()");
  PQfinish(c);
  return rc;
}

}  // namespace vx::tools
