// ConnectionWorker: one per accepted connection, on a thread of its own. It gathers a
// request from its socket on each "data waiting" event (1126), executes it on the
// served file, answers, and logs it; it ends on "connection closed" (1127) or when its
// window closes. Closing its window ends the connection; however it ends, the worker
// retires its socket itself, after its last send (server/socket_events.h).
//
// Contract (beyond the request format of server/request.h):
//  - Each request's execution and the building of its answer (the record reply of a
//    24 too) run under the served file's lock, so workers and the application's own
//    windows never interleave inside one record. The answer leaves in one send after
//    the lock is released: a client that stops reading delays only its own worker.
//  - The status reply is 11 bytes: the result code, then the end marker.
//  - Refused without touching the file, answered with code 75 (bad request): a file
//    number other than 1 while no file is selected on this connection; a 44 or 45 with
//    a key number other than 1 while no key is selected; values whose lengths are
//    negative or run past the request (nothing is copied, nothing positioned).
//  - A request that would not fit into 100000 bytes is answered with 75 and the
//    connection is shut down: the stream cannot be resynchronised. The worker then
//    reads and drops whatever still comes until the close.
//  - Requests that follow one another closely are read by the worker itself, without a
//    1126 for each (serve_while_busy); the socket layer's notification is not re-armed
//    by those reads, so at most one 1126 is pending, and it finds nothing or the next
//    request. Connection close still comes as 1127 through the server window.
//  - A 24 answers with the record reply (code in its header, record image and memo as
//    values) and then the status reply; nothing reads the socket in between, so a
//    client's next request is never swallowed.
#ifndef VX_SERVER_WORKER_H_
#define VX_SERVER_WORKER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tls.h"
#include "platform/winsock.h"
#include "runtime/fcb.h"
#include "server/request.h"

namespace vx::server {

constexpr std::int32_t kEventDataWaiting = 1126;
constexpr std::int32_t kEventConnectionClosed = 1127;
// The key a request's key number 1 selects: SUB:BYMASTERC, second in the key table.
constexpr std::int32_t kByMasterKey = 2;

struct WorkerState {
  explicit WorkerState(SOCKET s);
  ~WorkerState();
  WorkerState(const WorkerState&) = delete;
  WorkerState& operator=(const WorkerState&) = delete;
  SOCKET socket;
  // The connection's descriptor, for replies and the reads between events: the number
  // is not handed out again before the worker retires it. -1 for no open socket.
  int fd = -1;
  // The connection's TLS session when the server speaks TLS: the worker's own reads and
  // replies then go through it instead of the descriptor.
  std::shared_ptr<vx::platform::TlsSession> tls;
  std::vector<char> receive;  // one read lands here
  std::string reply;          // the answer to the current request, sent whole
  RequestGatherer gatherer;
  std::string_view request;  // the request being executed: the gatherer's, until its reset
  std::int32_t result_code = 0;
  std::vector<std::string> values;  // PR:REF entries of the request being executed
  FCB* selected_file = nullptr;
  std::int32_t selected_key = 0;
  bool broken = false;              // the stream lost its framing; drop what still comes
  bool at_end = false;              // the peer has closed; only the close event is still due
  std::uint64_t registry_seen = 0;  // for connection_open(socket, thread, &registry_seen)
  std::int32_t thread = 0;          // the worker's thread; 0 outside a worker
  // This connection's hold on the served file's open (hold_served_open), 0 for none.
  // The file's control block is the process's one, shared with its windows and the
  // other connections: a connection closes it only as the last of its holders.
  std::uint64_t held_open = 0;
};

// One read step: recv, gather, and on a complete request execute, reply and log.
// Returns false once the connection cannot go on.
bool read_step(WorkerState& w);
// After an answer, waits a short while on the connection itself for the client's next
// request and serves it, and so on while requests keep coming; returns once none came
// within kBusyWaitMs, the stream ended or broke, or the connection is no longer this
// worker's. `thread` is the worker's thread. Requests are read, executed and answered
// exactly as by read_step, one at a time and in order.
void serve_while_busy(WorkerState& w, std::int32_t thread);
constexpr int kBusyWaitMs = 50;
// A request begun and not completed within kRequestWaitMs ends its connection (see
// socket_events.h): a peer that sends half a request and stops holds its place, its
// descriptor and its thread no longer than that.
constexpr int kRequestWaitMs = 10000;
struct OverdueRequest {
  SOCKET socket;
  std::int32_t thread;
};
// Forgets the connection's unfinished request (its worker ends).
void forget_request(const WorkerState& w);
// The connections whose request has waited longer than kRequestWaitMs at `now`.
std::vector<OverdueRequest> overdue_requests(std::chrono::steady_clock::time_point now);
// With TLS on, the handshake on the worker's own thread (server/tls_settings.h); true
// when the connection may be served (always without TLS).
bool secure_connection(WorkerState& w);
// The read step after the recv, for `count` bytes already in w.receive: what the fuzz
// target and the tests drive.
bool take_bytes(WorkerState& w, int count);

}  // namespace vx::server

// Executes w.request on the worker's state and sets w.result_code. The caller holds
// the served file's lock.
void ExecuteRequest(vx::server::WorkerState& w);
// Parses the values of w.request into w.values and copies the first into the record
// buffer and the second into the memo when the request names file 1. False (nothing
// copied) when a value length is bad.
bool LoadRequestValues(vx::server::WorkerState& w);
// The thread procedure: `text` is the socket number, blank-padded to 32 characters.
void ConnectionWorker(const char* text);

#endif  // VX_SERVER_WORKER_H_
