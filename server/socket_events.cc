#include "server/socket_events.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/asyncselect.h"
#include "platform/winsock.h"
#include "runtime/clock.h"
#include "runtime/event.h"
#include "runtime/thread.h"
#include "server/access.h"
#include "server/activity_log.h"
#include "server/connection_queue.h"
#include "server/tls_settings.h"
#include "server/worker.h"
#include "server/worker_ready.h"
#include "wire/wire.h"

namespace vx::server {
namespace {
std::atomic<WNDPROC> g_previous{nullptr};

// Takes one connection from the listener's queue. False when there was none to take;
// a failure other than an empty queue is reported. An empty queue is no error: an
// earlier notice's accepts may have taken the connection this notice announced.
bool accept_one(SOCKET listener) {
  winsock::SOCKADDR_IN peer{};
  int peer_len = sizeof peer;
  SOCKET accepted =
      winsock::accept(listener, reinterpret_cast<winsock::SOCKADDR*>(&peer), &peer_len);
  if (accepted == INVALID_SOCKET) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) vx::wire::SocketError();
    return false;
  }
  std::uint32_t address = (winsock::ntohl)(peer.sin_addr.s_addr);
  if (!address_allowed(server_access(), address)) {
    // Closed before a worker or a byte: the peer learns nothing of the files.
    winsock::closesocket(accepted);
    AddLogLine(std::to_string(accepted) + "-refused-" + dotted(address) + "-" + log_stamp());
    return true;
  }
  // Replies leave in several sends (header, values, marker, status reply); none
  // may wait for the client's delayed acknowledgement.
  int one = 1;
  winsock::setsockopt(accepted, winsock::kIpProtoTcp, winsock::kTcpNoDelay,
                      reinterpret_cast<const char*>(&one), sizeof one);
  char text[33];
  std::snprintf(text, sizeof text, "%-32u", static_cast<unsigned>(accepted));
  std::int32_t thread = RT_START1(ConnectionWorker, 25000, text);
  register_connection(accepted, thread);
  // Events posted before the worker's window is open would be lost.
  await_worker_window(thread);
  // A TLS peer is logged by its worker, once its handshake has shown who it is.
  if (!server_tls_on()) AddLogLine(std::to_string(accepted) + "-connected-" + log_stamp());
  return true;
}

}  // namespace

std::string log_stamp() {
  return vx::format_d2(RT_TODAY()) + vx::format_t6(RT_CLOCK());
}

void set_previous_window_proc(WNDPROC proc) {
  g_previous = proc;
}

bool end_connection(SOCKET s) {
  if (!take_open_connection(s)) return false;
  std::int32_t thread = connection_thread(s);
  if (thread != 0 && thread_alive(thread)) {
    // The worker owns the socket: it may be sending on it right now, so only it closes
    // the descriptor, when it ends. Shutting down wakes a send that waits and tells
    // the peer at once.
    winsock::shutdown(s, winsock::kSdBoth);
    RT_POST(kEventConnectionClosed, 0, thread);
  } else if (winsock::closesocket(s) != 0) {
    vx::wire::SocketError();
  }
  AddLogLine(std::to_string(s) + "-disconnected-" + log_stamp());
  return true;
}

}  // namespace vx::server

LRESULT CALLBACK SocketEventProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  using namespace vx::server;
  if (message == kSocketMessage) {
    const auto s = static_cast<SOCKET>(wparam & 0xFFFF);
    switch (WSAGETSELECTEVENT(lparam)) {
      case FD_ACCEPT:
        // A burst of clients is taken in one notice, down to an empty queue.
        while (accept_one(s)) {
        }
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
