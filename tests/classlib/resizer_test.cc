// The resizer lays a window out again as the user makes it bigger.
#include "classlib/resizer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/event.h"
#include "runtime/ui/headless.h"
#include "runtime/window.h"
#include "tests/runtime/window_fixture.h"

namespace vx {
namespace {

using testing::EventSeen;
using testing::WindowThread;

// A sheet with two tabs, an entry on each, a list and a button beside them.
WindowDef tabbed(char* a, char* b) {
  WindowDef def;
  def.title = "T";
  def.width = 200;
  def.height = 100;
  def.controls = {
      {.number = 1, .kind = ControlKind::kSheet, .x = 0, .y = 0, .width = 200, .height = 80},
      {.number = 2, .kind = ControlKind::kTab, .text = "One", .parent = 1},
      {.number = 3, .kind = ControlKind::kPrompt, .text = "A:", .x = 4, .y = 20, .parent = 2},
      {.number = 4,
       .kind = ControlKind::kEntry,
       .x = 40,
       .y = 20,
       .width = 40,
       .picture = "@s5",
       .parent = 2,
       .use = bind_text(a, 5)},
      {.number = 5, .kind = ControlKind::kTab, .text = "Two", .parent = 1},
      {.number = 6,
       .kind = ControlKind::kEntry,
       .x = 40,
       .y = 20,
       .width = 40,
       .picture = "@s5",
       .parent = 5,
       .use = bind_text(b, 5)},
      {.number = 7,
       .kind = ControlKind::kList,
       .x = 4,
       .y = 84,
       .width = 100,
       .height = 10,
       .format = "40L~H \"q\"~@s5@"},
      {.number = 8,
       .kind = ControlKind::kButton,
       .text = "OK",
       .x = 150,
       .y = 84,
       .width = 40,
       .height = 12,
       .disabled = true},
  };
  return def;
}

TEST(Resizer, SpreadKeepsPlacesAndGrowsTheListNeverBelowTheDefinition) {
  char a[5], b[5];
  std::memcpy(a, "ab   ", 5);
  std::memcpy(b, "x    ", 5);
  WindowResizeClass resizer;
  WindowThread w(
      tabbed(a, b), [&] { resizer.Init(kResizeSpread, true, false); },
      [&](const EventSeen& e) {
        if (e.event == kEventSized) resizer.Resize();
      });
  ASSERT_TRUE(ui::wait_window(w.number()));
  ui::resize(w.number(), 400, 200);
  ASSERT_TRUE(w.wait_event({kEventSized, 0}));
  ui::wait_idle(w.number());
  auto s = *ui::find_window(w.number());
  const ControlState* list = s.control(7);
  const ControlState* ok = s.control(8);
  EXPECT_EQ(list->x, 8);
  EXPECT_EQ(list->y, 168);
  EXPECT_EQ(list->width, 200);  // grows with the window
  EXPECT_EQ(ok->x, 300);
  EXPECT_EQ(ok->width, 40);         // a button keeps its size
  ui::resize(w.number(), 100, 50);  // smaller than defined: laid out as defined
  ui::wait_idle(w.number());
  s = *ui::find_window(w.number());
  EXPECT_EQ(s.control(7)->x, 4);
  EXPECT_EQ(s.control(7)->width, 100);
}

}  // namespace
}  // namespace vx
