// Settings files that must not widen what a program does: who may connect when the
// settings file itself is in doubt (a real headless server run as an unprivileged
// user when the test runs as root, with a settings file it cannot read, or one whose
// keys are repeated or list nothing: each narrows access and is logged, none lets
// everyone in); and which library SUBJECT's driver string may load.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/server/served_fixture.h"

namespace {

using namespace vx::testing;

constexpr uid_t kNobody = 65534;

bool logged(const Process& p, const std::string& text) {
  auto lines = p.out_lines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The server's program and the build's libraries, copied where another user can reach
// them: the build tree may sit in a folder only its owner may enter (`mktemp -d` makes
// one). Removed at the end of the program.
const std::string& reachable_programs() {
  namespace fs = std::filesystem;
  static const std::string* dir = nullptr;  // outlives the removal at exit
  if (dir != nullptr) return *dir;
  std::string d = (fs::temp_directory_path() / "vxprogXXXXXX").string();
  if (mkdtemp(d.data()) == nullptr) std::abort();
  dir = new std::string(d);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(*dir, ec);
  });
  fs::path build = fs::path(program_path("vxdemoabc")).parent_path().parent_path();
  fs::create_directories(d + "/bin");
  fs::create_directories(d + "/lib");
  fs::copy_file(build / "bin" / "vxdemoabc", d + "/bin/vxdemoabc");
  for (const auto& e : fs::directory_iterator(build / "lib")) {
    if (e.path().extension() == ".so")
      fs::copy_file(e.path(), d + "/lib/" + e.path().filename().string());
  }
  ::chmod(d.c_str(), 0755);
  return *dir;
}

// A headless server started as an unprivileged user (as root: nobody, through
// setpriv, which executes the program itself so signals reach it).
std::unique_ptr<Process> start_server_unprivileged(const std::string& dir) {
  std::vector<std::string> args{"--ui=headless", "/SERVER"};
  if (geteuid() != 0) {
    return std::make_unique<Process>("vxdemoabc", args, dir, std::vector<std::string>{}, "server");
  }
  const std::string& programs = reachable_programs();
  std::vector<std::string> wrapped{"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                   programs + "/bin/vxdemoabc"};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return std::make_unique<Process>("/usr/bin/setpriv", wrapped, dir,
                                   std::vector<std::string>{"LD_LIBRARY_PATH=" + programs + "/lib"},
                                   "server");
}

enum class Expect { kServes, kRefusesEveryone, kListensNowhere };

TEST(SettingsFailClosed, ASettingInDoubtNarrowsAccess) {
  struct Case {
    const char* settings;
    bool readable;  // false: the server's user may not read the file
    Expect expect;
    const char* log;  // a line the server must log, or ""
  };
  const Case cases[] = {
      // The control: the same file, readable, serves.
      {"[Server]\nAllowFrom=127.0.0.0/8\n", true, Expect::kServes, ""},
      {"[Server]\nAllowFrom=127.0.0.0/8\n", false, Expect::kListensNowhere,
       "Settings: vxdemoabc.INI cannot be read (Permission denied); listening nowhere"},
      {"\xEF\xBB\xBF[Server]\nAllowFrom=10.0.0.0/8\n", true, Expect::kRefusesEveryone, ""},
      {"[Server]\nAllowFrom= , ;\n", true, Expect::kRefusesEveryone,
       "Settings: [Server] AllowFrom=, ; lists nothing; serving nobody"},
      {"[Server]\nAllowFrom=10.0.0.0/8\nAllowFrom=\n", true, Expect::kRefusesEveryone,
       "Settings: [Server] AllowFrom is given 2 times; serving nobody"},
      {"[Server]\nListenAddress=127.0.0.2\nListenAddress=\n", true, Expect::kListensNowhere,
       "Settings: [Server] ListenAddress is given 2 times; listening nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    WorkFolder folder;
    const std::string ini = folder.path() + "/vxdemoabc.INI";
    std::ofstream(ini, std::ios::binary) << c.settings;
    if (geteuid() == 0) {
      // The folder is the server user's; the settings file stays root's, private.
      ASSERT_EQ(chown(folder.path().c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chmod(ini.c_str(), c.readable ? 0644 : 0600), 0);
    } else {
      ASSERT_EQ(chmod(ini.c_str(), c.readable ? 0644 : 0000), 0);
    }
    auto server = start_server_unprivileged(folder.path());
    ASSERT_TRUE(server->started());
    if (*c.log) {
      EXPECT_TRUE(eventually([&] { return logged(*server, c.log); })) << server->err();
    }
    switch (c.expect) {
      case Expect::kServes: {
        ASSERT_TRUE(eventually([] { return RawClient().connected(); }));
        RawClient client;
        ASSERT_TRUE(client.send(request(41)));
        EXPECT_NE(client.status(), -1);
        break;
      }
      case Expect::kRefusesEveryone: {
        ASSERT_TRUE(eventually([] { return RawClient().connected(); }));
        RawClient client;
        ASSERT_TRUE(client.connected());
        EXPECT_TRUE(client.ends()) << "a refused peer is closed at once";
        EXPECT_TRUE(eventually([&] { return logged(*server, "-refused-127.0.0.1-"); }));
        EXPECT_FALSE(logged(*server, "-connected-"));
        break;
      }
      case Expect::kListensNowhere:
        // The log line comes before the listening step; give that step a while to
        // (wrongly) open a port.
        EXPECT_FALSE(eventually([] { return listening_sockets() > 0; }, 1000));
        EXPECT_FALSE(RawClient().connected());
        EXPECT_FALSE(RawClient(10025, "127.0.0.2").connected());
        break;
    }
    // A headless server that may listen nowhere ends with the code of one that cannot
    // listen, and says why only in its log (no socket error for a listener it never
    // opened).
    const int expected_code = c.expect == Expect::kListensNowhere ? 1 : 0;
    EXPECT_EQ(server->stop(), expected_code) << server->err();
    EXPECT_EQ(server->err().find("WSAEINVAL"), std::string::npos) << server->err();
  }
}

// A settings file in the start folder names SUBJECT's driver by a path, to a library
// that loads by its bare name: the browse's first open is the fatal "Can't load
// driver", and the library is not run.
TEST(DriverSettingByPath, IsTheFatalCantLoadDriver) {
  namespace fs = std::filesystem;
  WorkFolder folder;
  const std::string dir = folder.path();
  {
    Process data("vxdemodata", {"create", dir, "5", "--seed", "1"}, dir, {}, "data");
    ASSERT_EQ(data.wait(), 0) << data.err();
  }
  const std::string lib =
      fs::path(program_path("vxdemoabc")).parent_path().parent_path() / "lib" / "libc4tpsx.so";
  ASSERT_TRUE(fs::exists(lib)) << lib;
  fs::copy_file(lib, dir + "/libc4tpsx.so");
  const struct {
    std::string driver;
    bool loads;
  } cases[] = {
      {"/DRIVER=C4TPSX.DLL", true},  // the control: the same library by its name
      {"/DRIVER=libc4tpsx.so", true},
      {"/DRIVER=" + lib, false},
      {"/DRIVER=./libc4tpsx.so", false},  // the copy in the start folder
      {"/DRIVER=" + dir + "/libc4tpsx.so", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    std::ofstream(dir + "/vxdemoabc.INI") << "[Files]\nSUBJECT=" << c.driver << "\n";
    Process p("vxdemoabc", {"--ui=headless"}, dir, {"VX_UI_SCRIPT=-"}, "browse",
              /*piped_input=*/true);
    p.input("wait 1\npress 1 -9\nwait 2 Browse the subject File\nshow 2\nclose 2\nclose 1\n");
    p.wait(60000);
    auto out = p.out_lines();
    bool shown = std::find(out.begin(), out.end(), "end") != out.end();
    bool refused = p.err().find("[message box] Tandem Driver Error: Can't load driver (126)") !=
                   std::string::npos;
    EXPECT_EQ(shown, c.loads) << p.err();
    EXPECT_EQ(refused, !c.loads) << p.err();
  }
}

}  // namespace
