#include "driver/pg_lock.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/error.h"

namespace vx::driver {

namespace {

constexpr int kGate = 0;
constexpr int kOpen = 1;
constexpr int kHasRead = 2;
constexpr int kHasWrite = 3;
constexpr int kDeniesRead = 4;
constexpr int kDeniesWrite = 5;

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
  PGresult* r = PQexec(conn_, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
  if (ok && result) *result = std::strcmp(PQgetvalue(r, 0, 0), "t") == 0;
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
  int access = mode & 0x0F;
  int share = mode & 0xF0;
  bool want_read = access == 0 || access == 2;
  bool want_write = access == 1 || access == 2;
  bool deny_read = share == 0x10 || share == 0x30;
  bool deny_write = share == 0x00 || share == 0x10 || share == 0x20;
  struct Check {
    bool wanted;
    int slot;
  } checks[] = {{want_write, kDeniesWrite},
                {want_read, kDeniesRead},
                {deny_write, kHasWrite},
                {deny_read, kHasRead}};
  struct Take {
    bool wanted;
    int slot;
  } takes[] = {{true, kOpen},
               {want_read, kHasRead},
               {want_write, kHasWrite},
               {deny_read, kDeniesRead},
               {deny_write, kDeniesWrite}};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    if (!call("pg_advisory_lock", kGate)) return kFileSystemError;
    bool conflict = false;
    for (const Check& c : checks) {
      bool held = false;
      if (c.wanted && !others_hold(c.slot, &held)) return kFileSystemError;
      conflict = conflict || held;
    }
    if (!conflict) {
      // Others hold only shared locks on these slots and the gate keeps checkers
      // away, so taking them does not wait.
      for (const Take& t : takes) {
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
