#include "driver/pg_wait.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "driver/cause.h"

namespace vx::driver {

namespace {

using Clock = std::chrono::steady_clock;

// Cancels still waiting on a server that does not answer them either: each holds a
// thread, so there are at most this many.
constexpr int kMaxCancels = 4;
std::atomic<int> cancels{0};

// A cancel thread runs this library's code, so the library must outlive it: once one
// is started, the library is never unloaded.
void keep_loaded() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&keep_loaded), &info) != 0 && info.dli_fname != nullptr)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void cancel_in_background(PGconn* c) {
  PGcancel* cancel = PQgetCancel(c);
  if (cancel == nullptr) return;
  if (cancels.fetch_add(1) >= kMaxCancels) {
    cancels.fetch_sub(1);
    PQfreeCancel(cancel);
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
      std::fprintf(stderr, "PGTPSX: %d cancels wait on the database; no more are sent\n",
                   kMaxCancels);
    return;
  }
  static std::once_flag pinned;
  std::call_once(pinned, keep_loaded);
  std::thread([cancel] {
    char why[256];
    PQcancel(cancel, why, sizeof why);
    PQfreeCancel(cancel);
    cancels.fetch_sub(1);
  }).detach();
}

// Waits until the socket is ready for `events` or the deadline passes; false past it.
bool wait_for(PGconn* c, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (PQsocket(c) < 0) return true;  // no socket: libpq's next call reports it
    pollfd p{PQsocket(c), events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n != 0) return true;  // ready, or an error that libpq's next read will report
  }
}

// The connection is given up: nothing more is sent on it, and libpq is made to see
// its end now, so that PQstatus says so.
void give_up(PGconn* c, int seconds) {
  note_cause("the database did not answer within " + std::to_string(seconds) + " s");
  cancel_in_background(c);
  ::shutdown(PQsocket(c), SHUT_RDWR);
  for (int i = 0; i < 64 && PQstatus(c) == CONNECTION_OK; ++i) PQconsumeInput(c);
}

}  // namespace

int reply_timeout_seconds() {
  const char* env = std::getenv("VX_PG_REPLY_TIMEOUT");
  if (env == nullptr || *env == '\0') return 30;
  char* end = nullptr;
  long v = std::strtol(env, &end, 10);
  return *end == '\0' && v >= 1 && v <= 86400 ? static_cast<int>(v) : 30;
}

PGresult* await_reply(PGconn* c, int sent) {
  if (!sent) return nullptr;
  int seconds = reply_timeout_seconds();
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  // What the send could not hand to the socket at once.
  for (int f; (f = PQflush(c)) != 0;) {
    if (f < 0) break;  // PQgetResult reports the failure
    if (!wait_for(c, POLLIN | POLLOUT, deadline)) return give_up(c, seconds), nullptr;
    if (!PQconsumeInput(c)) break;
  }
  PGresult* kept = nullptr;
  for (;;) {
    while (PQisBusy(c)) {
      if (!wait_for(c, POLLIN, deadline)) {
        PQclear(kept);
        give_up(c, seconds);
        return nullptr;
      }
      if (!PQconsumeInput(c)) break;  // the connection failed: PQgetResult says how
    }
    PGresult* r = PQgetResult(c);
    if (r == nullptr) return kept;
    if (kept != nullptr && PQresultStatus(kept) == PGRES_FATAL_ERROR) {
      PQclear(r);
    } else {
      PQclear(kept);
      kept = r;
    }
  }
}

}  // namespace vx::driver
