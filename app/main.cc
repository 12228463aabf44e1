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

// --help and --version are answered before any window or server starts; true when one
// was.
bool answer_help_or_version(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", VX_PROGRAM, VX_VERSION);
      return true;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf(
          "usage: %s [--ui=qt|headless] [/SERVER]\n"
          "  /SERVER           also run the record server (TCP port 10025) in this program\n"
          "  --ui=qt|headless  the window back end (default: qt when a display is available)\n"
          "  --help, --version this text, the version\n"
          "Settings: %s.INI in the current folder; [Server] ListenAddress= and AllowFrom=\n"
          "restrict where the server listens and who may connect (see README).\n"
          "Environment: VX_UI (back end), VX_UI_SCRIPT (headless script file, - for stdin).\n",
          VX_PROGRAM, VX_PROGRAM);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (answer_help_or_version(argc, argv)) return 0;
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
