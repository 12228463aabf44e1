// Arbitrary bytes against the server's side of a TLS connection, over real loopback
// sockets. The first byte picks where they arrive:
//   0: from the start, in place of a client's hello;
//   1: after a cut of a real client's hello (the second byte picks the cut);
//   2: after a real handshake, in place of records.
// The server's handshake and reads must end (refused, or the stream ended) without a
// crash, a leak or a wait past their deadline.
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "platform/tls.h"
#include "platform/winsock.h"

namespace {

namespace ws = winsock;
using vx::platform::TlsContext;

SOCKET g_listener = INVALID_SOCKET;
ws::SOCKADDR_IN g_address{};
std::shared_ptr<TlsContext> g_server, g_client;
std::string g_hello;  // a real client's first flight

// A client's first flight, made in memory.
std::string client_hello() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
  SSL_do_handshake(ssl);
  char* bytes = nullptr;
  long n = BIO_get_mem_data(out, &bytes);
  std::string hello(bytes, static_cast<std::size_t>(n > 0 ? n : 0));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

void setup() {
  const std::string d = vx::fuzz::scratch_folder("vxtlsfuzz") + "/";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
  std::string make = "cd " + d + " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext" +
                     " && openssl req -x509" + ec + "-keyout ca.key -out ca.crt -subj /CN=ca" +
                     " && openssl req" + ec + "-keyout s.key -out s.csr -subj /CN=s" +
                     " && openssl x509 -req -in s.csr -CA ca.crt -CAkey ca.key" +
                     " -CAcreateserial -days 2 -extfile san.ext -out s.crt && chmod 600 s.key";
  if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) std::abort();
  std::string error;
  g_server = vx::platform::make_tls_server_context({d + "s.crt", d + "s.key", ""}, &error);
  g_client = vx::platform::make_tls_client_context({"", "", d + "ca.crt"}, &error);
  if (g_server == nullptr || g_client == nullptr) std::abort();
  g_hello = client_hello();
  g_listener = vx::fuzz::loopback_listener(&g_address);
}

void send_raw(SOCKET s, const std::string& bytes) {
  int fd = vx::platform::socket_descriptor(s);
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// Reads what the session gives until it ends.
void read_to_end(SOCKET server) {
  char buf[4096];
  while (ws::recv(server, buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool ready = (setup(), true);
  (void)ready;
  if (size < 2) return 0;
  const int mode = data[0] % 3;
  std::string garbage(reinterpret_cast<const char*>(data + 2), size - 2);
  SOCKET client = ws::socket(ws::kAfInet, ws::kSockStream, 0);
  ws::connect(client, reinterpret_cast<ws::SOCKADDR*>(&g_address), sizeof g_address);
  SOCKET server = ws::accept(g_listener, nullptr, nullptr);
  std::string error;
  if (mode < 2) {
    std::string bytes =
        mode == 0 ? garbage : g_hello.substr(0, data[1] % (g_hello.size() + 1)) + garbage;
    send_raw(client, bytes);
    // The end of the stream, so the handshake fails at once instead of at its deadline.
    ws::shutdown(client, ws::kSdSend);
    if (vx::platform::tls_accept(server, g_server, 2000, &error)) read_to_end(server);
  } else {
    std::thread peer([&] {
      std::string e;
      if (vx::platform::tls_connect(client, g_client, "127.0.0.1", 2000, &e)) {
        if (data[1] & 1) ws::send(client, "a", 1, 0);  // a real record before the garbage
        send_raw(client, garbage);
      }
      ws::shutdown(client, ws::kSdSend);
    });
    if (vx::platform::tls_accept(server, g_server, 2000, &error)) read_to_end(server);
    peer.join();
  }
  ws::closesocket(server);
  ws::closesocket(client);
  return 0;
}
