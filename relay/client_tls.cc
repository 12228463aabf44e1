/*
 * Keeps the relay's client TLS settings in one process-wide value behind a mutex and uses them to
 * put TLS on an outgoing socket. read_client_tls turns setting text into that value,
 * set_client_tls and client_tls replace and copy it whole, and start_client_tls builds a client
 * context from the current copy before running the handshake.
 */
#include "relay/client_tls.h"

#include <mutex>

#include "platform/tls.h"

namespace vx::relay {
namespace {
std::mutex g_mu;
ClientTls& settings() {
  // Allocated once and never freed, so it survives static destruction.
  static auto* s = new ClientTls;  // read by late callers during exit too
  return *s;
}
}  // namespace

ClientTls read_client_tls(const std::string& tls, const std::string& authority,
                          const std::string& certificate, const std::string& key) {
  ClientTls out;
  // Fails closed: a value that is not plainly "off" asks for TLS.
  out.on = !tls.empty() && tls != "0";
  out.authority = authority;
  out.certificate = certificate;
  out.key = key;
  return out;
}

void set_client_tls(const ClientTls& s) {
  std::lock_guard<std::mutex> lock(g_mu);
  settings() = s;
}

ClientTls client_tls() {
  std::lock_guard<std::mutex> lock(g_mu);
  return settings();
}

bool tls_option_in(std::string_view driver_text) {
  // A plain substring test: "/TLS" anywhere in the text counts.
  return driver_text.find("/TLS") != std::string_view::npos;
}

bool start_client_tls(SOCKET s, const std::string& host, std::string* error) {
  ClientTls c = client_tls();
  // A recorded settings problem stops the attempt before any file is read.
  if (!c.problem.empty()) {
    *error = "Settings: " + c.problem;
    return false;
  }
  // A new context is built from the files on every call.
  auto context = vx::platform::make_tls_client_context({c.certificate, c.key, c.authority}, error);
  if (context == nullptr) return false;
  return vx::platform::tls_connect(s, context, host, kClientHandshakeWaitMs, error);
}

}  // namespace vx::relay
