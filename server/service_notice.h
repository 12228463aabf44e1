// Telling the service manager that started the server how it is doing (a unit of
// Type=notify): one datagram of "NAME=value" lines to the socket named by the
// NOTIFY_SOCKET environment variable, a file path or, starting with "@", a name in the
// abstract namespace. Without the variable nothing is sent, so a server started by
// hand or by a test is unchanged.
#ifndef VX_SERVER_SERVICE_NOTICE_H_
#define VX_SERVER_SERVICE_NOTICE_H_

#include <string_view>

namespace vx::server {

// Sends `state` (e.g. "READY=1") once; true when it went out. Never blocks: the
// socket is a local datagram socket, and a manager that does not read loses the notice
// instead of stalling the server.
bool notify_service_manager(std::string_view state);

}  // namespace vx::server

#endif  // VX_SERVER_SERVICE_NOTICE_H_
