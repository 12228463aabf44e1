// TLS under the WinSock layer's send and receive (OpenSSL 3).
//
// A socket gets TLS by one handshake (tls_accept on the server's side, tls_connect on
// the client's); from then on winsock::send and winsock::recv on it carry their bytes
// inside the TLS stream, with the same return values and errors as before, so the
// code above them does not change. A socket without a handshake is untouched.
//
// Contract:
//  - Contexts are made from PEM files once and shared by every connection. A file that
//    cannot be used (missing, unreadable, not PEM, a key that does not match its
//    certificate, a key readable by others than its owner) makes no context: the
//    reason goes to *error. Nothing ever falls back to clear text.
//  - Only TLS 1.2 and 1.3 are spoken. A server context with a client authority demands
//    a client certificate signed by it; a client context verifies the server's chain
//    against its authority file, else the system's trust store.
//  - The handshake blocks the calling thread at most `timeout_ms`, whether the socket
//    is blocking or not, and leaves the socket's blocking mode as it was. On failure
//    the socket is as before (no TLS) and *error says why; the caller closes it.
//  - tls_connect checks the server's certificate names `host` (a DNS name, or an IPv4
//    address in dotted form). "127.0.0.1" also accepts a certificate for "localhost".
//  - A session is used by one thread at a time (the relay's exchange lock, the one
//    worker of a connection). closesocket forgets it; its own descriptor (a duplicate)
//    goes with it, so a socket number handed out again never reaches the old session.
//  - tls_available() is false in a build without OpenSSL: every call then fails.
#ifndef VX_PLATFORM_TLS_H_
#define VX_PLATFORM_TLS_H_

#include <sys/types.h>
#include <memory>
#include <string>

#include "platform/winsock.h"

namespace vx::platform {

class TlsContext;
class TlsSession;

struct TlsFiles {
  std::string certificate;  // PEM certificate (chain) of this side; optional for a client
  std::string key;          // PEM private key of that certificate
  std::string authority;    // PEM bundle: the peer's authority (server: client CA)
};

bool tls_available();

std::shared_ptr<TlsContext> make_tls_server_context(const TlsFiles& files, std::string* error);
std::shared_ptr<TlsContext> make_tls_client_context(const TlsFiles& files, std::string* error);

// Whether a key file may be used: a regular file readable by its owner only.
bool key_file_private(const std::string& path, std::string* error);

bool tls_accept(SOCKET s, const std::shared_ptr<TlsContext>& context, int timeout_ms,
                std::string* error);
bool tls_connect(SOCKET s, const std::shared_ptr<TlsContext>& context, const std::string& host,
                 int timeout_ms, std::string* error);

// The session of a socket that has TLS, else null.
std::shared_ptr<TlsSession> tls_session(SOCKET s);

// Reads and writes on a session with the system calls' conventions: the byte count,
// 0 at the end of the stream (read), or -1 with errno set (EAGAIN when the descriptor
// would block, ECONNRESET for a broken or forged stream). tls_write writes as much as
// the descriptor takes; on a blocking descriptor that is everything. `peek` leaves the
// bytes to be read again.
ssize_t tls_read(TlsSession& session, char* buf, std::size_t len, bool peek = false);
ssize_t tls_write(TlsSession& session, const char* buf, std::size_t len);
// Whether the session holds bytes it has already taken from the descriptor (records
// read ahead, by the handshake among others): no readiness of the descriptor will
// announce them, so whoever waits for one must read them first.
bool tls_pending(const TlsSession& session);

// Called by the socket layer as a socket with TLS closes.
void tls_forget(SOCKET s);

}  // namespace vx::platform

#endif  // VX_PLATFORM_TLS_H_
