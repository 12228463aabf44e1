// Keys, focus, thumbs and sizes as a user gives them, and the window as `show` lists it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "runtime/event.h"
#include "runtime/keys.h"
#include "runtime/ui/headless.h"
#include "runtime/window.h"
#include "tests/runtime/tabbed_window.h"
#include "tests/runtime/window_fixture.h"

namespace vx {
namespace {

using testing::EventSeen;
using testing::tabbed;
using testing::WindowThread;

TEST(Keys, NamesAndCodesRoundTrip) {
  for (const char* name :
       {"Up", "Down", "PageUp", "PageDown", "Home", "End", "Enter", "Escape", "Insert", "Delete",
        "Tab", "ShiftTab", "NextTab", "PreviousTab", "DoubleClick", "History", "m", "\"", " "}) {
    std::int32_t code = key_code(name);
    EXPECT_NE(code, 0) << name;
    EXPECT_EQ(key_name(code), name);
  }
  EXPECT_EQ(key_code("History"), 734);
  EXPECT_EQ(key_code("F13"), 0);
  EXPECT_EQ(key_code(""), 0);
}

TEST(Keys, TabMovesThroughTheVisibleControlsAndNextTabChangesTheSheet) {
  char a[5], b[5];
  std::memcpy(a, "ab   ", 5);
  std::memcpy(b, "x\\y  ", 5);
  WindowThread w(tabbed(a, b), [] { RT_SELECT(3); });
  std::int32_t t = w.number();
  auto focus = [&] {
    ui::wait_idle(t);
    return ui::find_window(t)->focus;
  };
  EXPECT_EQ(focus(), 4);  // a prompt hands the focus to its entry
  ui::key(t, kKeyTab);
  EXPECT_EQ(focus(), 7);  // entry 6 stands on the hidden tab, button 8 is disabled
  ui::key(t, kKeyTab);
  EXPECT_EQ(focus(), 4);  // round again
  ui::key(t, kKeyShiftTab);
  EXPECT_EQ(focus(), 7);
  ui::focus(t, 4);
  ui::key(t, kKeyNextTab);
  EXPECT_EQ(focus(), 6);  // the next tab, and its first entry
  EXPECT_EQ(ui::find_window(t)->control(1)->selected, 5);
  EXPECT_TRUE(w.wait_event({kEventNewSelection, 1}));
  EXPECT_TRUE(w.wait_event({kEventSelected, 7}));
}

TEST(Keys, OtherKeysReachTheWindowOnTheFocusedControl) {
  char a[5], b[5];
  std::memcpy(a, "ab   ", 5);
  std::memcpy(b, "x    ", 5);
  std::atomic<std::int32_t> seen{0};
  WindowThread w(
      tabbed(a, b), [] { RT_SELECT(7); },
      [&](const EventSeen& e) {
        if (e.event == kEventKey) seen = RT_KEYCODE();
      });
  ASSERT_TRUE(ui::wait_window(w.number()));
  ui::key(w.number(), key_code("m"));
  EXPECT_TRUE(w.wait_event({kEventKey, 7}));
  // The event is listed before the window's code has looked at it: wait for that too.
  EXPECT_TRUE(ui::wait_until([&] { return seen.load() == 'm'; }));
  ui::key(w.number(), kKeyPageDown, 8);  // a disabled control takes no keys
  ui::scroll(w.number(), 7, 250);
  EXPECT_TRUE(w.wait_event({kEventScrollDrag, 7}));
  EXPECT_EQ(ui::find_window(w.number())->control(7)->thumb, kThumbRange);
  EXPECT_EQ(seen.load(), 'm');
}

TEST(Keys, DescribeListsTheWindowAsAUserSeesIt) {
  char a[5], b[5];
  std::memcpy(a, "ab   ", 5);
  std::memcpy(b, "x\"y\\ ", 5);
  std::vector<std::string> rows{"one", "two  "};
  WindowThread w(tabbed(a, b), [&] {
    RT_FROM(7, list_of(&rows));
    RT_DISPLAY();
    RT_SELECT(7, 2);
  });
  ui::wait_idle(w.number());
  EXPECT_EQ(ui::describe_window(*ui::find_window(w.number())),
            "window \"T\"\n"
            "control 1 sheet \"\" value \"1\"\n"
            "control 2 tab \"One\" value \"\"\n"
            "control 3 prompt \"A:\" value \"\"\n"
            "control 4 entry \"\" value \"ab\"\n"
            "control 5 tab \"Two\" value \"\"\n"
            "control 6 entry \"\" value \"x\\\"y\\\\\"\n"
            "control 7 list \"\" value \"2\" focus\n"
            "row 7 1 \"one\"\n"
            "row 7 2 \"two\" *\n"
            "control 8 button \"OK\" value \"\" disabled\n");
}

}  // namespace
}  // namespace vx
