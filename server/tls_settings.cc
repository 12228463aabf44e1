#include "server/tls_settings.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "server/access.h"
#include "server/activity_log.h"
#include "server/connection_queue.h"
#include "server/socket_events.h"

namespace vx::server {
namespace {

std::mutex g_mu;
ServerTls g_tls;                // guarded by g_mu
std::atomic<bool> g_on{false};  // read by every accept

std::string peer_address(SOCKET s) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd = vx::platform::socket_descriptor(s);
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "?";
  return dotted(ntohl(peer.sin_addr.s_addr));
}

}  // namespace

ServerTls read_server_tls(const std::string& certificate, const std::string& key,
                          const std::string& client_ca) {
  ServerTls tls;
  tls.requested = !certificate.empty() || !key.empty() || !client_ca.empty();
  if (!tls.requested) return tls;
  if (certificate.empty() || key.empty()) {
    tls.problems.push_back(
        "TLSCertificate and TLSKey are needed together; TLS is off and "
        "the server listens nowhere");
    return tls;
  }
  std::string error;
  tls.context = vx::platform::make_tls_server_context({certificate, key, client_ca}, &error);
  if (tls.context == nullptr) {
    tls.problems.push_back("TLS: " + error + "; the server listens nowhere");
  }
  return tls;
}

void set_server_tls(const ServerTls& tls) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_tls = tls;
  g_on = tls.requested;
}

ServerTls server_tls() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_tls;
}

bool server_tls_on() {
  return g_on.load(std::memory_order_acquire);
}

bool secure_accepted(SOCKET s) {
  std::shared_ptr<vx::platform::TlsContext> context = server_tls().context;
  // Read before the handshake: a peer that gave up has no address afterwards.
  const std::string address = peer_address(s);
  // The accept loop registers the connection just after starting this worker; a
  // handshake that failed before that could not take it out of the open ones.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandshakeWaitMs);
  while (!connection_open(s) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string reason = "TLS is not usable";
  if (context != nullptr && vx::platform::tls_accept(s, context, kHandshakeWaitMs, &reason)) {
    AddLogLine(std::to_string(s) + "-connected-" + log_stamp());
    return true;
  }
  // The server window may have ended the connection meanwhile (and logged it).
  if (take_open_connection(s)) {
    AddLogLine(std::to_string(s) + "-refused-" + address + "-" + log_stamp());
  }
  std::fprintf(stderr, "%u-refused-%s: TLS: %s\n", static_cast<unsigned>(s), address.c_str(),
               reason.c_str());
  winsock::shutdown(s, winsock::kSdBoth);
  return false;
}

}  // namespace vx::server
