// TLS for the relay's client connection: "/TLS" in a file's driver string, or
// [Client] TLS=1 in the program's settings file (for every client-mode connection of
// the process), makes the relay connect with TLS.
//
// Contract:
//  - The server's certificate is verified against `authority` (a PEM bundle; empty:
//    the system's trust store) and must name the host of "/HOST=" (the default
//    127.0.0.1 also accepts "localhost"). `certificate` and `key` are the client's own,
//    for a server that demands one.
//  - set_client_tls is called at start-up, before the first client-mode call; the
//    settings hold for every connection made after it.
//  - A connection whose TLS cannot be had is a failed connection: never clear text.
#ifndef VX_RELAY_CLIENT_TLS_H_
#define VX_RELAY_CLIENT_TLS_H_

#include <string>
#include <string_view>

#include "platform/winsock.h"

namespace vx::relay {

struct ClientTls {
  bool on = false;  // [Client] TLS=: anything but empty or "0" turns it on
  std::string authority;
  std::string certificate;
  std::string key;
  // A TLS setting that could not be read (given twice, say): TLS stays on and every
  // connection fails with this text, rather than trusting more or less than was meant.
  std::string problem;
};

// From the settings' texts as the settings file holds them.
ClientTls read_client_tls(const std::string& tls, const std::string& authority,
                          const std::string& certificate, const std::string& key);
void set_client_tls(const ClientTls& settings);
ClientTls client_tls();

// Whether "/TLS" occurs in the first 256 characters of a driver string already copied.
bool tls_option_in(std::string_view driver_text);

constexpr int kClientHandshakeWaitMs = 10000;

// Runs the client's handshake on the connected socket `s` for `host`; false with the
// reason in *error.
bool start_client_tls(SOCKET s, const std::string& host, std::string* error);

}  // namespace vx::relay

#endif  // VX_RELAY_CLIENT_TLS_H_
