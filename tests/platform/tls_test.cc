// The socket layer's TLS over real loopback sockets: after the handshake send and recv
// carry the bytes unchanged (blocking and not, peeked too), a closed socket forgets its
// session, and files that cannot be used make no context.
#include "platform/tls.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/winsock.h"
#include "tests/support/test_certificates.h"

namespace {

namespace ws = winsock;
using vx::platform::TlsFiles;

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new vx::testing::TestCertificates;
    ASSERT_TRUE(certs_->ok()) << "the openssl command could not make the certificates";
  }
  static void TearDownTestSuite() { delete certs_; }
  static std::string path(const char* name) { return certs_->path(name); }

  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    listener_ = ws::socket(ws::kAfInet, ws::kSockStream, 0);
    address_.sin_family = ws::kAfInet;
    address_.sin_addr.s_addr = ws::inet_addr("127.0.0.1");
    ASSERT_EQ(ws::bind(listener_, reinterpret_cast<ws::SOCKADDR*>(&address_), sizeof address_), 0);
    ASSERT_EQ(ws::listen(listener_, 4), 0);
    int len = sizeof address_;
    ws::getsockname(listener_, reinterpret_cast<ws::SOCKADDR*>(&address_), &len);
  }
  void TearDown() override {
    ws::closesocket(listener_);
    WSACleanup();
  }

  // A connected pair with TLS on both ends; false when the handshake failed.
  bool secure_pair(SOCKET* client, SOCKET* server) {
    std::string error;
    auto server_ctx =
        vx::platform::make_tls_server_context({path("s.crt"), path("s.key"), ""}, &error);
    auto client_ctx = vx::platform::make_tls_client_context({"", "", path("ca.crt")}, &error);
    EXPECT_TRUE(server_ctx && client_ctx) << error;
    *client = ws::socket(ws::kAfInet, ws::kSockStream, 0);
    EXPECT_EQ(ws::connect(*client, reinterpret_cast<ws::SOCKADDR*>(&address_), sizeof address_), 0);
    *server = ws::accept(listener_, nullptr, nullptr);
    bool server_ok = false;
    std::thread t([&] {
      std::string e;
      server_ok = vx::platform::tls_accept(*server, server_ctx, 5000, &e);
    });
    bool client_ok = vx::platform::tls_connect(*client, client_ctx, "127.0.0.1", 5000, &error);
    t.join();
    return client_ok && server_ok;
  }

  SOCKET listener_ = INVALID_SOCKET;
  ws::SOCKADDR_IN address_{};
  static vx::testing::TestCertificates* certs_;
};
vx::testing::TestCertificates* TlsTest::certs_ = nullptr;

TEST_F(TlsTest, BytesCrossUnchangedAndTheSessionGoesWithTheSocket) {
  SOCKET client, server;
  ASSERT_TRUE(secure_pair(&client, &server));
  // Larger than a record and than the socket's buffers: the blocking sender queues it
  // all while the non-blocking reader takes what has come.
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  unsigned long on = 1;
  ASSERT_EQ(ws::ioctlsocket(server, ws::kFionbio, &on), 0);
  std::thread sender([&] {
    EXPECT_EQ(ws::send(client, big.data(), static_cast<int>(big.size()), 0),
              static_cast<int>(big.size()));
  });
  std::string got;
  char buf[5000];
  int would_block = 0;
  while (got.size() < big.size()) {
    int n = ws::recv(server, buf, sizeof buf, 0);
    if (n == SOCKET_ERROR) {
      ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
      ++would_block;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  sender.join();
  EXPECT_EQ(got, big);
  // A peek leaves the bytes for the read.
  ASSERT_EQ(ws::send(server, "reply", 5, 0), 5);
  char peek[5], read[5];
  ASSERT_EQ(ws::recv(client, peek, 5, ws::kMsgPeek), 5);
  ASSERT_EQ(ws::recv(client, read, 5, 0), 5);
  EXPECT_EQ(std::string(peek, 5), "reply");
  EXPECT_EQ(std::string(read, 5), "reply");
  // Closing forgets the session; the peer reads the end of the stream.
  ASSERT_NE(vx::platform::tls_session(client), nullptr);
  ASSERT_EQ(ws::closesocket(client), 0);
  EXPECT_EQ(vx::platform::tls_session(client), nullptr);
  unsigned long off = 0;
  ws::ioctlsocket(server, ws::kFionbio, &off);
  EXPECT_EQ(ws::recv(server, buf, sizeof buf, 0), 0);
  // Sends to the closed peer fail (the first may still be queued); none raises
  // SIGPIPE, which would end this program.
  int failed = 0;
  for (int i = 0; i < 20 && failed == 0; ++i) {
    if (ws::send(server, "late", 4, 0) == SOCKET_ERROR) ++failed;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(failed, 1);
  ws::closesocket(server);
}

// Two records that arrive together are read together (the session reads ahead): after
// the first message is read, the second is in the session and no longer on the
// descriptor. A wait for a reply must ask the socket layer, not the descriptor.
TEST_F(TlsTest, BytesReadAheadAreFoundWhereTheDescriptorShowsNothing) {
  SOCKET client, server;
  ASSERT_TRUE(secure_pair(&client, &server));
  ASSERT_EQ(ws::send(server, "first", 5, 0), 5);
  ASSERT_EQ(ws::send(server, "second", 6, 0), 6);
  int fd = vx::platform::socket_descriptor(client);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both records arrive
  EXPECT_FALSE(vx::platform::socket_has_pending(client));
  char buf[16];
  ASSERT_EQ(ws::recv(client, buf, 5, 0), 5);
  EXPECT_EQ(std::string(buf, 5), "first");
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the second record was read with the first";
  EXPECT_TRUE(vx::platform::socket_has_pending(client));
  ASSERT_EQ(ws::recv(client, buf, 6, 0), 6);
  EXPECT_EQ(std::string(buf, 6), "second");
  EXPECT_FALSE(vx::platform::socket_has_pending(client));
  ws::closesocket(client);
  ws::closesocket(server);
}

TEST_F(TlsTest, FilesThatCannotBeUsedMakeNoContext) {
  std::string open_key = path("open.key");
  std::filesystem::copy_file(path("s.key"), open_key,
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(::chmod(open_key.c_str(), 0640), 0);
  std::ofstream(path("junk.pem")) << "-----BEGIN CERTIFICATE-----\nnot base64\n";
  struct Case {
    TlsFiles files;
    bool server;
    const char* reason;
  };
  const Case cases[] = {
      {{path("s.crt"), open_key, ""}, true, "readable by others"},
      {{path("s.crt"), path("none.key"), ""}, true, "cannot be read"},
      {{path("junk.pem"), path("s.key"), ""}, true, "junk.pem"},
      {{path("ca.crt"), path("s.key"), ""}, true, "key values mismatch"},
      {{path("s.crt"), path("s.key"), path("none.pem")}, true, "none.pem"},
      {{"", "", path("junk.pem")}, false, "junk.pem"},
      {{path("s.crt"), "", path("ca.crt")}, false, "needs both"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::string error;
    auto ctx = c.server ? vx::platform::make_tls_server_context(c.files, &error)
                        : vx::platform::make_tls_client_context(c.files, &error);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
