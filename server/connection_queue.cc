/*
 * Keeps a table of accepted sockets and the worker thread serving each, plus the set of those
 * sockets still open, both behind one mutex in a registry that lives for the whole process.
 * register_connection writes an entry and marks the socket open. The close calls only take the
 * socket out of the open set, so entries remain. Every change to the table or the set bumps a
 * version counter, which lets a worker's repeated connection_open check skip the lock while
 * nothing has changed.
 */
#include "server/connection_queue.h"

#include <atomic>
#include <mutex>
#include <set>

#include "runtime/error.h"
#include "runtime/queue.h"

namespace vx::server {
namespace {

struct Registry {
  std::mutex mu;
  Queue<ConnectionEntry> table{[](const ConnectionEntry& e) { return e.SOCKETID; }};
  std::set<SOCKET> open;
  // Goes up (under mu) with every change to table or open, so a worker can tell that
  // nothing changed since it last looked without taking mu.
  std::atomic<std::uint64_t> version{1};
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives workers still running at exit
  return *r;
}

}  // namespace

void register_connection(SOCKET socket, std::int32_t thread) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  // The queue calls set the runtime's error code (a missing key counts as an error), so the
  // caller's code is saved here and put back afterwards.
  std::int32_t saved = RT_ERRCODE();
  r.table.buffer.SOCKETID = socket;
  bool found = RT_GETqueuekey(r.table) == kNoError;
  // A successful lookup loads the stored entry into the buffer, so the key and the new thread are
  // written again after it.
  r.table.buffer.SOCKETID = socket;
  r.table.buffer.THREADID = thread;
  if (found) {
    RT_PUTqueuekey(r.table);
  } else {
    RT_ADDqueuekey(r.table);
  }
  r.open.insert(socket);
  RT_seterror(saved);
  r.version.fetch_add(1, std::memory_order_release);
}

std::int32_t connection_thread(SOCKET socket) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  std::int32_t saved = RT_ERRCODE();
  r.table.buffer.SOCKETID = socket;
  std::int32_t thread = RT_GETqueuekey(r.table) == kNoError ? r.table.buffer.THREADID : 0;
  RT_seterror(saved);
  return thread;
}

bool connection_open(SOCKET socket, std::int32_t thread, std::uint64_t* seen) {
  Registry& r = registry();
  // An unchanged version means neither the table nor the open set changed since this worker last
  // got a yes, so the answer still holds. The acquire load pairs with the release increments.
  if (seen != nullptr && *seen == r.version.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> lock(r.mu);
  if (r.open.count(socket) == 0) return false;
  std::int32_t saved = RT_ERRCODE();
  r.table.buffer.SOCKETID = socket;
  bool mine = RT_GETqueuekey(r.table) == kNoError && r.table.buffer.THREADID == thread;
  RT_seterror(saved);
  // Every change bumps the version while holding mu, so a relaxed load taken under the lock reads
  // the current value.
  if (mine && seen != nullptr) *seen = r.version.load(std::memory_order_relaxed);
  return mine;
}

void connection_closed(SOCKET socket) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.open.erase(socket);
  r.version.fetch_add(1, std::memory_order_release);
}

bool connection_open(SOCKET socket) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.open.count(socket) > 0;
}

bool take_open_connection(SOCKET socket) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  // Once the version is bumped, a worker holding an older version takes the lock on its next check
  // and finds the socket gone.
  r.version.fetch_add(1, std::memory_order_release);
  return r.open.erase(socket) > 0;
}

std::vector<ConnectionEntry> open_connections() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  std::vector<ConnectionEntry> out;
  for (const ConnectionEntry& e : r.table) {
    // Closed sockets keep their entries, so the table is filtered through the open set.
    if (r.open.count(e.SOCKETID)) out.push_back(e);
  }
  return out;
}

std::vector<ConnectionEntry> connection_entries() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return std::vector<ConnectionEntry>(r.table.begin(), r.table.end());
}

void free_connections() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  RT_FREEqueue(r.table);
  r.open.clear();
  r.version.fetch_add(1, std::memory_order_release);
}

}  // namespace vx::server
