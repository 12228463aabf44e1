// SocketEventProc: the window procedure put in front of the server window's own one.
// It turns WinSock's message 1125 into connections, workers and runtime events:
//  - FD_ACCEPT: accept one connection from the queue; a longer queue is announced
//    again behind the messages already waiting (so closes, of connections and of
//    refused sockets, are not starved by a stream of newcomers, and the sockets waiting
//    to be closed stay few). Each peer outside the allowed ranges is closed at once
//    and logged as "<socket>-refused-<address>-<d2><t6>"; so is a peer past
//    MaxConnections and one whose worker cannot start (those two are logged once,
//    then at most once a minute with a count, server/limits.h; either pauses
//    accepting as a failed accept does). For each other one,
//    start a ConnectionWorker (socket number as a 32-character text), register
//    socket -> thread, log "<socket>-connected-<d2><t6>"; nothing is registered
//    without its worker.
//  - A failed accept (other than an empty queue) is reported once, then at most once
//    a minute with a count, and accepting pauses for kAcceptBackoffMs or until a
//    connection's socket is closed, whichever comes first; established connections go
//    on being served. The queued connections wait in the listener's queue meanwhile,
//    and a notice that comes during the pause accepts nothing.
//  - FD_READ: post 1126 to the socket's worker.
//  - FD_CLOSE: end_connection. An error in lParam's high word changes nothing.
// Every message 1125 is then handed on to the previous procedure.
//
// Socket numbers: a notice names its socket by number only, so a number must not go
// to a new connection while a notice for the old one may still be queued. An accepted
// socket is therefore never closed directly: retire_socket stops its notices, and the
// server window closes it when a message posted after them comes through.
#ifndef VX_SERVER_SOCKET_EVENTS_H_
#define VX_SERVER_SOCKET_EVENTS_H_

#include <cstdint>
#include <string>

#include "platform/asyncselect.h"
#include "platform/user32.h"
#include "platform/winsock.h"

namespace vx::server {
constexpr UINT kSocketMessage = WM_USER + 101;  // 1125
// Private to the server window: a retired socket to close now (wParam = the socket),
// and the end of an accept pause (wParam = the listener).
constexpr UINT kSocketRetiredMessage = WM_USER + 110;
constexpr UINT kResumeAcceptMessage = WM_USER + 111;
// Private: a connection's request has waited past kRequestWaitMs (wParam = the socket,
// lParam = its worker's thread); it is ended if the number is still that worker's.
constexpr UINT kRequestOverdueMessage = WM_USER + 112;
constexpr int kAcceptBackoffMs = 1000;
// The listener's events while it accepts.
constexpr long kListenerEvents = FD_READ | FD_ACCEPT | FD_CLOSE;

// The server window's own procedure, as SetWindowLongA returned it.
void set_previous_window_proc(WNDPROC proc);
// The server window begins serving on `listener` (selected with kListenerEvents to
// `window`) with at most `max_connections` at once; stop_serving, as the window
// closes, closes the retired sockets no message can reach any more and logs the count
// of failed accepts not reported yet.
void start_serving(HWND window, SOCKET listener, int max_connections);
void stop_serving();
// Ends an open connection from the server's side: shuts it down (the peer reads
// end-of-stream at once), posts 1127 to its worker, which retires the socket as it
// ends (it alone may still be sending on it), and logs
// "<socket>-disconnected-<d2><t6>". False, doing nothing, when the connection was
// already ended.
bool end_connection(SOCKET s);
// Gives up an accepted socket for good: no notice is posted for it from now on, and
// its number is freed once the notices already queued have been handled. The caller
// uses the socket no more.
void retire_socket(SOCKET s);
// Accepted sockets not yet closed (each holds a descriptor; each open one a worker).
int held_connections();
// Called a few times a second from a thread of the server window's: ends an accept
// pause whose back-off has run out, has connections whose request was begun and not
// completed within kRequestWaitMs ended (logged once, then at most once a minute with
// a count), and gives the memory of a burst of connections back to the system once
// they are all gone.
void connection_upkeep();
// The date and time that close a connect or disconnect line.
std::string log_stamp();

// How a connection's worker thread is started (RT_START1); tests put a failing one in.
using WorkerStarter = std::int32_t (*)(void (*)(const char*), std::uint32_t, const char*);
void set_worker_starter(WorkerStarter starter);
}  // namespace vx::server

LRESULT CALLBACK SocketEventProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

#endif  // VX_SERVER_SOCKET_EVENTS_H_
