// The record server in this process: ServerWindow on a runtime thread, real sockets on
// loopback port 10025, a real data file through VEXGATE and the record-file driver.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/asyncselect.h"
#include "runtime/error.h"
#include "runtime/thread.h"
#include "runtime/ui/backend.h"
#include "runtime/ui/headless.h"
#include "server/access.h"
#include "server/activity_log.h"
#include "server/connection_queue.h"
#include "server/server_window.h"
#include "server/socket_events.h"
#include "server/worker.h"
#include "tests/server/served_fixture.h"

namespace {

using namespace vx::testing;
using vx::server::DataQueue;

constexpr int kSubjects = 7;

struct Served {
  WorkFolder folder;
  ServedFile file;
  std::int32_t server_thread = 0;
  std::int16_t step_before = 0;  // the step counter goes on across the process's windows
};
Served* g = nullptr;

// Starts a server window and waits until it accepts connections.
std::int32_t start_server() {
  std::int32_t thread = RT_START(ServerWindow, 25000);
  EXPECT_TRUE(eventually([] { return RawClient().connected(); }));
  // The probe that found the server listening is logged and gone before tests begin.
  EXPECT_TRUE(eventually([] {
    auto lines = DataQueue().lines();
    return !lines.empty() && lines.front().find("-disconnected-") != std::string::npos;
  }));
  return thread;
}

void stop_server(std::int32_t thread) {
  vx::ui::press(thread, 8);  // "&Close Socket"
  EXPECT_TRUE(eventually([thread] { return !vx::thread_alive(thread); }));
  // Nothing waits for threads at exit: the workers are let finish before the test
  // ends, so none is still closing its window while the process takes the runtime down.
  for (const vx::server::ConnectionEntry& e : vx::server::connection_entries()) {
    EXPECT_TRUE(eventually([&] { return !vx::thread_alive(e.THREADID); })) << e.SOCKETID;
  }
}

// The lines logged for the latest connection on socket `s`, oldest first, without the
// date and time of connect and disconnect lines.
std::vector<std::string> lines_of(SOCKET s) {
  std::vector<std::string> out;
  const std::string prefix = std::to_string(s) + "-";
  for (const std::string& l : DataQueue().lines()) {  // newest first
    if (l.rfind(prefix, 0) != 0) continue;
    std::string rest = l.substr(prefix.size());
    if (rest.rfind("disconnected-", 0) == 0) rest = "disconnected-";
    bool connect = rest.rfind("connected-", 0) == 0;
    if (connect) rest = "connected-";
    out.insert(out.begin(), rest);
    if (connect) break;  // the socket number may have served earlier connections
  }
  return out;
}

// The socket of the newest connection the log shows.
SOCKET newest_connection() {
  for (const std::string& l : DataQueue().lines()) {
    std::size_t at = l.find("-connected-");
    if (at != std::string::npos) return static_cast<SOCKET>(std::stoi(l.substr(0, at)));
  }
  return 0;
}

std::string record_of(std::int32_t master, const std::string& first, const std::string& last) {
  std::string r(kRecordLen, ' ');
  std::memcpy(r.data(), &master, 4);
  r.replace(4, first.size(), first);
  r.replace(19, last.size(), last);
  return r;
}
std::string trim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g = new Served;
    g->file.serve();
    g->file.create(kSubjects);
    g->step_before = vx::server::server_step();
    g->server_thread = start_server();
  }
  static void TearDownTestSuite() {
    stop_server(g->server_thread);
    delete g;
    g = nullptr;
  }
  // Each test starts after the previous one's connections are gone from the server.
  void SetUp() override {
    ASSERT_TRUE(eventually([] {
      auto lines = DataQueue().lines();
      return vx::server::open_connections().empty() && !lines.empty() &&
             lines.front().find("-disconnected-") != std::string::npos;
    }));
  }
  // The served file's buffers, read under its lock.
  std::string record() {
    std::lock_guard<std::recursive_mutex> lock(RT_FILE_LOCK(&g->file.fcb));
    return std::string(g->file.record, kRecordLen);
  }
  std::string memo() {
    std::lock_guard<std::recursive_mutex> lock(RT_FILE_LOCK(&g->file.fcb));
    return std::string(g->file.memo, kMemoSize);
  }
};

TEST_F(ServerTest, WindowShowsTheListenerAndItsStep) {
  auto w = vx::ui::find_window(g->server_thread);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->title.rfind("Server TCP Socket #", 0), 0u) << w->title;
  EXPECT_FALSE(w->control(7)->enabled);
  EXPECT_TRUE(w->control(8)->enabled);
  EXPECT_EQ(vx::server::server_step(), g->step_before + 1) << "one step: listening";
}

TEST_F(ServerTest, ReadsRecordsAndLogsNewestFirst) {
  RawClient c;
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send(request(25)));
  EXPECT_EQ(c.status(), 0);
  ASSERT_TRUE(c.send(request(41)));
  EXPECT_EQ(c.status(), 0);
  for (int i = 1; i <= kSubjects + 1; ++i) {
    ASSERT_TRUE(c.send(request(24)));
    RecordReply r = parse_record_reply(c.message());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(c.status(), r.code) << "the status reply follows the record reply";
    EXPECT_EQ(r.file, 1);
    if (i <= kSubjects) {
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.record,
                trim(record_of(i, "First" + std::to_string(i), "Last" + std::to_string(i))));
      EXPECT_EQ(r.memo, "note " + std::to_string(i));
    } else {
      // Past the last record: the code of a read that found nothing, and the buffers
      // as they stand, untouched by the failed read.
      EXPECT_EQ(r.code, vx::kRecordNotAvailable);
      EXPECT_EQ(r.record, trim(record_of(kSubjects, "First7", "Last7")));
    }
  }
  ASSERT_TRUE(c.send(request(7)));
  EXPECT_EQ(c.status(), 0);
  SOCKET s = newest_connection();
  c.close();
  ASSERT_TRUE(eventually([&] {
    return !lines_of(s).empty() && lines_of(s).back() == "disconnected-";
  })) << s
      << ": " << ::testing::PrintToString(DataQueue().lines());
  std::vector<std::string> expected = {"connected-", "(8) 25", "(8) 41"};
  for (int i = 0; i < kSubjects + 1; ++i) expected.push_back("(8) 24");
  expected.push_back("(8) 7");
  expected.push_back("disconnected-");
  EXPECT_EQ(lines_of(s), expected);
  // The registry keeps one entry per socket number, in order, with the latest worker,
  // which has ended with its connection.
  auto entries = vx::server::connection_entries();
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                             [](auto& a, auto& b) { return a.SOCKETID < b.SOCKETID; }));
  EXPECT_EQ(std::adjacent_find(entries.begin(), entries.end(),
                               [](auto& a, auto& b) { return a.SOCKETID == b.SOCKETID; }),
            entries.end());
  std::int32_t worker = vx::server::connection_thread(s);
  EXPECT_NE(worker, 0);
  EXPECT_TRUE(eventually([&] { return !vx::thread_alive(worker); }));
  // Newest first, in ascending DATAORDER.
  EXPECT_LT(DataQueue().get(1).DATAORDER, DataQueue().get(2).DATAORDER);
  EXPECT_EQ(std::string(DataQueue().get(1).DATALINE, 13 + std::to_string(s).size() + 1)
                .substr(0, std::to_string(s).size() + 14),
            std::to_string(s) + "-disconnected-");
}

// A request's line is in the log before its answer leaves: a client that closes the
// moment it has its answer never sees its close logged above the request. The log's
// listener runs on the worker as the line is added; the client reads each answer only
// after that, so whatever of the answer has reached its socket by then went out first.
TEST_F(ServerTest, LogsEachRequestBeforeItsAnswerGoesOut) {
  RawClient c;
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send(request(25)));
  EXPECT_EQ(c.status(), 0);
  const int fd = vx::platform::socket_descriptor(c.socket());
  std::atomic<int> logged{0}, answered_first{0};
  struct Listening {
    ~Listening() { DataQueue().set_listener(nullptr); }
  } listening;
  DataQueue().set_listener([&](std::string_view line) {
    if (line.find("-(8) 24") == std::string_view::npos) return;
    // Loopback delivers at once; a while more covers an answer still on its way.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) != 0) ++answered_first;
    ++logged;
  });
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(c.send(request(24)));
    ASSERT_TRUE(eventually([&] { return logged == i; }));
    ASSERT_TRUE(parse_record_reply(c.message()).ok);
    EXPECT_EQ(c.status(), 0);
  }
  EXPECT_EQ(answered_first, 0) << "an answer went out before its request's log line";
}

// A worker reads closely following requests itself and goes back to its events when
// the client pauses. Whichever way a request comes (right after an answer, after a
// pause, split around a pause), it is executed once, answered once and in order.
TEST_F(ServerTest, RequestsAreServedOnceWhetherTheyFollowCloselyOrAfterAPause) {
  using std::chrono::milliseconds;
  const milliseconds within(vx::server::kBusyWaitMs / 5), beyond(vx::server::kBusyWaitMs * 3);
  struct Step {
    const char* what;
    milliseconds pause_before;  // before the request's first bytes
    milliseconds pause_inside;  // between its two halves (0: sent whole)
  } steps[] = {
      {"right after the answer", milliseconds(0), milliseconds(0)},
      {"after a pause", beyond, milliseconds(0)},
      {"split within the wait", milliseconds(0), within},
      {"split beyond the wait", milliseconds(0), beyond},
      {"after a short pause", within, milliseconds(0)},
      {"right after again", milliseconds(0), milliseconds(0)},
  };
  RawClient c;
  ASSERT_TRUE(c.send(request(25)));
  ASSERT_EQ(c.status(), 0);
  ASSERT_TRUE(c.send(request(41)));
  ASSERT_EQ(c.status(), 0);
  std::int32_t master = 0;
  for (const Step& step : steps) {
    std::this_thread::sleep_for(step.pause_before);
    std::string next = request(24);
    if (step.pause_inside.count() == 0) {
      ASSERT_TRUE(c.send(next));
    } else {
      ASSERT_TRUE(c.send(next.substr(0, 13)));
      std::this_thread::sleep_for(step.pause_inside);
      ASSERT_TRUE(c.send(next.substr(13)));
    }
    RecordReply r = parse_record_reply(c.message());
    ASSERT_TRUE(r.ok) << step.what;
    EXPECT_EQ(from_le(r.record, 0), ++master) << step.what;
    EXPECT_EQ(c.status(), 0) << step.what;
  }
  ASSERT_TRUE(c.send(request(7)));
  EXPECT_EQ(c.status(), 0);
  SOCKET s = newest_connection();
  std::int32_t worker = vx::server::connection_thread(s);
  c.close();
  ASSERT_TRUE(
      eventually([&] { return !lines_of(s).empty() && lines_of(s).back() == "disconnected-"; }));
  std::vector<std::string> expected = {"connected-", "(8) 25", "(8) 41"};
  for (std::size_t i = 0; i < std::size(steps); ++i) expected.push_back("(8) 24");
  expected.push_back("(8) 7");
  expected.push_back("disconnected-");
  EXPECT_EQ(lines_of(s), expected);
  EXPECT_TRUE(eventually([&] { return !vx::thread_alive(worker); }));
}

// How a request may arrive: each is answered by exactly one status reply and logged
// with the length of the request as the worker cut it.
TEST_F(ServerTest, RequestFraming) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string logged;
  };
  const std::string h = header(41);
  const std::vector<Case> cases = {
      {"split over several reads",
       {h.substr(0, 5), h.substr(5, 9), h.substr(14), kMarker},
       "(8) 41"},
      {"marker split", {h + kMarker.substr(0, 4), kMarker.substr(4)}, "(8) 41"},
      // The request is everything up to the last non-blank byte, less seven.
      {"bytes after the marker", {h + kMarker + "ZZ"}, "(22) 41"},
      {"unknown operation", {request(99)}, "(8) 99"},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(eventually([] { return vx::server::open_connections().empty(); }));
    RawClient c;
    ASSERT_TRUE(c.connected()) << k.name;
    for (const std::string& chunk : k.chunks) {
      ASSERT_TRUE(c.send(chunk)) << k.name;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // lets each piece be a read
    }
    std::string reply = c.message();
    EXPECT_EQ(reply.size(), 11u) << k.name;
    ASSERT_TRUE(c.send(request(99)));  // nothing else was pending before this answer
    EXPECT_NE(c.status(), -1) << k.name;
    EXPECT_EQ(c.pending(), 0u) << k.name;
    SOCKET s = newest_connection();
    ASSERT_TRUE(eventually([&] { return lines_of(s).size() >= 3; })) << k.name;
    EXPECT_EQ(lines_of(s)[1], k.logged) << k.name;
  }
}

TEST_F(ServerTest, LoadValuesAndPositionByMasterKey) {
  RawClient c;
  ASSERT_TRUE(c.connected());
  const std::string memo_before = memo();
  // 30 with one value: the record buffer takes it, the memo stays.
  std::string image = record_of(99, "Ann", "Smith");
  ASSERT_TRUE(c.send(header(30) + value(trim(image)) + kMarker));
  EXPECT_EQ(c.status(), 0);
  EXPECT_EQ(record(), image);
  EXPECT_EQ(memo(), memo_before);
  // 45 with two values, key 1: both buffers filled, then positioned by SUB:MASTERC.
  ASSERT_TRUE(c.send(request(25)));
  c.status();
  ASSERT_TRUE(c.send(header(45, 1, le(1) + std::string(8, ' ')) +
                     value(trim(record_of(5, "X", "Y"))) + value("a memo") + kMarker));
  EXPECT_EQ(c.status(), 0);
  EXPECT_EQ(memo().substr(0, 7), "a memo ");
  ASSERT_TRUE(c.send(request(24)));
  RecordReply r = parse_record_reply(c.message());
  c.status();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(from_le(r.record, 0), 5);
  EXPECT_EQ(r.memo, "note 5");
  // 44 on the same connection keeps the selected key: key order from the start.
  ASSERT_TRUE(c.send(header(44, 1, le(0) + std::string(8, ' ')) + kMarker));
  EXPECT_EQ(c.status(), 0);
  ASSERT_TRUE(c.send(request(24)));
  r = parse_record_reply(c.message());
  c.status();
  EXPECT_EQ(from_le(r.record, 0), 1);
  ASSERT_TRUE(c.send(request(7)));
  c.status();
}

TEST_F(ServerTest, TwoConnectionsShareOneOpen) {
  RawClient a, b;
  ASSERT_TRUE(a.connected() && b.connected());
  ASSERT_TRUE(a.send(request(25)));
  EXPECT_EQ(a.status(), 0);
  ASSERT_TRUE(b.send(request(41)));
  EXPECT_EQ(b.status(), 0);
  ASSERT_TRUE(b.send(request(24)));
  RecordReply r = parse_record_reply(b.message());
  b.status();
  EXPECT_EQ(r.code, 0);
  ASSERT_TRUE(a.send(request(7)));
  EXPECT_EQ(a.status(), 0);
  ASSERT_TRUE(b.send(request(24)));
  r = parse_record_reply(b.message());
  EXPECT_EQ(b.status(), vx::kFileNotOpen);
  EXPECT_EQ(r.code, vx::kFileNotOpen);
}

TEST_F(ServerTest, ConnectionClosedMidRequestExecutesNothing) {
  std::size_t before = DataQueue().records();
  SOCKET s;
  {
    RawClient c;
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(header(25).substr(0, 12)));
    // Our connect is the only one since `before`.
    ASSERT_TRUE(eventually([&] { return DataQueue().records() > before; }));
    s = newest_connection();
  }
  ASSERT_TRUE(
      eventually([&] { return !lines_of(s).empty() && lines_of(s).back() == "disconnected-"; }));
  EXPECT_EQ(lines_of(s), (std::vector<std::string>{"connected-", "disconnected-"}));
  RawClient other;  // the server goes on serving
  ASSERT_TRUE(other.send(request(41)));
  EXPECT_NE(other.status(), -1);
}

// Closing a worker's window ("Skt: N") ends its connection: the client learns at once
// instead of waiting for a reply nobody would send, and the server goes on serving.
TEST_F(ServerTest, ClosingAWorkersWindowEndsItsConnection) {
  RawClient c;
  ASSERT_TRUE(c.send(request(25)));
  EXPECT_EQ(c.status(), 0);
  SOCKET s = newest_connection();
  std::int32_t worker = vx::server::connection_thread(s);
  ASSERT_NE(worker, 0);
  ASSERT_TRUE(vx::ui::close_window(worker));
  EXPECT_TRUE(c.ends());
  EXPECT_TRUE(eventually([&] { return !vx::thread_alive(worker); }));
  EXPECT_TRUE(eventually([&] { return vx::server::open_connections().empty(); }));
  EXPECT_EQ(lines_of(s), (std::vector<std::string>{"connected-", "(8) 25", "disconnected-"}));
  // The ended connection's open went with it: another client opens the file afresh.
  RawClient other;
  ASSERT_TRUE(other.send(request(25)));
  EXPECT_EQ(other.status(), 0);
  ASSERT_TRUE(other.send(request(41)));
  EXPECT_EQ(other.status(), 0);
  ASSERT_TRUE(other.send(request(7)));
  EXPECT_EQ(other.status(), 0);
}

// Bad input: refused with a non-zero code, nothing touched; the connection stays
// usable where the stream can go on.
TEST_F(ServerTest, BadRequestsAreRefusedWithoutTouchingAnything) {
  struct Case {
    const char* name;
    std::string bytes;
    bool record_reply;
  };
  const std::vector<Case> cases = {
      {"file 2, nothing selected", request(41, 2), false},
      {"next on file 2, nothing selected", request(24, 2), true},
      {"close on file 0, nothing selected", request(7, 0), false},
      {"key 2, no key selected", header(44, 1, le(2) + std::string(8, ' ')) + kMarker, false},
      {"45 with key 3, no key selected",
       header(45, 1, le(3) + std::string(8, ' ')) + value("abcd") + kMarker, false},
      {"negative value length", header(30) + le(-5) + "abc" + kMarker, false},
      {"value past the request", header(30) + le(500) + "abc" + kMarker, false},
      {"45 with a bad value", header(45, 1, le(1) + std::string(8, ' ')) + le(-1) + kMarker, false},
  };
  for (const Case& k : cases) {
    const std::string rec = record(), mem = memo();
    RawClient c;
    ASSERT_TRUE(c.send(k.bytes)) << k.name;
    if (k.record_reply) {
      RecordReply r = parse_record_reply(c.message());
      EXPECT_EQ(r.code, vx::kBadRequest) << k.name;
    }
    EXPECT_EQ(c.status(), vx::kBadRequest) << k.name;
    EXPECT_EQ(record(), rec) << k.name;
    EXPECT_EQ(memo(), mem) << k.name;
    ASSERT_TRUE(c.send(request(99))) << k.name;  // still served
    EXPECT_NE(c.status(), -1) << k.name;
  }
}

TEST_F(ServerTest, OverlongRequestIsRefusedAndTheConnectionEnds) {
  RawClient c;
  std::string junk(100000, 'j');
  ASSERT_TRUE(c.send(junk.substr(0, 60000)));
  ASSERT_TRUE(c.send(junk.substr(60000) + "more"));
  EXPECT_EQ(c.status(), vx::kBadRequest);
  EXPECT_TRUE(c.ends());
  RawClient other;
  ASSERT_TRUE(other.send(request(41)));
  EXPECT_NE(other.status(), -1);
}

LRESULT CALLBACK RecordingProc(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
  return static_cast<LRESULT>(message) * 1000 + static_cast<LRESULT>(wparam + lparam);
}

// SocketEventProc alone: a failed accept is reported once (its box and a log line) and
// nothing follows it (no worker, no registry entry); the same failure again within the
// minute is only counted. Other messages reach the previous procedure as they are.
TEST(SocketEventProcTest, FailedAcceptIsReportedOnceAndOtherMessagesPassOn) {
  WSADATA data;
  WSAStartup(0x0101, &data);
  std::vector<std::string> boxes;
  vx::ui::set_message_box_hook([&](const vx::ui::MessageBoxSpec& box) {
    boxes.push_back(box.title);
    return 1u;
  });
  vx::server::set_previous_window_proc(&RecordingProc);
  SOCKET not_listening = winsock::socket(winsock::kAfInet, winsock::kSockStream, 0);
  std::size_t log_before = DataQueue().records();
  std::size_t entries_before = vx::server::connection_entries().size();
  for (int i = 0; i < 3; ++i) {
    LRESULT r = SocketEventProc(nullptr, vx::server::kSocketMessage, not_listening,
                                WSAMAKESELECTREPLY(FD_ACCEPT, 0));
    EXPECT_EQ(r,
              static_cast<LRESULT>(vx::server::kSocketMessage) * 1000 + not_listening + FD_ACCEPT);
  }
  EXPECT_EQ(boxes, (std::vector<std::string>{"WinSock Error"}));
  ASSERT_EQ(DataQueue().records(), log_before + 1);
  EXPECT_EQ(DataQueue().lines().front(),
            "Server: 10022: WSAEINVAL (accept failed 1 time; accepting paused)");
  EXPECT_EQ(vx::server::connection_entries().size(), entries_before);
  EXPECT_EQ(vx::server::held_connections(), 0);
  // A read notice for a socket without an entry posts nothing and passes on.
  EXPECT_EQ(
      SocketEventProc(nullptr, vx::server::kSocketMessage, 4321, WSAMAKESELECTREPLY(FD_READ, 0)),
      static_cast<LRESULT>(vx::server::kSocketMessage) * 1000 + 4321 + FD_READ);
  EXPECT_EQ(SocketEventProc(nullptr, 77, 5, 6), 77 * 1000 + 11);
  vx::ui::set_message_box_hook(nullptr);
  vx::server::set_previous_window_proc(nullptr);
  winsock::closesocket(not_listening);
  WSACleanup();
}

// A server with its own settings in its own folder, for one test.
struct LimitedServer {
  explicit LimitedServer(const vx::server::ServerAccess& access) {
    file.serve();
    file.create(1);
    vx::server::set_server_access(access);
    thread = start_server();
    EXPECT_TRUE(eventually([] { return vx::server::held_connections() == 0; }));
  }
  ~LimitedServer() {
    stop_server(thread);
    vx::server::set_server_access(vx::server::ServerAccess{});
    vx::server::set_worker_starter(nullptr);
  }
  WorkFolder folder;
  ServedFile file;
  std::int32_t thread = 0;
};

std::size_t lines_containing(const std::string& text) {
  auto lines = DataQueue().lines();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
    return l.find(text) != std::string::npos;
  }));
}

// Past MaxConnections a newcomer is closed as soon as it is accepted, logged like a
// refused peer; the limit's report comes once, not for every newcomer. The connections
// already established are served on, and a place that frees up is taken again.
TEST(ServerLimits, AConnectionPastMaxConnectionsIsClosedAtOnce) {
  LimitedServer server(vx::server::read_server_access("", "", "2"));
  auto a = std::make_unique<RawClient>();
  auto b = std::make_unique<RawClient>();
  for (RawClient* c : {a.get(), b.get()}) {
    ASSERT_TRUE(c->send(request(7)));
    EXPECT_EQ(c->status(), 0);
  }
  for (int i = 0; i < 3; ++i) {
    RawClient past;
    ASSERT_TRUE(past.connected());
    EXPECT_TRUE(past.ends()) << "newcomer " << i;
  }
  EXPECT_EQ(lines_containing("-refused-127.0.0.1-"), 1u);
  EXPECT_EQ(lines_containing("Server: MaxConnections=2 reached (1 connection refused)"), 1u);
  ASSERT_TRUE(b->send(request(7)));
  EXPECT_EQ(b->status(), 0) << "established connections are served on";
  a.reset();
  ASSERT_TRUE(eventually([] { return vx::server::held_connections() == 1; }));
  RawClient again;
  ASSERT_TRUE(again.send(request(7)));
  EXPECT_EQ(again.status(), 0);
}

int open_descriptors() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator{}));
}

// A connection costs the server one descriptor, however long it lives: its worker uses
// the connection's own.
TEST(ServerLimits, EachConnectionHoldsOneDescriptor) {
  LimitedServer server{vx::server::ServerAccess{}};
  {
    RawClient opener;  // the file's own descriptors are there before counting
    ASSERT_TRUE(opener.send(request(25)));
    EXPECT_EQ(opener.status(), 0);
    std::vector<std::unique_ptr<RawClient>> clients;
    int before = open_descriptors();
    for (int i = 0; i < 5; ++i) {
      clients.push_back(std::make_unique<RawClient>());
      ASSERT_TRUE(clients.back()->send(request(7)));
      EXPECT_EQ(clients.back()->status(), 0);
    }
    EXPECT_EQ(open_descriptors() - before, 10) << "5 clients' and 5 of the server's";
    ASSERT_TRUE(opener.send(request(7)));
    EXPECT_EQ(opener.status(), 0);
  }
  EXPECT_TRUE(eventually([] { return vx::server::held_connections() == 0; }));
}

std::int32_t no_thread(void (*)(const char*), std::uint32_t, const char*) {
  return 0;  // stands in for a system out of threads
}

// A connection whose worker thread cannot start is closed at once and logged; it is
// never registered (nobody would answer or close it). The failure is reported once.
TEST(ServerLimits, AConnectionWhoseWorkerCannotStartIsClosedAtOnce) {
  LimitedServer server{vx::server::ServerAccess{}};
  vx::server::set_worker_starter(&no_thread);
  for (int i = 0; i < 2; ++i) {
    RawClient c;
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(request(7)));
    EXPECT_TRUE(c.ends()) << "client " << i;
  }
  EXPECT_TRUE(vx::server::open_connections().empty());
  EXPECT_TRUE(eventually([] { return vx::server::held_connections() == 0; }));
  EXPECT_EQ(lines_containing("-refused-127.0.0.1-"), 1u);
  EXPECT_EQ(lines_containing(
                "Server: a connection's worker thread could not start (1 connection refused)"),
            1u);
  vx::server::set_worker_starter(nullptr);
  RawClient served;
  ASSERT_TRUE(served.send(request(7)));
  EXPECT_EQ(served.status(), 0);
}

// A request begun and never completed ends its connection after kRequestWaitMs; a
// connection idle between requests stays, and is served after the same wait.
TEST(ServerLimits, AHalfSentRequestEndsItsConnectionInTime) {
  LimitedServer server{vx::server::ServerAccess{}};
  RawClient idle, half;
  ASSERT_TRUE(idle.send(request(7)));
  EXPECT_EQ(idle.status(), 0);
  ASSERT_TRUE(half.send(request(25).substr(0, 10)));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(half.ends());  // its receive bound (20 s) is far past the wait
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(vx::server::kRequestWaitMs - 1000));
  EXPECT_EQ(lines_containing("Server: a request not completed within 10 s ends its connection "
                             "(1 connection)"),
            1u);
  ASSERT_TRUE(idle.send(request(7)));
  EXPECT_EQ(idle.status(), 0) << "a connection idle between requests stays";
}

// A raw connection from `source` to the server that is closed at once (reset when
// `reset`), as a client that churns connections does.
void connect_and_drop(const char* source, bool reset) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = inet_addr(source);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(10025);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && reset) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  ::close(fd);
}

// Connections refused and dropped at full speed beside clients being served: the
// close notice of a dropped connection must never end a client that got its socket
// number afterwards. Every served client gets every answer.
TEST(ServerChurn, NoEstablishedClientIsClosedByTheServer) {
  LimitedServer server(vx::server::read_server_access("", "127.0.0.1"));
  std::atomic<bool> done{false};
  std::atomic<int> cut{0}, served{0};
  std::thread churn([&] {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 10000 && std::chrono::steady_clock::now() < end; ++i) {
      connect_and_drop("127.0.0.2", i % 2 == 1);
    }
    done = true;
  });
  std::vector<std::thread> clients;
  for (int t = 0; t < 2; ++t) {
    clients.emplace_back([&] {
      while (!done) {
        RawClient c;
        if (!c.connected()) continue;
        for (int r = 0; r < 2; ++r) {
          if (!c.send(request(7)) || c.status() != 0) {
            ++cut;
            break;
          }
          ++served;
        }
      }
    });
  }
  churn.join();
  for (auto& t : clients) t.join();
  EXPECT_EQ(cut.load(), 0) << "of " << served.load() << " answers";
  EXPECT_GT(served.load(), 0);
  EXPECT_GT(lines_containing("-refused-127.0.0.2-"), 0u);
}

// A worker asks before every request whether its connection is still open and its own.
// The yes it remembers holds only while the registry has not changed: any change that
// could turn the answer must be seen at the next request.
TEST(ConnectionRegistry, AWorkersRememberedYesLastsOnlyWhileNothingChanges) {
  using namespace vx::server;
  struct Case {
    const char* change;
    std::function<void()> apply;
    bool still_open;
  } cases[] = {
      {"nothing", [] {}, true},
      {"another socket registered", [] { register_connection(901, 7); }, true},
      {"another socket closed", [] { connection_closed(901); }, true},
      {"closed by the server window", [] { take_open_connection(900); }, false},
      {"closed", [] { connection_closed(900); }, false},
      {"its number handed to another worker", [] { register_connection(900, 6); }, false},
      {"registry emptied", [] { free_connections(); }, false},
  };
  for (const Case& c : cases) {
    free_connections();
    register_connection(900, 5);
    register_connection(901, 7);
    std::uint64_t seen = 0;
    ASSERT_TRUE(connection_open(900, 5, &seen));
    ASSERT_TRUE(connection_open(900, 5, &seen));
    c.apply();
    EXPECT_EQ(connection_open(900, 5, &seen), c.still_open) << c.change;
    EXPECT_EQ(connection_open(900, 5), c.still_open) << c.change;
  }
  free_connections();
}

// The served file's control block is the process's one. A connection whose open was
// refused because the file was already open (a window of this process, or another
// connection, has it) closes nothing when it asks for a close: the file stays open for
// its owner. A connection that opened the file closes it.
TEST(ServerRequests, AConnectionClosesOnlyAFileItOpened) {
  WorkFolder folder;
  ServedFile file;
  file.serve();
  file.create(3);
  ASSERT_EQ(RT_FILE_OPEN(&file.fcb, vx::kOpenShared), 0);  // as a window of this process
  std::int32_t thread = start_server();
  {
    RawClient c;
    ASSERT_TRUE(c.send(request(25)));
    EXPECT_EQ(c.status(), vx::kFileAlreadyOpen);
    ASSERT_TRUE(c.send(request(7)));
    EXPECT_EQ(c.status(), 0);
  }
  EXPECT_EQ(RT_FILE_RECORDS(&file.fcb), 3) << "the window's file is still open";
  ASSERT_EQ(RT_FILE_CLOSE(&file.fcb), 0);
  {
    RawClient c;
    ASSERT_TRUE(c.send(request(25)));
    EXPECT_EQ(c.status(), 0);
    ASSERT_TRUE(c.send(request(7)));
    EXPECT_EQ(c.status(), 0);
  }
  EXPECT_EQ(RT_FILE_CLOSE(&file.fcb), vx::kFileNotOpen) << "its own open, closed by its close";
  stop_server(thread);
}

// Connections share the served file's one open. The connection that opened it leaving
// first does not close it under another still reading (who found it already open); the
// last to leave closes it.
TEST(ServerRequests, TheLastConnectionHoldingTheFileClosesIt) {
  WorkFolder folder;
  ServedFile file;
  file.serve();
  file.create(3);
  std::int32_t thread = start_server();
  auto worker_of_newest = [] {
    auto open = vx::server::open_connections();
    return open.empty() ? 0 : open.back().THREADID;
  };
  auto a = std::make_unique<RawClient>();
  ASSERT_TRUE(a->send(request(25)));
  EXPECT_EQ(a->status(), 0);
  std::int32_t a_worker = worker_of_newest();
  auto b = std::make_unique<RawClient>();
  ASSERT_TRUE(b->send(request(25)));
  EXPECT_EQ(b->status(), vx::kFileAlreadyOpen);
  std::int32_t b_worker = worker_of_newest();
  ASSERT_NE(a_worker, b_worker);

  a.reset();  // leaves without a close
  ASSERT_TRUE(eventually([&] { return !vx::thread_alive(a_worker); }));
  ASSERT_TRUE(b->send(request(41)));
  EXPECT_EQ(b->status(), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(b->send(request(24)));
    EXPECT_EQ(parse_record_reply(b->message()).code, 0) << "b reads on, record " << i + 1;
    EXPECT_EQ(b->status(), 0);
  }

  b.reset();
  ASSERT_TRUE(eventually([&] { return !vx::thread_alive(b_worker); }));
  EXPECT_EQ(RT_FILE_CLOSE(&file.fcb), vx::kFileNotOpen) << "closed by the last to leave";
  stop_server(thread);
}

// Closing the window closes what it accepted: a client waiting for a reply learns the
// connection is gone, and the worker ends.
TEST(ServerWindowClose, ClosesAcceptedConnections) {
  WorkFolder folder;
  ServedFile file;
  file.serve();
  file.create(1);
  std::int32_t thread = start_server();
  RawClient c;
  ASSERT_TRUE(c.send(request(25)));
  EXPECT_EQ(c.status(), 0);
  ASSERT_TRUE(c.send(header(24).substr(0, 10)));  // a request under way
  std::int32_t worker = 0;
  ASSERT_TRUE(eventually([&] {
    auto open = vx::server::open_connections();
    if (!open.empty()) worker = open.back().THREADID;
    return worker != 0;
  }));
  stop_server(thread);
  EXPECT_TRUE(c.ends());
  EXPECT_TRUE(eventually([&] { return !vx::thread_alive(worker); }));
  EXPECT_TRUE(vx::server::open_connections().empty());
  EXPECT_FALSE(RawClient().connected());
  RT_FILE_CLOSE(&file.fcb);
}

// A client that keeps its worker busy (each request right after its answer) is still
// cut off when the server window closes, and its worker ends.
TEST(ServerWindowClose, EndsAConnectionWhoseWorkerIsBusy) {
  WorkFolder folder;
  ServedFile file;
  file.serve();
  file.create(3);
  std::int32_t thread = start_server();
  RawClient c;
  ASSERT_TRUE(c.send(request(25)));
  EXPECT_EQ(c.status(), 0);
  std::atomic<bool> ended{false};
  std::atomic<int> answered{0};
  std::thread busy([&] {
    // Files order wraps to nothing after the last record; each 24 is answered anyway.
    while (c.send(request(24)) && !c.message().empty() && c.status() != -1) ++answered;
    ended = true;
  });
  ASSERT_TRUE(eventually([&] { return answered > 20; }));
  std::int32_t worker = vx::server::open_connections().back().THREADID;
  stop_server(thread);
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
  busy.join();
  EXPECT_TRUE(eventually([&] { return !vx::thread_alive(worker); }));
  EXPECT_TRUE(vx::server::open_connections().empty());
  RT_FILE_CLOSE(&file.fcb);
}

// A worker still sending to a client that stopped reading when the window closes: its
// socket is shut down, not closed under it (its number could go to another connection
// while the send goes on, and the worker's own descriptor would keep the connection
// serving); the send gives up, the worker ends and closes it, and the client gets no
// more answers than were on their way.
TEST(ServerWindowClose, WhileAWorkerWaitsToSendToAClientThatStoppedReading) {
  WorkFolder folder;
  ServedFile file;
  file.serve();
  // Long comments make each record reply about a kilobyte.
  RT_FILE_CREATE(&file.fcb);
  RT_FILE_OPEN(&file.fcb, vx::kOpenShared);
  for (int i = 1; i <= kSubjects; ++i) {
    file.set(i, "First" + std::to_string(i), "Last" + std::to_string(i), std::string(900, 'x'));
    RT_FILE_ADD(&file.fcb);
  }
  RT_FILE_CLOSE(&file.fcb);
  std::int32_t thread = start_server();
  int small = 4096;
  RawClient c(10025, "127.0.0.1", small);
  ASSERT_TRUE(c.send(request(25)));
  EXPECT_EQ(c.status(), 0);
  SOCKET s = newest_connection();
  std::int32_t worker = vx::server::connection_thread(s);
  int server_fd = vx::platform::socket_descriptor(s);
  ::setsockopt(server_fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  // Requests whose replies (some 200 KB) fill both windows many times; none is read.
  constexpr int kPairs = 200;
  constexpr int kAnswers = 3 * kPairs;  // 41: a status; 24: a record, then a status
  std::string many;
  for (int i = 0; i < kPairs; ++i) many += request(41) + request(24);
  ASSERT_TRUE(c.send(many));
  // The worker waits in its send: bytes wait on the server's side (loopback sends the
  // rest at once) while requests are left unanswered.
  ASSERT_TRUE(eventually([&] {
    int unsent = 0;
    return ::ioctl(server_fd, SIOCOUTQ, &unsent) == 0 && unsent > 0 && lines_of(s).size() > 3;
  }));
  ASSERT_LT(lines_of(s).size(), 2u + 2 * kPairs) << "the worker answered everything";
  stop_server(thread);
  // Sockets made now take the free numbers up to the worker's (were its number free
  // already, one of them would get it); the worker, ending, closes only its own.
  std::vector<SOCKET> fresh;
  while (fresh.size() < 64 && (fresh.empty() || fresh.back() < s)) {
    fresh.push_back(winsock::socket(winsock::kAfInet, winsock::kSockStream, 0));
    ASSERT_NE(fresh.back(), INVALID_SOCKET);
  }
  EXPECT_TRUE(eventually([&] { return !vx::thread_alive(worker); }));
  for (SOCKET f : fresh) EXPECT_EQ(winsock::closesocket(f), 0) << "the worker closed " << f;
  EXPECT_TRUE(vx::server::open_connections().empty());
  // The client, reading again, gets what was on its way and then the end.
  int answers = 0;
  while (!c.message().empty()) ++answers;
  EXPECT_LT(answers, kAnswers) << "the connection went on serving after the window closed";
  RT_FILE_CLOSE(&file.fcb);
}

}  // namespace
