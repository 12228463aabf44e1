// What only the PostgreSQL driver meets: the database named by the driver string,
// a server that cannot be reached, names the server cannot hold, and tables of the
// same name that no record file made.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "driver/fcb_text.h"
#include "runtime/error.h"
#include "tests/driver/test_file.h"

namespace vx::testing {
namespace {

// Runs SQL on the environment's database; true when it worked.
bool sql(const std::string& statement, const std::string& conninfo = "") {
  PGconn* c = PQconnectdb(conninfo.c_str());
  PGresult* r = PQexec(c, statement.c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  PQfinish(c);
  return ok;
}

TEST(PgFiles, DriverStringOptionRunsToTheNextOption) {
  struct Case {
    const char* drvstr;
    const char* value;
  } cases[] = {
      {"/DRIVER=PGTPSX.DLL /PG=host=db1 dbname=vx", "host=db1 dbname=vx"},
      {"/PG= host=/run/pg port=5433  /CLIENT", "host=/run/pg port=5433"},
      {"/DRIVER=PGTPSX.DLL", ""},
      {"/PG=", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drvstr);
    FCB fcb{};
    fcb.DRVSTR = {reinterpret_cast<std::uintptr_t>(c.drvstr), -1};
    EXPECT_EQ(driver::driver_option(fcb, "/PG="), c.value);
  }
}

TEST(PgFiles, TheDriverStringNamesTheDatabase) {
  ASSERT_TRUE(sql("DROP DATABASE IF EXISTS other") && sql("CREATE DATABASE other"));
  std::string drvstr = "/DRIVER=PGTPSX.DLL /PG=dbname=other";
  TempDir dir;
  TestFile there(dir.path("s.tps"));
  there.fcb.DRVSTR = {reinterpret_cast<std::uintptr_t>(drvstr.c_str()), -1};
  ASSERT_EQ(RT_FILE_CREATE(&there.fcb), 0);
  ASSERT_EQ(RT_FILE_OPEN(&there.fcb, kOpenShared), 0);
  ASSERT_EQ(there.add(kSubjects[0]), 0);
  // The environment's database has no such file.
  TestFile here(dir.path("s.tps"));
  EXPECT_EQ(RT_FILE_OPEN(&here.fcb, kOpenShared), kFileNotFound);
  EXPECT_EQ(RT_FILE_RECORDS(&there.fcb), 1);
}

TEST(PgFiles, AServerThatCannotBeReachedGives90) {
  std::string drvstr = "/DRIVER=PGTPSX.DLL /PG=host=/nonexistent port=1 connect_timeout=2";
  TempDir dir;
  TestFile f(dir.path("s.tps"));
  f.fcb.DRVSTR = {reinterpret_cast<std::uintptr_t>(drvstr.c_str()), -1};
  EXPECT_EQ(RT_FILE_CREATE(&f.fcb), kFileSystemError);
  EXPECT_EQ(RT_FILE_OPEN(&f.fcb, kOpenShared), kFileSystemError);
  EXPECT_EQ(RT_FILE_REMOVE(&f.fcb), kFileSystemError);
  EXPECT_EQ(std::uintptr_t{f.fcb.RBLOCK}, 0u);
}

// A host that takes the connection and never says a word: the open ends by itself
// (the driver's default connect timeout, 10 seconds, where the string sets none) with
// 90, and libpq's own message is the error's text and goes to standard error.
TEST(PgFiles, ASilentServerEndsTheOpenWith90AndSaysWhy) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);  // the kernel completes the handshake; nobody answers
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::string drvstr =
      "/DRIVER=PGTPSX.DLL /PG=host=127.0.0.1 port=" + std::to_string(ntohs(a.sin_port));
  TempDir dir;
  TestFile f(dir.path("s.tps"));
  f.fcb.DRVSTR = {reinterpret_cast<std::uintptr_t>(drvstr.c_str()), -1};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RT_FILE_OPEN(&f.fcb, kOpenShared), kFileSystemError);
  std::string text = RT_ERRORTEXT();
  std::string err = ::testing::internal::GetCapturedStderr();
  ::close(fd);
  EXPECT_NE(text.find("timeout expired"), std::string::npos) << text;
  EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_NE(err.find("PGTPSX: " + text), std::string::npos) << err;
  EXPECT_EQ(std::uintptr_t{f.fcb.RBLOCK}, 0u);
}

// A cause belongs to the failure it explains: the next call starts without one, and
// the same failure again is not written to standard error a second time at once.
TEST(PgFiles, TheCauseGoesWithItsFailure) {
  std::string drvstr = "/DRIVER=PGTPSX.DLL /PG=host=/nonexistent port=1";
  TempDir dir;
  TestFile f(dir.path("s.tps"));
  f.fcb.DRVSTR = {reinterpret_cast<std::uintptr_t>(drvstr.c_str()), -1};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RT_FILE_OPEN(&f.fcb, kOpenShared), kFileSystemError);
  std::string first = RT_ERRORTEXT();
  EXPECT_EQ(RT_FILE_OPEN(&f.fcb, kOpenShared), kFileSystemError);
  EXPECT_EQ(std::string(RT_ERRORTEXT()), first);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(first.find("/nonexistent"), std::string::npos) << first;
  std::size_t at = err.find("PGTPSX: " + first);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find("PGTPSX: " + first, at + 1), std::string::npos) << err;
  TestFile good(dir.path("good.tps"));
  ASSERT_EQ(RT_FILE_CREATE(&good.fcb), 0);
  EXPECT_EQ(RT_FILE_OPEN(&good.fcb, kOpenShared), 0);
  EXPECT_STREQ(RT_ERRORTEXT(), "");
}

TEST(PgFiles, NamesTheServerCannotHoldAreNotFound) {
  std::string long_name(64, 'n');
  TestFile f(long_name);
  EXPECT_EQ(RT_FILE_CREATE(&f.fcb), kFileNotFound);
  EXPECT_EQ(RT_FILE_OPEN(&f.fcb, kOpenShared), kFileNotFound);
  // Quotes and blanks are only characters of the name.
  TestFile q("a \"quoted\"; name.tps");
  ASSERT_EQ(RT_FILE_CREATE(&q.fcb), 0);
  ASSERT_EQ(RT_FILE_OPEN(&q.fcb, kOpenShared), 0);
  EXPECT_EQ(q.add(kSubjects[1]), 0);
  EXPECT_EQ(RT_FILE_RECORDS(&q.fcb), 1);
  ASSERT_EQ(RT_FILE_CLOSE(&q.fcb), 0);
  EXPECT_EQ(RT_FILE_REMOVE(&q.fcb), 0);
}

TEST(PgFiles, AForeignTableOfTheSameNameIsNeitherOpenedNorReplaced) {
  ASSERT_TRUE(
      sql("CREATE TABLE \"people.tps\"(name text); INSERT INTO \"people.tps\" VALUES('x')"));
  TestFile f("people.tps");
  EXPECT_EQ(RT_FILE_OPEN(&f.fcb, kOpenShared), kInvalidDeclaration);
  EXPECT_EQ(RT_FILE_CREATE(&f.fcb), kInvalidDeclaration);
  EXPECT_EQ(RT_FILE_REMOVE(&f.fcb), kFileNotFound);
  EXPECT_TRUE(sql("SELECT name FROM \"people.tps\""));
}

// Write grouping is the SQLite driver's: here it is refused as unknown, and the adds
// around it stand each on its own, so a loader that asks for a group can go on without.
TEST(PgFiles, WriteGroupingIsRefusedAndEachAddStandsAlone) {
  TempDir dir;
  TestFile f(dir.path("groups.tps"));
  ASSERT_EQ(RT_FILE_CREATE(&f.fcb), 0);
  ASSERT_EQ(RT_FILE_OPEN(&f.fcb, kOpenShared), 0);
  EXPECT_EQ(RT_FILE_BEGIN(&f.fcb), kBadRequest);
  EXPECT_EQ(f.add(kSubjects[0]), 0);
  EXPECT_EQ(RT_FILE_COMMIT(&f.fcb), kBadRequest);
  EXPECT_EQ(RT_FILE_ROLLBACK(&f.fcb), kBadRequest);
  EXPECT_EQ(RT_FILE_RECORDS(&f.fcb), 1);
}

TEST(PgFiles, ALostConnectionGives90UntilTheFileIsOpenedAgain) {
  TempDir dir;
  TestFile f(dir.path("lost.tps"));
  ASSERT_EQ(RT_FILE_CREATE(&f.fcb), 0);
  ASSERT_EQ(RT_FILE_OPEN(&f.fcb, kOpenDenyWrite), 0);
  for (const Subject& s : kSubjects) ASSERT_EQ(f.add(s), 0);
  // What a failover or a restarted server does to every session.
  ASSERT_TRUE(
      sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
          "WHERE pid <> pg_backend_pid() AND backend_type = 'client backend'"));
  RT_FILE_SETk(&f.fcb, kById);
  EXPECT_EQ(RT_FILE_NEXT(&f.fcb), kFileSystemError);
  EXPECT_EQ(f.add({9, "n", 9, 0, 0, "", "t9", ""}), kFileSystemError);
  EXPECT_EQ(RT_FILE_RECORDS(&f.fcb), 0);
  EXPECT_EQ(RT_ERRCODE(), kFileSystemError);
  // The session's access locks went with it (as its process ends, a moment after the
  // client hears of it): another opener is not kept out, and opening again works.
  TestFile other(dir.path("lost.tps"));
  RT_FILE_SEND(&other.fcb, "Recover=10");
  EXPECT_EQ(RT_FILE_OPEN(&other.fcb, kOpenDenyWrite), 0);
  ASSERT_EQ(RT_FILE_CLOSE(&other.fcb), 0);
  ASSERT_EQ(RT_FILE_CLOSE(&f.fcb), 0);
  ASSERT_EQ(RT_FILE_OPEN(&f.fcb, kOpenDenyWrite), 0);
  EXPECT_EQ(RT_FILE_RECORDS(&f.fcb), 5);
}

// The backends holding advisory locks: the driver's own connections of open files.
std::vector<pid_t> lock_holders() {
  std::vector<pid_t> pids;
  PGconn* c = PQconnectdb("");
  PGresult* r = PQexec(c, "SELECT DISTINCT pid FROM pg_locks WHERE locktype = 'advisory'");
  for (int i = 0; PQresultStatus(r) == PGRES_TUPLES_OK && i < PQntuples(r); ++i)
    pids.push_back(static_cast<pid_t>(std::atoi(PQgetvalue(r, i, 0))));
  PQclear(r);
  PQfinish(c);
  return pids;
}

// Backends stopped while their machine still acknowledges: neither keepalives nor
// tcp_user_timeout see anything wrong. Resumed however the test ends.
struct Stopped {
  explicit Stopped(std::vector<pid_t> p) : pids(std::move(p)) {
    for (pid_t pid : pids) ::kill(pid, SIGSTOP);
  }
  ~Stopped() {
    for (pid_t pid : pids) ::kill(pid, SIGCONT);
  }
  std::vector<pid_t> pids;
};

struct ReplyTimeout {
  explicit ReplyTimeout(const char* seconds) { ::setenv("VX_PG_REPLY_TIMEOUT", seconds, 1); }
  ~ReplyTimeout() { ::unsetenv("VX_PG_REPLY_TIMEOUT"); }
};

// A database that stops answering mid-session: the read ends with 90 at the reply
// bound, says why, and the file answers 90 at once from then on. The read runs on a
// thread of its own, so that a read that waits for ever fails the test instead of
// holding it.
TEST(PgFiles, ADatabaseThatStopsAnsweringEndsTheCallWith90) {
  TempDir dir;
  TestFile f(dir.path("stopped.tps"));
  ASSERT_EQ(RT_FILE_CREATE(&f.fcb), 0);
  ASSERT_EQ(RT_FILE_OPEN(&f.fcb, kOpenDenyWrite), 0);
  for (const Subject& s : kSubjects) ASSERT_EQ(f.add(s), 0);
  ReplyTimeout bound("2");
  std::vector<pid_t> holders = lock_holders();
  ASSERT_EQ(holders.size(), 1u);
  std::future<std::pair<std::int32_t, std::string>> read;
  {
    Stopped stopped(holders);
    read = std::async(std::launch::async, [&f] {
      RT_FILE_SETk(&f.fcb, kById);
      std::int32_t rc = RT_FILE_NEXT(&f.fcb);
      return std::make_pair(rc, std::string(RT_ERRORTEXT()));
    });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the read still waits on a stopped database";
    auto [rc, text] = read.get();
    EXPECT_EQ(rc, kFileSystemError);
    EXPECT_EQ(text, "the database did not answer within 2 s");
    EXPECT_EQ(RT_FILE_RECORDS(&f.fcb), 0);
    EXPECT_EQ(RT_ERRCODE(), kFileSystemError);
  }
  // Resumed, the backend finds its client gone and ends, with its access locks.
  ASSERT_EQ(RT_FILE_CLOSE(&f.fcb), 0);
  RT_FILE_SEND(&f.fcb, "Recover=10");
  ASSERT_EQ(RT_FILE_OPEN(&f.fcb, kOpenDenyWrite), 0);
  EXPECT_EQ(RT_FILE_RECORDS(&f.fcb), 5);
}

}  // namespace
}  // namespace vx::testing
