#include "server/worker.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/asyncselect.h"
#include "runtime/error.h"
#include "runtime/files.h"
#include "runtime/thread.h"
#include "runtime/window.h"
#include "server/activity_log.h"
#include "server/connection_queue.h"
#include "server/served_file.h"
#include "server/socket_events.h"
#include "server/tls_settings.h"
#include "server/window_upkeep.h"
#include "server/worker_ready.h"
#include "wire/server_build.h"
#include "wire/wire.h"

namespace vx::server {
namespace {

constexpr int kSendWaitMs = 10000;  // a client that takes nothing for this long is gone

// Sends all of `data` on the worker's non-blocking descriptor, waiting a bounded time
// whenever the peer's window is full, so a client that stops reading cannot keep its
// worker for ever. Never called with the file's lock held. False when the bytes could
// not all go.
bool send_all(int fd, vx::platform::TlsSession* tls, const char* data, std::size_t n) {
  std::size_t sent = 0;
  while (sent < n) {
    // A TLS write may meet the blocking mode of serve_while_busy; the connection's send
    // timeout (secure_connection) bounds its wait as the poll below bounds this one.
    ssize_t r = tls ? vx::platform::tls_write(*tls, data + sent, n - sent)
                    : ::send(fd, data + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      sent += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, kSendWaitMs) > 0) continue;
    }
    return false;
  }
  return true;
}

// Appends the 11-byte status reply (the result code, then the end marker) to the
// answer being built.
void append_status_reply(WorkerState& w) {
  vx::wire::append_le32(&w.reply, w.result_code);
  w.reply.append(kEndMarker, kEndMarkerSize);
}

// Sends the answer built for one request in one send, outside the file's lock: a
// client that stops reading then holds up only its own worker.
void send_reply(WorkerState& w) {
  send_all(w.fd, w.tls.get(), w.reply.data(), w.reply.size());
  w.reply.clear();
}

// Ends the conversation from this side: the peer reads end-of-stream, and the close
// it answers with reaches the server window as FD_CLOSE, which ends this worker; the
// worker closes its socket as it ends.
void shut_down(WorkerState& w) {
  w.broken = true;
  if (w.fd >= 0) ::shutdown(w.fd, SHUT_RDWR);
}

// A record reply for a 24 that cannot be executed: the code in the header, no values,
// so a client waiting in record mode gets the failure and then the status reply.
void append_refused_record_reply(WorkerState& w, std::int32_t code) {
  char header[vx::wire::kHeaderSize];
  vx::wire::encode_header(header, code, vx::wire::kSubjectFileId, "");
  w.reply.append(header, sizeof header);
  w.reply.append(kEndMarker, kEndMarkerSize);
}

// When each connection's unfinished request began (connections of a worker only).
struct BegunRequest {
  std::int32_t thread;
  std::chrono::steady_clock::time_point since;
};
std::mutex g_begun_mu;
std::map<SOCKET, BegunRequest>& begun() {
  static auto* m = new std::map<SOCKET, BegunRequest>;  // workers may run at exit
  return *m;
}

void request_begun(const WorkerState& w) {
  if (w.thread == 0) return;
  std::lock_guard<std::mutex> lock(g_begun_mu);
  begun()[w.socket] = {w.thread, std::chrono::steady_clock::now()};
}

void request_done(const WorkerState& w) {
  if (w.thread == 0) return;
  std::lock_guard<std::mutex> lock(g_begun_mu);
  begun().erase(w.socket);
}

}  // namespace

void forget_request(const WorkerState& w) {
  request_done(w);
}

std::vector<OverdueRequest> overdue_requests(std::chrono::steady_clock::time_point now) {
  std::vector<OverdueRequest> out;
  std::lock_guard<std::mutex> lock(g_begun_mu);
  for (const auto& [s, b] : begun()) {
    if (now - b.since >= std::chrono::milliseconds(kRequestWaitMs)) out.push_back({s, b.thread});
  }
  return out;
}

WorkerState::WorkerState(SOCKET s) : socket(s), receive(2048, ' ') {
  reply.reserve(4096);
  // The number stays this connection's until the worker retires it (server/socket_events.h),
  // so its descriptor is used as it is: one descriptor per connection.
  fd = vx::platform::socket_descriptor(s);
  // The busy wait's bound: a blocking read on this connection gives up after it.
  if (fd >= 0) {
    timeval bound{0, kBusyWaitMs * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  }
}

WorkerState::~WorkerState() = default;

bool take_bytes(WorkerState& w, int count) {
  if (w.broken) return false;
  if (count <= 0) return true;
  const bool starts = w.gatherer.length() == 0;
  RequestGatherer::State state =
      w.gatherer.append(w.receive.data(), static_cast<std::size_t>(count));
  if (state == RequestGatherer::State::kPartial) {
    if (starts) request_begun(w);
    return true;
  }
  request_done(w);
  if (state == RequestGatherer::State::kOverflow) {
    w.result_code = kBadRequest;
    append_status_reply(w);
    send_reply(w);
    AddLogLine(std::to_string(w.socket) + "-(" + std::to_string(w.gatherer.length() + count) +
               ") too long, connection shut down");
    w.gatherer.reset();
    shut_down(w);
    return false;
  }
  w.request = w.gatherer.request();
  {
    std::lock_guard<std::recursive_mutex> lock(RT_FILE_LOCK(served_file()));
    w.result_code = 0;
    ExecuteRequest(w);
    append_status_reply(w);
    // Logged before the answer goes out: once the client has its answer it may close,
    // and the log must not show that close above the request it answered.
    AddLogLine(RequestLogLine(w.socket, w.request).text());
  }
  send_reply(w);
  w.request = {};
  w.gatherer.reset();
  return true;
}

bool read_step(WorkerState& w) {
  // The peer has closed and the socket layer watches for it again: nothing is left
  // to read, and a recv would only report the end a second time.
  if (w.at_end) return true;
  int n = winsock::recv(w.socket, w.receive.data(), kReadSize, 0);
  auto count = static_cast<std::int16_t>(n);
  if (w.broken) return false;  // drop what comes after a shut-down
  if (count == 0) {
    // Under TLS the handshake may have read the bytes that announced this read, so the
    // end found here is the peer's close, not a failed read.
    if (!w.tls) vx::wire::SocketError();
    return true;
  }
  if (count < 0) return true;  // nothing read: the request gathered so far stays
  return take_bytes(w, count);
}

namespace {

// While the worker serves a busy connection its reads block (the socket layer keeps
// the connection non-blocking otherwise): the read itself then waits for the next
// request, one call where a poll and a read took two. Only the worker reads from the
// connection, and its sends never wait, so nothing else meets the blocking mode; the
// mode is put back before the worker returns to its events.
class BlockingReads {
 public:
  explicit BlockingReads(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
    ok_ = flags_ >= 0 && ::fcntl(fd_, F_SETFL, flags_ & ~O_NONBLOCK) == 0;
  }
  ~BlockingReads() {
    if (ok_) ::fcntl(fd_, F_SETFL, flags_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  int flags_;
  bool ok_ = false;
};

}  // namespace

void serve_while_busy(WorkerState& w, std::int32_t thread) {
  // The client's next request usually follows its answer within moments. Waiting
  // for it here saves the hand-overs through the poller and the server window (two
  // thread switches and a handful of system calls per request). These reads bypass
  // the socket layer, so its notification stays as it was: either still armed (it
  // will report the next request or the close) or already fired (one 1126 pending).
  if (w.broken || w.at_end || w.fd < 0) return;
  BlockingReads blocking(w.fd);
  if (!blocking.ok()) return;  // the posted events serve the connection
  while (!w.broken && !w.at_end) {
    ssize_t n = w.tls ? vx::platform::tls_read(*w.tls, w.receive.data(), kReadSize)
                      : ::recv(w.fd, w.receive.data(), kReadSize, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;    // quiet: back to the events
    if (!connection_open(w.socket, thread, &w.registry_seen)) return;  // closed by the window
    if (n <= 0) {
      // The peer closed or the connection broke. The socket layer must see it to
      // report the close that ends this worker; re-arm its watch.
      w.at_end = true;
      vx::platform::async_select_recv_called(w.socket);
      return;
    }
    if (!take_bytes(w, static_cast<int>(n))) return;
  }
}

bool secure_connection(WorkerState& w) {
  if (!server_tls_on()) return true;
  if (w.fd < 0 || !secure_accepted(w.socket)) return false;
  w.tls = vx::platform::tls_session(w.socket);
  timeval bound{kSendWaitMs / 1000, 0};
  ::setsockopt(w.fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  return w.tls != nullptr;
}

}  // namespace vx::server

using vx::server::WorkerState;

bool LoadRequestValues(WorkerState& w) {
  bool ok = vx::server::parse_request_values(w.request, &w.values);
  if (ok && vx::server::request_file(w.request) == 1) {
    vx::FCB* file = vx::server::served_file();
    w.selected_file = file;
    if (w.values.size() >= 1) {
      char* record = vx::record_buffer(*file);
      std::size_t size = static_cast<std::size_t>(file->RECORDLEN);
      std::size_t n = std::min(w.values[0].size(), size);
      std::memcpy(record, w.values[0].data(), n);
      std::memset(record + n, ' ', size - n);
    }
    if (w.values.size() >= 2 && vx::server::served_memo() != nullptr) {
      char* memo = vx::server::served_memo();
      std::size_t size = vx::server::served_memo_size();
      std::size_t n = std::min(w.values[1].size(), size);
      std::memcpy(memo, w.values[1].data(), n);
      std::memset(memo + n, ' ', size - n);
    }
  }
  w.values.clear();
  return ok;
}

void ExecuteRequest(WorkerState& w) {
  const std::int32_t op = vx::server::request_action(w.request);
  if (vx::server::request_file(w.request) == 1) w.selected_file = vx::server::served_file();
  vx::server::set_served_driver_string(vx::server::server_driver_string());

  auto refuse = [&] {
    RT_seterror(vx::kBadRequest);
    if (op == vx::kOpNext) vx::server::append_refused_record_reply(w, vx::kBadRequest);
  };
  const bool needs_file = op == vx::kOpClose || op == vx::kOpNext || op == vx::kOpOpen ||
                          op == vx::kOpSetFile || op == vx::kOpSetKey || op == vx::kOpSetKeyValue;
  if (needs_file && w.selected_file == nullptr) {
    refuse();
  } else if (op == vx::kOpSetKey || op == vx::kOpSetKeyValue) {
    if (vx::server::request_key(w.request) == 1) w.selected_key = vx::server::kByMasterKey;
    if (w.selected_key == 0) {
      refuse();
    } else if (op == vx::kOpSetKey) {
      RT_FILE_SETk(w.selected_file, w.selected_key);
    } else if (!LoadRequestValues(w)) {
      RT_seterror(vx::kBadRequest);
    } else {
      RT_FILE_SETkk(w.selected_file, w.selected_key);
    }
  } else {
    switch (op) {
      case vx::kOpClose:
        if (w.held_open != 0 && vx::server::release_served_open(w.held_open)) {
          RT_FILE_CLOSE(w.selected_file);
        } else {
          RT_seterror(vx::kNoError);  // nothing to close, or others still hold the file
        }
        w.held_open = 0;
        break;
      case vx::kOpNext:
        RT_FILE_NEXT(w.selected_file);
        // The record reply, built here while the lock still guards the record buffer;
        // it leaves with the status reply once the lock is released.
        vx::wire::server_build::append_reply(RT_ERRCODE(), w.selected_file, "", true, &w.reply);
        break;
      case vx::kOpOpen: {
        // A second open by one connection changes nothing of its hold.
        std::int32_t rc = RT_FILE_OPEN(w.selected_file, vx::kOpenDenyWrite);
        if (w.held_open == 0 && (rc == vx::kNoError || rc == vx::kFileAlreadyOpen)) {
          w.held_open = vx::server::hold_served_open(rc == vx::kNoError);
        }
        RT_seterror(rc);
        break;
      }
      case vx::kOpLoadValues:
        if (!LoadRequestValues(w)) RT_seterror(vx::kBadRequest);
        break;
      case vx::kOpSetFile:
        RT_FILE_SETf(w.selected_file);
        break;
      default:
        break;  // answered with the code the last operation left
    }
  }
  w.result_code = RT_ERRCODE();
}

void ConnectionWorker(const char* text) {
  WorkerState w(static_cast<SOCKET>(std::strtoul(text, nullptr, 10) & 0xFFFF));
  w.thread = RT_THREAD();
  vx::WindowDef def;
  def.label = "ConnectionWorker";
  def.title = "Caption";
  def.width = 185;
  def.height = 92;
  RT_OPENwindow(def);
  RT_SetPropS(0, vx::kPropText, "Skt: " + std::to_string(w.socket));
  // From here on events posted to this thread reach the window.
  vx::server::worker_window_open(RT_THREAD());
  bool initialised = false;
  // A connection that fails its handshake is never served: straight to the close.
  const bool serving = vx::server::secure_connection(w);
  while (serving && RT_ACCEPT()) {
    if (vx::server::window_upkeep(RT_EVENT(), &initialised)) continue;
    switch (RT_EVENT()) {
      case vx::server::kEventDataWaiting:
        // Bytes announced before the connection was ended here are dropped: the
        // socket is shut down, and its end-of-stream is no error to report.
        if (vx::server::connection_open(w.socket) && vx::server::read_step(w)) {
          vx::server::serve_while_busy(w, RT_THREAD());
        }
        break;
      case vx::server::kEventConnectionClosed:
        RT_EndEventLoop();
        break;
      default:
        break;
    }
  }
  // Its window closed here: nobody would serve the connection any more, so end it
  // (the client learns at once instead of waiting for ever).
  vx::server::end_connection(w.socket);
  // A file this connection held and never closed is let go with it; the last holder
  // closes it: nobody else would, and its deny-write open would keep every other
  // writer out.
  if (w.held_open != 0) {
    std::lock_guard<std::recursive_mutex> lock(RT_FILE_LOCK(w.selected_file));
    if (vx::server::release_served_open(w.held_open)) RT_FILE_CLOSE(w.selected_file);
  }
  RT_CLOSEwindow();
  vx::server::forget_request(w);
  // The worker alone gives up its socket, after its last send, as its last act: the
  // server counts a connection (and so this thread) until the socket is closed.
  vx::server::retire_socket(w.socket);
}
