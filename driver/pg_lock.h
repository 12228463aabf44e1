// Access modes between openers of one table set, on any machine that reaches the
// database server: the PostgreSQL end's counterpart of AccessLock.
//
// Each opener holds session-level advisory locks of its own connection, keyed by
// (a hash of the physical name, a slot): one slot says "open", two say which access
// it has (read, write), two what it denies others (read, write). Slot 0 is a gate,
// held briefly and exclusively, so checking and taking the slots is one step. The
// server drops a session's locks when its connection ends, so an opener that dies
// (or whose machine does) leaves no stale lock. Two names with one hash only make
// their openers wait for each other more than they must.
#ifndef VX_DRIVER_PG_LOCK_H_
#define VX_DRIVER_PG_LOCK_H_

#include <libpq-fe.h>

#include <cstdint>
#include <string>

namespace vx::driver {

class PgAccessLock {
 public:
  // `conn` must be a connection of this opener alone, kept open while the locks
  // are wanted; closing it drops them.
  PgAccessLock(PGconn* conn, const std::string& name);

  // As AccessLock::acquire: 0, 5 on a conflict after `wait_ms`, 90 when the server
  // cannot be asked.
  std::int32_t acquire(std::int32_t mode, int wait_ms);

  // Takes the gate and checks that nobody has the table set open: for create and
  // remove, which then run while holding it (until release or the connection ends).
  std::int32_t acquire_exclusive();

  void release_gate();

 private:
  bool call(const char* fn, int slot, bool* result = nullptr);
  bool others_hold(int slot, bool* held);

  PGconn* conn_;
  std::int32_t key_;
};

}  // namespace vx::driver

#endif  // VX_DRIVER_PG_LOCK_H_
