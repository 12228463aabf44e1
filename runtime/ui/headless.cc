// The headless back end: for tests and for a server on a machine without a display.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/msgbox.h"
#include "runtime/ui/backend.h"

namespace vx::ui {

bool wait_held_box(const MessageBoxSpec& box, std::uint32_t* answer);  // headless_access.cc

namespace {

// The order here is the order in which boxes show their buttons and in which button_names returns
// them.
const struct {
  std::uint32_t bit;
  const char* name;
} kNames[] = {{kButtonOk, "OK"},        {kButtonYes, "Yes"},     {kButtonNo, "No"},
              {kButtonAbort, "Abort"},  {kButtonRetry, "Retry"}, {kButtonIgnore, "Ignore"},
              {kButtonCancel, "Cancel"}};

// Example: Yes plus No buttons give "Yes/No"; 0 gives "OK".
std::string joined_names(std::uint32_t buttons) {
  std::string out;
  for (const auto& name : button_names(buttons)) {
    if (!out.empty()) out += "/";
    out += name;
  }
  return out;
}

class HeadlessBackend final : public Backend {
 public:
  const char* name() const override { return "headless"; }

  std::uint32_t message_box(const MessageBoxSpec& box) override {
    // One write per box so that boxes from several threads never interleave.
    std::string line =
        "[message box] " + box.title + ": " + box.text + " [" + joined_names(box.buttons) + "]\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::uint32_t answer = 0;
    // While a test holds boxes this blocks until answer_box; otherwise the default answer is
    // returned at once.
    if (wait_held_box(box, &answer)) return answer;
    return default_answer(box);
  }

  // Always answers that the program goes on, so a stop prompt never ends a headless run.
  bool stop_prompt(const std::string& text) override {
    std::string line = "[stop] " + text + " [going on]\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return false;
  }
};

}  // namespace

std::vector<std::string> button_names(std::uint32_t buttons) {
  // No bits means the single OK button, matching MessageBoxSpec's 0.
  if (buttons == 0) return {"OK"};
  std::vector<std::string> out;
  for (const auto& n : kNames)
    if (buttons & n.bit) out.push_back(n.name);
  return out;
}

// Only an exact single bit matches; a mask or an unknown value gives an empty name.
std::string button_name(std::uint32_t button) {
  for (const auto& n : kNames)
    if (button == n.bit) return n.name;
  return "";
}

std::uint32_t button_of(const std::string& name) {
  for (const auto& n : kNames) {
    // The length is compared first, so "OK" never matches a longer name with the same start; case
    // is ignored, so "yes" gives kButtonYes.
    if (name.size() == std::strlen(n.name) && strncasecmp(name.c_str(), n.name, name.size()) == 0) {
      return n.bit;
    }
  }
  return 0;
}

std::unique_ptr<Backend> make_headless_backend() {
  return std::make_unique<HeadlessBackend>();
}

}  // namespace vx::ui
