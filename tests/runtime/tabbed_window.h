// A small window for tests of keys, focus and layout: a sheet with two tabs, an entry
// on each, a list and a disabled button beside them.
#ifndef VX_TESTS_RUNTIME_TABBED_WINDOW_H_
#define VX_TESTS_RUNTIME_TABBED_WINDOW_H_

#include "runtime/window.h"

namespace vx::testing {

inline WindowDef tabbed(char* a, char* b) {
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

}  // namespace vx::testing

#endif  // VX_TESTS_RUNTIME_TABBED_WINDOW_H_
