// Test access to windows and held message boxes (runtime/ui/headless.h).
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "runtime/thread.h"
#include "runtime/thread_internal.h"
#include "runtime/ui/headless.h"

namespace vx::ui {
namespace {

// pending lists the boxes whose threads wait in wait_held_box; answers holds one button per thread
// until that thread collects it. One mutex guards both and the hold flag.
struct HeldBoxes {
  std::mutex mutex;
  bool hold = false;
  std::vector<PendingBox> pending;
  std::map<std::int32_t, std::uint32_t> answers;
};

HeldBoxes& held() {
  // Never destroyed, so it stays usable from threads still running after main returns.
  static auto* h = new HeldBoxes();
  return *h;
}

// Keeps the last match, so the result is the thread's most recently opened window still open;
// nullptr when it has none.
std::shared_ptr<WindowModel> model_of(std::int32_t thread) {
  std::shared_ptr<WindowModel> found;
  for (const auto& w : open_windows())
    if (w->thread() == thread) found = w;  // the last opened is the current one
  return found;
}

// False both when the thread has no window and when send_user_action refuses the action.
bool act(std::int32_t thread, UserAction action) {
  auto model = model_of(thread);
  return model && send_user_action(model->id(), std::move(action));
}

}  // namespace

// Called by the headless back end; true when the box was held and answered.
bool wait_held_box(const MessageBoxSpec& box, std::uint32_t* answer) {
  HeldBoxes& h = held();
  std::int32_t me = RT_THREAD();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    // When boxes are not held, the caller falls back to the default answer at once.
    if (!h.hold) return false;
    h.pending.push_back(PendingBox{me, box});
  }
  // Announced so that wait_until loops in tests see the new pending box.
  rt::notify_models_changed();
  // Keeps dispatching this thread's window messages; answer_box stores the answer and then calls
  // wake_thread, whose notification makes modal_wait run this check again.
  modal_wait([&] {
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.answers.count(me) != 0;
  });
  std::lock_guard<std::mutex> lock(h.mutex);
  *answer = h.answers[me];
  // The answer is consumed, so a later box on the same thread waits again.
  h.answers.erase(me);
  return true;
}

std::vector<WindowState> windows() {
  std::vector<WindowState> out;
  for (const auto& w : open_windows()) out.push_back(w->snapshot());
  return out;
}

std::optional<WindowState> find_window(std::int32_t thread) {
  auto model = model_of(thread);
  if (!model) return std::nullopt;
  return model->snapshot();
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Taken before done runs, so a change that lands between the check and the wait is already
    // newer than seen.
    std::uint64_t seen = model_version();
    if (done()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked after done, so a condition that already holds succeeds even with a zero timeout.
    if (left.count() <= 0) return false;
    // Re-check at least every 50 ms: some conditions change without a model change.
    wait_model_change(seen, static_cast<int>(std::min<long long>(left.count(), 50)));
  }
}

std::optional<WindowState> wait_window(std::int32_t thread, const std::string& title,
                                       int timeout_ms) {
  std::optional<WindowState> found;
  wait_until(
      [&] {
        found = find_window(thread);
        return found && (title.empty() || found->title == title);
      },
      timeout_ms);
  // On timeout, found may hold a window with another title; that counts as not found.
  if (found && !title.empty() && found->title != title) return std::nullopt;
  return found;
}

bool press(std::int32_t thread, std::int32_t control) {
  return act(thread, UserAction{UserAction::kPress, control, "", 0});
}

bool type(std::int32_t thread, std::int32_t control, const std::string& text) {
  return act(thread, UserAction{UserAction::kType, control, text, 0});
}

bool select(std::int32_t thread, std::int32_t control, std::int32_t row) {
  return act(thread, UserAction{UserAction::kSelect, control, "", row});
}

bool close_window(std::int32_t thread) {
  return act(thread, UserAction{UserAction::kClose, 0, "", 0});
}

bool key(std::int32_t thread, std::int32_t code, std::int32_t control) {
  UserAction a{UserAction::kKey, control, "", code};
  // A zero key code is refused before any window is looked up.
  return code != 0 && act(thread, std::move(a));
}

bool focus(std::int32_t thread, std::int32_t control) {
  return act(thread, UserAction{UserAction::kFocus, control, "", 0});
}

bool scroll(std::int32_t thread, std::int32_t control, std::int32_t position) {
  return act(thread, UserAction{UserAction::kScroll, control, "", position});
}

bool resize(std::int32_t thread, int width, int height) {
  // The size travels in width and height, not in the row field the other actions use.
  UserAction a{UserAction::kResize, 0, "", 0};
  a.width = width;
  a.height = height;
  return act(thread, std::move(a));
}

// Idle alone is not enough: push does not clear idle, so an item queued after the thread went idle
// is caught by also checking the queue under its mutex.
bool wait_idle(std::int32_t thread, int timeout_ms) {
  return wait_until(
      [thread] {
        auto st = rt::find_thread(thread);
        if (!st) return true;  // an ended thread has nothing left to do
        std::lock_guard<std::mutex> lock(st->mutex);
        return st->idle.load() && st->queue.empty();
      },
      timeout_ms);
}

namespace {

// Trailing blanks and NULs are cut before escaping; example: say "hi" followed by two blanks
// becomes "say \"hi\"" with the quotes added.
std::string quoted(const std::string& text) {
  std::string s = text;
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Kinds without a name here return nullptr, and describe_window leaves those controls out.
const char* kind_name(ControlKind kind) {
  switch (kind) {
    case ControlKind::kButton:
      return "button";
    case ControlKind::kEntry:
      return "entry";
    case ControlKind::kPrompt:
      return "prompt";
    case ControlKind::kTextBox:
      return "text";
    case ControlKind::kList:
      return "list";
    case ControlKind::kSheet:
      return "sheet";
    case ControlKind::kTab:
      return "tab";
    case ControlKind::kString:
      return "string";
    case ControlKind::kCheck:
      return "check";
    default:
      return nullptr;
  }
}

}  // namespace

std::string describe_window(const WindowState& w) {
  std::string out = "window " + quoted(w.title) + "\n";
  for (const auto& c : w.controls) {
    const char* kind = kind_name(c.kind);
    if (kind == nullptr) continue;
    std::string text = c.text, value;
    // Entries, strings and text boxes show their text as the value and get empty text; a list's
    // value is its selected row from 1, empty when none is selected.
    switch (c.kind) {
      case ControlKind::kEntry:
      case ControlKind::kString:
      case ControlKind::kTextBox:
        value = c.text;
        text.clear();
        break;
      case ControlKind::kList:
        value = c.selected > 0 ? std::to_string(c.selected) : "";
        break;
      // Counts the sheet's tabs in control order; example: tabs 7, 9 and 12 under it with 9
      // selected give value 2.
      case ControlKind::kSheet: {
        int i = 0;
        for (const auto& t : w.controls) {
          if (t.kind != ControlKind::kTab || t.parent != c.number) continue;
          ++i;
          if (t.number == c.selected) value = std::to_string(i);
        }
        break;
      }
      default:
        break;
    }
    out += "control " + std::to_string(c.number) + " " + kind + " " + quoted(text) + " value " +
           quoted(value);
    if (!c.enabled) out += " disabled";
    if (c.hidden) out += " hidden";
    if (w.focus == c.number) out += " focus";
    out += "\n";
    // Only lists are followed by row lines, numbered from 1; the selected row ends in *.
    if (c.kind != ControlKind::kList) continue;
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      out += "row " + std::to_string(c.number) + " " + std::to_string(r + 1);
      for (const auto& cell : c.rows[r]) out += " " + quoted(cell);
      if (static_cast<std::int32_t>(r + 1) == c.selected) out += " *";
      out += "\n";
    }
  }
  return out;
}

// Makes the thread's current window the active one; true whenever the thread has a window.
bool activate(std::int32_t thread) {
  auto model = model_of(thread);
  if (!model) return false;
  set_active_window(model->id());
  return true;
}

int beeps() {
  return rt::beep_count();
}

std::vector<std::pair<std::int32_t, std::int32_t>> standard_actions() {
  return rt::standard_actions_done();
}

void hold_message_boxes(bool hold) {
  std::lock_guard<std::mutex> lock(held().mutex);
  held().hold = hold;
}

// Held boxes come first, then the boxes the back end itself shows.
std::vector<PendingBox> pending_boxes() {
  std::vector<PendingBox> out;
  {
    std::lock_guard<std::mutex> lock(held().mutex);
    out = held().pending;
  }
  for (const auto& b : backend().open_boxes()) out.push_back(PendingBox{b.thread, b.box});
  return out;
}

bool answer_box(std::int32_t thread, std::uint32_t button) {
  HeldBoxes& h = held();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    auto it = std::find_if(h.pending.begin(), h.pending.end(),
                           [&](const PendingBox& p) { return p.thread == thread; });
    if (it != h.pending.end()) {
      h.pending.erase(it);
      h.answers[thread] = button;
    } else {
      // Registered thread numbers are positive, so the sign tells the caller that the back end
      // must be asked, which happens outside this lock.
      thread = -thread;  // not held here: the back end's own box, if any
    }
  }
  if (thread < 0) return backend().press_box_button(-thread, button);
  // Wakes the waiting thread's modal_wait so that it finds the answer.
  wake_thread(thread);
  return true;
}

// Works on a copy because answer_box takes the same mutex; each answered box leaves pending, and
// holding stays as it was.
void answer_held_boxes() {
  std::vector<PendingBox> pending;
  {
    std::lock_guard<std::mutex> lock(held().mutex);
    pending = held().pending;
  }
  for (const auto& p : pending) answer_box(p.thread, default_answer(p.box));
}

// Holding is cleared first, so boxes shown after this are answered by default and not held.
void release_held_boxes() {
  {
    std::lock_guard<std::mutex> lock(held().mutex);
    held().hold = false;
  }
  answer_held_boxes();
}

// Example: title T and text X with Yes and No buttons give box "T" "X" buttons "Yes" "No",
// followed by default and the default answer's name.
std::string describe_box(const PendingBox& p) {
  std::string out = "box " + quoted(p.box.title) + " " + quoted(p.box.text) + " buttons";
  for (const auto& name : button_names(p.box.buttons)) out += " " + quoted(name);
  return out + " default " + quoted(button_name(default_answer(p.box))) + "\n";
}

}  // namespace vx::ui
