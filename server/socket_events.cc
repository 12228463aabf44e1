#include "server/socket_events.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/asyncselect.h"
#include "platform/winsock.h"
#include "runtime/clock.h"
#include "runtime/event.h"
#include "runtime/thread.h"
#include "server/access.h"
#include "server/activity_log.h"
#include "server/connection_queue.h"
#include "server/limits.h"
#include "server/tls_settings.h"
#include "server/worker.h"
#include "server/worker_ready.h"
#include "wire/wire.h"

namespace vx::server {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<WNDPROC> g_previous{nullptr};
std::atomic<WorkerStarter> g_start_worker{&RT_START1};

// What the server window serves with. The window's thread accepts, retires and closes;
// workers retire; the upkeep thread reads.
struct Serving {
  std::mutex mu;
  HWND window = nullptr;     // guarded by mu; null once the window closes
  std::set<SOCKET> retired;  // guarded by mu: retired, not yet closed
  std::atomic<SOCKET> listener{INVALID_SOCKET};
  std::atomic<int> max_connections{kDefaultMaxConnections};
  std::atomic<int> held{0};  // accepted sockets not yet closed
  std::atomic<bool> paused{false};
  std::atomic<Clock::rep> paused_since{0};
  std::atomic<bool> trim_due{false};
  ConditionReport accept_failed;
  ConditionReport limit_reached;
  ConditionReport worker_failed;
  ConditionReport request_overdue;
};

Serving& serving() {
  static auto* s = new Serving;  // workers may retire sockets while the process exits
  return *s;
}

void close_held(SOCKET s) {
  winsock::closesocket(s);
  // The last of a burst gone: its workers' memory can go back to the system.
  if (serving().held.fetch_sub(1) == 1) serving().trim_due = true;
}

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Stops arming accept: the connection that could not be taken stays queued, and
// asking again at once would only fail again.
void pause_accepting(HWND window, SOCKET listener) {
  Serving& sv = serving();
  if (window == nullptr || sv.paused.exchange(true)) return;
  sv.paused_since = Clock::now().time_since_epoch().count();
  WSAAsyncSelect(listener, window, kSocketMessage, kListenerEvents & ~FD_ACCEPT);
}

void resume_accepting(HWND window) {
  Serving& sv = serving();
  SOCKET listener = sv.listener;
  if (!sv.paused.exchange(false) || listener == INVALID_SOCKET) return;
  // Selecting anew announces a connection still queued at once.
  WSAAsyncSelect(listener, window, kSocketMessage, kListenerEvents);
}

void report_accept_failure(int error) {
  std::uint64_t count = 0;
  if (!serving().accept_failed.occurred(&count)) return;
  AddLogLine(trimmed(vx::wire::socket_error_text(error)) + " (accept failed " +
             std::to_string(count) + (count == 1 ? " time" : " times") + "; accepting paused)");
  if (count == 1) {
    WSASetLastError(error);
    vx::wire::SocketError();
  }
}

// A newcomer the server will not serve: closed before a worker or a byte.
void refuse(SOCKET s, std::uint32_t address, ConditionReport* report, const char* why) {
  retire_socket(s);
  std::uint64_t count = 1;
  if (report != nullptr && !report->occurred(&count)) return;
  AddLogLine(std::to_string(s) + "-refused-" + dotted(address) + "-" + log_stamp());
  if (report != nullptr) {
    AddLogLine(std::string("Server: ") + why + " (" + std::to_string(count) +
               (count == 1 ? " connection" : " connections") + " refused)");
  }
}

// kFull: refused for want of room. Accepting pauses there, until a socket is closed
// (or the back-off runs out): a refused socket holds its descriptor until its notices
// have passed, so refusing on and on would spend descriptors faster than they come
// back.
enum class Accepted { kOne, kFull, kNone, kFailed };

// Takes one connection from the listener's queue. An empty queue is no error: an
// earlier notice's accepts may have taken the connection this notice announced.
Accepted accept_one(HWND window, SOCKET listener) {
  Serving& sv = serving();
  winsock::SOCKADDR_IN peer{};
  int peer_len = sizeof peer;
  SOCKET accepted =
      winsock::accept(listener, reinterpret_cast<winsock::SOCKADDR*>(&peer), &peer_len);
  if (accepted == INVALID_SOCKET) {
    int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return Accepted::kNone;
    pause_accepting(window, listener);
    report_accept_failure(error);
    return Accepted::kFailed;
  }
  const int held = sv.held.fetch_add(1);
  std::uint32_t address = (winsock::ntohl)(peer.sin_addr.s_addr);
  if (!address_allowed(server_access(), address)) {
    // The peer learns nothing of the files.
    refuse(accepted, address, nullptr, nullptr);
    return Accepted::kOne;
  }
  if (held >= sv.max_connections) {
    pause_accepting(window, listener);
    refuse(accepted, address, &sv.limit_reached,
           ("MaxConnections=" + std::to_string(sv.max_connections.load()) + " reached").c_str());
    return Accepted::kFull;
  }
  // Replies leave in several sends (header, values, marker, status reply); none
  // may wait for the client's delayed acknowledgement.
  int one = 1;
  winsock::setsockopt(accepted, winsock::kIpProtoTcp, winsock::kTcpNoDelay,
                      reinterpret_cast<const char*>(&one), sizeof one);
  char text[33];
  std::snprintf(text, sizeof text, "%-32u", static_cast<unsigned>(accepted));
  std::int32_t thread = g_start_worker.load()(ConnectionWorker, 25000, text);
  if (thread == 0) {
    // Registered without a worker, nobody would ever answer or close it.
    pause_accepting(window, listener);
    refuse(accepted, address, &sv.worker_failed, "a connection's worker thread could not start");
    return Accepted::kFull;
  }
  register_connection(accepted, thread);
  // Events posted before the worker's window is open would be lost.
  await_worker_window(thread);
  // A TLS peer is logged by its worker, once its handshake has shown who it is.
  if (!server_tls_on()) AddLogLine(std::to_string(accepted) + "-connected-" + log_stamp());
  return Accepted::kOne;
}

// The server window's handling of a retired socket's message: every notice posted for
// it came before, so its number may go to the next connection.
void close_retired(SOCKET s) {
  Serving& sv = serving();
  {
    std::lock_guard<std::mutex> lock(sv.mu);
    if (sv.retired.erase(s) == 0) return;
  }
  // A worker that ended before its connection was registered: the entry goes too.
  if (take_open_connection(s)) {
    AddLogLine(std::to_string(s) + "-disconnected-" + log_stamp());
  }
  close_held(s);
}

}  // namespace

std::string log_stamp() {
  return vx::format_d2(RT_TODAY()) + vx::format_t6(RT_CLOCK());
}

void set_previous_window_proc(WNDPROC proc) {
  g_previous = proc;
}

void set_worker_starter(WorkerStarter starter) {
  g_start_worker = starter != nullptr ? starter : &RT_START1;
}

void start_serving(HWND window, SOCKET listener, int max_connections) {
  Serving& sv = serving();
  std::lock_guard<std::mutex> lock(sv.mu);
  sv.window = window;
  sv.listener = listener;
  sv.max_connections = max_connections;
  sv.paused = false;
}

void stop_serving() {
  Serving& sv = serving();
  std::set<SOCKET> left;
  {
    std::lock_guard<std::mutex> lock(sv.mu);
    sv.window = nullptr;
    sv.listener = INVALID_SOCKET;
    left.swap(sv.retired);
  }
  // No notice reaches a closed window: nothing can be mistaken for these any more.
  for (SOCKET s : left) close_held(s);
  // The count the last report of a failing accept did not give yet.
  if (std::uint64_t n = sv.accept_failed.take_unreported()) {
    AddLogLine("Server: accept failed " + std::to_string(n) + " more " +
               (n == 1 ? "time" : "times"));
  }
}

void retire_socket(SOCKET s) {
  // From here on no notice is posted for it (one being posted has been).
  WSAAsyncSelect(s, nullptr, 0, 0);
  winsock::shutdown(s, winsock::kSdBoth);
  Serving& sv = serving();
  {
    std::lock_guard<std::mutex> lock(sv.mu);
    if (sv.retired.count(s) != 0) return;  // already on its way out
    if (sv.window != nullptr &&
        PostMessageA(sv.window, kSocketRetiredMessage, static_cast<WPARAM>(s), 0)) {
      sv.retired.insert(s);
      return;
    }
  }
  // No server window to pass the notices through: none can be waiting.
  close_held(s);
}

int held_connections() {
  return serving().held;
}

void connection_upkeep() {
  Serving& sv = serving();
  if (sv.paused) {
    auto since = Clock::time_point(Clock::duration(sv.paused_since.load()));
    if (Clock::now() - since >= std::chrono::milliseconds(kAcceptBackoffMs)) {
      std::lock_guard<std::mutex> lock(sv.mu);
      if (sv.window != nullptr) {
        PostMessageA(sv.window, kResumeAcceptMessage, static_cast<WPARAM>(sv.listener.load()), 0);
      }
    }
  }
  // Half-sent requests past their time: ended on the window's thread, which alone
  // hands socket numbers out, so the check that the number is still that worker's holds.
  std::vector<OverdueRequest> overdue = overdue_requests(Clock::now());
  if (!overdue.empty()) {
    std::lock_guard<std::mutex> lock(sv.mu);
    for (const OverdueRequest& r : overdue) {
      if (sv.window == nullptr) break;
      PostMessageA(sv.window, kRequestOverdueMessage, static_cast<WPARAM>(r.socket),
                   static_cast<LPARAM>(r.thread));
    }
  }
  // Each worker thread may have had a malloc arena of its own; with the threads gone,
  // their free memory goes back to the system.
  if (sv.held == 0 && sv.trim_due.exchange(false)) malloc_trim(0);
}

bool end_connection(SOCKET s) {
  if (!take_open_connection(s)) return false;
  std::int32_t thread = connection_thread(s);
  if (thread != 0 && vx::thread_alive(thread)) {
    // The worker owns the socket: it may be sending on it right now, so only it retires
    // it, when it ends. Shutting down wakes a send that waits and tells the peer at once.
    winsock::shutdown(s, winsock::kSdBoth);
    RT_POST(kEventConnectionClosed, 0, thread);
  } else if (thread == 0) {
    retire_socket(s);
  }
  // A worker that has ended retired its socket itself.
  AddLogLine(std::to_string(s) + "-disconnected-" + log_stamp());
  return true;
}

}  // namespace vx::server

LRESULT CALLBACK SocketEventProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  using namespace vx::server;
  const auto s = static_cast<SOCKET>(wparam & 0xFFFF);
  if (message == kSocketRetiredMessage) {
    close_retired(s);
    // A descriptor is free again: a pause for want of them need not run its course.
    resume_accepting(window);
    return 0;
  }
  if (message == kRequestOverdueMessage) {
    if (connection_open(s, static_cast<std::int32_t>(lparam))) {
      std::uint64_t count = 0;
      if (serving().request_overdue.occurred(&count)) {
        AddLogLine("Server: a request not completed within " +
                   std::to_string(kRequestWaitMs / 1000) + " s ends its connection (" +
                   std::to_string(count) + (count == 1 ? " connection)" : " connections)"));
      }
      end_connection(s);
    }
    return 0;
  }
  if (message == kResumeAcceptMessage) {
    resume_accepting(window);
    return 0;
  }
  if (message == kSocketMessage) {
    switch (WSAGETSELECTEVENT(lparam)) {
      case FD_ACCEPT:
        // One connection a notice: each accept has the next one announced behind the
        // messages already queued, among them the closes of refused sockets, so those
        // keep pace with a flood of newcomers. Paused, a notice posted before the pause
        // takes nothing: resuming announces what is still queued.
        if (!serving().paused) accept_one(window, s);
        break;
      case FD_READ: {
        std::int32_t thread = connection_thread(s);
        if (thread != 0) RT_POST(kEventDataWaiting, 0, thread);
        break;
      }
      case FD_CLOSE:
        end_connection(s);
        break;
      default:
        break;
    }
  }
  return CallWindowProcA(g_previous.load(), window, message, wparam, lparam);
}
