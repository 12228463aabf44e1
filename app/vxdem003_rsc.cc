// The update form's window definition (VXDEM003_RSC / VXABC003_RSC).
//
// Each tab holds up to ten fields in two columns of five, a prompt left of its entry;
// an entry is as wide as its picture needs, up to the column's width, so that short
// codes do not stand in long boxes.
#include <algorithm>

#include "app/subject.h"
#include "app/vxdem003.h"
#include "runtime/picture.h"

namespace vx::app {
namespace {

// Tab numbers are 21 apart. A tab's ten prompt and entry pairs take tab + 1 to tab + 20; for tab 2
// that is 3 to 22, and the next tab is 23. On tab 86 only four fields fit: a fifth place would get
// entry 96, the memo's number.
constexpr std::int32_t kTabs[] = {2, 23, 44, 65, 86};
constexpr const char* kTabTexts[] = {"General", "General (cont.)", "General (cont. 2)",
                                     "General (cont. 3)", "General (cont. 4)"};
constexpr std::int32_t kMemoTab = 95;

// Sheet plus gap plus button: 4 + 128 + 6 + 14 = 152, which fits the 156 height.
constexpr int kWidth = 400, kHeight = 156;
constexpr int kSheetX = 4, kSheetY = 4, kSheetWidth = 392, kSheetHeight = 128;
// The five rows sit at y 24, 44, 64, 84 and 104.
constexpr int kFirstRow = 24, kRowStep = 20;
// An entry starts 64 past its column. The widest first-column entry ends at 12 + 64 + 120 = 196,
// before the second column at 204, and the second column's ends at 388.
constexpr int kColumnX[] = {12, 204};
constexpr int kPromptWidth = 62, kEntryMaxWidth = 120;

ControlDef control(std::int32_t number, ControlKind kind, const std::string& text, int x, int y,
                   int width, int height, std::int32_t parent = 0) {
  ControlDef c;
  c.number = number;
  c.kind = kind;
  c.text = text;
  c.x = x, c.y = y, c.width = width, c.height = height;
  c.parent = parent;
  return c;
}

}  // namespace

// The comment field is checked before the range check, so it gets the memo tab even when it lies
// outside 1..kSubjectFields. Any other field out of range gives 0. For example, field 23 gives
// kTabs[2] = 44.
std::int32_t form_tab_of(std::int32_t field) {
  if (field == kSubjectCommentField) return kMemoTab;
  if (field < 1 || field > kSubjectFields) return 0;
  return kTabs[(field - 1) / 10];
}

std::int32_t form_entry_of(std::int32_t field) {
  if (field == kSubjectCommentField) return kFormMemo;
  if (field < 1 || field > kSubjectFields) return 0;
  // For field 23: place 2, so entry 44 + 2 × 3 = 50, and its prompt is 49.
  return form_tab_of(field) + 2 * ((field - 1) % 10 + 1);
}

WindowDef update_subject_definition(const std::string& resource, FormManager& form) {
  WindowDef def;
  def.label = "P1$QUICKWINDOW";
  def.resource = resource;
  def.title = "Update the subject File";
  def.width = kWidth;
  def.height = kHeight;
  def.controls.push_back(
      control(kFormSheet, ControlKind::kSheet, "", kSheetX, kSheetY, kSheetWidth, kSheetHeight));
  for (std::int32_t field = 1; field <= kSubjectFields; ++field) {
    std::int32_t tab = form_tab_of(field);
    // Each tab is pushed when its first field (place 0) comes up, so the tab comes before its
    // prompts and entries.
    if ((field - 1) % 10 == 0) {
      def.controls.push_back(
          control(tab, ControlKind::kTab, kTabTexts[(field - 1) / 10], -1, -1, 0, 0, kFormSheet));
    }
    const FieldDesc& f = kSubjectTypeDesc.fields[field - 1];
    int place = (field - 1) % 10;
    int x = kColumnX[place / 5];
    int y = kFirstRow + (place % 5) * kRowStep;
    std::string label = f.label;
    std::int32_t entry = form_entry_of(field);
    // substr(4) drops the label's first four characters. A label shorter than four characters
    // would make substr throw std::out_of_range. The prompt sits 2 lower than its 12-high entry.
    def.controls.push_back(control(entry - 1, ControlKind::kPrompt, label.substr(4) + ":", x, y + 2,
                                   kPromptWidth, 10, tab));
    Picture p = Picture::parse(f.picture);
    // Four units per picture width plus 12, kept between 24 and 120. A width of 2 gives 20, raised
    // to 24; 15 gives 72; 40 gives 172, cut to 120.
    int width = std::clamp(p.width * 4 + 12, 24, kEntryMaxWidth);
    ControlDef e = control(entry, ControlKind::kEntry, "", x + kPromptWidth + 2, y, width, 12, tab);
    e.picture = f.picture;
    // Binds the entry to the form's storage for this field.
    e.use = form.Field(entry, field);
    def.controls.push_back(e);
  }
  def.controls.push_back(control(kMemoTab, ControlKind::kTab, "COMMENT", -1, -1, 0, 0, kFormSheet));
  // The memo spans x 12 to 388 and y 24 to 128, inside the sheet's frame that ends at 132.
  ControlDef memo = control(kFormMemo, ControlKind::kTextBox, "", 12, kFirstRow, kSheetWidth - 16,
                            kSheetHeight - kFirstRow, kMemoTab);
  memo.use = form.Memo(kFormMemo);
  def.controls.push_back(memo);
  // 4 + 128 + 6 = 138: the buttons sit 6 below the sheet.
  int y = kSheetY + kSheetHeight + 6;
  def.controls.push_back(control(kFormOk, ControlKind::kButton, "OK", 252, y, 45, 14));
  def.controls.push_back(control(kFormCancel, ControlKind::kButton, "Cancel", 300, y, 45, 14));
  ControlDef help = control(kFormHelp, ControlKind::kButton, "Help", 348, y, 45, 14);
  help.std_action = kActionHelpContents;
  def.controls.push_back(help);
  return def;
}

}  // namespace vx::app
