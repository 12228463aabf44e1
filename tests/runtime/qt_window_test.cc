// Windows on the Qt back end with real widgets (QT_QPA_PLATFORM=offscreen): a frame on
// one runtime thread and, as its MDI children, a browse-like window (a nine-column list
// beside a seven-tab sheet) and a form-like window (a six-tab sheet of prompts and
// entries, a multi-line text box, OK/Cancel/Help). What the user does to the widgets
// must reach the window's thread as the runtime's actions, and the widgets must follow
// the model. Pictures go to <build>/screenshots.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <atomic>
#include <cstring>
#include <mutex>

#include "runtime/keys.h"
#include "runtime/thread.h"
#include "runtime/ui/qt/lists.h"
#include "tests/runtime/qt_fixture.h"
#include "tests/runtime/window_fixture.h"

namespace vx {
namespace {

using testing::pump_until;
using testing::settle;
using testing::WindowThread;
namespace qt = vx::ui::qt;

// Each column's entry starts with its width in dialog units and carries its header between the
// first pair of `~` marks: the widths 64, 68, 20, 36, 64, 64, 80, 80, 80 and the headers MASTERC
// to CITY1 are exactly what ListShowsTheFormatsColumnsInDialogUnits expects of the table.
constexpr const char* kBrowseFormat =
    "64R(2)|M~MASTERC~C(0)@n-14@68D(24)|M~SUBJECTC~C(0)@n-15.2@20L(2)|M~SITE~L(2)@s2@"
    "36R(2)|M~INACTIVE~C(0)@n3@64L(2)|M~FNAME~L(2)@s15@64L(2)|M~MNAME~L(2)@s15@"
    "80L(2)|M~LNAME~L(2)@s20@80L(2)|M~ADD1~L(2)@s30@80L(2)|M~CITY1~L(2)@s25@";

// What a window's thread saw: each event with its control, the key of a key event,
// and a list's thumb when it was dragged.
struct Seen {
  // The runtime's event code, compared against kEvent* constants.
  std::int32_t event;
  // The control the event came from; 1 is the browse list, 4, 6, 10, 16 and 96 are the form's
  // bound entries.
  std::int32_t field;
  // Filled from RT_KEYCODE() for every event, but only key events are checked for it.
  std::int32_t key = 0;
  // Empty unless the event is kEventScrollDrag, where it holds the list's kPropThumb as the
  // runtime gives it, e.g. "70".
  std::string thumb;
  // Member-wise equality lets tests compare whole vectors with EXPECT_EQ; brace literals such as
  // {kEventNewSelection, 1} leave key and thumb at their defaults.
  bool operator==(const Seen&) const = default;
};

// Collects what the window threads saw so the test thread can check it after settle(); the mutex
// guards the list between those threads.
class Recorder {
 public:
  // The returned callback runs on the window's thread and captures `this`, so the Recorder must
  // outlive every thread given it; in QtWindows the windows are test locals, gone before the
  // fixture's rec_. `also` runs after recording, on that same thread, so it can call RT_ functions
  // as the window's own code would.
  std::function<void(const testing::EventSeen&)> hook(std::function<void(const Seen&)> also = {}) {
    return [this, also](const testing::EventSeen& e) {
      // The key and thumb are read here, inside the event, because the runtime's current key and
      // property belong to the event being handled.
      Seen s{e.event, e.field, RT_KEYCODE(), ""};
      if (e.event == kEventScrollDrag) s.thumb = RT_GetPropS(e.field, kPropThumb);
      {
        // The lock covers only the push, so `also` runs without holding it.
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(s);
      }
      if (also) also(s);
    };
  }
  // Swaps the list out: each call returns only what arrived since the previous take() or keys(),
  // which is why tests call it once after open() to drop the opening's events.
  std::vector<Seen> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(seen_, {});
  }
  // The keys seen, in order, dropping other events.
  std::vector<std::int32_t> keys() {
    // Built from take(), so the non-key events are consumed too and a later take() will not see
    // them.
    std::vector<std::int32_t> out;
    for (const auto& s : take())
      if (s.event == kEventKey) out.push_back(s.key);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// The application frame: a File menu (-1) whose Exit item (-3) names it as parent and carries the
// standard close action; the MDI children open inside this frame.
WindowDef frame_definition() {
  WindowDef def;
  def.label = "P1$APPFRAME";
  def.title = "Application";
  def.frame = true;
  def.controls = {{.number = -1, .kind = ControlKind::kMenu, .text = "&File"},
                  {.number = -3,
                   .kind = ControlKind::kItem,
                   .text = "E&xit",
                   .parent = -1,
                   .std_action = kActionClose}};
  return def;
}

// Like the application's browse: list 1 standing on sheet 5's area, on every tab.
WindowDef browse_definition() {
  WindowDef def;
  def.label = "P1$QUICKWINDOW";
  def.title = "Browse the subject File";
  def.width = 600;
  def.height = 208;
  // The list is listed before the sheet it stands on; its rectangle (8,20 sized 584x150) lies
  // inside the sheet's (4,4 sized 592x172), and the buttons sit below the sheet at y 180.
  def.controls = {
      {.number = 1,
       .kind = ControlKind::kList,
       .x = 8,
       .y = 20,
       .width = 584,
       .height = 150,
       .message = "Browsing Records",
       .format = kBrowseFormat},
      {.number = 2,
       .kind = ControlKind::kButton,
       .text = "&Insert",
       .x = 390,
       .y = 180,
       .width = 45,
       .height = 14},
      {.number = 3,
       .kind = ControlKind::kButton,
       .text = "&Change",
       .x = 440,
       .y = 180,
       .width = 45,
       .height = 14},
      {.number = 4,
       .kind = ControlKind::kButton,
       .text = "&Delete",
       .x = 490,
       .y = 180,
       .width = 45,
       .height = 14},
      {.number = 5, .kind = ControlKind::kSheet, .x = 4, .y = 4, .width = 592, .height = 172},
      {.number = 13,
       .kind = ControlKind::kButton,
       .text = "Close",
       .x = 540,
       .y = 180,
       .width = 45,
       .height = 14},
      {.number = 14,
       .kind = ControlKind::kButton,
       .text = "Help",
       .x = 8,
       .y = 180,
       .width = 45,
       .height = 14},
  };
  // Seven tabs numbered 6 to 12, filling the gap between sheet 5 and button 13 so no two controls
  // share a number; each names the sheet as parent.
  const char* tabs[] = {"sub:BYSUBJECTC",         "sub:BYMASTERC", "sub:BYSITE",
                        "sub:BYLASTNAME",         "sub:BYSSNUM",   "sub:BYSUBNUM",
                        "sub:BYPROBOFFLNAMEFNAME"};
  for (int i = 0; i < 7; ++i) {
    def.controls.push_back(
        {.number = 6 + i, .kind = ControlKind::kTab, .text = tabs[i], .parent = 5});
  }
  return def;
}

// Five rows of nine strings, one per format column; the sources in the tests answer row i with
// rows[i - 1], so the runtime asks for rows from 1. Values such as "-12.00", "99" and "100000.05"
// give the decimal column numbers of different shapes.
std::vector<std::vector<std::string>> browse_rows() {
  return {{"1001", "1234.50", "NY", "0", "John", "Q", "Smith", "12 Main St", "Albany"},
          {"1002", "7.25", "CA", "1", "Mary", "", "Jones", "4 Oak Ave", "Fresno"},
          {"1003", "-12.00", "TX", "255", "Ann", "B", "Brown", "9 Elm Rd", "Austin"},
          {"1004", "99", "WA", "3", "Luis", "", "Garcia", "1 Pine Ct", "Seattle"},
          {"1005", "100000.05", "OR", "0", "Kim", "J", "Lee", "77 Bay Blvd", "Salem"}};
}

// Like the application's form: sheet 1 with six tabs; on each a column of prompt and
// entry pairs (prompt n, entry n + 1), the last tab a multi-line text box; OK, Cancel,
// Help below.
struct FormField {
  // The label shown by the prompt control.
  const char* prompt;
  // The entry's picture, the same kind of text as the list format's pictures (@n-14, @s20 ...).
  const char* picture;
};
// Fields for the first five tabs only; the sixth, COMMENT, holds the text box instead. The static
// vector makes the returned reference stay valid for the process.
const std::vector<std::vector<FormField>>& form_tabs() {
  static const std::vector<std::vector<FormField>> tabs = {
      {{"MASTERC:", "@n-14"},
       {"SUBJECTC:", "@n-15.2"},
       {"SITE:", "@s2"},
       {"INACTIVE:", "@n3"},
       {"FNAME:", "@s15"},
       {"MNAME:", "@s15"},
       {"LNAME:", "@s20"},
       {"ADD1:", "@s30"},
       {"CITY1:", "@s25"},
       {"STATE1:", "@s2"}},
      {{"ZIPCODE1:", "@s10"}, {"PHONE1:", "@s14"}, {"RADD1:", "@s30"}},
      {{"RZIPCODE:", "@s10"}, {"FEESTDATE:", "@n10.2"}},
      {{"FEEENDDATE:", "@n10.2"}, {"SCARS:", "@s30"}},
      {{"FBI:", "@s15"}, {"DRIVERSLIC:", "@s20"}, {"JAILRELEASE:", "@s10"}, {"STATUSTYPE:", "@s2"}},
  };
  return tabs;
}
// Control numbers of the six tabs. A tab's fields take the numbers right after it: tab 2's ten
// fields use 3 to 22 (MASTERC's entry is 4, INACTIVE's 10, LNAME's 16), tab 23 begins ZIPCODE1 at
// 24/25, tab 44 puts RZIPCODE's entry at 46 and FEESTDATE's at 48, and tab 95 holds text box 96.
constexpr std::int32_t kFormTabs[] = {2, 23, 44, 65, 86, 95};

WindowDef form_definition() {
  WindowDef def;
  def.label = "P1$QUICKWINDOW";
  def.title = "Update the subject File";
  def.width = 300;
  def.height = 200;
  def.controls.push_back(
      {.number = 1, .kind = ControlKind::kSheet, .x = 4, .y = 4, .width = 292, .height = 170});
  const char* texts[] = {"General",           "General (cont.)",   "General (cont. 2)",
                         "General (cont. 3)", "General (cont. 4)", "COMMENT"};
  for (int t = 0; t < 6; ++t) {
    def.controls.push_back(
        {.number = kFormTabs[t], .kind = ControlKind::kTab, .text = texts[t], .parent = 1});
    // The COMMENT tab has no entry in form_tabs(), so the loop must stop before indexing it; its
    // text box is added after the loop.
    if (t == 5) break;
    const auto& fields = form_tabs()[static_cast<std::size_t>(t)];
    for (std::size_t f = 0; f < fields.size(); ++f) {
      // Worked case: tab 0, field 3 (INACTIVE) gives prompt 2 + 1 + 6 = 9 and entry 10.
      std::int32_t prompt = kFormTabs[t] + 1 + static_cast<std::int32_t>(2 * f);
      // Rows are 14 dialog units apart starting at 24; the prompt is drawn 2 units lower than its
      // 12-unit-high entry.
      int y = 24 + static_cast<int>(f) * 14;
      def.controls.push_back({.number = prompt,
                              .kind = ControlKind::kPrompt,
                              .text = fields[f].prompt,
                              .x = 12,
                              .y = y + 2,
                              .parent = kFormTabs[t]});
      def.controls.push_back({.number = prompt + 1,
                              .kind = ControlKind::kEntry,
                              .x = 84,
                              .y = y,
                              .width = 120,
                              .height = 12,
                              .picture = fields[f].picture,
                              .parent = kFormTabs[t]});
    }
  }
  // The multi-line text box fills the COMMENT tab (parent 95).
  def.controls.push_back({.number = 96,
                          .kind = ControlKind::kTextBox,
                          .x = 12,
                          .y = 24,
                          .width = 276,
                          .height = 140,
                          .parent = 95});
  // OK, Cancel and Help stand outside the sheet with no parent, so they show whichever tab is
  // current.
  def.controls.push_back({.number = 97,
                          .kind = ControlKind::kButton,
                          .text = "OK",
                          .x = 150,
                          .y = 180,
                          .width = 45,
                          .height = 14});
  def.controls.push_back({.number = 98,
                          .kind = ControlKind::kButton,
                          .text = "Cancel",
                          .x = 200,
                          .y = 180,
                          .width = 45,
                          .height = 14});
  def.controls.push_back({.number = 99,
                          .kind = ControlKind::kButton,
                          .text = "Help",
                          .x = 250,
                          .y = 180,
                          .width = 45,
                          .height = 14});
  return def;
}

// The form's variables, on its thread only.
struct FormRecord {
  std::int32_t masterc = 1001;
  double subjectc = 1234.5;
  std::uint8_t inactive = 3;
  char lname[20];
  char comment[200];
  // Fills both text fields with blanks and writes "Smith" at the start of lname, so the entry
  // starts showing Smith.
  FormRecord() {
    std::memset(lname, ' ', sizeof lname);
    std::memcpy(lname, "Smith", 5);
    std::memset(comment, ' ', sizeof comment);
  }
};

// Runs on the form's thread from open()'s setup: ties entries 4, 6, 10, 16 and 96 to the record's
// members, then RT_DISPLAY() pushes those values to the widgets. After this the model's focus is
// entry 4, as the tabs test checks.
void bind_form(FormRecord* r) {
  RT_USE(4, bind_number(&r->masterc));
  RT_USE(6, bind_number(&r->subjectc));
  RT_USE(10, bind_number(&r->inactive));
  RT_USE(16, bind_text(r->lname, sizeof r->lname));
  RT_USE(96, bind_text(r->comment, sizeof r->comment));
  RT_SELECT(3);  // the first field: the prompt hands the focus to its entry
  RT_DISPLAY();
}

// Sends a press and then a release straight to `w` and returns after both were handled; `text` is
// needed where a key types something, such as "\r" for Return or "m" for M.
void press_key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
               const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QCoreApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QCoreApplication::sendEvent(w, &release);
}

// Builds the mouse events by hand from a point in `w`'s coordinates, mapping it to global ones for
// the events. The release carries NoButton as the buttons still down. With `twice`, the order is
// press, release, double-click, release, the way a real double click arrives with its second press
// replaced.
void click(QWidget* w, QPoint at, bool twice = false) {
  QPointF p(at);
  QPointF global(w->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, p, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, p, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
  if (!twice) return;
  QMouseEvent dbl(QEvent::MouseButtonDblClick, p, global, Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
  QCoreApplication::sendEvent(w, &dbl);
  QCoreApplication::sendEvent(w, &release);
}

// Each test starts with the frame open on its own runtime thread and visible, and ends with it
// gone, so one test's windows cannot leak into the next.
class QtWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = std::make_unique<WindowThread>(frame_definition());
    ASSERT_TRUE(pump_until([this] {
      return ui::find_window(frame_->number()) && qt::frame_widget() != nullptr &&
             qt::frame_widget()->isVisible();
    }));
    // Qt gives the keyboard focus only within the active window; without this, the tests'
    // hasFocus() checks could not hold offscreen.
    QApplication::setActiveWindow(qt::frame_widget());
  }
  // Dropping the frame's thread closes it; waiting for its widget to vanish keeps the next test's
  // SetUp from finding the old frame.
  void TearDown() override {
    frame_.reset();
    EXPECT_TRUE(pump_until([] { return qt::frame_widget() == nullptr; }));
  }

  // Opens `def` on a thread of its own, waits until its widgets are there.
  std::unique_ptr<WindowThread> open(WindowDef def, std::function<void()> setup,
                                     std::function<void(const testing::EventSeen&)> hook) {
    // The setup runs on the new window's thread; the hook goes to every event it handles.
    auto w = std::make_unique<WindowThread>(std::move(def), std::move(setup), std::move(hook));
    std::int32_t thread = w->number();
    EXPECT_TRUE(pump_until([&] {
      auto s = ui::find_window(thread);
      return s && qt::window_widget(s->id) != nullptr && qt::window_widget(s->id)->isVisible();
    }));
    // Lets the setup's RT_ calls, such as RT_DISPLAY and RT_SELECT, reach the widgets before the
    // test inspects them.
    settle(thread);
    // id_ always names the window opened last, so a test opening two windows reads it right after
    // each open().
    id_ = ui::find_window(thread)->id;
    return w;
  }
  // A copy of the window's state at this moment; tests call it again after each settle() to see
  // later changes.
  WindowState model(const WindowThread& w) { return *ui::find_window(w.number()); }

  // The frame's thread; reset in TearDown.
  std::unique_ptr<WindowThread> frame_;
  // The runtime's window id that the qt:: lookups take.
  std::uint64_t id_ = 0;
  Recorder rec_;
};

// With width 120 and indent 40 the decimal point of every value lands at x 80: x is chosen so that
// x plus the width of the digits before the point equals 120 - 40.
TEST(ListCells, DecimalColumnLinesUpItsPointsAtTheOffsetFromTheRightEdge) {
  QFontMetrics fm(QApplication::font());
  const int width = 120, indent = 40;
  for (const char* text : {"1234.50", "7.25", "-12.00", "100000.05"}) {
    QString t = QString::fromLatin1(text);
    int x = qt::cell_text_x(Align::kDecimal, indent, t, width, fm);
    // The point's position: x plus the advance of everything left of '.'.
    int point = x + fm.horizontalAdvance(t.left(t.indexOf('.')));
    EXPECT_EQ(point, width - indent) << text;
  }
  // A whole number ends where the points stand.
  int x = qt::cell_text_x(Align::kDecimal, indent, "99", width, fm);
  EXPECT_EQ(x + fm.horizontalAdvance("99"), width - indent);
  // The other alignments, with their indents.
  struct Case {
    Align align;
    int expected;
  } cases[] = {{Align::kLeft, 8},
               {Align::kRight, width - 8 - fm.horizontalAdvance("Smith")},
               {Align::kCenter, (width - fm.horizontalAdvance("Smith")) / 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(qt::cell_text_x(c.align, 8, "Smith", width, fm), c.expected)
        << static_cast<char>(c.align);
  }
}

// With no indent the text still keeps a gap from the dividers on either side.
TEST(ListCells, TextKeepsAGapFromTheDividers) {
  QFontMetrics fm(QApplication::font());
  const int width = 120;
  const QString text = QStringLiteral("1234.50");
  const int advance = fm.horizontalAdvance(text);
  struct Case {
    Align align;
    int expected;
  } cases[] = {{Align::kLeft, qt::kCellGapPx},
               {Align::kRight, width - qt::kCellGapPx - advance},
               {Align::kDecimal, width - qt::kCellGapPx - advance}};
  for (const auto& c : cases) {
    EXPECT_EQ(qt::cell_text_x(c.align, 0, text, width, fm), c.expected)
        << static_cast<char>(c.align);
  }
  EXPECT_GE(qt::kCellGapPx, 2);
}

TEST_F(QtWindows, ListShowsTheFormatsColumnsInDialogUnits) {
  // Static so the captureless ListSource lambdas, which run on the window's thread, can reach the
  // rows.
  static auto rows = browse_rows();
  auto w = open(
      browse_definition(),
      [] {
        RT_FROM(1,
                ListSource{[] { return rows.size(); }, [](std::size_t i) { return rows[i - 1]; }});
        RT_DISPLAY(1);
        // Row 1 of the runtime's 1-based list is the table's row 0, as checked below.
        RT_SELECT(1, 1);
      },
      rec_.hook());
  QTableView* table = qt::list_table(id_, 1);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->model()->rowCount(), 5);
  // Dialog units convert to pixels by multiplying and truncating: column 0 is 64 units, so 64 * dx
  // pixels cast to int.
  double dx = qt::dialog_unit_x(id_), dy = qt::dialog_unit_y(id_);
  const int widths[] = {64, 68, 20, 36, 64, 64, 80, 80, 80};
  const char* headers[] = {"MASTERC", "SUBJECTC", "SITE", "INACTIVE", "FNAME",
                           "MNAME",   "LNAME",    "ADD1", "CITY1"};
  QHeaderView* header = table->horizontalHeader();
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(table->columnWidth(i), static_cast<int>(widths[i] * dx)) << i;
    EXPECT_EQ(table->model()->headerData(i, Qt::Horizontal).toString(), headers[i]);
    EXPECT_EQ(header->sectionResizeMode(i), QHeaderView::Interactive) << i;
  }
  EXPECT_EQ(table->rowHeight(0), static_cast<int>(kListRowHeight * dy));
  EXPECT_EQ(header->height(), static_cast<int>(kListHeaderHeight * dy));
  EXPECT_EQ(table->model()->index(2, 6).data().toString(), "Brown");
  EXPECT_EQ(table->currentIndex().row(), 0);
  // The list stands on the sheet, on every tab.
  EXPECT_TRUE(qt::control_widget(id_, 1)->isVisible());
  // The model's selection is the table's.
  ui::select(w->number(), 1, 3);
  settle(w->number());
  EXPECT_EQ(table->currentIndex().row(), 2);
  EXPECT_TRUE(table->selectionModel()->isRowSelected(2, {}));
  // As on a desktop: the offscreen screen is smaller than the frame's default size.
  qt::frame_widget()->resize(1180, 800);
  qt::window_widget(id_)->move(0, 0);
  // A predicate that never holds makes this a plain 100 ms of event processing, for the layout to
  // finish before the grab.
  pump_until([] { return false; }, 100);
  EXPECT_TRUE(testing::save_window_screenshot(id_, "qt_browse_like", true));
}

TEST_F(QtWindows, KeysOnTheListGoToTheWindowAndMoveNothingThemselves) {
  static auto rows = browse_rows();
  auto w = open(
      browse_definition(),
      [] {
        RT_FROM(1,
                ListSource{[] { return rows.size(); }, [](std::size_t i) { return rows[i - 1]; }});
        RT_DISPLAY(1);
        RT_SELECT(1, 2);
      },
      rec_.hook());
  QTableView* table = qt::list_table(id_, 1);
  // Drops the events from opening, so only the keys sent below are compared.
  rec_.take();
  struct Key {
    int qt;
    QString text;
    std::int32_t code;
  } keys[] = {{Qt::Key_Down, {}, kKeyDown},         {Qt::Key_Up, {}, kKeyUp},
              {Qt::Key_PageDown, {}, kKeyPageDown}, {Qt::Key_PageUp, {}, kKeyPageUp},
              {Qt::Key_Home, {}, kKeyHome},         {Qt::Key_End, {}, kKeyEnd},
              {Qt::Key_Return, "\r", kKeyEnter},    {Qt::Key_Insert, {}, kKeyInsert},
              {Qt::Key_Delete, {}, kKeyDelete},     {Qt::Key_M, "m", 'm'},
              {Qt::Key_Escape, {}, kKeyEscape},     {Qt::Key_F12, {}, kKeyHistory}};
  std::vector<std::int32_t> expected;
  for (const auto& k : keys) {
    press_key(table, k.qt, Qt::NoModifier, k.text);
    expected.push_back(k.code);
  }
  settle(w->number());
  EXPECT_EQ(rec_.keys(), expected);
  // The list started on row 2 (index 1); the hook does nothing with the keys, so the table must
  // not have moved on its own.
  EXPECT_EQ(table->currentIndex().row(), 1);  // the window moves the selection, not Qt
  // Each key was on the list.
  for (const auto& s : rec_.take()) EXPECT_EQ(s.field, 1);
}

TEST_F(QtWindows, ClicksSelectRowsAndADoubleClickAsksForTheRow) {
  static auto rows = browse_rows();
  auto w = open(
      browse_definition(),
      [] {
        RT_FROM(1,
                ListSource{[] { return rows.size(); }, [](std::size_t i) { return rows[i - 1]; }});
        RT_DISPLAY(1);
        RT_SELECT(1, 1);
      },
      rec_.hook());
  QTableView* table = qt::list_table(id_, 1);
  rec_.take();
  // A click on the LNAME cell of row index 1 must select runtime row 2 and end with a
  // kEventNewSelection from the list.
  click(table->viewport(), table->visualRect(table->model()->index(1, 6)).center());
  settle(w->number());
  EXPECT_EQ(model(*w).control(1)->selected, 2);
  auto seen = rec_.take();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (Seen{kEventNewSelection, 1}));

  // A double click on row index 3 first selects runtime row 4, then sends kKeyDoubleClick as a key
  // event, in that order.
  click(table->viewport(), table->visualRect(table->model()->index(3, 0)).center(), true);
  settle(w->number());
  EXPECT_EQ(model(*w).control(1)->selected, 4);
  seen = rec_.take();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2], (Seen{kEventNewSelection, 1}));
  EXPECT_EQ(seen.back(), (Seen{kEventKey, 1, kKeyDoubleClick}));
}

TEST_F(QtWindows, TheThumbFollowsTheModelAndItsBarSendsKeysAndDrags) {
  static auto rows = browse_rows();
  auto w = open(
      browse_definition(),
      [] {
        RT_FROM(1,
                ListSource{[] { return rows.size(); }, [](std::size_t i) { return rows[i - 1]; }});
        // Setting a thumb puts the list in paged mode: its own scroll bar goes and the separate
        // thumb bar shows this value, 40.
        RT_SetPropS(1, kPropThumb, "40");
        RT_DISPLAY(1);
      },
      rec_.hook([](const Seen& s) {
        // The window moves its page and puts the thumb where the page now is.
        if (s.event == kEventKey && s.key == kKeyPageDown) RT_SetPropS(1, kPropThumb, "55");
        if (s.event == kEventKey && s.key == kKeyHome) RT_SetPropS(1, kPropThumb, "-1");
      }));
  // The bar the runtime shows for the thumb, apart from the table's own vertical scroll bar.
  QScrollBar* bar = qt::list_thumb(id_, 1);
  QTableView* table = qt::list_table(id_, 1);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->value(), 40);
  EXPECT_EQ(table->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_TRUE(testing::save_window_screenshot(id_, "qt_browse_like_paged"));
  rec_.take();

  struct Step {
    QAbstractSlider::SliderAction action;
    std::int32_t code;
  } steps[] = {{QAbstractSlider::SliderSingleStepAdd, kKeyDown},
               {QAbstractSlider::SliderSingleStepSub, kKeyUp},
               {QAbstractSlider::SliderPageStepSub, kKeyPageUp}};
  // Each bar action must only send its key: the bar stays at 40, since this hook moves the thumb
  // only for PageDown and Home.
  for (const auto& s : steps) {
    bar->triggerAction(s.action);
    EXPECT_EQ(bar->sliderPosition(), 40);  // until the window says otherwise
    settle(w->number());
    EXPECT_EQ(rec_.keys(), std::vector<std::int32_t>{s.code});
  }
  // PageDown makes the hook set the thumb to "55", and the bar must follow that value.
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  settle(w->number());
  EXPECT_EQ(rec_.keys(), std::vector<std::int32_t>{kKeyPageDown});
  EXPECT_EQ(bar->value(), 55);

  // A drag sends where the thumb was let go.
  bar->setSliderDown(true);
  bar->setSliderPosition(70);
  bar->setSliderDown(false);
  settle(w->number());
  EXPECT_EQ(rec_.take(), (std::vector<Seen>{{kEventScrollDrag, 1, 0, "70"}}));
  EXPECT_EQ(bar->value(), 70);

  // The wheel over a paged list moves the page: WheelDown, a record at a time.
  QWheelEvent wheel(QPointF(10, 30), table->viewport()->mapToGlobal(QPointF(10, 30)), QPoint(),
                    QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  // One notch (angle delta -120) over the paged list arrives as three kKeyWheelDown keys.
  QCoreApplication::sendEvent(table->viewport(), &wheel);
  settle(w->number());
  EXPECT_EQ(rec_.keys(), (std::vector<std::int32_t>{kKeyWheelDown, kKeyWheelDown, kKeyWheelDown}));

  // Without a thumb the table scrolls its own rows again.
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  settle(w->number());
  EXPECT_EQ(rec_.keys(), std::vector<std::int32_t>{kKeyHome});
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(table->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

TEST_F(QtWindows, TheListsMessageStandsInTheStatusBarWhileItHasTheFocus) {
  static auto rows = browse_rows();
  auto w = open(
      browse_definition(),
      [] {
        RT_FROM(1,
                ListSource{[] { return rows.size(); }, [](std::size_t i) { return rows[i - 1]; }});
        RT_DISPLAY(1);
        RT_SELECT(1);
      },
      rec_.hook());
  // The frame's status label, found by its object name.
  auto* status = qt::frame_widget()->findChild<QLabel*>("control_message");
  ASSERT_NE(status, nullptr);
  ASSERT_TRUE(pump_until([&] { return qt::list_table(id_, 1)->hasFocus(); }));
  EXPECT_EQ(status->text(), "Browsing Records");
  // The user clicks a button: the model's focus follows, the message goes.
  auto* close = qobject_cast<QPushButton*>(qt::control_widget(id_, 13));
  // A focus change made in Qt must move the model's focus to button 13 and clear the list's
  // message.
  close->setFocus(Qt::MouseFocusReason);
  settle(w->number());
  EXPECT_EQ(model(*w).focus, 13);
  EXPECT_EQ(status->text(), "");
  // The model's focus moves the Qt focus.
  ui::focus(w->number(), 1);
  settle(w->number());
  EXPECT_TRUE(qt::list_table(id_, 1)->hasFocus());
  EXPECT_EQ(status->text(), "Browsing Records");
  // Closing the window takes its message away.
  ui::close_window(w->number());
  ASSERT_TRUE(pump_until([&] { return w->done() && qt::window_widget(id_) == nullptr; }));
  EXPECT_EQ(status->text(), "");
}

TEST_F(QtWindows, TabsShowTheirControlsAndChangeByClickAndByCtrlKeys) {
  // Static so the captureless setup can bind it; the form's thread writes it while the window is
  // open.
  static FormRecord record;
  auto w = open(
      form_definition(), [] { bind_form(&record); }, rec_.hook());
  auto* sheet = qobject_cast<QTabWidget*>(qt::control_widget(id_, 1));
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->count(), 6);
  EXPECT_EQ(sheet->tabText(5), "COMMENT");
  EXPECT_EQ(sheet->currentIndex(), 0);
  EXPECT_TRUE(qt::control_widget(id_, 4)->isVisible());
  // Entry 25 (ZIPCODE1) is on the second tab, so it is hidden while the first shows.
  EXPECT_FALSE(qt::control_widget(id_, 25)->isVisible());
  EXPECT_EQ(model(*w).focus, 4);
  ASSERT_TRUE(pump_until([&] { return qt::control_widget(id_, 4)->hasFocus(); }));
  EXPECT_TRUE(testing::save_window_screenshot(id_, "qt_form_like_general"));

  // A click on a tab.
  sheet->setCurrentIndex(2);
  settle(w->number());
  EXPECT_EQ(model(*w).control(1)->selected, 44);
  EXPECT_TRUE(qt::control_widget(id_, 46)->isVisible());
  EXPECT_FALSE(qt::control_widget(id_, 4)->isVisible());

  // Ctrl+Tab, Ctrl+PgDn, Ctrl+Shift+Tab, Ctrl+PgUp on the focused control.
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    std::int32_t tab;
  } cases[] = {{Qt::Key_Tab, Qt::ControlModifier, 65},
               {Qt::Key_PageDown, Qt::ControlModifier, 86},
               {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 65},
               {Qt::Key_PageUp, Qt::ControlModifier, 44}};
  for (const auto& c : cases) {
    std::int32_t focus = model(*w).focus;
    QWidget* focused = qt::control_widget(id_, focus);
    ASSERT_NE(focused, nullptr) << focus;
    press_key(focused, c.key, c.mods);
    settle(w->number());
    EXPECT_EQ(model(*w).control(1)->selected, c.tab);
    EXPECT_EQ(sheet->tabBar()->tabText(sheet->currentIndex()),
              QString::fromLatin1(model(*w).control(c.tab)->text.c_str()));
  }
  // Tab moves through the entries of the current tab.
  std::int32_t first = model(*w).focus;
  // After changing tabs the focus is on entry 46, tab 44's first entry; Tab skips prompt 47 and
  // lands on entry 48.
  EXPECT_EQ(first, 46);
  press_key(qt::control_widget(id_, first), Qt::Key_Tab);
  settle(w->number());
  EXPECT_EQ(model(*w).focus, 48);
  EXPECT_TRUE(qt::control_widget(id_, 48)->hasFocus());
  // Selecting each tab through the model, so every tab gets its own picture.
  for (int t = 0; t < 6; ++t) {
    ui::select(w->number(), 1, kFormTabs[t]);
    settle(w->number());
    EXPECT_TRUE(testing::save_window_screenshot(id_, QString("qt_form_like_tab%1").arg(t + 1)));
  }
}

TEST_F(QtWindows, AnEntryShowsTheModelAgainWhenWhatWasTypedIsRejected) {
  static FormRecord record;
  auto w = open(
      form_definition(), [] { bind_form(&record); }, rec_.hook([](const Seen& s) {
        // History puts a value of the window's own in the field.
        if (s.event == kEventKey && s.key == kKeyHistory && s.field == 16) {
          // Eight bytes into the 20-byte field, leaving the rest of its blanks.
          std::memcpy(record.lname, "Previous", 8);
          RT_DISPLAY(16);
        }
      }));
  auto* inactive = qobject_cast<QLineEdit*>(qt::control_widget(id_, 10));
  auto* subjectc = qobject_cast<QLineEdit*>(qt::control_widget(id_, 6));
  ASSERT_NE(inactive, nullptr);
  // INACTIVE shows 3 and SUBJECTC shows 1234.5 with two decimals, as its @n-15.2 picture asks.
  EXPECT_EQ(inactive->text(), "3");
  EXPECT_EQ(subjectc->text(), "1234.50");
  EXPECT_EQ(subjectc->alignment() & Qt::AlignRight, Qt::AlignRight);
  rec_.take();

  struct Case {
    QLineEdit* entry;
    std::int32_t control;
    const char* typed;
    const char* shown;
    std::int32_t event;
  } cases[] = {{inactive, 10, "256", "3", kEventRejected},
               {inactive, 10, "-1", "3", kEventRejected},
               {inactive, 10, "42", "42", kEventAccepted},
               {subjectc, 6, "7.5", "7.50", kEventAccepted},
               {subjectc, 6, "abc", "7.50", kEventRejected}};
  for (const auto& c : cases) {
    c.entry->setFocus(Qt::MouseFocusReason);
    c.entry->setText(c.typed);
    // setText() alone does not mark the text as typed; setModified(true) makes the entry treat it
    // as the user's input.
    c.entry->setModified(true);
    press_key(c.entry, Qt::Key_Return, Qt::NoModifier, "\r");  // the value, then Enter
    settle(w->number());
    EXPECT_EQ(c.entry->text(), c.shown) << c.typed;
    auto seen = rec_.take();
    std::vector<Seen> events;
    for (const auto& s : seen)
      if (s.event != kEventSelected) events.push_back(s);
    EXPECT_EQ(events, (std::vector<Seen>{{c.event, c.control}, {kEventKey, c.control, kKeyEnter}}))
        << c.typed;
  }

  // History (F12, Ctrl+Shift+V) while typing: the window's value wins.
  auto* lname = qobject_cast<QLineEdit*>(qt::control_widget(id_, 16));
  for (auto mods : {Qt::KeyboardModifiers(Qt::NoModifier),
                    Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)}) {
    // Resets the first eight bytes, so each round starts from Smith and only the hook can produce
    // Previous.
    std::memcpy(record.lname, "Smith   ", 8);
    ui::focus(w->number(), 16);
    settle(w->number());
    lname->setText("Half typ");
    lname->setModified(true);
    // Both F12 and Ctrl+Shift+V must reach the window as history, and the hook's value must
    // replace the half-typed text.
    press_key(lname, mods == Qt::NoModifier ? Qt::Key_F12 : Qt::Key_V, mods);
    settle(w->number());
    EXPECT_EQ(lname->text(), "Previous");
  }
  // Escape drops what was typed and goes to the window.
  rec_.take();
  lname->setText("Dropped");
  lname->setModified(true);
  // Escape sends only the key: no accepted or rejected event for the dropped text.
  press_key(lname, Qt::Key_Escape);
  settle(w->number());
  EXPECT_EQ(rec_.take(), (std::vector<Seen>{{kEventKey, 16, kKeyEscape}}));
}

TEST_F(QtWindows, TheTextBoxIsEditedAndHandsItsTextOnWhenTheFocusLeaves) {
  static FormRecord record;
  auto w = open(
      form_definition(), [] { bind_form(&record); }, rec_.hook());
  // Tab 95 holds the text box; it must be the current tab before the box can take the focus.
  ui::select(w->number(), 1, 95);
  ui::focus(w->number(), 96);
  settle(w->number());
  auto* box = qobject_cast<QPlainTextEdit*>(qt::control_widget(id_, 96));
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isReadOnly());
  ASSERT_TRUE(pump_until([&] { return box->hasFocus(); }));
  rec_.take();
  box->insertPlainText("Reports weekly.");
  // Enter is a new line here, not the window's.
  press_key(box, Qt::Key_Return, Qt::NoModifier, "\r");
  box->insertPlainText("Moved in May.");
  settle(w->number());
  EXPECT_EQ(rec_.keys(), std::vector<std::int32_t>{});
  // Moving the focus to OK is what hands the box's text to the model, with the line break as "\n".
  qt::control_widget(id_, 97)->setFocus(Qt::MouseFocusReason);
  settle(w->number());
  EXPECT_EQ(model(*w).control(96)->text, "Reports weekly.\nMoved in May.");
  EXPECT_EQ(model(*w).focus, 97);
}

TEST_F(QtWindows, ResizingTheWindowTellsItsThreadAndControlsFollowTheModel) {
  static auto rows = browse_rows();
  auto w = open(
      browse_definition(),
      [] {
        RT_FROM(1,
                ListSource{[] { return rows.size(); }, [](std::size_t i) { return rows[i - 1]; }});
        RT_DISPLAY(1);
      },
      rec_.hook([](const Seen& s) {
        // Pressing Help (14) makes the window size itself to 650x230, the case checked at the end.
        if (s.event == kEventAccepted && s.field == 14) RT_SETPOSITION(0, 0, 0, 650, 230);
        if (s.event != kEventSized) return;
        // As a resizer does: the list takes what the window grew by.
        int x, y, width, height, ww, wh;
        RT_GETPOSITION(0, &x, &y, &ww, &wh);
        RT_GETPOSITION(1, &x, &y, &width, &height);
        RT_SETPOSITION(1, x, y, ww - 16, wh - 58);
      }));
  auto* sub = qobject_cast<QMdiSubWindow*>(qt::window_widget(id_));
  ASSERT_NE(sub, nullptr);
  QWidget* inside = sub->widget();
  double dx = qt::dialog_unit_x(id_), dy = qt::dialog_unit_y(id_);
  QSize defined(static_cast<int>(600 * dx), static_cast<int>(208 * dy));
  EXPECT_EQ(inside->size(), defined);
  // Growing by 100x40 dialog units must make the model 700x248, give or take a unit of rounding,
  // and the list 684 units wide.
  sub->resize(sub->size() + QSize(static_cast<int>(100 * dx), static_cast<int>(40 * dy)));
  settle(w->number());
  WindowState s = model(*w);
  EXPECT_NEAR(s.width, 700, 1);
  EXPECT_NEAR(s.height, 248, 1);
  EXPECT_EQ(s.control(1)->width, s.width - 16);
  QWidget* list = qt::control_widget(id_, 1);
  EXPECT_EQ(list->width(), static_cast<int>((s.width - 16) * dx));
  EXPECT_EQ(list->height(), static_cast<int>((s.height - 58) * dy));
  // Never smaller than defined.
  sub->resize(100, 80);
  settle(w->number());
  EXPECT_GE(sub->width(), defined.width());
  EXPECT_GE(sub->height(), defined.height());
  EXPECT_GE(inside->width(), defined.width());
  EXPECT_GE(inside->height(), defined.height());
  EXPECT_GE(model(*w).width, 600);
  // The program sizes the window: its inside follows, and the thread hears nothing back.
  rec_.take();
  // Sizing from the program must move the widget but report nothing back: the only event recorded
  // is the Help press.
  ui::press(w->number(), 14);
  settle(w->number());
  EXPECT_EQ(inside->size(), QSize(static_cast<int>(650 * dx), static_cast<int>(230 * dy)));
  EXPECT_EQ(rec_.take(), (std::vector<Seen>{{kEventAccepted, 14}}));
}

TEST_F(QtWindows, AChildOpensInsideWhatTheFrameShows) {
  // Defined beyond the frame's area: it opens inside it, at its top left corner when it
  // is bigger than the area.
  WindowDef def = form_definition();
  // A position far outside the MDI area must still open the child entirely inside it.
  def.x = 5000;
  def.y = 5000;
  auto w = open(def, {}, rec_.hook());
  QWidget* sub = qt::window_widget(id_);
  QRect area = qt::mdi_area()->viewport()->rect();
  EXPECT_TRUE(area.contains(sub->geometry())) << sub->x() << "," << sub->y();
  WindowDef big = browse_definition();
  big.x = 300;
  big.y = 300;
  // Wider than the area, the child is pinned to x 0 while staying within the area's height.
  big.width = 2000;
  auto b = open(big, {}, rec_.hook());
  QWidget* wide = qt::window_widget(id_);
  EXPECT_EQ(wide->x(), 0);
  EXPECT_GE(wide->y(), 0);
  EXPECT_LE(wide->y() + wide->height(), area.height());
}

}  // namespace
}  // namespace vx
