#include "platform/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <unordered_map>

#if VX_HAVE_TLS
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#endif

namespace vx::platform {

bool key_file_private(const std::string& path, std::string* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *error = "key file " + path + " cannot be read";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "key file " + path + " is not a file";
    return false;
  }
  // As ssh does: a private key others may read is no longer private.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    *error = "key file " + path + " is readable by others than its owner (chmod 600 it)";
    return false;
  }
  return true;
}

#if VX_HAVE_TLS

class TlsContext {
 public:
  explicit TlsContext(SSL_CTX* ctx) : ctx(ctx) {}
  ~TlsContext() { SSL_CTX_free(ctx); }
  SSL_CTX* ctx;
};

class TlsSession {
 public:
  TlsSession(SSL* ssl, int fd) : ssl(ssl), fd(fd) {}
  ~TlsSession() {
    SSL_free(ssl);
    ::close(fd);
  }
  SSL* ssl;
  int fd;
  bool failed = false;  // a fatal error ended the stream; OpenSSL must not be asked again
};

namespace {

std::mutex g_mu;
std::unordered_map<SOCKET, std::shared_ptr<TlsSession>>& sessions() {
  static auto* m = new std::unordered_map<SOCKET, std::shared_ptr<TlsSession>>;
  return *m;
}

// The newest reason on this thread's OpenSSL error queue, emptied.
std::string openssl_reason(const char* fallback) {
  unsigned long code = 0, last;
  while ((last = ERR_get_error()) != 0) code = last;
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : fallback;
}

bool load_own_pair(SSL_CTX* ctx, const TlsFiles& files, std::string* error) {
  if (!key_file_private(files.key, error)) return false;
  if (SSL_CTX_use_certificate_chain_file(ctx, files.certificate.c_str()) != 1) {
    *error = "certificate file " + files.certificate + ": " + openssl_reason("cannot be read");
    return false;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, files.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    *error = "key file " + files.key + ": " + openssl_reason("cannot be read");
    return false;
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    *error = "key file " + files.key + " does not belong to " + files.certificate;
    ERR_clear_error();
    return false;
  }
  return true;
}

// A context with the settings both sides share, owned by the TlsContext returned; null
// with the reason in *error.
std::shared_ptr<TlsContext> new_context(const SSL_METHOD* method, std::string* error) {
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (ctx == nullptr) {
    *error = openssl_reason("cannot make a TLS context");
    return nullptr;
  }
  auto context = std::make_shared<TlsContext>(ctx);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A peer that drops the connection without a close_notify has simply closed it: the
  // messages carry their own framing and end marker.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  // The send loops above retry with the rest of the buffer after a partial write.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A record is read in one system call, not its header and then its body. What is
  // read ahead of the current record waits inside the session, so every reader here
  // reads on until the session reports it would block (the socket's readiness cannot
  // announce those bytes).
  SSL_CTX_set_read_ahead(ctx, 1);
  return context;
}

// The socket BIO with one change: its writes never raise SIGPIPE. A peer that resets
// the connection must cost a failed send, not the process (the socket layer's promise).
int write_no_sigpipe(BIO* bio, const char* data, int size) {
  int fd = -1;
  BIO_get_fd(bio, &fd);
  errno = 0;
  ssize_t n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  BIO_clear_retry_flags(bio);
  if (n <= 0 && BIO_sock_should_retry(static_cast<int>(n))) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

const BIO_METHOD* socket_method() {
  static BIO_METHOD* method = [] {
    const BIO_METHOD* base = BIO_s_socket();
    BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
    BIO_meth_set_write(m, write_no_sigpipe);
    BIO_meth_set_read(m, BIO_meth_get_read(base));
    BIO_meth_set_puts(m, BIO_meth_get_puts(base));
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    return m;
  }();
  return method;
}

// Waits for the descriptor until the deadline; false when it passed.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Runs the handshake on a non-blocking descriptor within the deadline.
bool handshake(SSL* ssl, int fd, int timeout_ms, std::string* error) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    ERR_clear_error();
    int r = SSL_do_handshake(ssl);
    if (r == 1) return true;
    int e = SSL_get_error(ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (!wait_for(fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
        *error = "no handshake within " + std::to_string(timeout_ms / 1000) + " s";
        return false;
      }
      continue;
    }
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      *error = X509_verify_cert_error_string(verify);
      ERR_clear_error();
    } else if (e == SSL_ERROR_SYSCALL || e == SSL_ERROR_ZERO_RETURN) {
      *error = "the peer closed the connection during the handshake";
      ERR_clear_error();
    } else {
      *error = openssl_reason("handshake failed");
    }
    return false;
  }
}

// Makes a session on a duplicate of the socket's descriptor and runs the handshake
// with the descriptor non-blocking; registers the session on success.
bool start_session(SOCKET s, const std::shared_ptr<TlsContext>& context, bool server,
                   const std::string& host, int timeout_ms, std::string* error) {
  if (context == nullptr) {
    *error = "no TLS context";
    return false;
  }
  int system_fd = socket_descriptor(s);
  if (system_fd < 0) {
    *error = "not a socket";
    return false;
  }
  int fd = ::fcntl(system_fd, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    *error = "no descriptor for the session";
    return false;
  }
  SSL* ssl = SSL_new(context->ctx);
  auto session = std::make_shared<TlsSession>(ssl, fd);  // owns fd (and ssl, once made)
  BIO* bio = ssl != nullptr ? BIO_new(socket_method()) : nullptr;
  if (bio == nullptr) {
    *error = openssl_reason("cannot make a session");
    return false;
  }
  BIO_set_fd(bio, fd, BIO_NOCLOSE);  // the session closes its descriptor itself
  SSL_set_bio(ssl, bio, bio);
  if (server) {
    SSL_set_accept_state(ssl);
  } else {
    SSL_set_connect_state(ssl);
    in_addr unused;
    if (!host.empty() && inet_aton(host.c_str(), &unused) == 0) {
      SSL_set_tlsext_host_name(ssl, host.c_str());
    }
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    *error = "cannot make the socket non-blocking";
    return false;
  }
  bool ok = handshake(ssl, fd, timeout_ms, error);
  ::fcntl(fd, F_SETFL, flags);
  if (!ok) return false;
  if (!server) {
    X509* peer = SSL_get0_peer_certificate(ssl);
    bool named = false;
    if (peer != nullptr) {
      auto names = [&](const std::string& name) {
        in_addr unused;
        return inet_aton(name.c_str(), &unused) != 0
                   ? X509_check_ip_asc(peer, name.c_str(), 0) == 1
                   : X509_check_host(peer, name.c_str(), name.size(), 0, nullptr) == 1;
      };
      named = names(host) || (host == "127.0.0.1" && names("localhost"));
    }
    if (!named) {
      *error = "the server's certificate is not for " + host;
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_mu);
    sessions()[s] = session;
  }
  set_socket_tls(s, true);
  return true;
}

}  // namespace

bool tls_available() {
  return true;
}

std::shared_ptr<TlsContext> make_tls_server_context(const TlsFiles& files, std::string* error) {
  auto context = new_context(TLS_server_method(), error);
  if (context == nullptr) return nullptr;
  SSL_CTX* ctx = context->ctx;
  if (!load_own_pair(ctx, files, error)) return nullptr;
  // Nothing resumes sessions: tickets would only cost each handshake two messages.
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  if (!files.authority.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, files.authority.c_str(), nullptr) != 1) {
      *error = "client authority file " + files.authority + ": " + openssl_reason("cannot be read");
      return nullptr;
    }
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(files.authority.c_str());
    if (names != nullptr) SSL_CTX_set_client_CA_list(ctx, names);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return context;
}

std::shared_ptr<TlsContext> make_tls_client_context(const TlsFiles& files, std::string* error) {
  auto context = new_context(TLS_client_method(), error);
  if (context == nullptr) return nullptr;
  SSL_CTX* ctx = context->ctx;
  if (!files.certificate.empty() || !files.key.empty()) {
    if (files.certificate.empty() || files.key.empty()) {
      *error = "a client certificate needs both TLSCertificate and TLSKey";
      return nullptr;
    }
    if (!load_own_pair(ctx, files, error)) return nullptr;
  }
  int loaded = files.authority.empty()
                   ? SSL_CTX_set_default_verify_paths(ctx)
                   : SSL_CTX_load_verify_locations(ctx, files.authority.c_str(), nullptr);
  if (loaded != 1) {
    *error = "authority file " + (files.authority.empty() ? "(system)" : files.authority) + ": " +
             openssl_reason("cannot be read");
    return nullptr;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return context;
}

bool tls_accept(SOCKET s, const std::shared_ptr<TlsContext>& context, int timeout_ms,
                std::string* error) {
  return start_session(s, context, true, "", timeout_ms, error);
}

bool tls_connect(SOCKET s, const std::shared_ptr<TlsContext>& context, const std::string& host,
                 int timeout_ms, std::string* error) {
  return start_session(s, context, false, host, timeout_ms, error);
}

std::shared_ptr<TlsSession> tls_session(SOCKET s) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = sessions().find(s);
  return it == sessions().end() ? nullptr : it->second;
}

namespace {

// The system call's result for an OpenSSL call that returned r <= 0.
ssize_t result_of(TlsSession& session, int r) {
  int e = SSL_get_error(session.ssl, r);
  switch (e) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      ERR_clear_error();
      errno = EAGAIN;
      return -1;
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      return 0;
    case SSL_ERROR_SYSCALL:
      if (errno == 0) errno = ECONNRESET;
      break;
    default:
      errno = ECONNRESET;  // a forged, garbled or refused stream
      break;
  }
  ERR_clear_error();
  session.failed = true;
  return -1;
}

}  // namespace

ssize_t tls_read(TlsSession& session, char* buf, std::size_t len, bool peek) {
  if (session.failed) {
    errno = ECONNRESET;
    return -1;
  }
  if (len == 0) return 0;
  ERR_clear_error();
  errno = 0;
  int n = static_cast<int>(len > 0x7FFFFFFF ? 0x7FFFFFFF : len);
  int r = peek ? SSL_peek(session.ssl, buf, n) : SSL_read(session.ssl, buf, n);
  return r > 0 ? r : result_of(session, r);
}

bool tls_pending(const TlsSession& session) {
  return !session.failed && SSL_has_pending(session.ssl) == 1;
}

ssize_t tls_write(TlsSession& session, const char* buf, std::size_t len) {
  if (session.failed) {
    errno = ECONNRESET;
    return -1;
  }
  if (len == 0) return 0;
  ERR_clear_error();
  errno = 0;
  int n = static_cast<int>(len > 0x7FFFFFFF ? 0x7FFFFFFF : len);
  int r = SSL_write(session.ssl, buf, n);
  if (r > 0) return r;
  ssize_t result = result_of(session, r);
  if (result == 0) {
    // The stream has ended (the peer's close was read): a write fails, as a send to a
    // closed connection does, instead of reporting nothing written for ever.
    session.failed = true;
    errno = EPIPE;
    return -1;
  }
  return result;
}

void tls_forget(SOCKET s) {
  std::shared_ptr<TlsSession> gone;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = sessions().find(s);
    if (it == sessions().end()) return;
    gone = std::move(it->second);
    sessions().erase(it);
  }
  set_socket_tls(s, false);
  // Freed outside the lock; a thread still inside a call on it keeps it alive.
}

#else  // !VX_HAVE_TLS

class TlsContext {};
class TlsSession {};

namespace {
constexpr char kNoTls[] = "this build has no TLS";
}

bool tls_available() {
  return false;
}
std::shared_ptr<TlsContext> make_tls_server_context(const TlsFiles&, std::string* error) {
  *error = kNoTls;
  return nullptr;
}
std::shared_ptr<TlsContext> make_tls_client_context(const TlsFiles&, std::string* error) {
  *error = kNoTls;
  return nullptr;
}
bool tls_accept(SOCKET, const std::shared_ptr<TlsContext>&, int, std::string* error) {
  *error = kNoTls;
  return false;
}
bool tls_connect(SOCKET, const std::shared_ptr<TlsContext>&, const std::string&, int,
                 std::string* error) {
  *error = kNoTls;
  return false;
}
std::shared_ptr<TlsSession> tls_session(SOCKET) {
  return nullptr;
}
ssize_t tls_read(TlsSession&, char*, std::size_t, bool) {
  errno = ENOTCONN;
  return -1;
}
ssize_t tls_write(TlsSession&, const char*, std::size_t) {
  errno = ENOTCONN;
  return -1;
}
bool tls_pending(const TlsSession&) {
  return false;
}
void tls_forget(SOCKET) {}

#endif  // VX_HAVE_TLS

}  // namespace vx::platform
