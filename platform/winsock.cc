/*
 * Maps the WinSock 1.1 calls onto POSIX sockets, with each socket number being the system
 * descriptor itself. A per-number state table records which numbers are open, non-blocking, bound
 * or carrying TLS; every call first checks it through fd_of or state_of, so a number this layer
 * did not hand out fails with WSAENOTSOCK. Readers of the table take no lock, while every change
 * to it, the open count, the startup count and the close observer is made under one mutex.
 * Failures set a thread-local last error through fail, and recv and send switch to the socket's
 * TLS session when its kTls bit is set.
 */
#include "platform/winsock.h"

#include "platform/asyncselect.h"
#include "platform/thread_local.h"
#include "platform/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// Sockets are descriptors, so the table covers descriptors 0 to 65534; adopt closes any higher
// one.
constexpr int kMaxSocketNumber = 0xFFFE;  // 0xFFFF is INVALID_SOCKET

// What is known of each socket number. Every send and receive reads it (several times
// per request and reply), so readers take no lock; changes are made under g_mutex.
enum SocketState : std::uint8_t {
  kOpen = 1,
  kNonblocking = 2,
  kBound = 4,  // listen needs a bound socket, as on WinSock
  kTls = 8,    // send and recv go through the socket's TLS session
};
// One atomic byte per socket number, indexed by the descriptor; being a static it starts zeroed,
// so every number starts closed.
std::atomic<std::uint8_t> g_state[kMaxSocketNumber + 1];

// Numbers above the table, INVALID_SOCKET among them, read as 0 (not open), so callers need no
// separate range check.
std::uint8_t state_of(SOCKET s) {
  return s <= kMaxSocketNumber ? g_state[s].load(std::memory_order_acquire) : 0;
}

std::mutex g_mutex;
int g_open_sockets = 0;                              // guarded by g_mutex
int g_startups = 0;                                  // guarded by g_mutex
vx::platform::SocketCloseObserver g_close_observer;  // guarded by g_mutex
// Per thread, as WSAGetLastError is; fail writes it and leaves errno alone.
VX_THREAD_LOCAL int t_last_error = 0;

// Returns SOCKET_ERROR so callers can write `return fail(...)`.
int fail(int wsa_error) {
  t_last_error = wsa_error;
  return SOCKET_ERROR;
}

// Must run right after the failing system call, before anything else can change errno.
int fail_errno() {
  return fail(vx::platform::wsa_error_from_errno(errno));
}

// Descriptors 0-2 must stay occupied: a socket there would read as "no socket" (0) to
// callers, or collide with the standard streams a program expects to write to.
void fill_standard_descriptors() {
  // F_GETFD failing with EBADF means the slot is free. open returns the lowest free descriptor:
  // with 0 open and 1 closed it returns 1, null_fd equals fd and that descriptor simply stays;
  // otherwise it is duplicated onto fd and the extra one closed.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null_fd = open("/dev/null", O_RDWR);
      if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
}

// Takes a fresh descriptor into the registry, moving it above 2 first. Returns the
// socket, or INVALID_SOCKET (descriptor closed) with the last error set.
SOCKET adopt(int fd) {
  // A system call can return 0 to 2 only if one of those slots was free at the time.
  if (fd <= 2) {
    // Lowest free descriptor at or above 3, close-on-exec like those from socket and accept4.
    // errno is saved because the open and dup2 below may change it.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    // Keep the low slot occupied so the next descriptor does not land there again.
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      // dup2 closes the socket's original descriptor as it puts /dev/null there, so the socket
      // lives on only under the moved number.
      dup2(null_fd, fd);
      if (null_fd != fd) close(null_fd);
    } else {
      // Without /dev/null the low slot is closed and left free, so a later descriptor may land
      // there and be moved in turn.
      close(fd);
    }
    // The original descriptor is already gone at this point, so a failed move leaks nothing.
    if (moved < 0) {
      fail(vx::platform::wsa_error_from_errno(saved));
      return INVALID_SOCKET;
    }
    fd = moved;
  }
  // A number this high does not fit the table.
  if (fd > kMaxSocketNumber) {
    close(fd);
    fail(WSAEMFILE);
    return INVALID_SOCKET;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  // The count rises only when the slot was not already marked open; the store resets all other
  // bits, so a new socket starts blocking, unbound and without TLS.
  if ((state_of(static_cast<SOCKET>(fd)) & kOpen) == 0) ++g_open_sockets;
  g_state[fd].store(kOpen, std::memory_order_release);
  return static_cast<SOCKET>(fd);
}

// The descriptor of an open socket, or -1 with WSAENOTSOCK set.
int fd_of(SOCKET s, bool* nonblocking = nullptr) {
  // One acquire load answers both the open check and the blocking mode; the descriptor returned is
  // the number itself.
  std::uint8_t state = state_of(s);
  if ((state & kOpen) == 0) {
    t_last_error = WSAENOTSOCK;
    return -1;
  }
  if (nonblocking) *nonblocking = (state & kNonblocking) != 0;
  return s;
}

bool to_posix_address(const winsock::SOCKADDR* name, int namelen, sockaddr_in* out) {
  // A null name or one shorter than 16 bytes gives false, which callers report as WSAEFAULT.
  // memcpy avoids relying on name being aligned as a SOCKADDR_IN; port and address stay in network
  // byte order, only the family changes type.
  if (name == nullptr || namelen < static_cast<int>(sizeof(winsock::SOCKADDR_IN))) return false;
  winsock::SOCKADDR_IN in;
  std::memcpy(&in, name, sizeof in);
  std::memset(out, 0, sizeof *out);
  out->sin_family = static_cast<sa_family_t>(in.sin_family);
  out->sin_port = in.sin_port;
  out->sin_addr.s_addr = in.sin_addr.s_addr;
  return true;
}

void from_posix_address(const sockaddr_in& in, winsock::SOCKADDR* name, int* namelen) {
  if (name == nullptr || namelen == nullptr) return;
  winsock::SOCKADDR_IN out{};
  out.sin_family = static_cast<std::int16_t>(in.sin_family);
  out.sin_port = in.sin_port;
  out.sin_addr.s_addr = in.sin_addr.s_addr;
  // Copies at most *namelen bytes, cutting a short buffer, but always reports the full 16 bytes in
  // *namelen.
  int n = *namelen < static_cast<int>(sizeof out) ? *namelen : static_cast<int>(sizeof out);
  if (n > 0) std::memcpy(name, &out, static_cast<std::size_t>(n));
  *namelen = static_cast<int>(sizeof out);
}

}  // namespace

namespace vx::platform {

// Any errno not listed maps to WSASYSCALLFAILURE; 0 maps to 0, so a cleared errno clears the last
// error.
int wsa_error_from_errno(int err) {
  switch (err) {
    case 0:
      return 0;
    case EINTR:
      return WSAEINTR;
    case EBADF:
      return WSAEBADF;
    case EACCES:
    case EPERM:
      return WSAEACCES;
    case EFAULT:
      return WSAEFAULT;
    case EINVAL:
      return WSAEINVAL;
    case EMFILE:
    case ENFILE:
      return WSAEMFILE;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EAGAIN:
      return WSAEWOULDBLOCK;
    case EINPROGRESS:
      return WSAEWOULDBLOCK;  // a non-blocking connect under way
    case EALREADY:
      return WSAEALREADY;
    case ENOTSOCK:
      return WSAENOTSOCK;
    case EDESTADDRREQ:
      return WSAEDESTADDRREQ;
    case EMSGSIZE:
      return WSAEMSGSIZE;
    case EPROTOTYPE:
      return WSAEPROTOTYPE;
    case ENOPROTOOPT:
      return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
      return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
      return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
      return WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
      return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT:
      return WSAEAFNOSUPPORT;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case ENETDOWN:
      return WSAENETDOWN;
    case ENETUNREACH:
      return WSAENETUNREACH;
    case ENETRESET:
      return WSAENETRESET;
    case ECONNABORTED:
      return WSAECONNABORTED;
    // A send after the peer has gone: WinSock reports the reset connection.
    case ECONNRESET:
    case EPIPE:
      return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
      return WSAENOBUFS;
    case EISCONN:
      return WSAEISCONN;
    case ENOTCONN:
      return WSAENOTCONN;
    case ESHUTDOWN:
      return WSAESHUTDOWN;
    case ETOOMANYREFS:
      return WSAETOOMANYREFS;
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case ELOOP:
      return WSAELOOP;
    case ENAMETOOLONG:
      return WSAENAMETOOLONG;
    case EHOSTDOWN:
      return WSAEHOSTDOWN;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    case ENOTEMPTY:
      return WSAENOTEMPTY;
    case EUSERS:
      return WSAEUSERS;
    case EDQUOT:
      return WSAEDQUOT;
    case ESTALE:
      return WSAESTALE;
    case EREMOTE:
      return WSAEREMOTE;
    default:
      return WSASYSCALLFAILURE;
  }
}

int socket_descriptor(SOCKET s) {
  return (state_of(s) & kOpen) != 0 ? static_cast<int>(s) : -1;
}

// Both bits must be set: a number that is not open reports false whatever its other bits.
bool socket_nonblocking(SOCKET s) {
  return (state_of(s) & (kOpen | kNonblocking)) == (kOpen | kNonblocking);
}

// poll is retried after a signal with the full timeout again. POLLERR or POLLHUP without POLLOUT
// gives false.
bool wait_writable(SOCKET s, int timeout_ms) {
  int fd = fd_of(s);
  if (fd < 0) return false;
  pollfd p{fd, POLLOUT, 0};
  int n;
  do {
    n = poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  return n > 0 && (p.revents & POLLOUT) != 0;
}

// Under g_mutex so it cannot interleave with a close or an ioctlsocket rewriting the same byte; a
// number that is not open is left as it is.
void set_socket_tls(SOCKET s, bool on) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::uint8_t state = state_of(s);
  if ((state & kOpen) == 0) return;
  g_state[s].store(on ? (state | kTls) : (state & ~kTls), std::memory_order_release);
}

// The kTls test is the one load a plain socket pays. If the session is already gone (the socket
// closed between the two reads) nothing is reported pending.
bool socket_has_pending(SOCKET s) {
  if ((state_of(s) & kTls) == 0) return false;
  std::shared_ptr<TlsSession> tls = tls_session(s);
  return tls != nullptr && tls_pending(*tls);
}

// closesocket copies the observer under this lock before calling it.
void set_socket_close_observer(SocketCloseObserver observer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_close_observer = std::move(observer);
}

int open_socket_count() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_open_sockets;
}

}  // namespace vx::platform

// The major number is the low byte: 0x0101 is 1.1 and passes, 0x0002 (2.0) passes, 0x0001 (1.0) is
// refused.
int WSAStartup(std::uint16_t version_requested, WSADATA* data) {
  std::uint8_t major = version_requested & 0xFF;
  std::uint8_t minor = version_requested >> 8;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  if (data == nullptr) return WSAEFAULT;
  // Occupies descriptors 0 to 2 before any socket is made, so sockets normally land at 3 or above.
  fill_standard_descriptors();
  std::memset(data, 0, sizeof *data);
  data->wVersion = 0x0101;
  data->wHighVersion = 0x0101;
  std::strcpy(data->szDescription, "WinSock 1.1 over POSIX sockets");
  std::strcpy(data->szSystemStatus, "Running");
  data->iMaxSockets = kMaxSocketNumber;
  data->iMaxUdpDg = 65467;
  data->lpVendorInfo = nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  // socket refuses to work while this count is 0.
  ++g_startups;
  return 0;
}

int WSACleanup() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A cleanup without a matching startup fails; reaching 0 closes no socket.
  if (g_startups == 0) return fail(WSANOTINITIALISED);
  --g_startups;
  return 0;
}

int WSAGetLastError() {
  return t_last_error;
}
void WSASetLastError(int error) {
  t_last_error = error;
}

namespace winsock {

// Only IPv4 stream sockets; the protocol number goes to the system unchanged.
SOCKET socket(int af, int type, int protocol) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_startups == 0) {
      fail(WSANOTINITIALISED);
      return INVALID_SOCKET;
    }
  }
  if (af != kAfInet) {
    fail(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  if (type != kSockStream) {
    fail(WSAESOCKTNOSUPPORT);
    return INVALID_SOCKET;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    fail_errno();
    return INVALID_SOCKET;
  }
  return adopt(fd);
}

int bind(SOCKET s, const SOCKADDR* name, int namelen) {
  int fd = fd_of(s);
  if (fd < 0) return SOCKET_ERROR;
  sockaddr_in addr;
  if (!to_posix_address(name, namelen, &addr)) return fail(WSAEFAULT);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail_errno();
  // Marked bound only after the system bind succeeded, and only if the socket is still open once
  // the lock is held.
  std::lock_guard<std::mutex> lock(g_mutex);
  std::uint8_t state = state_of(s);
  if ((state & kOpen) != 0) g_state[s].store(state | kBound, std::memory_order_release);
  return 0;
}

int listen(SOCKET s, int backlog) {
  int fd = fd_of(s);
  if (fd < 0) return SOCKET_ERROR;
  {
    // Linux would bind an unbound socket to a random port and listen there; WinSock
    // refuses, so a server whose bind failed listens nowhere.
    if ((state_of(s) & (kOpen | kBound)) != (kOpen | kBound)) return fail(WSAEINVAL);
  }
  // A backlog above the system's SOMAXCONN, kSoMaxConn included, is cut to SOMAXCONN.
  if (::listen(fd, backlog > SOMAXCONN ? SOMAXCONN : backlog) != 0) return fail_errno();
  return 0;
}

// Blocks or not as the listening descriptor does, and retries on EINTR. The new socket is
// close-on-exec at once and starts blocking in the table whatever the listener's mode.
SOCKET accept(SOCKET s, SOCKADDR* addr, int* addrlen) {
  int fd = fd_of(s);
  if (fd < 0) return INVALID_SOCKET;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int c;
  do {
    c = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  } while (c < 0 && errno == EINTR);
  if (c < 0) {
    fail_errno();
    // The asynchronous selection is told of a failed accept too.
    vx::platform::async_select_accept_called(s, INVALID_SOCKET);
    return INVALID_SOCKET;
  }
  SOCKET accepted = adopt(c);
  // The peer address is written only for a socket that was adopted.
  if (accepted != INVALID_SOCKET) from_posix_address(peer, addr, addrlen);
  // Re-enables FD_ACCEPT and lets the new socket inherit the listener's selection.
  vx::platform::async_select_accept_called(s, accepted);
  return accepted;
}

int connect(SOCKET s, const SOCKADDR* name, int namelen) {
  bool nonblocking = false;
  int fd = fd_of(s, &nonblocking);
  if (fd < 0) return SOCKET_ERROR;
  sockaddr_in addr;
  if (!to_posix_address(name, namelen, &addr)) return fail(WSAEFAULT);
  // No connection to "any" or to the all-ones address (what a host name that is not a
  // dotted address converts to): WinSock refuses both as not available.
  if (addr.sin_addr.s_addr == kInaddrAny || addr.sin_addr.s_addr == kInaddrNone) {
    return fail(WSAEADDRNOTAVAIL);
  }
  // A non-blocking connect that is under way gives EINPROGRESS, which fail_errno below reports as
  // WSAEWOULDBLOCK.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return 0;
  // A blocking connect interrupted by a signal keeps going in the kernel and a second connect
  // would only report it in progress, so the outcome is read from SO_ERROR once the socket turns
  // writable.
  if (errno == EINTR && !nonblocking) {
    // The connection goes on in the background; wait for its outcome.
    pollfd p{fd, POLLOUT, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    return err == 0 ? 0 : fail(vx::platform::wsa_error_from_errno(err));
  }
  return fail_errno();
}

int recv(SOCKET s, char* buf, int len, int flags) {
  int fd = fd_of(s);
  if (fd < 0) return SOCKET_ERROR;
  // A null buffer is allowed only with a length of 0.
  if (len < 0 || (buf == nullptr && len > 0)) return fail(WSAEFAULT);
  if ((flags & ~kMsgPeek) != 0) return fail(WSAEOPNOTSUPP);
  int posix_flags = (flags & kMsgPeek) ? MSG_PEEK : 0;
  std::shared_ptr<vx::platform::TlsSession> tls;
  // The TLS bit and the session are read separately; a missing session means the socket was closed
  // between the two.
  if ((state_of(s) & kTls) != 0 && (tls = vx::platform::tls_session(s)) == nullptr) {
    return fail(WSAENOTSOCK);  // closed meanwhile
  }
  ssize_t n;
  do {
    // The TLS path takes only the peek flag.
    n = tls ? vx::platform::tls_read(*tls, buf, static_cast<std::size_t>(len), posix_flags != 0)
            : ::recv(fd, buf, static_cast<std::size_t>(len), posix_flags);
  } while (n < 0 && errno == EINTR);
  // Saved because the asynchronous selection hook below may change errno.
  int saved = errno;
  // Re-enables FD_READ, whatever the outcome, as WinSock does.
  vx::platform::async_select_recv_called(s);
  if (n < 0) return fail(vx::platform::wsa_error_from_errno(saved));
  return static_cast<int>(n);
}

int send(SOCKET s, const char* buf, int len, int flags) {
  bool nonblocking = false;
  int fd = fd_of(s, &nonblocking);
  if (fd < 0) return SOCKET_ERROR;
  if (len < 0 || (buf == nullptr && len > 0)) return fail(WSAEFAULT);
  if ((flags & ~kMsgMore) != 0) return fail(WSAEOPNOTSUPP);
  // MSG_NOSIGNAL keeps a send to a closed connection from raising SIGPIPE; it fails with EPIPE
  // instead, reported as WSAECONNRESET. The TLS path does not take kMsgMore.
  int posix_flags = MSG_NOSIGNAL | ((flags & kMsgMore) ? MSG_MORE : 0);
  std::shared_ptr<vx::platform::TlsSession> tls;
  if ((state_of(s) & kTls) != 0 && (tls = vx::platform::tls_session(s)) == nullptr) {
    return fail(WSAENOTSOCK);  // closed meanwhile
  }
  int sent = 0;
  // With len 0 the loop still makes exactly one call, then breaks after it.
  while (sent < len || len == 0) {
    const auto rest = static_cast<std::size_t>(len - sent);
    ssize_t n = tls ? vx::platform::tls_write(*tls, buf + sent, rest)
                    : ::send(fd, buf + sent, rest, posix_flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Once some bytes are queued, a would-block ends the call with the partial count; with
      // nothing sent it fails with WSAEWOULDBLOCK.
      if (sent > 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return fail_errno();
    }
    sent += static_cast<int>(n);
    // A non-blocking socket takes what fits; a blocking one queues everything.
    if (nonblocking || len == 0) break;
  }
  return sent;
}

int shutdown(SOCKET s, int how) {
  int fd = fd_of(s);
  if (fd < 0) return SOCKET_ERROR;
  // Values other than kSdReceive and kSdSend map to SHUT_RDWR here; the check below still refuses
  // anything outside 0 to 2 before the call.
  int posix_how = how == kSdReceive ? SHUT_RD : how == kSdSend ? SHUT_WR : SHUT_RDWR;
  if (how < kSdReceive || how > kSdBoth) return fail(WSAEINVAL);
  if (::shutdown(fd, posix_how) != 0) return fail_errno();
  return 0;
}

int closesocket(SOCKET s) {
  vx::platform::SocketCloseObserver observer;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if ((state_of(s) & kOpen) == 0) return fail(WSAENOTSOCK);
    // The observer is copied under the lock and called outside it, so it may call back into this
    // layer.
    observer = g_close_observer;
  }
  if (observer) observer(s);
  // The TLS session is forgotten while the number is still marked open.
  if ((state_of(s) & kTls) != 0) vx::platform::tls_forget(s);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Another thread may have closed it while the observer ran.
    if ((state_of(s) & kOpen) == 0) return fail(WSAENOTSOCK);
    // Clearing the state before close makes the number read as closed before the system can hand
    // the descriptor out again.
    g_state[s].store(0, std::memory_order_release);
    --g_open_sockets;
  }
  // On Linux an interrupted close has already released the descriptor, so EINTR counts as closed
  // and close is not repeated.
  if (::close(s) != 0 && errno != EINTR) return fail_errno();
  return 0;
}

int getsockname(SOCKET s, SOCKADDR* name, int* namelen) {
  int fd = fd_of(s);
  if (fd < 0) return SOCKET_ERROR;
  // Unlike the address copy in from_posix_address, a buffer shorter than 16 bytes is refused here.
  if (name == nullptr || namelen == nullptr || *namelen < static_cast<int>(sizeof(SOCKADDR_IN))) {
    return fail(WSAEFAULT);
  }
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail_errno();
  from_posix_address(addr, name, namelen);
  return 0;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  int fd = fd_of(s);
  if (fd < 0) return SOCKET_ERROR;
  // Every supported option takes an int; bytes past sizeof(int) are ignored.
  if (optval == nullptr || optlen < static_cast<int>(sizeof(int))) return fail(WSAEFAULT);
  int value;
  std::memcpy(&value, optval, sizeof value);
  int posix_level, posix_name;
  // Only these five level and name pairs pass; any other fails with WSAENOPROTOOPT.
  if (level == kIpProtoTcp && optname == kTcpNoDelay) {
    posix_level = IPPROTO_TCP;
    posix_name = TCP_NODELAY;
  } else if (level == kSolSocket && optname == kSoReuseAddr) {
    posix_level = SOL_SOCKET;
    posix_name = SO_REUSEADDR;
  } else if (level == kSolSocket && optname == kSoKeepAlive) {
    posix_level = SOL_SOCKET;
    posix_name = SO_KEEPALIVE;
  } else if (level == kSolSocket && optname == kSoSndBuf) {
    posix_level = SOL_SOCKET;
    posix_name = SO_SNDBUF;
  } else if (level == kSolSocket && optname == kSoRcvBuf) {
    posix_level = SOL_SOCKET;
    posix_name = SO_RCVBUF;
  } else {
    return fail(WSAENOPROTOOPT);
  }
  if (::setsockopt(fd, posix_level, posix_name, &value, sizeof value) != 0) return fail_errno();
  return 0;
}

int ioctlsocket(SOCKET s, long cmd, unsigned long* argp) {
  if (cmd != kFionbio) return fail(WSAEINVAL);
  if (argp == nullptr) return fail(WSAEFAULT);
  // The lock covers both fcntl calls and the store, keeping the table's kNonblocking bit in step
  // with the descriptor's O_NONBLOCK; send and connect decide their behaviour from the bit.
  std::lock_guard<std::mutex> lock(g_mutex);
  std::uint8_t state = state_of(s);
  if ((state & kOpen) == 0) return fail(WSAENOTSOCK);
  int flags = fcntl(s, F_GETFL);
  if (flags < 0) return fail_errno();
  flags = *argp ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (fcntl(s, F_SETFL, flags) != 0) return fail_errno();
  state = *argp ? (state | kNonblocking) : (state & ~kNonblocking);
  g_state[s].store(state, std::memory_order_release);
  return 0;
}

std::uint32_t inet_addr(const char* cp) {
  // A null string reads as not an address.
  if (cp == nullptr) return kInaddrNone;
  in_addr addr;
  // inet_aton reads the dotted forms WinSock reads (a.b.c.d, a.b.c, a.b, a; decimal,
  // octal or hex parts) and never looks a name up.
  if (inet_aton(cp, &addr) == 0) return kInaddrNone;
  return addr.s_addr;
}

std::uint16_t(htons)(std::uint16_t hostshort) {
  // Bytes are laid out most significant first, whatever the host order: 0x1234 is stored as bytes
  // 12 34.
  const unsigned char bytes[2] = {static_cast<unsigned char>(hostshort >> 8),
                                  static_cast<unsigned char>(hostshort & 0xFF)};
  std::uint16_t net;
  std::memcpy(&net, bytes, sizeof net);
  return net;
}
std::uint16_t(ntohs)(std::uint16_t netshort) {
  unsigned char bytes[2];
  std::memcpy(bytes, &netshort, sizeof bytes);
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::uint32_t(htonl)(std::uint32_t hostlong) {
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(hostlong >> 24), static_cast<unsigned char>(hostlong >> 16),
      static_cast<unsigned char>(hostlong >> 8), static_cast<unsigned char>(hostlong)};
  std::uint32_t net;
  std::memcpy(&net, bytes, sizeof net);
  return net;
}

// Bytes 7F 00 00 01 read as 0x7F000001 on any host.
std::uint32_t(ntohl)(std::uint32_t netlong) {
  unsigned char b[4];
  std::memcpy(b, &netlong, sizeof b);
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

}  // namespace winsock
