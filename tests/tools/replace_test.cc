// vxdemodata create never destroys what it replaces: it loads beside the register and
// puts the load in place only when complete; killed, interrupted or stopped by a full
// disk, the old register stays as it was; it replaces only a register of subjects,
// only with --replace, and leaves nothing of its own behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/support/pg_server.h"

namespace {

namespace fs = std::filesystem;
using vx::testing::Process;
using vx::testing::read_file;

bool eventually(const std::function<bool()>& done, int timeout_ms = 60000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class ReplaceTest : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/vx-replace-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    dir_ = base_ + "/reg";
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(base_); }

  // Runs vxdemodata to its end; its exit code, standard output in *out, error in *err.
  int tool(const std::vector<std::string>& args, std::string* out = nullptr,
           std::string* err = nullptr) {
    Process p("vxdemodata", args, base_, {}, "tool");
    int code = p.wait(120000);
    if (out) *out = read_file(base_ + "/tool.out");
    if (err) *err = p.err();
    return code;
  }
  std::string listing(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"list", dir_};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string out;
    EXPECT_EQ(tool(args, &out), 0);
    return out;
  }
  // Everything in the folder besides the register itself.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename() != "subject.tps") out.push_back(e.path().filename().string());
    }
    return out;
  }
  std::string reg() const { return dir_ + "/subject.tps"; }

  std::string base_, dir_;
};

void make_foreign_database(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(t TEXT); INSERT INTO notes VALUES('mine')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

TEST_F(ReplaceTest, ReplacesOnlyARegisterAndOnlyWhenAsked) {
  struct Case {
    const char* what;
    void (*make)(ReplaceTest* t);  // what is at subject.tps before
    bool replace;
    bool replaced;
    const char* says;  // on standard error when refused
  };
  auto demo = [](ReplaceTest* t) { ASSERT_EQ(t->tool({"create", t->dir_, "30"}), 0); };
  const Case cases[] = {
      {"nothing there", [](ReplaceTest*) {}, false, true, ""},
      {"a register", +demo, false, false, "exists; give --replace to replace it"},
      {"a register, --replace", +demo, true, true, ""},
      {"an unrelated SQLite database", [](ReplaceTest* t) { make_foreign_database(t->reg()); },
       true, false, "is not a register of subjects"},
      {"a text file",
       [](ReplaceTest* t) { std::ofstream(t->reg()) << std::string(4096, 'x') << "\n"; }, true,
       false, "is not a register of subjects"},
      {"a folder", [](ReplaceTest* t) { fs::create_directory(t->reg()); }, true, false,
       "is not a register of subjects"},
      {"a link to a register",
       [](ReplaceTest* t) {
         ASSERT_EQ(t->tool({"create", t->base_ + "/other", "30"}), 0);
         fs::create_symlink(t->base_ + "/other/subject.tps", t->reg());
       },
       true, false, "is not a register of subjects"},
      {"a read-only register",
       [](ReplaceTest* t) {
         ASSERT_EQ(t->tool({"create", t->dir_, "30"}), 0);
         chmod(t->reg().c_str(), 0444);
       },
       true, false, "is read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    c.make(this);
    ASSERT_TRUE(leftovers().empty());
    const bool had = fs::exists(fs::symlink_status(reg()));
    const std::string before = had && !fs::is_directory(reg()) ? read_file(reg()) : "";
    std::vector<std::string> args{"create", dir_, "12", "--seed", "3"};
    if (c.replace) args.push_back("--replace");
    std::string err;
    int code = tool(args, nullptr, &err);
    EXPECT_EQ(code, c.replaced ? 0 : 1) << err;
    if (c.replaced) {
      std::string out = listing();
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 13) << out;  // header and 12
    } else {
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
      EXPECT_TRUE(fs::exists(fs::symlink_status(reg())));
      if (!before.empty()) {
        EXPECT_TRUE(read_file(reg()) == before) << "the file was changed";
      }
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// Another user's register, as root: the tool does not replace what is not its user's.
TEST_F(ReplaceTest, RefusesAnotherUsersRegister) {
  ASSERT_EQ(tool({"create", dir_, "30"}), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(reg().c_str(), 65534, 65534), 0);
  } else {
    GTEST_SKIP() << "needs root to give a file to another user";
  }
  const std::string before = read_file(reg());
  std::string err;
  EXPECT_EQ(tool({"create", dir_, "12", "--replace"}, nullptr, &err), 1);
  EXPECT_NE(err.find("belongs to another user"), std::string::npos) << err;
  EXPECT_TRUE(read_file(reg()) == before);
}

// Killed or interrupted in the middle of a long load, the old register is whole, and
// an interrupted loader removes its load itself; a killed one's is removed by the next
// run (its pid is gone).
TEST_F(ReplaceTest, AKilledOrInterruptedLoadLeavesTheOldRegister) {
  ASSERT_EQ(tool({"create", dir_, "300", "--seed", "1"}), 0);
  const std::string before = listing();
  for (int sig : {SIGKILL, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    Process p("vxdemodata", {"create", dir_, "1000000", "--seed", "2", "--replace"}, base_, {},
              "long");
    ASSERT_TRUE(eventually([&] { return p.err().find("  5% (") != std::string::npos; })) << p.err();
    ASSERT_EQ(kill(p.pid(), sig), 0);
    EXPECT_EQ(p.wait(60000), -1) << "ends by the signal: " << p.err();
    EXPECT_TRUE(listing() == before) << "the old register changed";
    if (sig == SIGKILL) {
      EXPECT_FALSE(leftovers().empty()) << "a killed loader cannot clean up";
      // The next run removes them (and still refuses to replace without being asked).
      EXPECT_EQ(tool({"create", dir_, "12"}), 1);
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(listing() == before) << "the old register changed";
  }
}

// Leftovers of loaders that no longer run are removed; a running loader's and other
// files are not.
TEST_F(ReplaceTest, RemovesOnlyTheLeftoversOfDeadLoaders) {
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead), live = std::to_string(getpid());
  const std::vector<std::string> stale = {
      "subject.tps.new-" + d + "-load",     "subject.tps.new-" + d + "-load-wal",
      "subject.tps.new-" + d + "-load.lck", "subject.tps.new-" + d + "-0",
      "subject.tps.new-" + d + "-0-shm",    "subject.tps.new-" + d + "-load.new-" + d + "-0"};
  const std::vector<std::string> kept = {"subject.tps.new-" + live + "-load", "subject.tps.newer",
                                         "subject.tps.new-x-1", "other.tps.new-" + d + "-0"};
  for (const auto& n : stale) std::ofstream(dir_ + "/" + n) << "x";
  for (const auto& n : kept) std::ofstream(dir_ + "/" + n) << "x";
  ASSERT_EQ(tool({"create", dir_, "5"}), 0);
  auto left = leftovers();
  std::sort(left.begin(), left.end());
  auto expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

// A full disk in the middle of the load: a small file system of the test's own (a
// tmpfs in a mount namespace of its own, so nobody else sees it).
TEST_F(ReplaceTest, AFullDiskLeavesTheOldRegister) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  // $1 the tool, $2 the register's folder, $3 where the results go (outside the
  // small file system).
  const std::string script = R"(
    mount -t tmpfs -o size=2m vxfull "$2" || exit 99
    "$1" create "$2" 100 --seed 1 2>/dev/null
    "$1" list "$2" >"$3/before"
    "$1" create "$2" 100000 --seed 2 --replace 2>"$3/load.err"
    echo $? >"$3/code"
    "$1" list "$2" >"$3/after"
    ls -A "$2" >"$3/files"
  )";
  Process p("/usr/bin/unshare",
            {"-m", "--propagation", "private", "/bin/sh", "-c", script, "sh",
             vx::testing::program_path("vxdemodata"), dir_, base_},
            base_, {}, "unshare");
  int code = p.wait(300000);
  if (code == 99 || p.err().rfind("unshare:", 0) == 0)
    GTEST_SKIP() << "no small file system of our own here: " << p.err();
  ASSERT_EQ(code, 0) << p.err();
  EXPECT_EQ(read_file(base_ + "/code"), "1\n") << read_file(base_ + "/load.err");
  EXPECT_NE(read_file(base_ + "/load.err").find("vxdemodata: "), std::string::npos);
  const std::string before = read_file(base_ + "/before");
  EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 101);
  const std::string after = read_file(base_ + "/after");
  EXPECT_TRUE(after == before) << "the old register changed: "
                               << std::count(after.begin(), after.end(), '\n') << " lines";
  EXPECT_EQ(read_file(base_ + "/files"), "subject.tps\n");
}

// The same on a database: the load is a table set of its own, swapped in by one
// transaction; an interrupted loader drops it, a killed one's is dropped by the next
// run.
TEST_F(ReplaceTest, OnADatabaseTheOldRegisterStaysUntilTheSwap) {
  vx::testing::PgServer pg;
  std::string why = pg.start();
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string drv = "/DRIVER=PGTPSX.DLL /PG=" + pg.conninfo();
  auto psql = [&](const std::string& sql) {
    Process p("/usr/bin/psql", {pg.conninfo(), "-Atc", sql}, base_, {}, "psql");
    EXPECT_EQ(p.wait(), 0) << p.err();
    return read_file(base_ + "/psql.out");
  };
  // Another program's table of that name is not a register: never replaced.
  psql("CREATE TABLE \"subject.tps\"(note text); INSERT INTO \"subject.tps\" VALUES('mine')");
  std::string err;
  EXPECT_EQ(tool({"create", dir_, "12", "--replace", "--driver", drv}, nullptr, &err), 1);
  EXPECT_NE(err.find("is not a register of subjects"), std::string::npos) << err;
  EXPECT_EQ(psql("SELECT note FROM \"subject.tps\""), "mine\n");
  psql("DROP TABLE \"subject.tps\"");
  ASSERT_EQ(tool({"create", dir_, "300", "--seed", "1", "--driver", drv}), 0);
  const std::string before = listing({"--driver", drv});
  EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 301);
  EXPECT_EQ(tool({"create", dir_, "12", "--driver", drv}, nullptr, &err), 1);
  EXPECT_NE(err.find("exists; give --replace to replace it"), std::string::npos) << err;
  auto table_sets = [&] { return psql("SELECT name FROM vx_file ORDER BY 1"); };
  for (int sig : {SIGKILL, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    Process p("vxdemodata",
              {"create", dir_, "5000000", "--seed", "2", "--replace", "--driver", drv}, base_, {},
              "long");
    ASSERT_TRUE(eventually([&] { return p.err().find("  0% (") != std::string::npos; })) << p.err();
    ASSERT_EQ(kill(p.pid(), sig), 0);
    EXPECT_EQ(p.wait(60000), -1) << p.err();
    EXPECT_TRUE(listing({"--driver", drv}) == before) << "the old register changed";
    if (sig == SIGKILL) {
      EXPECT_NE(table_sets(), "subject.tps\n") << "a killed loader cannot clean up";
      // The next run drops the load nobody holds any more.
      EXPECT_EQ(tool({"create", dir_, "12", "--driver", drv}), 1);
    }
    EXPECT_EQ(table_sets(), "subject.tps\n");
  }
  ASSERT_EQ(tool({"create", dir_, "12", "--seed", "3", "--replace", "--driver", drv}), 0);
  std::string after = listing({"--driver", drv});
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 13);
}

}  // namespace
