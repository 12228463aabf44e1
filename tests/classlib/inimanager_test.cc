// The settings-file manager's fetch: absent, a value, or malformed; and the file's
// state, telling a missing file from one that is there but cannot be read.
#include "classlib/inimanager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vx {
namespace {

namespace fs = std::filesystem;

class IniFetchTest : public ::testing::Test {
 protected:
  IniFetchTest() {
    std::string t = (fs::temp_directory_path() / "vxiniXXXXXX").string();
    dir_ = mkdtemp(t.data());
    // Others must reach the folder, so that only the file's own mode keeps them out.
    chmod(dir_.c_str(), 0755);
    file_ = dir_ + "/vxdemoabc.INI";
  }
  ~IniFetchTest() override { fs::remove_all(dir_); }

  void write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }

  std::string dir_, file_;
};

std::string state_text(const IniValue& v) {
  switch (v.state) {
    case IniValue::kAbsent:
      return "absent";
    case IniValue::kValue:
      return "value:" + v.value;
    case IniValue::kMalformed:
      return "malformed:" + v.problem;
  }
  return "?";
}

TEST_F(IniFetchTest, AbsentValueOrMalformed) {
  const struct {
    const char* text;
    const char* fetched;  // [Server] AllowFrom
  } cases[] = {
      {"[Server]\nAllowFrom=127.0.0.0/8\n", "value:127.0.0.0/8"},
      {"[server]\r\n  allowfrom =  10.0.0.1 , 10.0.0.2 \r\n", "value:10.0.0.1 , 10.0.0.2"},
      {"[Other]\nAllowFrom=1.2.3.4\n", "absent"},
      {"", "absent"},
      // An empty value is given, not absent: the setting says what it means.
      {"[Server]\nAllowFrom=\n", "value:"},
      // The byte-order mark some editors write must not hide the first section.
      {"\xEF\xBB\xBF[Server]\nAllowFrom=10.0.0.0/8\n", "value:10.0.0.0/8"},
      {"\xEF\xBB\xBF\n[Server]\nAllowFrom=10.0.0.0/8\n", "value:10.0.0.0/8"},
      // A list of nothing names nothing: not the same as not given.
      {"[Server]\nAllowFrom= , ;\n", "malformed:[Server] AllowFrom=, ; lists nothing"},
      {"[Server]\nAllowFrom=;\n", "malformed:[Server] AllowFrom=; lists nothing"},
      // A repeated key: neither occurrence may quietly win.
      {"[Server]\nAllowFrom=127.0.0.0/8\nAllowFrom=\n",
       "malformed:[Server] AllowFrom is given 2 times"},
      {"[Server]\nAllowFrom=127.0.0.0/8\n[Client]\nX=1\n[SERVER]\nallowfrom=10.0.0.1\n",
       "malformed:[Server] AllowFrom is given 2 times"},
      // The same key in another section is another key.
      {"[Client]\nAllowFrom=1.1.1.1\n[Server]\nAllowFrom=2.2.2.2\n", "value:2.2.2.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    IniClass ini;
    EXPECT_TRUE(ini.Init(file_));
    EXPECT_EQ(ini.file_state(), IniFileState::kRead);
    EXPECT_EQ(state_text(ini.Fetch("Server", "AllowFrom")), c.fetched);
  }
}

// The plain read keeps what callers of it always had: the last occurrence, the
// fallback when absent.
TEST_F(IniFetchTest, TryFetchKeepsThePlainRead) {
  write("\xEF\xBB\xBF[Client]\nReplyTimeout=5\nReplyTimeout=7\n[Server]\nMaxConnections=9\n");
  IniClass ini;
  ASSERT_TRUE(ini.Init(file_));
  EXPECT_EQ(ini.TryFetch("Client", "ReplyTimeout"), "7");
  EXPECT_EQ(ini.TryFetch("server", "maxconnections"), "9");
  EXPECT_EQ(ini.TryFetch("Server", "TLSKey", "none"), "none");
}

// Runs `ini.Init(path)` as an unprivileged user in a child (root reads every file, so
// the parent could not see the refusal); the child's exit code is its file state.
int file_state_as_nobody(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 &&
        (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
      _exit(100);
    IniClass ini;
    ini.Init(path);
    IniValue v = ini.Fetch("Server", "AllowFrom");
    // An unreadable file makes every key malformed, with the file's problem.
    if (ini.file_state() == IniFileState::kUnreadable &&
        (!v.malformed() || v.problem != ini.file_problem() ||
         v.problem.find("Permission denied") == std::string::npos))
      _exit(101);
    _exit(static_cast<int>(ini.file_state()));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(IniFetchTest, AFileThatCannotBeReadIsNotAMissingOne) {
  write("[Server]\nAllowFrom=127.0.0.0/8\n");
  chmod(file_.c_str(), 0644);
  EXPECT_EQ(file_state_as_nobody(file_), static_cast<int>(IniFileState::kRead));
  // Owned by someone else (root, when run as root) and private, or unreadable to its
  // owner otherwise.
  chmod(file_.c_str(), geteuid() == 0 ? 0600 : 0000);
  EXPECT_EQ(file_state_as_nobody(file_), static_cast<int>(IniFileState::kUnreadable));
  EXPECT_EQ(file_state_as_nobody(dir_ + "/other.INI"), static_cast<int>(IniFileState::kAbsent));
}

TEST_F(IniFetchTest, OtherUnreadableFiles) {
  const struct {
    const char* what;
    void (*make)(const std::string& path);
    const char* why;
  } cases[] = {
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, "not a regular file"},
      {"a dangling link", [](const std::string& p) { fs::create_symlink(p + ".gone", p); },
       "No such file or directory"},
      {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0644); }, "not a regular file"},
      {"a huge file",
       [](const std::string& p) {
         std::ofstream(p).close();
         fs::resize_file(p, 2 << 20);
       },
       "larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(file_);
    c.make(file_);
    IniClass ini;
    EXPECT_FALSE(ini.Init(file_));
    EXPECT_EQ(ini.file_state(), IniFileState::kUnreadable);
    EXPECT_EQ(ini.file_problem(), file_ + " cannot be read (" + c.why + ")");
    EXPECT_TRUE(ini.Fetch("Server", "AllowFrom").malformed());
    EXPECT_EQ(ini.TryFetch("Server", "AllowFrom", "fallback"), "fallback");
  }
  fs::remove_all(file_);
  IniClass ini;
  EXPECT_FALSE(ini.Init(file_));
  EXPECT_EQ(ini.file_state(), IniFileState::kAbsent);
  EXPECT_EQ(ini.file_problem(), "");
  EXPECT_TRUE(ini.Fetch("Server", "AllowFrom").absent());
}

}  // namespace
}  // namespace vx
