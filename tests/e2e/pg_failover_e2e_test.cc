// The register surviving the loss of its database machine, shown with real processes:
// a primary and a streaming standby (synchronous, so a commit is on both), subjects
// loaded through the driver, the primary stopped hard and the standby promoted. An
// open file then answers 90; opened again through "host=a,b
// target_session_attrs=read-write" it is on the new primary with every committed
// subject, and a record server there serves the client window again.
//
// And the error box of a program whose database host stays silent: 90, with libpq's
// own words.
#include <arpa/inet.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/subject.h"
#include "relay/vex32.h"
#include "runtime/error.h"
#include "runtime/files.h"
#include "tests/e2e/process.h"
#include "tests/server/served_fixture.h"
#include "tests/support/pg_server.h"

namespace {

using namespace vx::testing;

constexpr int kPrimaryPort = 5433;
constexpr int kStandbyPort = 5434;

std::string shell_output(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string pg_bin_dir() {
  glob_t g{};
  std::string best;
  if (glob("/usr/lib/postgresql/*/bin/pg_basebackup", 0, nullptr, &g) == 0) {
    for (std::size_t i = 0; i < g.gl_pathc; ++i) best = g.gl_pathv[i];
  }
  globfree(&g);
  return best.empty() ? best : best.substr(0, best.rfind('/'));
}

// The server programs refuse root: under root they run as "nobody".
std::string as_server_user() {
  return geteuid() == 0 ? "runuser -u nobody -- " : "";
}

// One row of a query on `conninfo` ("" when it failed).
std::string query(const std::string& conninfo, const std::string& sql) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  std::string out;
  PGresult* r = PQexec(c, sql.c_str());
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) out = PQgetvalue(r, 0, 0);
  PQclear(r);
  PQfinish(c);
  return out;
}

// A standby of `primary`, made by a base backup that also writes its recovery
// settings (-R). Stopped hard and removed at the end.
class Standby {
 public:
  ~Standby() {
    if (started_) std::system((stop_cmd_ + " >/dev/null 2>&1").c_str());
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // "" when it runs, else why not.
  std::string start(const PgServer& primary, const std::string& bin) {
    std::string t = (std::filesystem::temp_directory_path() / "vxpgsbXXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) return "cannot make a temporary folder";
    dir_ = t;
    if (geteuid() == 0) {
      struct passwd* pw = getpwnam("nobody");
      if (pw == nullptr || chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        return "cannot hand the folder to nobody";
    }
    std::string as = as_server_user(), data = dir_ + "/data";
    std::string backup = as + bin + "/pg_basebackup -h " + primary.dir() + " -p " +
                         std::to_string(primary.port()) + " -U vx -D " + data +
                         " -R -X stream -c fast --no-sync >" + dir_ + "/backup.log 2>&1";
    if (std::system(backup.c_str()) != 0) return "pg_basebackup failed: " + log("backup.log");
    std::string opts = "-k " + dir_ + " -p " + std::to_string(kStandbyPort) +
                       " -c fsync=off -c listen_addresses=''";
    std::string ctl = as + bin + "/pg_ctl -D " + data + " -l " + dir_ +
                      "/server.log -w -t 60 -o \"" + opts + "\" start >/dev/null 2>&1";
    if (std::system(ctl.c_str()) != 0) return "standby did not start: " + log("server.log");
    started_ = true;
    stop_cmd_ = as + bin + "/pg_ctl -D " + data + " -m immediate -w stop";
    promote_cmd_ = as + bin + "/pg_ctl -D " + data + " -w -t 60 promote >/dev/null 2>&1";
    return "";
  }
  bool promote() const { return std::system(promote_cmd_.c_str()) == 0; }
  const std::string& dir() const { return dir_; }
  std::string log(const std::string& name) const { return read_file(dir_ + "/" + name); }

 private:
  std::string dir_, stop_cmd_, promote_cmd_;
  bool started_ = false;
};

// Opens SUBJECT in this process under `driver`; the result of the open.
std::int32_t open_subject(const std::string& driver) {
  std::strncpy(SubjectDriverString, driver.c_str(), sizeof SubjectDriverString - 1);
  subject_module_setup();
  return RT_FILE_OPEN(&SUBJECT, vx::kOpenShared);
}

TEST(PgFailover, TheRegisterSurvivesThePrimaryAndIsServedAgain) {
  std::string bin = pg_bin_dir();
  if (bin.empty()) GTEST_SKIP() << "no PostgreSQL server programs (/usr/lib/postgresql/*/bin)";
  PgServer primary;
  std::string why = primary.start("", kPrimaryPort);
  if (!why.empty()) GTEST_SKIP() << "no PostgreSQL server for the test: " << why;
  Standby standby;
  ASSERT_EQ(standby.start(primary, bin), "");
  std::string primary_info = primary.conninfo();
  // A commit waits until the standby has it: what the driver reported done survives.
  ASSERT_TRUE(eventually([&] {
    return query(primary_info,
                 "SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'") == "1";
  }));
  {
    PGconn* c = PQconnectdb(primary_info.c_str());
    PQclear(PQexec(c, "ALTER SYSTEM SET synchronous_standby_names = '*'"));
    PQclear(PQexec(c, "SELECT pg_reload_conf()"));
    PQfinish(c);
  }
  ASSERT_TRUE(eventually(
      [&] { return query(primary_info, "SELECT sync_state FROM pg_stat_replication") == "sync"; }));

  // Every node in the connection string; libpq takes the one that accepts writes.
  std::string both = "host=" + primary.dir() + "," + standby.dir() +
                     " port=" + std::to_string(kPrimaryPort) + "," + std::to_string(kStandbyPort) +
                     " user=vx dbname=postgres target_session_attrs=read-write";
  std::string driver = "/DRIVER=PGTPSX.DLL /PG=" + both;
  WorkFolder folder;
  std::string tool = program_path("vxdemodata");
  int status = -1;
  shell_output(tool + " create " + folder.path() + " 40 --seed 11 --driver " +
                   shell_quoted(driver) + " 2>&1",
               &status);
  ASSERT_EQ(status, 0);
  std::string listing = shell_output(
      tool + " list " + folder.path() + " --driver " + shell_quoted(driver) + " 2>/dev/null",
      &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(std::count(listing.begin(), listing.end(), '\n'), 41) << listing;

  // A file open on the primary when it goes.
  ASSERT_EQ(open_subject(driver), 0);
  ASSERT_EQ(RT_FILE_SETf(&SUBJECT), 0);
  ASSERT_EQ(RT_FILE_NEXT(&SUBJECT), 0);
  ASSERT_EQ(std::system((as_server_user() + bin + "/pg_ctl -D " + primary.dir() +
                         "/data -m immediate -w stop >/dev/null 2>&1")
                            .c_str()),
            0);
  ASSERT_TRUE(standby.promote()) << standby.log("server.log");

  // The open file answers 90 (the connection is gone), saying why.
  subject_module_setup();
  EXPECT_EQ(RT_FILE_ADD(&SUBJECT), vx::kFileSystemError);
  EXPECT_STRNE(RT_ERRORTEXT(), "");
  RT_FILE_CLOSE(&SUBJECT);

  // Opened again through the same string: the new primary, every committed subject.
  ASSERT_EQ(open_subject(driver), 0) << RT_ERRORTEXT();
  EXPECT_EQ(RT_FILE_RECORDS(&SUBJECT), 40);
  EXPECT_EQ(RT_FILE_CLOSE(&SUBJECT), 0);
  VX_SHUTDOWN();
  EXPECT_EQ(shell_output(tool + " list " + folder.path() + " --driver " + shell_quoted(driver) +
                         " 2>/dev/null"),
            listing);
  EXPECT_EQ(query("host=" + standby.dir() + " port=" + std::to_string(kStandbyPort) +
                      " user=vx dbname=postgres",
                  "SELECT pg_is_in_recovery()"),
            "f");

  // A record server on it serves the client window again.
  std::string server_dir = folder.path() + "/server", client_dir = folder.path() + "/client";
  std::filesystem::create_directories(server_dir);
  std::filesystem::create_directories(client_dir);
  std::ofstream(server_dir + "/vxdemoabc.INI") << "[Files]\nSUBJECT=" << driver << "\n";
  Process server("vxdemoabc", {"--ui=headless", "/SERVER"}, server_dir, {}, "server");
  ASSERT_TRUE(eventually([] { return RawClient().connected(); })) << server.err();
  Process client("vxabcdem", {"--ui=headless"}, client_dir, {"VX_UI_SCRIPT=-"}, "client", true);
  client.input("wait 1\npress 1 -10\nwait 2 client\n");
  EXPECT_TRUE(eventually([&] {
    auto rows = client.out_lines();
    return !rows.empty() && rows.back() == "Done.";
  })) << client.err();
  client.input("close 2\nclose 1\n");
  EXPECT_EQ(client.wait(), 0) << client.err();
  std::vector<std::string> expected = listing_names(listing);
  expected.resize(5);
  expected.push_back("Done.");
  EXPECT_EQ(client.out_lines(), expected);
  EXPECT_EQ(server.stop(), 0) << server.err();
}

// A database host that takes the connection and never answers: the browse's open
// ends with 90, and the error box and standard error carry libpq's own message.
TEST(PgSilentHost, TheErrorBoxSaysWhatTheDatabaseClientSaw) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  WorkFolder folder;
  std::ofstream(folder.path() + "/vxdemoabc.INI")
      << "[Files]\nSUBJECT=/DRIVER=PGTPSX.DLL /PG=host=127.0.0.1 port=" << ntohs(a.sin_port)
      << " user=vx connect_timeout=1\n";
  Process p("vxdemoabc", {"--ui=headless"}, folder.path(), {"VX_UI_SCRIPT=-"}, "silent", true);
  p.input("wait 1\npress 1 -9\n");
  const std::string box =
      "[message box] Error: Error opening subject.tps: File System Error (90): ";
  EXPECT_TRUE(eventually([&] { return p.err().find(box) != std::string::npos; })) << p.err();
  p.input("close 1\n");
  EXPECT_EQ(p.wait(), 0) << p.err();
  ::close(fd);
  std::string err = p.err();
  std::size_t at = err.find(box);
  ASSERT_NE(at, std::string::npos) << err;
  std::string cause = err.substr(at + box.size());
  cause = cause.substr(0, cause.find('\n'));
  cause = cause.substr(0, cause.rfind(" ["));
  EXPECT_NE(cause.find("timeout expired"), std::string::npos) << err;
  EXPECT_NE(err.find("PGTPSX: " + cause + "\n"), std::string::npos) << err;
}

}  // namespace
