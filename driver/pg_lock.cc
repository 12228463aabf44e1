#include "driver/pg_lock.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "driver/access_modes.h"
#include "driver/cause.h"
#include "driver/pg_wait.h"
#include "runtime/error.h"

namespace vx::driver {

namespace {

// The lock on (file's key, n) is slot n.
using namespace access;

// FNV-1a: stable across processes and machines, which the server's lock table needs.
std::int32_t name_key(const std::string& name) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return static_cast<std::int32_t>(h);
}

}  // namespace

PgAccessLock::PgAccessLock(PGconn* conn, const std::string& name)
    : conn_(conn), key_(name_key(name)) {}

// Calls an advisory-lock function on (key, slot); a boolean result goes to *result.
bool PgAccessLock::call(const char* fn, int slot, bool* result) {
  std::string sql =
      std::string("SELECT ") + fn + "(" + std::to_string(key_) + ", " + std::to_string(slot) + ")";
  PGresult* r = await_reply(conn_, PQsendQuery(conn_, sql.c_str()));
  bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
  if (ok && result) *result = std::strcmp(PQgetvalue(r, 0, 0), "t") == 0;
  if (!ok) {
    const char* message = PQresultErrorMessage(r);
    note_cause(*message != '\0' ? message : PQerrorMessage(conn_));
  }
  PQclear(r);
  return ok;
}

// Another session holds the slot iff this one cannot take it exclusively.
bool PgAccessLock::others_hold(int slot, bool* held) {
  bool got = false;
  if (!call("pg_try_advisory_lock", slot, &got)) return false;
  *held = !got;
  return !got || call("pg_advisory_unlock", slot);
}

void PgAccessLock::release_gate() {
  call("pg_advisory_unlock", kGate);
}

std::int32_t PgAccessLock::acquire(std::int32_t mode, int wait_ms) {
  const Plan plan = plan_for(mode);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    if (!call("pg_advisory_lock", kGate)) return kFileSystemError;
    bool conflict = false;
    for (const SlotUse& c : plan.checks) {
      bool held = false;
      if (c.wanted && !others_hold(c.slot, &held)) return kFileSystemError;
      conflict = conflict || held;
    }
    if (!conflict) {
      // Others hold only shared locks on these slots and the gate keeps checkers
      // away, so taking them does not wait.
      for (const SlotUse& t : plan.takes) {
        if (t.wanted && !call("pg_advisory_lock_shared", t.slot)) return kFileSystemError;
      }
      release_gate();
      return kNoError;
    }
    release_gate();
    if (std::chrono::steady_clock::now() >= deadline) return kAccessDenied;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::int32_t PgAccessLock::acquire_exclusive() {
  if (!call("pg_advisory_lock", kGate)) return kFileSystemError;
  bool held = false;
  if (!others_hold(kOpen, &held)) return kFileSystemError;
  if (held) {
    release_gate();
    return kAccessDenied;
  }
  return kNoError;
}

}  // namespace vx::driver
