#include "runtime/ui/start.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "runtime/command.h"
#include "runtime/console.h"
#include "runtime/keys.h"
#include "runtime/msgbox.h"
#include "runtime/thread.h"
#include "runtime/ui/headless.h"

namespace vx::ui {

#ifdef VX_WITH_QT
void run_qt_program(int argc, char** argv, const std::function<void()>& program);
#endif

namespace {

// The program's first thread, which runs the frame.
constexpr std::int32_t kFrameThread = 1;

bool parse_kind(const std::string& name, BackendKind* kind) {
  if (name == "headless") {
    *kind = BackendKind::kHeadless;
    return true;
  }
  if (name == "qt") {
    *kind = BackendKind::kQt;
    return true;
  }
  return false;
}

void run_script(const std::string& source) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (source != "-") {
    file.open(source);
    in = &file;
  }
  std::string line;
  while (std::getline(*in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (!run_script_line(line)) {
      std::string msg = "[script] failed: " + line + "\n";
      std::fwrite(msg.data(), 1, msg.size(), stderr);
    }
  }
  // Nobody is left to answer: boxes from now on take their default, as without a script.
  release_held_boxes();
}

void start_script_reader() {
  const char* script = std::getenv("VX_UI_SCRIPT");
  if (script == nullptr || *script == '\0') return;
  // A box stays open until the script answers it (or ends), so that `show` can see it.
  hold_message_boxes(true);
  std::thread(run_script, std::string(script)).detach();
}

}  // namespace

BackendKind choose_backend(const std::string& option, const char* env, bool display, bool qt) {
  // Qt needs a display: asked for without one, it would only abort the program.
  BackendKind qt_or_not = display && qt ? BackendKind::kQt : BackendKind::kHeadless;
  BackendKind kind;
  if (parse_kind(option, &kind)) return kind == BackendKind::kQt ? qt_or_not : kind;
  if (env != nullptr && parse_kind(env, &kind)) {
    return kind == BackendKind::kQt ? qt_or_not : kind;
  }
  return qt_or_not;
}

bool display_available() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

bool qt_built() {
#ifdef VX_WITH_QT
  return true;
#else
  return false;
#endif
}

bool run_script_line(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  std::int32_t thread = 0;
  in >> verb >> thread;
  if (!in) return false;
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  std::istringstream args(rest);
  // A box is held for the next line only: `show` and `answer` see it; every other line
  // first lets open boxes take their default, as the user would dismiss them, and a
  // box that opens while the script waits for a window takes its default too.
  if (verb != "show" && verb != "answer") answer_held_boxes();
  if (verb == "wait") {
    std::optional<WindowState> found;
    wait_until([&] {
      answer_held_boxes();
      found = find_window(thread);
      return found && (rest.empty() || found->title == rest);
    });
    return found && (rest.empty() || found->title == rest);
  }
  if (verb == "activate") return wait_window(thread) && activate(thread);
  if (verb == "close") return wait_window(thread) && close_window(thread);
  if (verb == "key") return wait_window(thread) && key(thread, key_code(rest));
  if (verb == "show") {
    if (!wait_window(thread)) return false;
    // A press made through the frame reaches the thread from the frame's: the frame
    // has handed it on once it is idle.
    if (thread != kFrameThread) wait_idle(kFrameThread);
    if (!wait_idle(thread)) return false;
    auto w = find_window(thread);
    if (!w) return false;
    std::string boxes;
    for (const auto& b : pending_boxes())
      if (b.thread == thread) boxes += describe_box(b);
    // One write, so that nothing else the program prints lands inside the listing.
    vx::console_write(boxes + describe_window(*w) + "end\n");
    return true;
  }
  if (verb == "answer") {
    std::string text = rest;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::uint32_t button = button_of(text);
    if (button == 0) return false;
    // Waits for the box as `wait` does for a window.
    bool found = wait_until([&] {
      for (const auto& b : pending_boxes()) {
        std::uint32_t offered = b.box.buttons == 0 ? kButtonOk : b.box.buttons;
        if (b.thread == thread && (offered & button) != 0) return true;
      }
      return false;
    });
    return found && answer_box(thread, button);
  }
  std::int32_t control = 0;
  args >> control;
  if (!args) return false;
  if (!wait_window(thread)) return false;
  if (verb == "press") return press(thread, control);
  if (verb == "focus") return focus(thread, control);
  if (verb == "scroll") {
    std::int32_t position = 0;
    args >> position;
    return args && scroll(thread, control, position);
  }
  if (verb == "select") {
    std::int32_t row = 0;
    args >> row;
    return args && select(thread, control, row);
  }
  if (verb == "type") {
    std::string text;
    std::getline(args, text);
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    return type(thread, control, text);
  }
  return false;
}

void run_program(int argc, char** argv, const std::function<void()>& program) {
  std::string option;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strncmp(argv[i], "--ui=", 5) == 0) {
      option = argv[i] + 5;
      continue;
    }
    args.push_back(argv[i]);
  }
  RT_set_command_line(static_cast<int>(args.size()), args.data());
  args.push_back(nullptr);
  BackendKind kind = choose_backend(option, std::getenv("VX_UI"), display_available(), qt_built());
  start_script_reader();
#ifdef VX_WITH_QT
  if (kind == BackendKind::kQt) {
    int qt_argc = static_cast<int>(args.size()) - 1;
    run_qt_program(qt_argc, args.data(), program);
    return;
  }
#endif
  (void)kind;
  set_backend(make_headless_backend());
  RT_THREAD();  // this thread is thread 1
  program();
}

}  // namespace vx::ui
