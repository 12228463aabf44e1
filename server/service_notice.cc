/*
 * Builds a Unix-domain address from NOTIFY_SOCKET, sends the state once from a short-lived
 * non-blocking datagram socket, then closes that socket.
 */
#include "server/service_notice.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace vx::server {

bool notify_service_manager(std::string_view state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || (path[0] != '/' && path[0] != '@')) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t len = std::strlen(path);
  // A path that fills sun_path exactly is refused, which leaves room for the terminating NUL
  // counted in the address length.
  if (len >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path, len);
  // The leading '@' becomes the NUL byte that marks an abstract name.
  if (path[0] == '@') address.sun_path[0] = '\0';
  // An abstract name is counted exactly: a trailing NUL would be part of the name.
  const auto address_len =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len + (path[0] == '@' ? 0 : 1));
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
  ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address), address_len);
  close(fd);
  // A short or failed send counts as not sent.
  return sent == static_cast<ssize_t>(state.size());
}

}  // namespace vx::server
