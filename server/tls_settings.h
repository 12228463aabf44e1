// The record server's TLS: [Server] TLSCertificate=, TLSKey= (PEM files) make it speak
// TLS on its port and nothing else; TLSClientCA= (a PEM bundle) makes it demand a
// client certificate signed by that authority. All absent by default: clear text, as
// before, byte for byte.
//
// Contract:
//  - read_server_tls turns the three settings' texts into a ServerTls. Settings given
//    but unusable (one of certificate and key without the other, a missing or bad
//    file, a key readable by others than its owner) leave `requested` set and no
//    context, with the reasons in `problems`: the server then listens nowhere. It
//    never falls back to clear text.
//  - set_server_tls is called once at start-up, before the server window starts;
//    server_tls may be read from any thread.
//  - secure_accepted runs on the worker's thread: the handshake with a deadline of
//    kHandshakeWaitMs, so a slow or silent peer holds up nobody but its own worker.
//    On success it logs "<socket>-connected-<d2><t6>" (a TLS peer counts as connected
//    once it has proved itself); on failure the peer is logged like a refused one,
//    "<socket>-refused-<address>-<d2><t6>", the reason goes to standard error, the
//    connection is taken out of the open ones and shut down; the caller closes it.
#ifndef VX_SERVER_TLS_SETTINGS_H_
#define VX_SERVER_TLS_SETTINGS_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/tls.h"
#include "platform/winsock.h"

namespace vx::server {

constexpr int kHandshakeWaitMs = 5000;

struct ServerTls {
  bool requested = false;                             // some TLS setting was given
  std::shared_ptr<vx::platform::TlsContext> context;  // null: clear text, or unusable
  std::vector<std::string> problems;
};

ServerTls read_server_tls(const std::string& certificate, const std::string& key,
                          const std::string& client_ca);
void set_server_tls(const ServerTls& tls);
ServerTls server_tls();
// Whether accepted connections must complete a TLS handshake before anything else.
bool server_tls_on();

bool secure_accepted(SOCKET s);

}  // namespace vx::server

#endif  // VX_SERVER_TLS_SETTINGS_H_
