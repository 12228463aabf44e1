// The two programs as real processes: they start, show the frame, close on "E&xit"
// and exit with code 0, creating nothing in their folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Case {
  const char* program;
  const char* backend;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.program << " " << c.backend;
}

class Program : public ::testing::TestWithParam<Case> {};

TEST_P(Program, StartsAndClosesCleanlyOnExit) {
  const Case& c = GetParam();
  const char* build = std::getenv("VX_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  fs::path dir = fs::temp_directory_path() / ("vx_program_" + std::string(c.program) + "_" +
                                              c.backend + "_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path log = dir.parent_path() / (dir.filename().string() + ".log");
  // The script waits for the frame (thread 1), then chooses "E&xit" (-3).
  std::string command =
      "cd '" + dir.string() + "' && printf 'wait 1 Application\\npress 1 -3\\n' | " +
      "VX_UI=" + c.backend + " VX_UI_SCRIPT=- QT_QPA_PLATFORM=offscreen timeout 60 '" +
      std::string(build) + "/bin/" + c.program + "' >'" + log.string() + "' 2>&1";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << command;
  EXPECT_TRUE(fs::is_empty(dir)) << "the program created files in its folder";
  fs::remove_all(dir);
  fs::remove(log);
}

// --help and --version answer on standard output with code 0, before any window or
// server starts: no display, no script and no port are needed, and nothing is created.
TEST(ProgramOptions, HelpAndVersionAnswerBeforeAnythingStarts) {
  const char* build = std::getenv("VX_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  fs::path dir = fs::temp_directory_path() / ("vx_options_" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const char* program : {"vxdemoabc", "vxabcdem"}) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(program) + " " + option);
      fs::path out = dir.parent_path() / (dir.filename().string() + ".out");
      // /SERVER as well: the server must not start either. No display variables.
      std::string command = "cd '" + dir.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY " +
                            "-u QT_QPA_PLATFORM timeout 20 '" + std::string(build) + "/bin/" +
                            program + "' " + option + " /SERVER >'" + out.string() + "' 2>&1";
      int status = std::system(command.c_str());
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      std::ifstream in(out);
      std::string first;
      std::getline(in, first);
      if (std::string(option) == "--help") {
        EXPECT_EQ(first, "usage: " + std::string(program) + " [--ui=qt|headless] [/SERVER]");
      } else {
        EXPECT_EQ(first.rfind(std::string(program) + " ", 0), 0u) << first;
      }
      std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(rest.find("WinSock"), std::string::npos) << rest;
      fs::remove(out);
    }
  }
  EXPECT_TRUE(fs::is_empty(dir)) << "the program created files in its folder";
  fs::remove_all(dir);
}

// An option the program does not know stops it before anything starts: usage on
// standard error, nothing on standard output, exit code 2. A settings string too long
// to use stops it with a non-zero code after its message.
TEST(ProgramOptions, UnknownOptionsAndFatalStartUpAreNotSuccess) {
  const char* build = std::getenv("VX_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  fs::path dir = fs::temp_directory_path() / ("vx_badopt_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path out = dir.parent_path() / (dir.filename().string() + ".out");
  fs::path err = dir.parent_path() / (dir.filename().string() + ".err");
  auto run = [&](const std::string& program, const std::string& args) {
    std::string command = "cd '" + dir.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY " +
                          "-u QT_QPA_PLATFORM VX_UI=headless timeout 20 '" + std::string(build) +
                          "/bin/" + program + "' " + args + " </dev/null >'" + out.string() +
                          "' 2>'" + err.string() + "'";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  for (const char* program : {"vxdemoabc", "vxabcdem"}) {
    for (const char* args : {"--ui=bogus", "--ui=", "--ui", "--frobnicate /SERVER", "-x",
                             "/SERVER --ui=headless --verbose"}) {
      SCOPED_TRACE(std::string(program) + " " + args);
      EXPECT_EQ(run(program, args), 2);
      std::string e = slurp(err);
      EXPECT_NE(e.find("unknown option"), std::string::npos) << e;
      EXPECT_NE(e.find("usage: " + std::string(program) + " [--ui=qt|headless] [/SERVER]"),
                std::string::npos)
          << e;
      EXPECT_EQ(slurp(out), "");
    }
  }
  std::ofstream(dir / "vxdemoabc.INI")
      << "[Files]\nSUBJECT=/DRIVER=PGTPSX.DLL /PG=dbname=" << std::string(240, 'd') << "\n";
  EXPECT_EQ(run("vxdemoabc", "--ui=headless"), 1);
  EXPECT_NE(slurp(err).find("is too long"), std::string::npos) << slurp(err);
  fs::remove(out);
  fs::remove(err);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Builds, Program,
                         ::testing::Values(Case{"vxdemoabc", "headless"},
                                           Case{"vxabcdem", "headless"}
#ifdef VX_WITH_QT
                                           ,
                                           Case{"vxdemoabc", "qt"}, Case{"vxabcdem", "qt"}
#endif
                                           ),
                         [](const auto& info) {
                           return std::string(info.param.program) + "_" + info.param.backend;
                         });

}  // namespace
