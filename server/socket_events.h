// SocketEventProc: the window procedure put in front of the server window's own one.
// It turns WinSock's message 1125 into connections, workers and runtime events:
//  - FD_ACCEPT: accept until the queue is empty (a burst of clients is served at
//    once). Each peer outside the allowed ranges is closed at once and logged as
//    "<socket>-refused-<address>-<d2><t6>"; for each other one, start a
//    ConnectionWorker (socket number as a 32-character text), register socket ->
//    thread, log "<socket>-connected-<d2><t6>". A failed accept is reported and
//    nothing else happens (no worker for an invalid socket); an empty queue is not a
//    failure.
//  - FD_READ: post 1126 to the socket's worker.
//  - FD_CLOSE: end_connection. An error in lParam's high word changes nothing.
// Every message, 1125 too, is then handed on to the previous procedure.
#ifndef VX_SERVER_SOCKET_EVENTS_H_
#define VX_SERVER_SOCKET_EVENTS_H_

#include <string>

#include "platform/user32.h"
#include "platform/winsock.h"

namespace vx::server {
constexpr UINT kSocketMessage = WM_USER + 101;  // 1125
// The server window's own procedure, as SetWindowLongA returned it.
void set_previous_window_proc(WNDPROC proc);
// Ends an open connection from the server's side: shuts it down (the peer reads
// end-of-stream at once), posts 1127 to its worker, which closes the socket as it ends
// (it alone may still be sending on it, so its number cannot go to a new connection
// meanwhile), and logs "<socket>-disconnected-<d2><t6>". A socket without a live worker
// is closed here. False, doing nothing, when the connection was already ended.
bool end_connection(SOCKET s);
// The date and time that close a connect or disconnect line.
std::string log_stamp();
}  // namespace vx::server

LRESULT CALLBACK SocketEventProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

#endif  // VX_SERVER_SOCKET_EVENTS_H_
