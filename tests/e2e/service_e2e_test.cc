// The record server as a service manager starts it: a headless "vxdemoabc /SERVER"
// with NOTIFY_SOCKET naming a datagram socket this test listens on. The server says
// READY=1 only once a client can connect, and a server that cannot listen ends with
// a non-zero exit code and says nothing.
//
// VX_SERVICE_PROGRAM (an absolute path) and VX_SERVICE_ARGS (blank-separated) replace
// the build's vxdemoabc and "--ui=headless /SERVER", and VX_SERVICE_SETTINGS names a
// settings file the ready server starts with, so that the packaging test runs the
// installed program the way its unit does, with the default settings it ships.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/process.h"

namespace {

using namespace vx::testing;
constexpr std::uint16_t kPort = 10025;

std::string service_program() {
  const char* p = std::getenv("VX_SERVICE_PROGRAM");
  return p != nullptr && *p != '\0' ? p : program_path("vxdemoabc");
}

std::vector<std::string> service_args() {
  const char* a = std::getenv("VX_SERVICE_ARGS");
  std::istringstream in(a != nullptr && *a != '\0' ? a : "--ui=headless /SERVER");
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// A datagram socket standing for the service manager's notify socket.
class NotifySocket {
 public:
  // `abstract`: a name in the abstract namespace ("@name" in NOTIFY_SOCKET).
  NotifySocket(const std::string& dir, bool abstract) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string name = abstract ? "vx-notify-test-" + std::to_string(getpid()) : dir + "/notify";
    std::memcpy(a.sun_path + (abstract ? 1 : 0), name.data(), name.size());
    socklen_t len = offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + name.size();
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0;
    env_ = "NOTIFY_SOCKET=" + (abstract ? "@" + name : name);
  }
  ~NotifySocket() { close(fd_); }
  bool bound() const { return bound_; }
  const std::string& env() const { return env_; }
  // The next datagram within `timeout_ms`, or "" when none came.
  std::string receive(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return "";
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  std::string env_;
};

bool can_connect() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

bool has_line(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (l == line) return true;
  }
  return false;
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vx_service_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(ServiceTest, ReadyIsSentOnceTheListenerListens) {
  for (bool abstract : {false, true}) {
    SCOPED_TRACE(abstract ? "abstract socket name" : "socket file");
    const char* settings = std::getenv("VX_SERVICE_SETTINGS");
    if (settings != nullptr && *settings != '\0') {
      std::filesystem::copy_file(settings, dir_ + "/vxdemoabc.INI",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    NotifySocket notify(dir_, abstract);
    ASSERT_TRUE(notify.bound());
    Process server(service_program(), service_args(), dir_, {notify.env()}, "server");
    ASSERT_TRUE(server.started());
    std::string notice = notify.receive(30000);
    ASSERT_TRUE(has_line(notice, "READY=1")) << "notice: " << notice << "\n" << server.err();
    // The notice promises a listener: a client connects at once, without retrying.
    EXPECT_TRUE(can_connect());
    EXPECT_EQ(server.stop(SIGTERM), 0) << server.err();
    EXPECT_EQ(notify.receive(200), "") << "one notice only";
    // The settings it started with were all read.
    EXPECT_EQ(read_file(dir_ + "/server.out").find("Settings:"), std::string::npos)
        << read_file(dir_ + "/server.out");
    std::filesystem::remove(dir_ + "/notify");
  }
}

// Headless, a listener that cannot be set up ends the program after its report, with
// exit code 1, and no readiness is told.
TEST_F(ServiceTest, HeadlessServerThatCannotListenExitsNonZero) {
  struct Case {
    const char* name;
    const char* settings;  // vxdemoabc.INI, or nullptr for none
    bool port_taken;
    const char* report;  // on standard error or output
  };
  const Case cases[] = {
      {"port taken", nullptr, true, "WSAEADDRINUSE"},
      {"address not on this machine", "[Server]\nListenAddress=127.0.0.2x\n", false, "Settings:"},
      {"address that cannot be bound", "[Server]\nListenAddress=192.0.2.1\n", false,
       "WSAEADDRNOTAVAIL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ + "/vxdemoabc.INI");
    if (c.settings != nullptr) std::ofstream(dir_ + "/vxdemoabc.INI") << c.settings;
    int blocker = -1;
    if (c.port_taken) {
      blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Connections of an earlier test may linger on the port; a live listener still
      // takes it from the server.
      int reuse = 1;
      setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(kPort);
      ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      ASSERT_EQ(listen(blocker, 1), 0);
    }
    NotifySocket notify(dir_, false);
    ASSERT_TRUE(notify.bound());
    Process server(service_program(), service_args(), dir_, {notify.env()}, "server");
    ASSERT_TRUE(server.started());
    EXPECT_EQ(server.wait(30000), 1) << server.err();
    std::string out = read_file(dir_ + "/server.out") + server.err();
    EXPECT_NE(out.find(c.report), std::string::npos) << out;
    EXPECT_EQ(notify.receive(0), "");
    if (blocker >= 0) close(blocker);
    std::filesystem::remove(dir_ + "/notify");
  }
}

}  // namespace
