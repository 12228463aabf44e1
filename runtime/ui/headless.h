// Seeing and driving windows as a user would, without a display: find a thread's
// window, read its controls and list rows, press buttons and menu items, type into
// entries, select rows and tabs, close windows. Works with any back end (the actions
// go to the window's thread exactly as a back end's do). Also: holding message boxes
// open until a test answers them.
#ifndef VX_RUNTIME_UI_HEADLESS_H_
#define VX_RUNTIME_UI_HEADLESS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/ui/backend.h"
#include "runtime/window.h"

namespace vx::ui {

constexpr int kDefaultWaitMs = 20000;

// Open windows, in the order they were opened.
std::vector<WindowState> windows();
// The current (last opened) window of `thread`, if it has one.
std::optional<WindowState> find_window(std::int32_t thread);
// Waits until `thread` has a window (with that title, when not empty).
std::optional<WindowState> wait_window(std::int32_t thread, const std::string& title = "",
                                       int timeout_ms = kDefaultWaitMs);
// Waits until `done` holds, re-checking after every change of any window; false on
// timeout. The timeout only keeps a broken test from hanging.
bool wait_until(const std::function<bool()>& done, int timeout_ms = kDefaultWaitMs);

// User actions on `thread`'s current window; false when it has none.
bool press(std::int32_t thread, std::int32_t control);
bool type(std::int32_t thread, std::int32_t control, const std::string& text);
bool select(std::int32_t thread, std::int32_t control, std::int32_t row);
bool close_window(std::int32_t thread);
bool activate(std::int32_t thread);
// A key (runtime/keys.h) on the focused control, or on `control` when not 0.
bool key(std::int32_t thread, std::int32_t code, std::int32_t control = 0);
bool focus(std::int32_t thread, std::int32_t control);
// Drags list `control`'s thumb to `position` (0..kThumbRange).
bool scroll(std::int32_t thread, std::int32_t control, std::int32_t position);
// The user made the window's inside width x height dialog units.
bool resize(std::int32_t thread, int width, int height);

// Waits until `thread` has taken every action and event queued for it and waits for
// input again; false on timeout. What a script does before it looks at a window.
bool wait_idle(std::int32_t thread, int timeout_ms = kDefaultWaitMs);

// The window as a user sees it, one item a line:
//   window "TITLE"
//   control N KIND "TEXT" value "VALUE"[ disabled][ hidden][ focus]
//   row N I "CELL" "CELL" ...[ *]
// KIND is button, entry, prompt, text, list, sheet, tab, string, check or option; an
// entry's, string's or text box's VALUE is what it shows, a list's its selected row, a
// sheet's the number of its selected tab from 1. Cells and values lose their trailing
// blanks; inside quotes '"' and '\' are written as '\"' and '\\'. Menus, toolbar
// buttons and lines are not listed.
std::string describe_window(const WindowState& window);

// Beeps so far, and the standard actions carried out as (thread, action).
int beeps();
std::vector<std::pair<std::int32_t, std::int32_t>> standard_actions();

// While held, a box waits until answer_box (the thread keeps dispatching its window
// messages meanwhile) instead of being answered with its default at once.
void hold_message_boxes(bool hold);
struct PendingBox {
  std::int32_t thread;
  MessageBoxSpec box;
};
// Boxes waiting for an answer: the held ones, and those the back end shows (Qt).
std::vector<PendingBox> pending_boxes();
// Presses `button` of `thread`'s open box; false when it has none.
bool answer_box(std::int32_t thread, std::uint32_t button);
// Answers every held box with its default (holding goes on); stops holding and does so.
void answer_held_boxes();
void release_held_boxes();
// A box as `show` writes it:
//   box "TITLE" "TEXT" buttons "B1" "B2"... default "B"
std::string describe_box(const PendingBox& box);

}  // namespace vx::ui

#endif  // VX_RUNTIME_UI_HEADLESS_H_
