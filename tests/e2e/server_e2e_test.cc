// The road of one remote read with real processes on loopback: a headless
// "vxdemoabc /SERVER" in a temporary folder serves its subject.tps; this process reads
// it through VEXGATE in client mode, and the client windows of both programs read it
// run headless.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/subject.h"
#include "relay/vex32.h"
#include "runtime/error.h"
#include "runtime/files.h"
#include "tests/e2e/process.h"
#include "tests/server/served_fixture.h"

namespace {

using namespace vx::testing;

struct Person {
  std::int32_t master;
  const char* first;
  const char* last;
  std::string comment;
};

void set_driver(const char* s) {
  std::strcpy(SubjectDriverString, s);
}

// Writes subject.tps in `dir` with `people`, through the local driver.
void write_subjects(const std::string& dir, const std::vector<Person>& people) {
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  set_driver("/DRIVER=C4TPSX.DLL");
  subject_module_setup();
  ASSERT_EQ(RT_FILE_CREATE(&SUBJECT), 0);
  ASSERT_EQ(RT_FILE_OPEN(&SUBJECT, vx::kOpenShared), 0);
  struct Closer {
    ~Closer() {
      RT_FILE_CLOSE(&SUBJECT);
      VX_SHUTDOWN();
    }
  } closer;
  for (const Person& p : people) {
    subject_module_setup();
    SUB.MASTERC = p.master;
    vx::app::set_subject_code(SUB, p.master * 100 + 25);  // the unique key
    vx::app::set_text(SUB.FNAME, p.first);
    vx::app::set_text(SUB.LNAME, p.last);
    vx::app::set_text(SUB.CITY1, "Springfield");
    SUB.SUPERFEE = 12.5 * p.master;
    std::memset(subject_comment(), ' ', kSubjectCommentSize);
    std::memcpy(subject_comment(), p.comment.data(), std::min<std::size_t>(p.comment.size(), 1000));
    ASSERT_EQ(RT_FILE_ADD(&SUBJECT), 0);
  }
  std::filesystem::current_path(old);
}

std::vector<Person> demo_people(int n) {
  std::vector<Person> out;
  const char* last[] = {"Smith", "Jones", "Brown", "Smith", "Miller", "Davis", "Wilson", "Moore"};
  const char* first[] = {"Ann", "Bob", "Cid", "", "Eve", "Fay", "Gus", "Hal"};
  for (int i = 0; i < n; ++i) {
    out.push_back({100 + i, first[i % 8], last[i % 8], "comment of subject " + std::to_string(i)});
  }
  return out;
}

// Reads up to `n` records of subject.tps under the current driver string; each as the
// record buffer's 602 bytes. Stops at the first error, which goes to *error.
std::vector<std::string> read_records(int n, std::int32_t* error) {
  std::vector<std::string> out;
  *error = 0;
  RT_FILE_OPEN(&SUBJECT, vx::kOpenDenyWrite);
  RT_FILE_SETf(&SUBJECT);
  for (int i = 0; i < n; ++i) {
    if (RT_FILE_NEXT(&SUBJECT) != 0) {
      *error = RT_ERRCODE();
      break;
    }
    out.emplace_back(reinterpret_cast<const char*>(&SUB), sizeof SUB);
  }
  RT_FILE_CLOSE(&SUBJECT);
  return out;
}

// Drops the date and time after "-connected-" / "-disconnected-".
std::string shape(const std::string& line) {
  for (const char* tag : {"-connected-", "-disconnected-"}) {
    std::size_t at = line.find(tag);
    if (at != std::string::npos) return line.substr(0, at + std::strlen(tag));
  }
  return line;
}

class ServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { write_subjects(folder_.path(), demo_people(7)); }

  // Starts the headless server in the folder and waits until it listens.
  std::unique_ptr<Process> start_server() {
    auto p =
        std::make_unique<Process>("vxdemoabc", std::vector<std::string>{"--ui=headless", "/SERVER"},
                                  folder_.path(), std::vector<std::string>{}, "server");
    EXPECT_TRUE(p->started());
    EXPECT_TRUE(eventually([] { return RawClient().connected(); }));
    return p;
  }

  WorkFolder folder_;
};

TEST_F(ServerProcessTest, RemoteReadIsByteIdenticalToALocalOne) {
  auto server = start_server();
  // The probe connections above are logged too; count from here.
  ASSERT_TRUE(eventually([&] { return server->out_lines().size() >= 2; }));
  std::size_t skip = server->out_lines().size();

  std::filesystem::current_path(folder_.path());
  set_driver("/DRIVER=C4TPSX.DLL /CLIENT /HOST=127.0.0.1");
  std::int32_t remote_error = 0;
  std::vector<std::string> remote = read_records(8, &remote_error);  // one past the last
  VX_SHUTDOWN();

  set_driver("/DRIVER=C4TPSX.DLL");
  std::int32_t local_error = 0;
  std::vector<std::string> local = read_records(8, &local_error);
  VX_SHUTDOWN();

  ASSERT_EQ(remote.size(), 7u);
  ASSERT_EQ(local.size(), 7u);
  for (std::size_t i = 0; i < local.size(); ++i) EXPECT_EQ(remote[i], local[i]) << "record " << i;
  EXPECT_EQ(remote_error, vx::kRecordNotAvailable);
  EXPECT_EQ(local_error, vx::kRecordNotAvailable);

  // The server's log on its standard output, in the order the lines were added.
  ASSERT_TRUE(eventually([&] {
    auto lines = server->out_lines();
    return !lines.empty() && lines.back().find("-disconnected-") != std::string::npos &&
           lines.size() > skip;
  }));
  auto lines = server->out_lines();
  std::vector<std::string> mine(lines.begin() + static_cast<std::ptrdiff_t>(skip), lines.end());
  ASSERT_FALSE(mine.empty());
  std::string s = mine.front().substr(0, mine.front().find('-'));
  std::vector<std::string> expected = {s + "-connected-", s + "-(8) 25", s + "-(8) 41"};
  for (int i = 0; i < 8; ++i) expected.push_back(s + "-(8) 24");
  expected.push_back(s + "-(8) 7");
  expected.push_back(s + "-disconnected-");
  std::vector<std::string> shaped;
  for (const auto& l : mine) shaped.push_back(shape(l));
  EXPECT_EQ(shaped, expected);
  EXPECT_EQ(server->stop(SIGTERM), 0) << server->err();
}

TEST_F(ServerProcessTest, EndsCleanlyOnSigintWithAClientConnected) {
  auto server = start_server();
  RawClient c;
  ASSERT_TRUE(c.send(request(25)));
  EXPECT_EQ(c.status(), 0);
  EXPECT_EQ(server->stop(SIGINT), 0) << server->err();
  EXPECT_TRUE(c.ends());
}

// A client that sends requests and never reads its answers fills its socket's buffers
// until its worker's send must wait. That wait is its own: a fresh client beside it
// still gets its eight answers at once (the bound is generous, only far below the
// time a waiting send takes to give up).
TEST_F(ServerProcessTest, AClientThatStopsReadingHoldsUpNoOther) {
  auto server = start_server();

  int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(stalled, 0);
  int small = 4096;  // a small window fills after a few answers
  ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(10025);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{stalled};
  // Open and file order, then NEXTs until the server stops taking them: its worker
  // is then waiting in a send that this side will not let finish.
  std::string opening = request(25) + request(41);
  ASSERT_EQ(::send(stalled, opening.data(), opening.size(), 0),
            static_cast<ssize_t>(opening.size()));
  const std::string next = request(24);
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    ssize_t n = ::send(stalled, next.data(), next.size(), MSG_DONTWAIT);
    if (n >= 0) continue;
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    pollfd p{stalled, POLLOUT, 0};
    if (::poll(&p, 1, 1000) == 0) break;  // nothing taken for a second
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
  }

  RawClient fresh;
  ASSERT_TRUE(fresh.connected());
  auto start = std::chrono::steady_clock::now();
  std::vector<std::int32_t> ops = {25, 41, 24, 24, 24, 24, 24, 7};
  for (std::int32_t op : ops) {
    ASSERT_TRUE(fresh.send(request(op)));
    if (op == 24) {
      ASSERT_TRUE(parse_record_reply(fresh.message()).ok);
    }
    ASSERT_NE(fresh.status(), -1) << "no answer to " << op;
  }
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(3))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(server->stop(SIGTERM), 0) << server->err();
}

// The client window of each program, run headless: it prints its rows.
class ClientWindowTest : public ServerProcessTest {
 protected:
  // Opens the remote client window from the frame's menu, lets it fill, closes it and
  // the frame; returns the rows it printed.
  std::vector<std::string> run_client(const std::string& program, std::string* err = nullptr) {
    std::string dir = client_folder_.path();
    Process p(program, {"--ui=headless"}, dir, {"VX_UI_SCRIPT=-"}, program, /*piped_input=*/true);
    p.input("wait 1\npress 1 -10\nwait 2 client\n");
    EXPECT_TRUE(eventually([&] {
      auto rows = p.out_lines();
      return !rows.empty() && rows.back() == "Done.";
    })) << p.err();
    p.input("close 2\nclose 1\n");
    EXPECT_EQ(p.wait(), 0) << p.err();
    if (err) *err = p.err();
    return p.out_lines();
  }
  WorkFolder client_folder_;
};

TEST_F(ClientWindowTest, AbcdemReadsFiveSubjectsThroughTheServer) {
  auto server = start_server();
  auto rows = run_client("vxabcdem");
  EXPECT_EQ(rows, (std::vector<std::string>{"Smith-Ann", "Jones-Bob", "Brown-Cid", "Smith-",
                                            "Miller-Eve", "Done."}));
  // The window's close shut the relay down: one connection, closed once.
  ASSERT_TRUE(eventually([&] {
    auto l = server->out_lines();
    return !l.empty() && l.back().find("-disconnected-") != std::string::npos &&
           std::count_if(l.begin(), l.end(), [](const std::string& x) {
             return x.find("-(8) 24") != std::string::npos;
           }) >= 5;
  }));
  auto lines = server->out_lines();
  auto count = [&](const char* what) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& x) { return x.find(what) != std::string::npos; });
  };
  EXPECT_EQ(count("-(8) 24"), 5);
  // The probe that found the server listening, and the window's one connection, which
  // its close shut down once.
  EXPECT_EQ(count("-connected-"), 2);
  EXPECT_EQ(count("-disconnected-"), 2);
  EXPECT_EQ(server->stop(), 0);
}

TEST_F(ClientWindowTest, DemoabcListsLocalCommentsCutAt200) {
  // vxdemoabc sends its client text to the driver; the driver string stays local, so
  // the window lists the file in its own folder.
  std::vector<Person> people = demo_people(2);
  people[0].comment = std::string(250, 'x');
  write_subjects(client_folder_.path(), people);
  auto rows = run_client("vxdemoabc");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "Smith-" + std::string(194, 'x'));
  EXPECT_EQ(rows[1], "Jones-comment of subject 1");
  EXPECT_EQ(rows[2], "Done.");
}

TEST_F(ClientWindowTest, EmptyFileShowsOnlyDone) {
  write_subjects(client_folder_.path(), {});
  EXPECT_EQ(run_client("vxdemoabc"), (std::vector<std::string>{"Done."}));
}

TEST_F(ClientWindowTest, NoServerReportsAndReadsLocally) {
  write_subjects(client_folder_.path(), demo_people(2));
  std::string err;
  auto rows = run_client("vxabcdem", &err);
  EXPECT_NE(err.find("WinSock Error"), std::string::npos) << err;
  EXPECT_NE(err.find("Did you run the demo with the /Server command first?"), std::string::npos)
      << err;
  EXPECT_EQ(rows, (std::vector<std::string>{"Smith-Ann", "Jones-Bob", "Done."}));
}

// A listener on the server's port that accepts and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(10025);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
  }
  ~SilentServer() { ::close(fd_); }
  bool listening() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// The client window against a server that takes the connection and never answers:
// with a reply timeout of one second the remote open fails as a receive error
// (WSAETIMEDOUT) and the window and the program close as asked.
TEST_F(ClientWindowTest, SilentServerTimesOutAndTheWindowCloses) {
  SilentServer silent;
  ASSERT_TRUE(silent.listening());
  std::ofstream(client_folder_.path() + "/vxabcdem.INI") << "[Client]\nReplyTimeout=1\n";
  Process p("vxabcdem", {"--ui=headless"}, client_folder_.path(), {"VX_UI_SCRIPT=-"}, "silent",
            /*piped_input=*/true);
  p.input("wait 1\npress 1 -10\nwait 2 client\n");
  EXPECT_TRUE(eventually([&] { return p.err().find("WSAETIMEDOUT") != std::string::npos; }))
      << p.err();
  p.input("close 2\nclose 1\n");
  EXPECT_EQ(p.wait(), 0) << p.err();
  std::string err = p.err();
  EXPECT_NE(err.find("[message box] WinSock Error: Server: 10060: WSAETIMEDOUT"), std::string::npos)
      << err;
  // The window's error names the failure once, with its code.
  EXPECT_NE(err.find("[message box] Error: Error opening subject.tps: File System Error (90) ["),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("(File System Error)"), std::string::npos) << err;
}

// The program's own rows on its standard output: the activity log's lines (a server in
// the same process writes them there too) start with a socket number.
std::vector<std::string> window_rows(const std::vector<std::string>& lines) {
  std::vector<std::string> rows;
  for (const auto& l : lines) {
    if (l.empty() || (l[0] >= '0' && l[0] <= '9')) continue;
    rows.push_back(l);
  }
  return rows;
}

// Listening TCP sockets in this network namespace.
int listening_sockets() {
  int n = 0;
  for (const auto& line : read_lines("/proc/net/tcp")) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    in >> slot >> local >> remote >> state;
    if (state == "0A") ++n;
  }
  return n;
}

// One process as server and client: the client window's remote open travels to this
// same process's worker, which needs the file's lock; the window must not hold it.
TEST_F(ServerProcessTest, OneProcessServesItsOwnRemoteWindow) {
  Process p("vxabcdem", {"--ui=headless", "/SERVER"}, folder_.path(), {"VX_UI_SCRIPT=-"}, "both",
            /*piped_input=*/true);
  // Listening, seen without a connection, so the client window is thread 3.
  ASSERT_TRUE(eventually([] { return listening_sockets() == 1; }));
  p.input("wait 1\npress 1 -10\nwait 3 client\n");
  const std::vector<std::string> expected = {"Smith-Ann", "Jones-Bob",  "Brown-Cid",
                                             "Smith-",    "Miller-Eve", "Done."};
  EXPECT_TRUE(eventually([&] { return window_rows(p.out_lines()) == expected; })) << p.err();
  EXPECT_EQ(window_rows(p.out_lines()), expected);
  // The open travelled to this process's own worker.
  auto lines = p.out_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("-(8) 25") != std::string::npos;
  }));
  p.input("close 3\nclose 1\n");
  EXPECT_EQ(p.wait(), 0) << p.err();
}

// A second server on the same machine: its bind fails, and so does its listen, as on
// WinSock; it must not go on listening on a port of the system's choosing.
TEST_F(ServerProcessTest, SecondServerReportsBindAndListenAndListensNowhere) {
  auto first = start_server();
  ASSERT_EQ(listening_sockets(), 1);
  WorkFolder other;
  Process second("vxdemoabc", {"--ui=headless", "/SERVER"}, other.path(), {}, "second");
  ASSERT_TRUE(eventually([&] { return second.err().find("WSAEINVAL") != std::string::npos; }))
      << second.err();
  std::string err = second.err();
  EXPECT_NE(err.find("10048"), std::string::npos) << err;  // the bind: address in use
  EXPECT_LT(err.find("10048"), err.find("WSAEINVAL")) << err;
  EXPECT_EQ(listening_sockets(), 1);
  EXPECT_EQ(second.stop(), 0) << second.err();
  RawClient c;  // the first one still serves
  ASSERT_TRUE(c.send(request(41)));
  EXPECT_NE(c.status(), -1);
  EXPECT_EQ(first->stop(), 0) << first->err();
}

// A burst of 500 clients at once, each opening, reading one record and closing: every
// request is answered, and the server then serves a fresh client. The clients share
// the one served file, so an open may find it open already and a read may find it
// closed by another client: the codes vary, the answers must all come.
TEST_F(ServerProcessTest, BurstOfFiveHundredClientsIsServed) {
  auto server = start_server();
  constexpr int kClients = 500;
  std::atomic<bool> go{false};
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      RawClient c;
      std::string& f = failures[i];
      if (!c.connected()) {
        f = "no connection";
        return;
      }
      if (!c.send(request(25)) || c.status() == -1) f = "open";
      if (f.empty() && !c.send(request(24))) f = "next sent";
      if (f.empty() && (!parse_record_reply(c.message()).ok || c.status() == -1)) f = "next";
      if (f.empty() && (!c.send(request(7)) || c.status() == -1)) f = "close";
    });
  }
  go = true;
  for (auto& t : clients) t.join();
  int failed = 0;
  for (int i = 0; i < kClients; ++i) {
    if (!failures[i].empty() && ++failed <= 5)
      ADD_FAILURE() << "client " << i << ": " << failures[i];
  }
  EXPECT_EQ(failed, 0);
  RawClient fresh;
  ASSERT_TRUE(fresh.send(request(25)));
  EXPECT_EQ(fresh.status(), 0);
  ASSERT_TRUE(fresh.send(request(7)));
  EXPECT_EQ(fresh.status(), 0);
  EXPECT_EQ(server->stop(), 0) << server->err();
  // No socket error was shown on the way (a box would stop a window until answered).
  EXPECT_EQ(server->err().find("[message box]"), std::string::npos) << server->err();
}

// Who may connect, from the settings file: a peer outside the allowed ranges is closed
// at once and logged; a listen address keeps the server off the others.
TEST_F(ServerProcessTest, SettingsFileRestrictsWhoMayConnect) {
  struct Case {
    const char* settings;
    const char* reached_on;      // where the server must answer
    const char* not_reached_on;  // where nothing must answer (or "")
    bool refused;                // connections are accepted, then closed and logged
  };
  const Case cases[] = {
      {"[Server]\nAllowFrom=10.0.0.0/8, 192.168.1.7\n", "", "", true},
      {"[Server]\nAllowFrom=127.0.0.0/8\n", "127.0.0.1", "", false},
      {"[Server]\nListenAddress=127.0.0.2\n", "127.0.0.2", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    {
      std::ofstream ini(folder_.path() + "/vxdemoabc.INI");
      ini << c.settings;
    }
    Process server("vxdemoabc", {"--ui=headless", "/SERVER"}, folder_.path(), {}, "server");
    const char* probe = *c.reached_on ? c.reached_on : "127.0.0.1";
    ASSERT_TRUE(eventually([&] { return RawClient(10025, probe).connected(); }));
    if (c.refused) {
      RawClient client;
      ASSERT_TRUE(client.connected());
      EXPECT_TRUE(client.ends()) << "a refused peer is closed at once";
      ASSERT_TRUE(eventually([&] {
        auto lines = server.out_lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                 return l.find("-refused-127.0.0.1-") != std::string::npos;
               }) >= 2;  // the probe and this client
      }));
      auto lines = server.out_lines();
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [](const std::string& l) {
                                return l.find("-connected-") != std::string::npos;
                              }),
                0);
    } else {
      RawClient client(10025, c.reached_on);
      ASSERT_TRUE(client.send(request(25)));
      EXPECT_EQ(client.status(), 0);
      ASSERT_TRUE(client.send(request(7)));
      EXPECT_EQ(client.status(), 0);
    }
    if (*c.not_reached_on) {
      EXPECT_FALSE(RawClient(10025, c.not_reached_on).connected());
    }
    EXPECT_EQ(server.stop(), 0) << server.err();
  }
}

}  // namespace
