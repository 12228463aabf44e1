// The subject browse in the application's frame on the Qt back end
// (QT_QPA_PLATFORM=offscreen), with real widgets: a locator jump lands on the first
// last name at or after the key typed; pictures of it on two tabs and after the jump go
// to <build>/screenshots for people to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/resources.h"
#include "app/vxdem001.h"
#include "app/vxdem002.h"
#include "app/vxdem003.h"
#include "app/vxdembc.h"
#include "runtime/keys.h"
#include "runtime/thread.h"
#include "runtime/ui/qt/arrange.h"
#include "tests/runtime/qt_fixture.h"
#include "tools/demo_data.h"

namespace vx::app {
namespace {

namespace qt = vx::ui::qt;

// The text of the help page shown, once shown.
QString help_shown() {
  QString text;
  vx::testing::pump_until([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "help" || !w->isVisible()) continue;
      if (auto* page = w->findChild<QTextBrowser*>("help_page")) text = page->toPlainText();
    }
    return !text.isEmpty();
  });
  return text;
}
using vx::testing::pump_until;
using vx::testing::save_screenshot;
using vx::testing::save_window_screenshot;
using vx::testing::settle;

// The whole application on a demo file of its own: `records` subjects in a fresh
// folder that becomes the working folder, the frame at the given size. finish() ends
// the program and puts the working folder back.
class DemoApplication {
 public:
  ::testing::AssertionResult start(int records, int width, int height) {
    if (mkdtemp(dir_) == nullptr) return ::testing::AssertionFailure() << "no folder";
    old_ = std::filesystem::current_path();
    std::string error;
    if (tools::create_demo_file(dir_, records, 1, nullptr, &error) != 0) {
      return ::testing::AssertionFailure() << error;
    }
    std::filesystem::current_path(dir_);
    set_subject_driver_string("/DRIVER=C4TPSX.DLL");
    dictionary_setup();
    modules.browse_subject = &BrowseSubject;
    modules.update_subject = &UpdateSubject;
    register_resources();
    frame_ = start_thread(
        [this] {
          Main();
          done_ = true;
        },
        0);
    if (!pump_until([&] { return qt::frame_widget() != nullptr; })) {
      return ::testing::AssertionFailure() << "no frame";
    }
    qt::frame_widget()->resize(width, height);
    return ::testing::AssertionSuccess();
  }
  std::int32_t frame() const { return frame_; }
  // Opens one more subject browse from the frame's menu: its window once shown and idle,
  // or nullopt when none came.
  std::optional<WindowState> open_browse() {
    std::vector<std::int32_t> before;
    for (const auto& s : ui::windows())
      if (s.title == "Browse the subject File") before.push_back(s.thread);
    if (!ui::press(frame_, kItemBrowseSubject)) return std::nullopt;
    std::optional<WindowState> found;
    bool shown = pump_until([&] {
      for (const auto& s : ui::windows()) {
        if (s.title == "Browse the subject File" &&
            std::find(before.begin(), before.end(), s.thread) == before.end())
          found = s;
      }
      return found && qt::window_widget(found->id) != nullptr;
    });
    if (!shown || !settle(found->thread)) return std::nullopt;
    return found;
  }
  void finish() {
    ui::press(frame_, kItemExit);
    EXPECT_TRUE(pump_until([&] { return done_.load(); }));
    dictionary_takedown();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

 private:
  char dir_[32] = "/tmp/vx-qtbrowse-XXXXXX";
  std::filesystem::path old_;
  std::atomic<bool> done_{false};
  std::int32_t frame_ = 0;
};

TEST(QtBrowse, PicturesOnTwoTabsAndAfterALocatorJump) {
  DemoApplication app;
  ASSERT_TRUE(app.start(300, 1180, 800));
  std::optional<WindowState> w = app.open_browse();
  ASSERT_TRUE(w.has_value());
  std::int32_t t = w->thread;
  QTableView* table = qt::list_table(w->id, kBrowseList);
  ASSERT_NE(table, nullptr);
  EXPECT_GT(table->model()->rowCount(), 10);
  EXPECT_EQ(table->model()->headerData(1, Qt::Horizontal).toString(), "SUBJECTC");
  EXPECT_TRUE(save_window_screenshot(w->id, "browse_by_subject_code", true));

  ASSERT_TRUE(ui::select(t, kBrowseSheet, 9));  // sub:BYLASTNAME
  ASSERT_TRUE(settle(t));
  EXPECT_TRUE(save_window_screenshot(w->id, "browse_by_last_name", true));

  ASSERT_TRUE(ui::focus(t, kBrowseList));
  ASSERT_TRUE(ui::key(t, 'm'));
  ASSERT_TRUE(settle(t));
  auto now = ui::find_window(t);
  ASSERT_TRUE(now.has_value());
  const ControlState* list = now->control(kBrowseList);
  ASSERT_GE(list->selected, 1);
  // The jump lands on the first last name at or after "M" of the subjects in the file.
  auto upper = [](std::string t) {
    t.erase(t.find_last_not_of(' ') + 1);
    for (char& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return t;
  };
  std::string first_m;
  for (std::int64_t i = 0; i < 300; ++i) {
    SUBRecord r{};
    std::vector<char> comment(kSubjectCommentSize);
    tools::make_demo_subject(1, i, r, comment.data());
    std::string last = upper(std::string(r.LNAME, sizeof r.LNAME));
    if (last >= "M" && (first_m.empty() || last < first_m)) first_m = last;
  }
  ASSERT_FALSE(first_m.empty());
  EXPECT_EQ(upper(list->rows[list->selected - 1][6]), first_m);
  EXPECT_TRUE(save_window_screenshot(w->id, "browse_locator_m", true));

  // And the browse's Help its own.
  QTest::mouseClick(qobject_cast<QPushButton*>(qt::control_widget(w->id, kBrowseHelp)),
                    Qt::LeftButton);
  ASSERT_TRUE(pump_until([] { return help_shown().startsWith("Browsing subjects"); }))
      << help_shown().toStdString();
  for (QWidget* h : QApplication::topLevelWidgets())
    if (h->objectName() == "help") h->close();

  // A second browse: Ctrl+F6 steps between the two, the Window menu lists both, and
  // Ctrl+F4 closes the active one.
  std::optional<WindowState> w2 = app.open_browse();
  ASSERT_TRUE(w2.has_value());
  std::int32_t t2 = w2->thread;
  QMainWindow* main = qt::frame_widget();
  auto* mdi = main->findChild<QMdiArea*>();
  ASSERT_NE(mdi, nullptr);
  QWidget* second = qt::window_widget(ui::find_window(t2)->id);
  ASSERT_TRUE(pump_until([&] { return mdi->activeSubWindow() == second; }));
  main->activateWindow();
  ASSERT_TRUE(pump_until([&] { return main->isActiveWindow(); }));
  QTest::keyClick(main, Qt::Key_F6, Qt::ControlModifier);
  ASSERT_TRUE(pump_until([&] { return mdi->activeSubWindow() == qt::window_widget(w->id); }));
  QTest::keyClick(main, Qt::Key_F6, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(pump_until([&] { return mdi->activeSubWindow() == second; }));
  QMenu* window_menu = nullptr;
  for (QAction* a : main->menuBar()->actions())
    if (a->text() == "&Window") window_menu = a->menu();
  ASSERT_NE(window_menu, nullptr);
  emit window_menu->aboutToShow();
  QStringList listed;
  for (QAction* a : window_menu->actions())
    if (a->property("vx_child").toBool() && !a->isSeparator()) listed << a->text();
  EXPECT_EQ(listed, (QStringList{"&1 Browse the subject File", "&2 Browse the subject File"}));
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4, Qt::ControlModifier);
  ASSERT_TRUE(pump_until([&] { return !thread_alive(t2); }));
  EXPECT_TRUE(thread_alive(t));

  ui::close_window(t);
  ASSERT_TRUE(pump_until([&] { return !thread_alive(t); }));
  app.finish();
}

// While its form runs the browse is greyed and a click on it changes nothing; after the
// form the keyboard is on the list again, not on the button that opened the form.
TEST(QtBrowse, GreyedUnderItsFormAndTheListHasTheKeyboardAfter) {
  DemoApplication app;
  ASSERT_TRUE(app.start(60, 1180, 800));
  std::optional<WindowState> w = app.open_browse();
  ASSERT_TRUE(w.has_value());
  std::int32_t t = w->thread;
  QTableView* table = qt::list_table(w->id, kBrowseList);
  auto* insert = qobject_cast<QPushButton*>(qt::control_widget(w->id, kBrowseInsert));
  ASSERT_TRUE(table != nullptr && insert != nullptr);
  std::int32_t selected = ui::find_window(t)->control(kBrowseList)->selected;
  QTest::mouseClick(insert, Qt::LeftButton);
  ASSERT_TRUE(pump_until([&] {
    auto f = ui::find_window(t);
    return f && f->title == "Adding a subject Record" && qt::window_widget(f->id) != nullptr;
  }));
  ASSERT_TRUE(settle(t));
  std::uint64_t form = ui::find_window(t)->id;
  QWidget* browse = qt::window_widget(w->id);
  // Every window carries the application's own icon.
  ASSERT_FALSE(QApplication::windowIcon().isNull());
  EXPECT_EQ(browse->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
  EXPECT_EQ(qt::frame_widget()->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
  EXPECT_FALSE(browse->isEnabled());
  EXPECT_FALSE(table->isEnabled());
  EXPECT_TRUE(qt::window_widget(form)->isEnabled());
  EXPECT_TRUE(save_window_screenshot(w->id, "browse_greyed_behind_form", true));
  // A click on another row of the greyed list is not taken, nor kept for later.
  QRect row5 = table->visualRect(table->model()->index(4, 1));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row5.center());
  QTest::mouseClick(qobject_cast<QPushButton*>(qt::control_widget(w->id, kBrowseClose)),
                    Qt::LeftButton);
  ASSERT_TRUE(settle(t));
  // The form's Help shows the form's own topic.
  QTest::mouseClick(qobject_cast<QPushButton*>(qt::control_widget(form, kFormHelp)),
                    Qt::LeftButton);
  EXPECT_TRUE(help_shown().startsWith("Updating a subject")) << help_shown().toStdString();
  // The user closes the help window; the frame is the active window again.
  for (QWidget* h : QApplication::topLevelWidgets())
    if (h->objectName() == "help") h->close();
  qt::frame_widget()->activateWindow();
  ui::press(t, kFormCancel);
  ASSERT_TRUE(pump_until([&] {
    auto f = ui::find_window(t);
    return f && f->id == w->id && qt::window_widget(form) == nullptr;
  }));
  ASSERT_TRUE(settle(t));
  auto after = ui::find_window(t);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->id, w->id);  // the close was not kept for after the form
  EXPECT_EQ(after->control(kBrowseList)->selected, selected);
  EXPECT_TRUE(browse->isEnabled());
  EXPECT_EQ(after->focus, kBrowseList);
  EXPECT_EQ(QApplication::focusWidget(), table);
  // Down moves in the list, not between buttons.
  QTest::keyClick(table, Qt::Key_Down);
  ASSERT_TRUE(settle(t));
  EXPECT_EQ(ui::find_window(t)->control(kBrowseList)->selected, selected + 1);

  ui::close_window(t);
  ASSERT_TRUE(pump_until([&] { return !thread_alive(t); }));
  app.finish();
}

// The list as a user meets it: a column widened until the columns' scroll bar shows
// still leaves the whole page in sight; the wheel moves the page and the selection stays
// on its record (or on the page's edge); Edit > Copy takes the row's values trimmed.
TEST(QtBrowse, WholePageWheelAndCopy) {
  DemoApplication app;
  ASSERT_TRUE(app.start(200, 1180, 800));
  std::optional<WindowState> w = app.open_browse();
  ASSERT_TRUE(w.has_value());
  std::int32_t t = w->thread;
  QTableView* table = qt::list_table(w->id, kBrowseList);
  ASSERT_NE(table, nullptr);
  auto rows = [&] { return ui::find_window(t)->control(kBrowseList)->rows; };
  auto selected = [&] { return ui::find_window(t)->control(kBrowseList)->selected; };
  const int page = table->model()->rowCount();
  ASSERT_GT(page, 8);

  // The columns' scroll bar covers no row of the page.
  table->horizontalHeader()->resizeSection(8, 900);
  ASSERT_TRUE(pump_until([&] { return table->horizontalScrollBar()->isVisible(); }, 2000));
  QRect last = table->visualRect(table->model()->index(page - 1, 0));
  EXPECT_LE(last.bottom(), table->viewport()->height() - 1);
  EXPECT_GE(last.height(), table->fontMetrics().height());
  table->horizontalHeader()->resizeSection(8, 80);

  // A bigger window: the list stays as close under the tabs as it was defined.
  QWidget* sub = qt::window_widget(w->id);
  auto* tab_row = sub->findChild<QTabBar*>();
  ASSERT_NE(tab_row, nullptr);
  auto band = [&] {
    return table->mapTo(sub, QPoint(0, 0)).y() -
           tab_row->mapTo(sub, QPoint(0, tab_row->height())).y();
  };
  const int band_defined = band();
  sub->resize(sub->width() + 100, sub->height() + 300);
  ASSERT_TRUE(settle(t));
  EXPECT_EQ(band(), band_defined);
  EXPECT_GT(table->model()->rowCount(), page);  // the taller list shows a longer page
  sub->resize(sub->width() - 100, sub->height() - 300);
  ASSERT_TRUE(settle(t));
  ASSERT_EQ(table->model()->rowCount(), page);

  // The wheel: one notch down moves the page three records; the selected record stays
  // selected on its new row.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                    table->visualRect(table->model()->index(4, 1)).center());
  ASSERT_TRUE(settle(t));
  ASSERT_EQ(selected(), 5);
  auto before = rows();
  auto wheel = [&](int notches) {
    QPoint at = table->viewport()->rect().center();
    QWheelEvent e(at, table->viewport()->mapToGlobal(at), {}, {0, 120 * notches}, Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(table->viewport(), &e);
    ASSERT_TRUE(settle(t));
  };
  wheel(-1);
  auto after = rows();
  EXPECT_EQ(after[0], before[3]);
  EXPECT_EQ(selected(), 2);
  EXPECT_EQ(after[1], before[4]);
  // Another notch: the record would leave the page; the selection stays on the top row.
  wheel(-1);
  EXPECT_EQ(rows()[0], before[6]);
  EXPECT_EQ(selected(), 1);
  wheel(+2);  // back: the record selected at the top is on row 7 again
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(selected(), 7);

  // Edit > Copy with the list focused: the row's values, trimmed, one tab between.
  table->setFocus();
  ASSERT_TRUE(pump_until([&] { return QApplication::focusWidget() == table; }));
  QAction* copy = nullptr;
  for (QAction* m : qt::frame_widget()->menuBar()->actions()) {
    if (m->text() != "&Edit" || m->menu() == nullptr) continue;
    for (QAction* a : m->menu()->actions())
      if (a->text().startsWith("&Copy")) copy = a;
  }
  ASSERT_NE(copy, nullptr);
  QApplication::clipboard()->clear();
  copy->trigger();
  ASSERT_TRUE(settle(app.frame()));
  ASSERT_TRUE(pump_until([] { return !QApplication::clipboard()->text().isEmpty(); }));
  QStringList cells = QApplication::clipboard()->text().split('\t');
  ASSERT_EQ(cells.size(), table->model()->columnCount());
  bool padded = false;
  for (int k = 0; k < cells.size(); ++k) {
    QString shown = table->model()->index(selected() - 1, k).data().toString();
    padded = padded || shown != shown.trimmed();
    EXPECT_EQ(cells[k], shown.trimmed()) << k;
  }
  EXPECT_TRUE(padded);  // the fixture shows the fault: some cell is padded on screen

  ui::close_window(t);
  ASSERT_TRUE(pump_until([&] { return !thread_alive(t); }));
  app.finish();
}

// Three browses and a form: each browse opens with the title bar and tab row of the one
// before in sight; Tile and Cascade leave every child whole and in reach.
TEST(QtBrowse, ChildrenOpenOffsetAndTileAndCascadeKeepThemReachable) {
  DemoApplication app;
  ASSERT_TRUE(app.start(60, 1280, 860));
  const std::int32_t frame = app.frame();
  std::vector<std::int32_t> threads;
  std::vector<QMdiSubWindow*> subs;
  for (int i = 0; i < 3; ++i) {
    std::optional<WindowState> opened = app.open_browse();
    ASSERT_TRUE(opened.has_value());
    std::int32_t t = opened->thread;
    threads.push_back(t);
    subs.push_back(qobject_cast<QMdiSubWindow*>(qt::window_widget(ui::find_window(t)->id)));
    ASSERT_NE(subs.back(), nullptr);
  }
  // The tab row of each browse stays in sight below the next one's top edge.
  for (std::size_t i = 1; i < subs.size(); ++i) {
    auto* tabs = subs[i - 1]->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    int tabs_bottom =
        tabs->mapTo(subs[i - 1]->mdiArea()->viewport(), QPoint(0, tabs->height())).y();
    EXPECT_GE(subs[i]->y(), tabs_bottom) << i;
    EXPECT_GT(subs[i]->x(), subs[i - 1]->x()) << i;
  }
  // A form on the last browse.
  std::int32_t last = threads.back();
  ASSERT_TRUE(ui::press(last, kBrowseInsert));
  ASSERT_TRUE(pump_until([&] {
    auto f = ui::find_window(last);
    return f && f->title == "Adding a subject Record" && qt::window_widget(f->id) != nullptr;
  }));
  ASSERT_TRUE(settle(last));
  auto* form = qobject_cast<QMdiSubWindow*>(qt::window_widget(ui::find_window(last)->id));
  ASSERT_NE(form, nullptr);
  subs.push_back(form);
  QMenu* window_menu = nullptr;
  for (QAction* a : qt::frame_widget()->menuBar()->actions())
    if (a->text() == "&Window") window_menu = a->menu();
  ASSERT_NE(window_menu, nullptr);
  auto item = [&](const QString& text) -> QAction* {
    for (QAction* a : window_menu->actions())
      if (a->text() == text) return a;
    return nullptr;
  };
  ASSERT_NE(item("T&ile"), nullptr);
  item("T&ile")->trigger();
  ASSERT_TRUE(settle(frame));
  // Tiled: each child at least its defined size, none over another, none pushed off the
  // area's right edge (rows as many as needed, the area scrolls down).
  const int area_width = form->mdiArea()->viewport()->width();
  for (std::size_t i = 0; i < subs.size(); ++i) {
    EXPECT_LE(subs[i]->geometry().right(), area_width - 1) << i;
    EXPECT_GE(subs[i]->width(), subs[i]->minimumWidth()) << i;
    EXPECT_GE(subs[i]->height(), subs[i]->minimumHeight()) << i;
    for (std::size_t j = i + 1; j < subs.size(); ++j)
      EXPECT_FALSE(subs[i]->geometry().intersects(subs[j]->geometry())) << i << " " << j;
  }
  // The form, the active child, takes the first tile: in sight without scrolling.
  EXPECT_EQ(form->pos(), QPoint(0, 0));
  EXPECT_TRUE(save_screenshot(qt::frame_widget(), "tile_three_browses_and_a_form"));
  ASSERT_NE(item("&Cascade"), nullptr);
  item("&Cascade")->trigger();
  ASSERT_TRUE(settle(frame));
  // Cascaded: each child whole, the next one leaves its title bar and tab row in sight.
  for (std::size_t i = 0; i < subs.size(); ++i) {
    EXPECT_GE(subs[i]->height(), subs[i]->minimumHeight()) << i;
    if (i == 0) continue;
    EXPECT_GE(subs[i]->y(), subs[i - 1]->y() + qt::child_step(subs[i - 1]).y()) << i;
  }
  EXPECT_TRUE(save_screenshot(qt::frame_widget(), "cascade_three_browses_and_a_form"));

  ui::press(last, kFormCancel);
  ASSERT_TRUE(
      pump_until([&] { return ui::find_window(last)->title == "Browse the subject File"; }));
  for (std::int32_t t : threads) {
    ui::close_window(t);
    ASSERT_TRUE(pump_until([&] { return !thread_alive(t); }));
  }
  app.finish();
}

}  // namespace
}  // namespace vx::app
