// Process entry of vxdemoabc and vxabcdem (the build defines VX_PROGRAM).
#include "app/globals.h"
#include "app/vxdemoabc.h"
#include "runtime/msgbox.h"
#include "runtime/ui/start.h"
#include "server/server_window.h"

#include <cstdio>
#include <cstring>

#ifndef VX_PROGRAM
#define VX_PROGRAM "vxdemoabc"
#endif
#ifndef VX_VERSION
#define VX_VERSION "unknown"
#endif

namespace {

void print_usage(std::FILE* to) {
  std::fprintf(to,
               "usage: %s [--ui=qt|headless] [/SERVER]\n"
               "  /SERVER           also run the record server (TCP port 10025) in this program\n"
               "  --ui=qt|headless  the window back end (default: qt when a display is available)\n"
               "  --help, --version this text, the version\n"
               "Settings: %s.INI in the current folder; [Server] ListenAddress= and AllowFrom=\n"
               "restrict where the server listens and who may connect, [Client] ReplyTimeout=\n"
               "how many seconds a remote call waits for its reply (0: no limit; see README).\n"
               "Environment: VX_UI (back end), VX_UI_SCRIPT (headless script file, - for stdin).\n",
               VX_PROGRAM, VX_PROGRAM);
}

// What the command line asks for before anything starts.
enum class Start { kRun, kAnswered, kBadUsage };

// --help and --version are answered on standard output before any window or server
// starts. An option this program does not know (anything else starting with "-",
// "--ui=" with no known back end among them) is a mistake worth stopping for: usage
// on standard error. Other words ("/SERVER" ...) are the program's command line.
Start check_command_line(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--version") == 0) {
      std::printf("%s %s\n", VX_PROGRAM, VX_VERSION);
      return Start::kAnswered;
    }
    if (std::strcmp(arg, "--help") == 0) {
      print_usage(stdout);
      return Start::kAnswered;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') continue;
    if (std::strcmp(arg, "--ui=qt") == 0 || std::strcmp(arg, "--ui=headless") == 0) continue;
    std::fprintf(stderr, "%s: unknown option '%s'\n", VX_PROGRAM, arg);
    print_usage(stderr);
    return Start::kBadUsage;
  }
  return Start::kRun;
}

}  // namespace

int main(int argc, char** argv) {
  switch (check_command_line(argc, argv)) {
    case Start::kAnswered:
      return 0;
    case Start::kBadUsage:
      return 2;
    case Start::kRun:
      break;
  }
  if (std::string(VX_PROGRAM) == "vxabcdem") {
    vx::app::build = {"vxabcdem", "vxabcdem.INI", "VXABC001_RSC"};
  } else {
    vx::app::build = {"vxdemoabc", "vxdemoabc.INI", "VXDEM001_RSC"};
  }
  vx::app::modules.server_window = &ServerWindow;
  vx::ui::run_program(argc, argv, [] { vx::app::run_application(); });
  // The runtime's close-down: windows still running on other threads are not waited
  // for, and none of their objects is destroyed under them.
  RT_HALT(0);
}
