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
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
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
// still gets its eight answers. Were it held behind the stalled worker, each of that
// worker's queued answers would wait out its send's bound, and the fresh client's
// read would give up (after 20 s) long before.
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
  std::vector<std::int32_t> ops = {25, 41, 24, 24, 24, 24, 24, 7};
  for (std::int32_t op : ops) {
    ASSERT_TRUE(fresh.send(request(op)));
    if (op == 24) {
      ASSERT_TRUE(parse_record_reply(fresh.message()).ok);
    }
    ASSERT_NE(fresh.status(), -1) << "no answer to " << op;
  }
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
    // A message box waits for the script's next line, which may answer it; a line that
    // does not lets it take its default, as a user pressing Enter. So while the window
    // works the script keeps saying something harmless.
    EXPECT_TRUE(eventually([&] {
      p.input("wait 1\n");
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

// A server that refuses this client by its allowed ranges: the client window reports
// it, does not hang, and ends as it does when no server answers.
TEST_F(ClientWindowTest, RefusedByTheServersAllowedRangesReportsAndDoesNotHang) {
  std::ofstream(folder_.path() + "/vxdemoabc.INI") << "[Server]\nAllowFrom=10.0.0.0/8\n";
  auto server = start_server();
  write_subjects(client_folder_.path(), demo_people(2));
  std::string err;
  auto rows = run_client("vxabcdem", &err);
  // Nothing read, from the server or from the local file; the open's failure is shown
  // with its code (File System Error, 90).
  EXPECT_EQ(rows, std::vector<std::string>{"Done."});
  EXPECT_NE(err.find("[message box]"), std::string::npos) << err;
  EXPECT_NE(err.find("(90)"), std::string::npos) << err;
  // The server refused the window's connection (and the probe's), and served nothing.
  ASSERT_TRUE(eventually([&] {
    auto l = server->out_lines();
    return std::count_if(l.begin(), l.end(), [](const std::string& x) {
             return x.find("-refused-127.0.0.1-") != std::string::npos;
           }) >= 2;
  }));
  auto lines = server->out_lines();
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& x) { return x.find("-(8) ") != std::string::npos; }),
      0);
  EXPECT_EQ(server->stop(), 0) << server->err();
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

// One process as server and client: the client window's remote open travels to this
// same process's worker, which needs the file's lock; the window must not hold it.
TEST_F(ServerProcessTest, OneProcessServesItsOwnRemoteWindow) {
  Process p("vxabcdem", {"--ui=headless", "/SERVER"}, folder_.path(), {"VX_UI_SCRIPT=-"}, "both",
            /*piped_input=*/true);
  // Listening, seen without a connection, so the client window is thread 3.
  ASSERT_TRUE(eventually([] { return listening_sockets(0) == 1; }));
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

// A second server on the same machine: its bind fails. Headless it is a service that
// could serve nobody, so after the report it ends with exit code 1, never having
// listened on a port of the system's choosing; the first one goes on serving.
TEST_F(ServerProcessTest, SecondHeadlessServerReportsBindAndEnds) {
  auto first = start_server();
  ASSERT_EQ(listening_sockets(0), 1);
  WorkFolder other;
  Process second("vxdemoabc", {"--ui=headless", "/SERVER"}, other.path(), {}, "second");
  EXPECT_EQ(second.wait(), 1) << second.err();
  std::string err = second.err();
  EXPECT_NE(err.find("Server: 10048: WSAEADDRINUSE"), std::string::npos) << err;
  EXPECT_EQ(listening_sockets(0), 1);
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

// The TCP ports a process listens on (in this network namespace), from its own sockets.
std::vector<int> listening_ports(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<int> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode;
      if (state == "0A" && inodes.count(inode) != 0)
        ports.push_back(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

// A subject file the server cannot use (missing, another program's database, damaged)
// gives each client the driver's code for it, answered, not hung; the server goes on
// serving, and once a good file is in place the next client reads it.
TEST_F(ServerProcessTest, AnUnusableSubjectFileGivesEachClientItsCode) {
  const std::string path = folder_.path() + "/subject.tps";
  std::string good;
  {
    std::ifstream in(path, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(good.size(), 4096u);
  struct Case {
    const char* what;
    std::string bytes;  // the file's contents; empty: no file
    std::int32_t code;
  } cases[] = {
      {"missing", "", vx::kFileNotFound},
      {"not a database", std::string(5000, 'q'), vx::kFileSystemError},
      {"truncated", good.substr(0, good.size() / 2), vx::kFileSystemError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    if (!c.bytes.empty()) std::ofstream(path, std::ios::binary) << c.bytes;
    auto server = start_server();
    for (int client = 0; client < 2; ++client) {
      RawClient r;
      ASSERT_TRUE(r.send(request(25)));
      EXPECT_EQ(r.status(), c.code) << "client " << client;
      ASSERT_TRUE(r.send(request(24)));
      EXPECT_NE(parse_record_reply(r.message()).code, 0) << "no record from an unusable file";
      EXPECT_NE(r.status(), -1) << "answered";
    }
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    std::ofstream(path, std::ios::binary) << good;
    RawClient after;
    ASSERT_TRUE(after.send(request(25)));
    EXPECT_EQ(after.status(), 0);
    ASSERT_TRUE(after.send(request(24)));
    EXPECT_EQ(parse_record_reply(after.message()).code, 0);
    EXPECT_EQ(after.status(), 0);
    ASSERT_TRUE(after.send(request(7)));
    EXPECT_EQ(after.status(), 0);
    EXPECT_EQ(server->stop(), 0) << server->err();
  }
}

// A listen address that cannot be read leaves the server listening nowhere (not on
// every address, not on a port of the system's choosing), and says why in its log.
TEST_F(ServerProcessTest, UnreadableListenAddressListensNowhere) {
  for (const char* address : {"localhost", "127.0.0.256", "127.0.0", "10.0.0.1/8"}) {
    SCOPED_TRACE(address);
    std::ofstream(folder_.path() + "/vxdemoabc.INI")
        << "[Server]\nListenAddress=" << address << "\n";
    Process server("vxdemoabc", {"--ui=headless", "/SERVER"}, folder_.path(), {}, "server");
    const std::string why =
        std::string("Settings: ListenAddress=") + address + " is not an IPv4 address";
    ASSERT_TRUE(eventually([&] {
      auto lines = server.out_lines();
      return std::find(lines.begin(), lines.end(), why) != lines.end();
    })) << server.err();
    EXPECT_EQ(listening_ports(server.pid()), std::vector<int>{});
    EXPECT_FALSE(RawClient().connected());
    // Headless, a server that may listen nowhere ends (code 1) once it has said why.
    EXPECT_EQ(server.stop(), 1) << server.err();
    EXPECT_EQ(server.err().find("WSAEINVAL"), std::string::npos) << server.err();
  }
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

// Out of descriptors: a server under a descriptor limit of 64, told to take up to 1000
// connections, gets 100 that stay idle. Accepting fails; the failure is reported once
// (not once per attempt), the server does not try again and again to take the
// connections it cannot take,
// the connections it holds are served on, and once the idle ones go a fresh client is
// served.
TEST_F(ServerProcessTest, OutOfDescriptorsTheServerReportsOnceAndServesOn) {
  {
    std::ofstream ini(folder_.path() + "/vxdemoabc.INI");
    ini << "[Server]\nMaxConnections=1000\n";
  }
  // The limit is set in the server's own shell, just before it becomes the server.
  Process server("/bin/sh",
                 {"-c", "ulimit -n 64 && exec \"$0\" \"$@\"", program_path("vxdemoabc"),
                  "--ui=headless", "/SERVER"},
                 folder_.path(), {}, "server");
  ASSERT_TRUE(eventually([] { return RawClient().connected(); }));
  std::vector<std::unique_ptr<RawClient>> idle;
  // The first opens the file while there are descriptors for it.
  idle.push_back(std::make_unique<RawClient>());
  ASSERT_TRUE(idle.back()->send(request(25)));
  EXPECT_EQ(idle.back()->status(), 0);
  for (int i = 1; i < 100; ++i) {
    idle.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(idle.back()->connected()) << i;  // queued by the system when not accepted
  }
  ASSERT_TRUE(eventually([&] {
    auto lines = server.out_lines();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("WSAEMFILE (accept failed") != std::string::npos;
    });
  }));
  // Waiting for descriptors, the server does not try again and again.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The first connection was accepted before the limit: it is served on.
  ASSERT_TRUE(idle.front()->send(request(7)));
  EXPECT_EQ(idle.front()->status(), 0);
  idle.clear();
  RawClient fresh;
  ASSERT_TRUE(fresh.send(request(25)));
  EXPECT_EQ(fresh.status(), 0);
  ASSERT_TRUE(fresh.send(request(7)));
  EXPECT_EQ(fresh.status(), 0);
  EXPECT_EQ(server.stop(), 0) << server.err();
  auto lines = server.out_lines();
  EXPECT_EQ(std::count_if(
                lines.begin(), lines.end(),
                [](const std::string& l) { return l.find("(accept failed") != std::string::npos; }),
            1);
  // The attempts not reported yet are counted at the end: after the first, a few
  // (one each back-off, at most one for each of the 100 connections that ended), not
  // one per turn of a loop.
  int later = -1;
  for (const std::string& l : lines)
    std::sscanf(l.c_str(), "Server: accept failed %d more", &later);
  EXPECT_GE(later, 0) << "the count at the end";
  EXPECT_LT(later, 200) << "accepts that failed after the first";
  std::string err = server.err();
  std::size_t reports = 0;
  for (std::size_t at = err.find("WSAEMFILE"); at != std::string::npos;
       at = err.find("WSAEMFILE", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 1u) << "reported once on standard error, not per attempt";
}

}  // namespace
