// The resizer lays a window out again as the user makes it bigger.
#include "classlib/resizer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/event.h"
#include "runtime/ui/headless.h"
#include "runtime/window.h"
#include "tests/runtime/tabbed_window.h"
#include "tests/runtime/window_fixture.h"

namespace vx {
namespace {

using testing::EventSeen;
using testing::tabbed;
using testing::WindowThread;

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

// A list on a tab sheet keeps its margins to the sheet: no band opens between the tabs
// and the list's headers as the window grows.
TEST(Resizer, AListOnASheetKeepsItsMarginsToTheSheet) {
  char a[5], b[5];
  std::memcpy(a, "ab   ", 5);
  std::memcpy(b, "x    ", 5);
  WindowDef def = tabbed(a, b);
  for (auto& c : def.controls) {
    if (c.number != 7) continue;
    c.y = 30;  // inside the sheet (0, 0, 200, 80)
    c.height = 40;
  }
  WindowResizeClass resizer;
  WindowThread w(
      def, [&] { resizer.Init(kResizeSpread, true, false); },
      [&](const EventSeen& e) {
        if (e.event == kEventSized) resizer.Resize();
      });
  ASSERT_TRUE(ui::wait_window(w.number()));
  ui::resize(w.number(), 400, 200);
  ASSERT_TRUE(w.wait_event({kEventSized, 0}));
  ui::wait_idle(w.number());
  auto s = *ui::find_window(w.number());
  const ControlState* sheet = s.control(1);
  const ControlState* list = s.control(7);
  EXPECT_EQ(sheet->height, 160);
  EXPECT_EQ(list->x, 4);
  EXPECT_EQ(list->y, 30);
  EXPECT_EQ(list->width, 300);   // the sheet's 400 less the margins of 100
  EXPECT_EQ(list->height, 120);  // the sheet's 160 less the margins of 40
}

}  // namespace
}  // namespace vx
