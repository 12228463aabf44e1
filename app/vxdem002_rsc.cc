// The browse window's definition and its row layout.
#include <cstddef>

#include "app/globals.h"
#include "app/vxdem002.h"

namespace vx::app {
namespace {

using vx::FieldType;

// Describes each column of BrowseRow to the runtime: its name, type, byte offset in the struct,
// size, decimal places and display picture. The last entry, VIEWPOSITION, has no picture.
const vx::FieldDesc kRowFields[] = {
    {"SUB:MASTERC", FieldType::kLong, offsetof(BrowseRow, MASTERC), 4, 0, "@n-14"},
    {"SUB:SUBJECTC", FieldType::kDecimal, offsetof(BrowseRow, SUBJECTC), 6, 2, "@n-15.2"},
    {"SUB:SITE", FieldType::kString, offsetof(BrowseRow, SITE), 2, 0, "@s2"},
    {"SUB:INACTIVE", FieldType::kByte, offsetof(BrowseRow, INACTIVE), 1, 0, "@n3"},
    {"SUB:FNAME", FieldType::kString, offsetof(BrowseRow, FNAME), 15, 0, "@s15"},
    {"SUB:MNAME", FieldType::kString, offsetof(BrowseRow, MNAME), 15, 0, "@s15"},
    {"SUB:LNAME", FieldType::kString, offsetof(BrowseRow, LNAME), 20, 0, "@s20"},
    {"SUB:ADD1", FieldType::kString, offsetof(BrowseRow, ADD1), 30, 0, "@s30"},
    {"SUB:CITY1", FieldType::kString, offsetof(BrowseRow, CITY1), 25, 0, "@s25"},
    {"SUB:SSNUM", FieldType::kString, offsetof(BrowseRow, SSNUM), 11, 0, "@s11"},
    {"SUB:CLIENTNUM", FieldType::kString, offsetof(BrowseRow, CLIENTNUM), 20, 0, "@s20"},
    {"SUB:PROBOFF", FieldType::kString, offsetof(BrowseRow, PROBOFF), 40, 0, "@s40"},
    {"MARK", FieldType::kByte, offsetof(BrowseRow, MARK), 1, 0, "@n3"},
    {"VIEWPOSITION", FieldType::kString, offsetof(BrowseRow, VIEWPOSITION), 1024, 0, ""},
};
// Ties the table's length to kBrowseRowPositionField, so adding or dropping an entry without
// changing that constant stops the build.
static_assert(std::size(kRowFields) == kBrowseRowPositionField);

}  // namespace

// The count comes from the table itself, so the descriptor always covers every entry in
// kRowFields.
const vx::TypeDesc kBrowseRowDesc = {static_cast<std::uint32_t>(std::size(kRowFields)), kRowFields};

std::string browse_subject_resource() {
  // Any program name other than "vxabcdem" selects VXDEM002_RSC.
  return std::string(build.program) == "vxabcdem" ? "VXABC002_RSC" : "VXDEM002_RSC";
}

// `rows` must not be null, because its source is read for the list. The controls go in this order:
// the sheet, then its seven tabs, the list, and the five buttons.
WindowDef browse_subject_definition(const std::string& resource, RowList* rows) {
  WindowDef def;
  def.label = "P1$QUICKWINDOW";
  def.resource = resource;
  def.title = "Browse the subject File";
  def.font = "MS Sans Serif";
  def.font_size = 8;
  // The sheet frames the list; the buttons sit in one row below it. The sheet comes
  // first so that the list is drawn over it.
  def.width = 596;
  def.height = 240;
  def.controls.push_back({.number = kBrowseSheet,
                          .kind = ControlKind::kSheet,
                          .x = 4,
                          .y = 4,
                          .width = 588,
                          .height = 208});
  // Tab i gets control number kBrowseFirstTab + i and has the sheet as its parent.
  const char* tabs[] = {"sub:BYSUBJECTC",         "sub:BYMASTERC", "sub:BYSITE",
                        "sub:BYLASTNAME",         "sub:BYSSNUM",   "sub:BYSUBNUM",
                        "sub:BYPROBOFFLNAMEFNAME"};
  // The bound 7 must match the number of texts in `tabs`.
  for (std::int32_t i = 0; i < 7; ++i) {
    def.controls.push_back({.number = kBrowseFirstTab + i,
                            .kind = ControlKind::kTab,
                            .text = tabs[i],
                            .parent = kBrowseSheet});
  }
  // The list sits inside the sheet's frame. It spans x 10 to 586 within the sheet's 4 to 592, and
  // y 22 to 206 within 4 to 212.
  ControlDef list{.number = kBrowseList,
                  .kind = ControlKind::kList,
                  .x = 10,
                  .y = 22,
                  .width = 576,
                  .height = 184,
                  .message = "Browsing Records",
                  .format = kBrowseListFormat};
  list.from = rows->source();
  def.controls.push_back(list);
  // Every button is 50 by 14 at y 218, just below the sheet's bottom edge at 212.
  auto button = [&](std::int32_t n, const char* text, int x, std::int32_t action) {
    def.controls.push_back({.number = n,
                            .kind = ControlKind::kButton,
                            .text = text,
                            .x = x,
                            .y = 218,
                            .width = 50,
                            .height = 14,
                            .std_action = action});
  };
  // Left-hand buttons step by 54 (a 50 width plus a 4 gap). Help ends at 536 + 50 = 586, which
  // lines up with the list's right edge.
  button(kBrowseInsert, "&Insert", 10, 0);
  button(kBrowseChange, "&Change", 64, 0);
  button(kBrowseDelete, "&Delete", 118, 0);
  button(kBrowseClose, "Close", 482, 0);
  // Help for the topic "Browsesubject": the runtime's help action shows the program's
  // help page.
  button(kBrowseHelp, "Help", 536, kActionHelpContents);
  return def;
}

// Tab numbers count from 1. Tabs 2 to 7 map to orders 1 to 6. The first tab and any number outside
// the range map to order 7. For example, kBrowseFirstTab + 3 is tab 4, which gives order 3.
std::int32_t order_for_tab(std::int32_t tab_control) {
  std::int32_t tab = tab_control - kBrowseFirstTab + 1;  // from 1
  if (tab >= 2 && tab <= 7) return tab - 1;
  return 7;
}

}  // namespace vx::app
