/*
 * Runs each thread's windows as a modal stack. RT_OPENwindow builds a WindowState from a
 * definition, wraps it in a shared WindowModel, pushes a Window onto the calling thread's stack
 * and registers the model in a process-wide table. RT_ACCEPT on that thread drains queued
 * messages, posted events and user actions, and turns actions on the top window into one event at
 * a time, read back through RT_EVENT, RT_FIELD and the like. Other threads send actions with
 * send_user_action and follow changes through model_version and wait_model_change, driven by one
 * shared version counter. Controls bound with RT_USE or RT_FROM are refreshed from their variables
 * or list sources through pictures.
 */
#include "runtime/window.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "runtime/keys.h"
#include "runtime/picture.h"
#include "runtime/thread_internal.h"
#include "runtime/ui/backend.h"

namespace vx {

// A window open on one thread: its shared model, plus the bindings and loop flags that only its
// own thread's RT_ACCEPT and RT_ functions touch. close_window deletes it.
class Window {
 public:
  // Shared with the back end and, through the Models table, with other threads.
  std::shared_ptr<WindowModel> model;
  // Control number to the binding that shows its variable's value and takes typed text back into
  // it.
  std::map<std::int32_t, Binding> uses;
  // Control number to the source whose rows refill the control on each refresh.
  std::map<std::int32_t, ListSource> sources;
  // The first RT_ACCEPT delivers kEventOpenWindow before it reads the queue, then clears this.
  bool open_event_pending = true;
  bool closing = false;        // kEventCloseWindow delivered: the loop ends after it
  bool end_requested = false;  // RT_EndEventLoop
  // Once set, every later RT_ACCEPT on this window returns false at once.
  bool loop_ended = false;
  // An entry whose text was refused: the focus move sent with that text (the Tab or
  // the click that ended the edit) is dropped, so that the user corrects it first.
  std::int32_t refused = 0;
};

namespace {

// Process-wide state, read and written only under `mutex`; bump_version calls notify_all after it
// releases the lock.
struct Models {
  std::mutex mutex;
  std::condition_variable changed;
  // Raised by each bump_version; a waiter compares it with the value it last saw.
  std::uint64_t version = 0;
  // Threads in wait_model_change, and when they were last woken for a change of a
  // window's contents (see bump_version).
  int waiters = 0;
  std::chrono::steady_clock::time_point last_wake;
  // Window ids are taken by pre-increment from this, so the first is 1 and 0 can stand for no
  // window in `active`.
  std::uint64_t last_id = 0;
  std::vector<std::shared_ptr<WindowModel>> open;
  std::vector<std::uint64_t> activation;  // child windows, most recently active last
  // The id of the active child window, 0 when none.
  std::uint64_t active = 0;
  int beeps = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> actions;  // (thread, standard action)
};

// Allocated on first use and never deleted, so threads still running at process exit can keep
// using it.
Models& models() {
  static auto* m = new Models();
  return *m;
}

// How soon waiters hear of a change. A window's contents change several times while
// its thread handles one action (a page shown, its selection, its thumb), and each wake
// of a waiter on another processor costs the changing thread an interrupt: such changes
// wake waiters at most once a millisecond, and the rest wait until the thread is idle
// again (which always wakes them; waiters also look again every 50 ms by themselves).
enum class Wake { kNow, kSoon };

// The version always rises, but a kSoon bump wakes waiters only if the last wake was at least 1 ms
// ago. For example, a kSoon bump 0.4 ms after a wake notifies nobody, and the change is seen at
// the next kNow bump or when the waiter's timeout ends.
void bump_version(Wake wake = Wake::kNow) {
  Models& m = models();
  bool notify = false;
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    ++m.version;
    if (m.waiters > 0) {
      auto now = std::chrono::steady_clock::now();
      // With no waiters nothing is notified and last_wake stays as it was.
      notify = wake == Wake::kNow || now - m.last_wake >= std::chrono::milliseconds(1);
      if (notify) m.last_wake = now;
    }
  }
  if (notify) m.changed.notify_all();
}

// Every change to a window's contents goes through here: a throttled wake, then the back end is
// told.
void changed(const std::shared_ptr<WindowModel>& model) {
  bump_version(Wake::kSoon);
  ui::backend().window_changed(model);
}

// The current window is the one opened last on the calling thread; nullptr when the thread has
// none, which the RT_ functions treat as nothing to do.
Window* top() {
  rt::ThreadState& st = rt::self();
  return st.windows.empty() ? nullptr : st.windows.back();
}

// Text with its trailing blanks removed.
void rtrim_in_place(std::string* s) {
  // NULs count as blanks, so a NUL-padded buffer trims like a blank-padded one; all blanks or
  // empty gives "".
  std::size_t keep = s->find_last_not_of(std::string_view(" \0", 2));
  s->resize(keep == std::string::npos ? 0 : keep + 1);
}

std::string rtrim(std::string s) {
  rtrim_in_place(&s);
  return s;
}

// `text` as a number in the C locale's form (blanks around it allowed), whatever the
// process's locale: a field's text always has '.' for its point. nullopt when it is not
// a number.
std::optional<double> read_number(std::string_view text) {
  // A whole number of up to 15 digits (most number cells) is exact as a double and
  // needs no general parser.
  if (!text.empty() && text.size() <= 16) {
    // Fast path: "-42" gives i=1, whole=42, digits=2 and returns -42.0. A lone "-" has no digits,
    // and " 12" stops at the blank, so both fall through to the general parse.
    std::size_t i = text.front() == '-' ? 1 : 0;
    std::int64_t whole = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
      whole = whole * 10 + (text[i] - '0');
    // Fifteen digits keep `whole` below 10^15, exact in a double and far from int64 overflow; the
    // size limit of 16 leaves room for the sign.
    if (i == text.size() && digits > 0 && digits <= 15) {
      return text.front() == '-' ? -static_cast<double>(whole) : static_cast<double>(whole);
    }
  }
  // Empty or all-blank text is not a number.
  std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string_view::npos) return std::nullopt;
  text.remove_prefix(first);
  // from_chars takes no '+' sign, and no hexadecimal form (which a field never shows).
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (end == text.data()) return std::nullopt;
  // from_chars still marks where the number ended, so only that part is handed to strtod.
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: what strtod makes of it (infinity or zero).
    v = std::strtod(
        std::string(text.substr(0, static_cast<std::size_t>(end - text.data()))).c_str(), nullptr);
  }
  std::string_view rest = text.substr(static_cast<std::size_t>(end - text.data()));
  // Only blanks and NULs may follow the number: "12  " reads as 12, "12a" as nullopt.
  if (rest.find_first_not_of(std::string_view(" \0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  return v;
}

// A value as a control or list cell shows it, through a parsed picture. `raw` is text,
// or a number (date, time) as decimal text. Trailing blanks of texts are not kept:
// nothing shows them.
void show_in_place(const Picture& p, std::string* cell) {
  // An invalid picture shows the raw text, trimmed.
  if (p.kind == Picture::Kind::kInvalid) return rtrim_in_place(cell);
  if (p.kind == Picture::Kind::kText) {
    // Cut to the picture's width; the blanks a fit would pad with are trimmed anyway.
    if (cell->size() > static_cast<std::size_t>(p.width))
      cell->resize(static_cast<std::size_t>(p.width));
    return rtrim_in_place(cell);
  }
  // For a number or date picture, text that reads as a number is formatted as one; anything else
  // goes through the picture as text.
  if (std::optional<double> v = read_number(*cell)) {
    *cell = format_picture(*v, p);
  } else {
    *cell = format_picture_text(*cell, p);
  }
}

std::string show_value(const Picture& p, std::string raw) {
  show_in_place(p, &raw);
  return raw;
}

std::string show_value(const std::string& picture, const std::string& raw) {
  // With no picture the value is shown trimmed and never parsed.
  if (picture.empty()) return rtrim(raw);
  return show_value(Picture::parse(picture), raw);
}

// What the user typed, read through the picture; nullopt when it does not fit.
std::optional<PictureInput> read_input(const std::string& picture, const std::string& text) {
  Picture p = Picture::parse(picture);
  // An invalid picture accepts any text. Its number is what strtod reads from the front, for
  // example 12 from "12abc", and 0 when no number leads.
  if (p.kind == Picture::Kind::kInvalid) {
    PictureInput in;
    in.ok = true;
    in.text = text;
    char* end = nullptr;
    in.number = std::strtod(text.c_str(), &end);
    if (end == text.c_str() && !rtrim(text).empty()) in.number = 0;
    return in;
  }
  // Otherwise parse_picture_input decides; a refusal becomes nullopt, and each binding's `take`
  // then returns false.
  PictureInput in = parse_picture_input(text, p);
  if (!in.ok) return std::nullopt;
  return in;
}

// Refreshes one control's shown text or rows from its variable or source.
void refresh(Window* w, WindowState& s, ControlState& c) {
  auto use = w->uses.find(c.number);
  // A bound variable overwrites the control's text on every refresh, so text typed into an unbound
  // control is lost only if the control gains a binding.
  if (use != w->uses.end() && use->second) c.text = use->second.show(c.picture);
  auto from = w->sources.find(c.number);
  if (from != w->sources.end() && from->second) {
    std::vector<std::vector<std::string>> whole;
    // A source gives either all its rows at once through `all`, or a count and then rows one at a
    // time.
    if (from->second.all) whole = from->second.all();
    std::size_t n = from->second.all ? whole.size() : from->second.count();
    // Each column's picture is read once per refresh, not once per row: a list may
    // hold thousands of rows.
    std::vector<Picture> pictures;
    for (const auto& column : c.columns) {
      pictures.push_back(column.picture.empty() ? Picture{} : Picture::parse(column.picture));
    }
    // Rows already shown keep their storage for the new cells.
    c.rows.resize(n);
    for (std::size_t i = 1; i <= n; ++i) {
      // The source's row becomes the shown row, each cell turned in place.
      std::vector<std::string>& cells = c.rows[i - 1];
      if (from->second.all) {
        // Each row is moved out of `whole`, which is used up after the loop.
        cells = std::move(whole[i - 1]);
      } else if (from->second.first_cells && !c.columns.empty()) {
        // first_cells fills only as many cells as there are columns, into the row's existing
        // storage.
        from->second.first_cells(i, c.columns.size(), &cells);
      } else {
        cells = from->second.row(i);
      }
      // With columns defined, each row is cut or padded with empty cells to their count; without
      // columns, rows stay as the source gives them and no cell is formatted.
      if (!c.columns.empty()) cells.resize(c.columns.size());
      for (std::size_t k = 0; k < cells.size() && k < pictures.size(); ++k) {
        show_in_place(pictures[k], &cells[k]);
      }
    }
    // The selection follows a shrinking list: row 5 of a list that drops to 3 rows becomes 3, and
    // an empty list gives 0.
    if (c.selected > static_cast<std::int32_t>(c.rows.size())) {
      c.selected = static_cast<std::int32_t>(c.rows.size());
    }
  }
}

// Sets `enabled` or `hidden` on every control numbered first..last inclusive; last 0 means first
// alone, so RT_HIDE(3, 0) hides only control 3.
void set_flag(std::int32_t first, std::int32_t last, bool enabled_flag, bool value) {
  Window* w = top();
  if (w == nullptr) return;
  if (last == 0) last = first;
  w->model->change([&](WindowState& s) {
    for (auto& c : s.controls) {
      if (c.number < first || c.number > last) continue;
      if (enabled_flag) {
        c.enabled = value;
      } else {
        c.hidden = value;
      }
    }
  });
  changed(w->model);
}

// Order: off the thread's stack, model marked closed, native window destroyed, out of the shared
// table, open count lowered, back end told, waiters woken, and then the Window is deleted, so
// callers must not use the pointer afterwards. A window not on this thread's stack is left alone.
void close_window(rt::ThreadState& st, Window* w) {
  auto it = std::find(st.windows.begin(), st.windows.end(), w);
  if (it == st.windows.end()) return;
  st.windows.erase(it);
  std::uint64_t id = w->model->id();
  w->model->change([](WindowState& s) { s.open = false; });
  user32::destroy_window(w->model->handle());
  {
    Models& m = models();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.open.erase(std::remove(m.open.begin(), m.open.end(), w->model), m.open.end());
    m.activation.erase(std::remove(m.activation.begin(), m.activation.end(), id),
                       m.activation.end());
    // Closing the active child makes the most recently active remaining child active, or none.
    if (m.active == id) m.active = m.activation.empty() ? 0 : m.activation.back();
  }
  st.open_windows.fetch_sub(1);
  ui::backend().window_closed(w->model);
  bump_version();
  delete w;
}

Window* find_by_handle(rt::ThreadState& st, HWND hwnd) {
  for (Window* w : st.windows)
    if (w->model->handle() == hwnd) return w;
  return nullptr;
}

// The first procedure of every window: a close message asks the loop to close.
LRESULT runtime_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Only WM_CLOSE is looked at: it becomes a kClose action queued for the window's thread. Every
  // message, WM_CLOSE included, then goes on to DefWindowProcA.
  if (message == WM_CLOSE) {
    rt::ThreadState& st = rt::self();
    if (Window* w = find_by_handle(st, hwnd)) {
      rt::QueueItem item;
      item.kind = rt::QueueItem::Kind::kAction;
      item.window = w->model->id();
      item.action.kind = UserAction::kClose;
      rt::push(st, std::move(item));
    }
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// keycode is cleared so that only key events carry one: handle_key sets it after calling this.
void deliver(rt::ThreadState& st, std::int32_t event, std::int32_t field) {
  st.event = event;
  st.field = field;
  st.keycode = 0;
}

// Whether the user can see a control: not hidden, and on the selected tab when it
// stands on one.
bool visible(const WindowState& s, const ControlState& c) {
  // Only one level is checked: a control directly on a tab, whose sheet must be showing that tab
  // and not be hidden.
  if (c.hidden) return false;
  const ControlState* tab = s.control(c.parent);
  if (tab == nullptr || tab->kind != ControlKind::kTab) return true;
  const ControlState* sheet = s.control(tab->parent);
  return sheet != nullptr && sheet->selected == tab->number && !sheet->hidden;
}

// Only entries, text boxes, buttons, checks and lists take the focus, and only while enabled and
// visible.
bool takes_focus(const WindowState& s, const ControlState& c) {
  switch (c.kind) {
    case ControlKind::kEntry:
    case ControlKind::kTextBox:
    case ControlKind::kButton:
    case ControlKind::kCheck:
    case ControlKind::kList:
      return c.enabled && visible(s, c);
    default:
      return false;
  }
}

// The next (dir +1) or previous (-1) control after `from` that takes the focus, in
// definition order, wrapping; 0 when there is none.
std::int32_t next_focus(const WindowState& s, std::int32_t from, int dir) {
  // Example with 4 controls, `from` at index 2 and dir -1: indexes 1, 0, 3 and then 2 itself are
  // tried, so `from` is returned when it is the only one that takes focus. An unknown `from`
  // starts at the first control (dir +1) or the last (dir -1).
  const auto& cs = s.controls;
  int n = static_cast<int>(cs.size());
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (cs[i].number == from) at = i;
  for (int k = 1; k <= n; ++k) {
    int i = at < 0 ? (dir > 0 ? k - 1 : n - k) : ((at + dir * k) % n + n) % n;
    if (takes_focus(s, cs[i])) return cs[i].number;
  }
  return 0;
}

// The sheet a key on `focus` changes tabs of: the sheet of the focused control's tab,
// else the window's first sheet.
ControlState* sheet_for(WindowState& s, std::int32_t focus) {
  // The focused control's own tab wins, then a focused sheet, then the first sheet in definition
  // order.
  if (ControlState* c = s.control(focus)) {
    if (ControlState* tab = s.control(c->parent); tab && tab->kind == ControlKind::kTab) {
      return s.control(tab->parent);
    }
    if (c->kind == ControlKind::kSheet) return c;
  }
  for (auto& c : s.controls)
    if (c.kind == ControlKind::kSheet) return &c;
  return nullptr;
}

// The key code travels in a.row. Tab and Shift+Tab move the focus and give kEventSelected, or no
// event when no other control takes focus. Other keys go to a.control, else the focused control,
// as kEventKey with the code in keycode; a known control that is disabled or invisible gives no
// event.
bool handle_key(rt::ThreadState& st, Window* w, const WindowState& s, const UserAction& a) {
  std::int32_t code = a.row;
  if (code == kKeyTab || code == kKeyShiftTab) {
    std::int32_t to = next_focus(s, s.focus, code == kKeyTab ? +1 : -1);
    if (to == 0 || to == s.focus) return false;
    w->model->change([&](WindowState& ws) { ws.focus = to; });
    changed(w->model);
    deliver(st, kEventSelected, to);
    return true;
  }
  if (code == kKeyNextTab || code == kKeyPreviousTab) {
    std::int32_t sheet_number = 0;
    w->model->change([&](WindowState& ws) {
      ControlState* sheet = sheet_for(ws, ws.focus);
      // No event for a missing, disabled or hidden sheet, or one with fewer than two visible tabs
      // (sheet_number stays 0).
      if (sheet == nullptr || !sheet->enabled || sheet->hidden) return;
      std::vector<std::int32_t> tabs;
      for (const auto& t : ws.controls)
        if (t.kind == ControlKind::kTab && t.parent == sheet->number && !t.hidden)
          tabs.push_back(t.number);
      if (tabs.size() < 2) return;
      auto it = std::find(tabs.begin(), tabs.end(), sheet->selected);
      int i = it == tabs.end() ? 0 : static_cast<int>(it - tabs.begin());
      int n = static_cast<int>(tabs.size());
      // Tabs cycle in definition order: with 3 tabs and the second selected, the next-tab key
      // picks the third, then wraps to the first. A selection not among the visible tabs counts as
      // the first.
      sheet->selected = tabs[((i + (code == kKeyNextTab ? 1 : -1)) % n + n) % n];
      sheet_number = sheet->number;
      // The focus goes to the first control of the new tab that takes it.
      std::int32_t first = 0;
      for (const auto& c : ws.controls) {
        const ControlState* tab = ws.control(c.parent);
        if (tab != nullptr && tab->number == sheet->selected && takes_focus(ws, c)) {
          first = c.number;
          break;
        }
      }
      // If nothing on the new tab takes the focus, the focus stays where it was.
      if (first != 0) ws.focus = first;
    });
    if (sheet_number == 0) return false;
    changed(w->model);
    deliver(st, kEventNewSelection, sheet_number);
    return true;
  }
  std::int32_t control = a.control != 0 ? a.control : s.focus;
  if (const ControlState* c = s.control(control); c && (!c->enabled || !visible(s, *c))) {
    return false;
  }
  deliver(st, kEventKey, control);
  st.keycode = code;
  return true;
}

// Handles a user action on the current window; true when it gave an event.
bool handle_action(rt::ThreadState& st, Window* w, const UserAction& a) {
  // Read in place: every case reads what it needs before it changes the window.
  const WindowState& s = w->model->owner_view();
  // A refusal affects only the next action, which clears it. After entry 5 rejects its text, a Tab
  // or a focus move to another control is dropped, while a focus action on 5 itself, or any other
  // action, goes through.
  if (w->refused != 0) {
    bool moves_focus = a.kind == UserAction::kFocus ||
                       (a.kind == UserAction::kKey && (a.row == kKeyTab || a.row == kKeyShiftTab));
    bool same = a.kind == UserAction::kFocus && a.control == w->refused;
    w->refused = 0;
    if (moves_focus && !same) return false;
  }
  switch (a.kind) {
    case UserAction::kClose:
      w->closing = true;
      deliver(st, kEventCloseWindow, 0);
      return true;
    case UserAction::kActivate:
      deliver(st, kEventGainFocus, 0);
      return true;
    case UserAction::kPress: {
      const ControlState* c = s.control(a.control);
      if (c == nullptr || !c->enabled || c->hidden) return false;
      if (c->kind == ControlKind::kMenu || c->kind == ControlKind::kSeparator) return false;
      // A button with the close action ends the window as the close box does.
      if (c->std_action == kActionClose) {
        w->closing = true;
        deliver(st, kEventCloseWindow, 0);
        return true;
      }
      // Other standard actions are recorded for standard_actions_done and left to the back end.
      // They give no event, so RT_ACCEPT keeps reading.
      if (c->std_action != 0) {
        {
          Models& m = models();
          std::lock_guard<std::mutex> lock(m.mutex);
          m.actions.emplace_back(st.number, c->std_action);
        }
        ui::backend().standard_action(w->model, c->std_action);
        bump_version();
        return false;
      }
      deliver(st, kEventAccepted, a.control);
      return true;
    }
    case UserAction::kType: {
      const ControlState* c = s.control(a.control);
      if (c == nullptr || !c->enabled || c->hidden) return false;
      auto use = w->uses.find(a.control);
      // A binding decides whether the text fits: if not, the control gets kEventRejected and holds
      // the focus.
      if (use != w->uses.end() && use->second.take) {
        if (!use->second.take(a.text, c->picture)) {
          // The model keeps the variable's text: back ends show it again in place of
          // what was rejected. The focus stays on (or comes back to) the entry.
          w->model->change([&](WindowState& ws) { ws.focus = a.control; });
          w->refused = a.control;
          changed(w->model);
          deliver(st, kEventRejected, a.control);
          return true;
        }
        // On success, the control is shown again from the variable, so it shows the value as
        // formatted through its picture rather than the raw typing.
        RT_DISPLAY(a.control);
      } else {
        // An unbound control keeps the typed text as it is.
        w->model->change([&](WindowState& ws) {
          if (ControlState* cc = ws.control(a.control)) cc->text = a.text;
        });
        changed(w->model);
      }
      deliver(st, kEventAccepted, a.control);
      return true;
    }
    case UserAction::kKey:
      return handle_key(st, w, s, a);
    case UserAction::kFocus: {
      const ControlState* c = s.control(a.control);
      if (c == nullptr || !takes_focus(s, *c)) return false;
      // Asking to focus the control that already has the focus gives no event.
      if (s.focus == a.control) return false;
      w->model->change([&](WindowState& ws) { ws.focus = a.control; });
      changed(w->model);
      deliver(st, kEventSelected, a.control);
      return true;
    }
    case UserAction::kScroll: {
      const ControlState* c = s.control(a.control);
      if (c == nullptr || c->kind != ControlKind::kList || !c->enabled) return false;
      // The thumb is kept within 0..kThumbRange; RT_SetPropS also allows -1.
      std::int32_t thumb = std::clamp<std::int32_t>(a.row, 0, kThumbRange);
      w->model->change([&](WindowState& ws) { ws.control(a.control)->thumb = thumb; });
      changed(w->model);
      deliver(st, kEventScrollDrag, a.control);
      return true;
    }
    case UserAction::kResize: {
      // A non-positive or unchanged size gives no event.
      if (a.width <= 0 || a.height <= 0) return false;
      if (a.width == s.width && a.height == s.height) return false;
      w->model->change([&](WindowState& ws) {
        ws.width = a.width;
        ws.height = a.height;
      });
      changed(w->model);
      deliver(st, kEventSized, 0);
      return true;
    }
    case UserAction::kSelect: {
      const ControlState* c = s.control(a.control);
      if (c == nullptr || !c->enabled || c->hidden) return false;
      std::int32_t target = a.control;
      if (c->kind == ControlKind::kList) {
        // Rows count from 1; a row outside the list gives no event.
        if (a.row < 1 || a.row > static_cast<std::int32_t>(c->rows.size())) return false;
        w->model->change([&](WindowState& ws) { ws.control(a.control)->selected = a.row; });
      } else if (c->kind == ControlKind::kSheet || c->kind == ControlKind::kTab) {
        // A sheet is chosen with the tab number in a.row, or a tab directly. The tab must belong
        // to the sheet, and the event names the sheet, not the tab.
        std::int32_t sheet = c->kind == ControlKind::kSheet ? c->number : c->parent;
        std::int32_t tab = c->kind == ControlKind::kTab ? c->number : a.row;
        const ControlState* t = s.control(tab);
        if (t == nullptr || t->kind != ControlKind::kTab || t->parent != sheet) return false;
        w->model->change([&](WindowState& ws) {
          if (ControlState* sc = ws.control(sheet)) sc->selected = tab;
        });
        target = sheet;
      } else {
        return false;
      }
      changed(w->model);
      deliver(st, kEventNewSelection, target);
      return true;
    }
  }
  return false;
}

template <typename T>
Binding bind_integer(T* value) {
  Binding b;
  b.show = [value](const std::string& picture) {
    return show_value(picture, std::to_string(static_cast<long long>(*value)));
  };
  b.take = [value](const std::string& text, const std::string& picture) {
    auto in = read_input(picture, text);
    if (!in) return false;
    double r = std::nearbyint(in->number);
    if (r < static_cast<double>(std::numeric_limits<T>::min()) ||
        r > static_cast<double>(std::numeric_limits<T>::max())) {
      return false;
    }
    *value = static_cast<T>(r);
    return true;
  };
  return b;
}

}  // namespace

// The buffer holds fixed-width text. It is shown up to its first NUL or `size` bytes. Taking fills
// it with blanks and then copies the text, cut to `size`, so with size 5 "ab" becomes "ab   "; no
// NUL is written.
Binding bind_text(char* buffer, std::size_t size) {
  Binding b;
  b.show = [buffer, size](const std::string& picture) {
    return show_value(picture, std::string(buffer, strnlen(buffer, size)));
  };
  b.take = [buffer, size](const std::string& text, const std::string& picture) {
    auto in = read_input(picture, text);
    if (!in) return false;
    const std::string& v = in->text;
    std::memset(buffer, ' ', size);
    std::memcpy(buffer, v.data(), std::min(size, v.size()));
    return true;
  };
  return b;
}

// The string gets the text as the picture reads it, with no length limit.
Binding bind_string(std::string* text) {
  Binding b;
  b.show = [text](const std::string& picture) { return show_value(picture, *text); };
  b.take = [text](const std::string& t, const std::string& picture) {
    auto in = read_input(picture, t);
    if (!in) return false;
    *text = in->text;
    return true;
  };
  return b;
}

Binding bind_number(std::int8_t* v) {
  return bind_integer(v);
}
Binding bind_number(std::uint8_t* v) {
  return bind_integer(v);
}
Binding bind_number(std::int16_t* v) {
  return bind_integer(v);
}
Binding bind_number(std::uint16_t* v) {
  return bind_integer(v);
}
Binding bind_number(std::int32_t* v) {
  return bind_integer(v);
}

// %.17g keeps every bit of the double, so the picture, not the conversion, decides what is shown.
Binding bind_number(double* value) {
  Binding b;
  b.show = [value](const std::string& picture) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", *value);
    return show_value(picture, buf);
  };
  b.take = [value](const std::string& text, const std::string& picture) {
    auto in = read_input(picture, text);
    if (!in) return false;
    *value = in->number;
    return true;
  };
  return b;
}

// One cell per row, row i being element i-1. `rows` is read on each refresh, so it must outlive
// the source and may change between refreshes.
ListSource list_of(const std::vector<std::string>* rows) {
  ListSource s;
  s.count = [rows] { return rows->size(); };
  s.row = [rows](std::size_t i) { return std::vector<std::string>{(*rows)[i - 1]}; };
  return s;
}

Window* current_window() {
  return top();
}

// nullptr means the calling thread's current window, as in window_model.
HWND window_handle(Window* window) {
  if (window == nullptr) window = top();
  return window != nullptr ? window->model->handle() : nullptr;
}

std::shared_ptr<WindowModel> window_model(Window* window) {
  if (window == nullptr) window = top();
  return window != nullptr ? window->model : nullptr;
}

// The model is found by id under the lock, and the action is pushed to the owning thread's queue
// after the lock is released. Returns false when no open window has that id or its thread is gone.
// The thread acts on it only if this is its current window when RT_ACCEPT reads it.
bool send_user_action(std::uint64_t window_id, UserAction action) {
  std::shared_ptr<WindowModel> model;
  {
    Models& m = models();
    std::lock_guard<std::mutex> lock(m.mutex);
    for (const auto& w : m.open)
      if (w->id() == window_id) model = w;
  }
  if (!model) return false;
  auto st = rt::find_thread(model->thread());
  if (!st) return false;
  rt::QueueItem item;
  item.kind = rt::QueueItem::Kind::kAction;
  item.window = window_id;
  item.action = std::move(action);
  rt::push(*st, std::move(item));
  return true;
}

// Frame windows never become active. A known child moves to the end of the activation order and is
// sent kActivate, which gives kEventGainFocus. Id 0 clears `active` and leaves the order as it is;
// an unknown id changes nothing, yet the version still rises.
void set_active_window(std::uint64_t window_id) {
  bool known = false;
  {
    Models& m = models();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (window_id == 0) {
      m.active = 0;
    } else {
      for (const auto& w : m.open) {
        if (w->id() == window_id && !w->frame()) {
          known = true;
          m.active = window_id;
          m.activation.erase(std::remove(m.activation.begin(), m.activation.end(), window_id),
                             m.activation.end());
          m.activation.push_back(window_id);
        }
      }
    }
  }
  if (known) send_user_action(window_id, UserAction{UserAction::kActivate, 0, "", 0});
  bump_version();
}

// A copy made under the lock, so callers can walk it while windows open and close.
std::vector<std::shared_ptr<WindowModel>> open_windows() {
  Models& m = models();
  std::lock_guard<std::mutex> lock(m.mutex);
  return m.open;
}

std::uint64_t model_version() {
  Models& m = models();
  std::lock_guard<std::mutex> lock(m.mutex);
  return m.version;
}

// True as soon as the version differs from `seen`, false on timeout. The predicate is checked
// before waiting, so a change already made returns at once. While `waiters` is above zero,
// bump_version does notify.
bool wait_model_change(std::uint64_t seen, int timeout_ms) {
  Models& m = models();
  std::unique_lock<std::mutex> lock(m.mutex);
  ++m.waiters;
  bool changed = m.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [&] { return m.version != seen; });
  --m.waiters;
  return changed;
}

}  // namespace vx

namespace vx::rt {

void notify_models_changed() {
  bump_version();
}

int beep_count() {
  Models& m = models();
  std::lock_guard<std::mutex> lock(m.mutex);
  return m.beeps;
}

std::vector<std::pair<std::int32_t, std::int32_t>> standard_actions_done() {
  Models& m = models();
  std::lock_guard<std::mutex> lock(m.mutex);
  return m.actions;
}

// Closes from the top of the stack down until none is left.
void close_thread_windows(ThreadState& st) {
  while (!st.windows.empty()) close_window(st, st.windows.back());
}

}  // namespace vx::rt

using vx::Window;

// Builds the whole state before anyone can see it. The id is taken under the lock, controls are
// copied from the definition, and a list format that does not parse leaves the control without
// columns.
Window* RT_OPENwindow(const vx::WindowDef& def) {
  vx::rt::ThreadState& st = vx::rt::self();
  vx::WindowState s;
  {
    vx::Models& m = vx::models();
    std::lock_guard<std::mutex> lock(m.mutex);
    s.id = ++m.last_id;
  }
  s.thread = st.number;
  s.label = def.label;
  s.resource = def.resource;
  s.title = def.title;
  s.frame = def.frame;
  s.x = def.x;
  s.y = def.y;
  s.width = def.width;
  s.height = def.height;
  s.font = def.font;
  s.font_size = def.font_size;
  for (const auto& d : def.controls) {
    vx::ControlState c;
    c.number = d.number;
    c.kind = d.kind;
    c.parent = d.parent;
    c.text = d.text;
    c.x = d.x;
    c.y = d.y;
    c.width = d.width;
    c.height = d.height;
    c.picture = d.picture;
    c.hint = d.hint;
    c.message = d.message;
    c.icon = d.icon;
    c.format = d.format;
    if (!d.format.empty()) {
      if (auto cols = vx::parse_list_format(d.format)) c.columns = std::move(*cols);
    }
    c.std_action = d.std_action;
    c.enabled = !d.disabled;
    c.hidden = d.hidden;
    s.controls.push_back(std::move(c));
  }
  // A sheet shows its first tab until one is chosen.
  for (auto& c : s.controls) {
    if (c.kind != vx::ControlKind::kSheet) continue;
    for (const auto& t : s.controls) {
      if (t.kind == vx::ControlKind::kTab && t.parent == c.number) {
        c.selected = t.number;
        break;
      }
    }
  }
  // The message hook holds the thread only weakly, so messages arriving after its state is gone
  // are dropped instead of queued.
  std::weak_ptr<vx::rt::ThreadState> owner = vx::rt::find_thread(st.number);
  s.handle = vx::user32::create_window(vx::runtime_window_proc,
                                       [owner](HWND h, UINT msg, WPARAM wp, LPARAM lp) {
                                         if (auto t = owner.lock()) {
                                           vx::rt::QueueItem item;
                                           item.kind = vx::rt::QueueItem::Kind::kMessage;
                                           item.hwnd = h;
                                           item.message = msg;
                                           item.wparam = wp;
                                           item.lparam = lp;
                                           vx::rt::push(*t, std::move(item));
                                         }
                                       });
  auto* w = new Window();
  w->model = std::make_shared<vx::WindowModel>(std::move(s));
  // Bindings and sources given in the definition; RT_USE and RT_FROM can replace them later.
  for (const auto& d : def.controls) {
    if (d.use) w->uses[d.number] = d.use;
    if (d.from) w->sources[d.number] = d.from;
  }
  st.windows.push_back(w);
  st.open_windows.fetch_add(1);
  // Fill in what the bound variables hold before anyone sees the window.
  w->model->change([&](vx::WindowState& ws) {
    for (auto& c : ws.controls) vx::refresh(w, ws, c);
  });
  {
    vx::Models& m = vx::models();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.open.push_back(w->model);
    // A new child window becomes the active one, as in an MDI frame.
    if (!def.frame) {
      m.activation.push_back(w->model->id());
      m.active = w->model->id();
    }
  }
  // The back end hears of the window only after its controls are filled and it is in the table.
  vx::ui::backend().window_opened(w->model);
  vx::bump_version();
  return w;
}

void RT_CLOSEwindow(Window* window) {
  vx::rt::ThreadState& st = vx::rt::self();
  if (window == nullptr) window = vx::top();
  if (window != nullptr) vx::close_window(st, window);
}

// Returns false once the loop has ended. A close or end request sets loop_ended and returns false,
// once. The first call delivers the open event. Otherwise it blocks in next_item until an item
// gives an event: native messages are dispatched, posted events are delivered as they are (a
// posted close also sets `closing`), and actions go through handle_action.
bool RT_ACCEPT() {
  vx::rt::ThreadState& st = vx::rt::self();
  Window* w = vx::top();
  if (w == nullptr || w->loop_ended) return false;
  if (w->closing || w->end_requested) {
    w->loop_ended = true;
    return false;
  }
  if (w->open_event_pending) {
    w->open_event_pending = false;
    vx::deliver(st, vx::kEventOpenWindow, 0);
    return true;
  }
  for (;;) {
    vx::rt::QueueItem item = vx::rt::next_item(st);
    switch (item.kind) {
      case vx::rt::QueueItem::Kind::kMessage:
        vx::user32::dispatch_message(item.hwnd, item.message, item.wparam, item.lparam);
        break;
      case vx::rt::QueueItem::Kind::kEvent:
        if (item.event == vx::kEventCloseWindow) w->closing = true;
        vx::deliver(st, item.event, item.control);
        return true;
      case vx::rt::QueueItem::Kind::kAction:
        // Actions on a window other than the current one are dropped: the current
        // window is modal on its thread.
        if (item.window != w->model->id()) break;
        if (vx::handle_action(st, w, item.action)) return true;
        break;
    }
  }
}

// Takes effect at the next RT_ACCEPT, which ends the loop instead of reading.
void RT_EndEventLoop() {
  if (Window* w = vx::top()) w->end_requested = true;
}

// Only while the current event is the close event: the next RT_ACCEPT then carries on instead of
// ending the loop.
void RT_KeepWindowOpen() {
  Window* w = vx::top();
  if (w != nullptr && vx::rt::self().event == vx::kEventCloseWindow) w->closing = false;
}

std::int32_t RT_EVENT() {
  return vx::rt::self().event;
}
std::int32_t RT_FIELD() {
  return vx::rt::self().field;
}
// The control accepted by the current event, or 0 when the event is anything else.
std::int32_t RT_ACCEPTED() {
  vx::rt::ThreadState& st = vx::rt::self();
  return st.event == vx::kEventAccepted ? st.field : 0;
}
std::int32_t RT_KEYCODE() {
  vx::rt::ThreadState& st = vx::rt::self();
  return st.event == vx::kEventKey ? st.keycode : 0;
}

// Refused when the thread is unknown or has no open window. The event is delivered to whichever
// window is current on that thread when its RT_ACCEPT reads the queue.
bool RT_POST(std::int32_t event, std::int32_t control, std::int32_t thread) {
  auto st = vx::rt::find_thread(thread);
  if (!st || st->open_windows.load() == 0) return false;
  vx::rt::QueueItem item;
  item.kind = vx::rt::QueueItem::Kind::kEvent;
  item.event = event;
  item.control = control;
  vx::rt::push(*st, std::move(item));
  return true;
}

// Control 0 refreshes every control of the current window.
void RT_DISPLAY(std::int32_t control) {
  Window* w = vx::top();
  if (w == nullptr) return;
  w->model->change([&](vx::WindowState& s) {
    for (auto& c : s.controls)
      if (control == 0 || c.number == control) vx::refresh(w, s, c);
  });
  vx::changed(w->model);
}

// A list row in range selects that row, and an out-of-range row only moves the focus. For a tab,
// its sheet shows it. When nothing takes the focus, the control itself keeps it.
void RT_SELECT(std::int32_t control, std::int32_t row) {
  Window* w = vx::top();
  if (w == nullptr) return;
  w->model->change([&](vx::WindowState& s) {
    vx::ControlState* c = s.control(control);
    if (c == nullptr) return;
    if (c->kind == vx::ControlKind::kList && row > 0 &&
        row <= static_cast<std::int32_t>(c->rows.size())) {
      c->selected = row;
    } else if (c->kind == vx::ControlKind::kTab) {
      if (vx::ControlState* sheet = s.control(c->parent)) sheet->selected = control;
    }
    // A control that takes no input (a prompt, a tab) hands the focus on to the next
    // one that does, as a prompt names the entry after it.
    s.focus = vx::takes_focus(s, *c) ? control : vx::next_focus(s, control, +1);
    if (s.focus == 0) s.focus = control;
  });
  vx::changed(w->model);
}

void RT_ENABLE(std::int32_t first, std::int32_t last) {
  vx::set_flag(first, last, true, true);
}
void RT_DISABLE(std::int32_t first, std::int32_t last) {
  vx::set_flag(first, last, true, false);
}
void RT_HIDE(std::int32_t first, std::int32_t last) {
  vx::set_flag(first, last, false, true);
}
void RT_UNHIDE(std::int32_t first, std::int32_t last) {
  vx::set_flag(first, last, false, false);
}

// Control 0 means the window itself: text sets its title, and the help topic is stored. For
// controls, the selection is read with atoi, so non-numeric text gives 0, and the thumb is kept
// within -1..kThumbRange. Unknown controls or properties change nothing, though waiters are still
// woken.
void RT_SetPropS(std::int32_t control, std::int32_t prop, const std::string& value) {
  Window* w = vx::top();
  if (w == nullptr) return;
  w->model->change([&](vx::WindowState& s) {
    if (prop == vx::kPropText && control == 0) {
      s.title = value;
      return;
    }
    if (prop == vx::kPropHelpTopic && control == 0) {
      s.help_topic = value;
      return;
    }
    vx::ControlState* c = s.control(control);
    if (c == nullptr) return;
    if (prop == vx::kPropText) {
      c->text = value;
    } else if (prop == vx::kPropHint) {
      c->hint = value;
    } else if (prop == vx::kPropSelected) {
      c->selected = std::atoi(value.c_str());
    } else if (prop == vx::kPropThumb) {
      c->thumb = std::clamp(std::atoi(value.c_str()), -1, vx::kThumbRange);
    }
  });
  vx::changed(w->model);
}

// Control 0 sets only the window's size, and x and y are not used.
void RT_SETPOSITION(std::int32_t control, int x, int y, int width, int height) {
  Window* w = vx::top();
  if (w == nullptr) return;
  w->model->change([&](vx::WindowState& s) {
    if (control == 0) {
      s.width = width;
      s.height = height;
      return;
    }
    if (vx::ControlState* c = s.control(control)) {
      c->x = x;
      c->y = y;
      c->width = width;
      c->height = height;
    }
  });
  vx::changed(w->model);
}

// Returns false, leaving the outputs untouched, when there is no window or no such control;
// control 0 gives the window's own position and size.
bool RT_GETPOSITION(std::int32_t control, int* x, int* y, int* width, int* height) {
  Window* w = vx::top();
  if (w == nullptr) return false;
  const vx::WindowState& s = w->model->owner_view();
  if (control == 0) {
    *x = s.x, *y = s.y, *width = s.width, *height = s.height;
    return true;
  }
  const vx::ControlState* c = s.control(control);
  if (c == nullptr) return false;
  *x = c->x, *y = c->y, *width = c->width, *height = c->height;
  return true;
}

// "" for no window, unknown controls and properties; control 0 gives only the title or the native
// handle as a decimal number.
std::string RT_GetPropS(std::int32_t control, std::int32_t prop) {
  Window* w = vx::top();
  if (w == nullptr) return "";
  const vx::WindowState& s = w->model->owner_view();
  if (control == 0) {
    if (prop == vx::kPropText) return s.title;
    if (prop == vx::kPropHandle) return std::to_string(vx::user32::handle_value(s.handle));
    return "";
  }
  const vx::ControlState* c = s.control(control);
  if (c == nullptr) return "";
  switch (prop) {
    case vx::kPropText:
      return c->text;
    case vx::kPropHint:
      return c->hint;
    case vx::kPropSelected:
      return std::to_string(c->selected);
    case vx::kPropEnabled:
      return c->enabled ? "1" : "0";
    case vx::kPropThumb:
      return std::to_string(c->thumb);
    default:
      return "";
  }
}

// Replaces any earlier binding; the shown text changes only at the next refresh (RT_DISPLAY).
void RT_USE(std::int32_t control, vx::Binding binding) {
  if (Window* w = vx::top()) w->uses[control] = std::move(binding);
}

void RT_FROM(std::int32_t control, vx::ListSource source) {
  if (Window* w = vx::top()) w->sources[control] = std::move(source);
}

// The thread of the active child window, or 0 when none is active or it is no longer in the table.
std::int32_t RT_ACTIVETHREAD() {
  vx::Models& m = vx::models();
  std::lock_guard<std::mutex> lock(m.mutex);
  for (const auto& w : m.open)
    if (w->id() == m.active) return w->thread();
  return 0;
}

void RT_BEEP(std::int32_t frequency, std::int32_t duration) {
  {
    vx::Models& m = vx::models();
    std::lock_guard<std::mutex> lock(m.mutex);
    // Counted for beep_count before the back end sounds it.
    ++m.beeps;
  }
  vx::ui::backend().beep();
}
