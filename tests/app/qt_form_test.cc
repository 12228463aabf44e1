// The update form on the Qt back end (QT_QPA_PLATFORM=offscreen), with real widgets:
// each of its six tabs shows its own controls and the record's values, and hides the
// other tabs'; a picture of each goes to <build>/screenshots for people to look at.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QWidget>

#include "app/vxdem001.h"
#include "runtime/msgbox.h"

#include "runtime/ui/qt/qt_backend.h"
#include "tests/app/form_fixture.h"
#include "tests/runtime/qt_fixture.h"

namespace vx::testing {
namespace {

namespace qt = vx::ui::qt;

using vx::testing::pump_until;
using vx::testing::save_screenshot;
using vx::testing::screenshot_dir;
using vx::testing::settle;

constexpr std::int32_t kMasterC = 4, kSubjectC = 6, kInactive = 10, kLName = 16;

// The form's window once its widgets are there.
std::optional<WindowState> form_window(UpdateRun& run, const std::string& title) {
  std::optional<WindowState> w;
  bool up = pump_until([&] {
    w = ui::find_window(run.thread());
    return w && w->title == title && qt::window_widget(w->id) != nullptr;
  });
  if (!up) return std::nullopt;
  settle(run.thread());
  return w;
}

QLineEdit* entry(const WindowState& w, std::int32_t control) {
  return qobject_cast<QLineEdit*>(qt::control_widget(w.id, control));
}

// The message box open for `thread`, once it shows.
QMessageBox* box_of(std::int32_t thread) {
  QMessageBox* found = nullptr;
  pump_until([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* mb = qobject_cast<QMessageBox*>(w);
      if (mb != nullptr && mb->isVisible() && mb->property("vx_thread").toInt() == thread) {
        found = mb;
      }
    }
    return found != nullptr;
  });
  return found;
}

TEST_F(UpdateForm, EachTabShowsItsOwnControlsAndTheRecord) {
  UpdateRun run(kRequestChange, positions_[1]);
  std::optional<WindowState> w;
  ASSERT_TRUE(pump_until([&] {
    w = ui::find_window(run.thread());
    return w && w->title == "Changing a subject Record" && qt::window_widget(w->id) != nullptr;
  }));
  const std::int32_t tabs[] = {2, 23, 44, 65, 86, 95};
  for (std::size_t i = 0; i < std::size(tabs); ++i) {
    SCOPED_TRACE(tabs[i]);
    ui::select(run.thread(), app::kFormSheet, tabs[i]);
    auto* sheet = qobject_cast<QTabWidget*>(qt::control_widget(w->id, app::kFormSheet));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(pump_until([&] { return sheet->currentIndex() == static_cast<int>(i); }));
    pump_until([] { return false; }, 100);  // let the tab's controls show
    QWidget* widget = qt::window_widget(w->id);
    ASSERT_NE(widget, nullptr);
    // The controls between this tab and the next are this tab's.
    const std::int32_t first = tabs[i] + 1;
    const std::int32_t end = i + 1 < std::size(tabs) ? tabs[i + 1] : app::kFormOk;
    auto state = ui::find_window(run.thread());
    ASSERT_TRUE(state);
    int shown = 0;
    for (std::int32_t n = tabs[0] + 1; n < app::kFormOk; ++n) {
      const ControlState* c = state->control(n);
      QWidget* cw = qt::control_widget(w->id, n);
      if (c == nullptr || cw == nullptr || c->kind == ControlKind::kTab) continue;
      SCOPED_TRACE(n);
      EXPECT_EQ(cw->isVisible(), n >= first && n < end && !c->hidden);
      shown += cw->isVisible();
      if (auto* edit = qobject_cast<QLineEdit*>(cw); edit && n >= first && n < end) {
        EXPECT_EQ(edit->text().trimmed().toStdString(),
                  QString::fromStdString(c->text).trimmed().toStdString());
      }
    }
    EXPECT_GT(shown, 0) << "the tab shows nothing";
    EXPECT_TRUE(widget->grab().save(screenshot_dir() + QString("/form_tab%1.png").arg(i + 1)));
  }
  ui::press(run.thread(), app::kFormCancel);
  ASSERT_TRUE(pump_until([&] { return run.done(); }));
}

// An entry reached by the first-field rule or by Tab selects its text: typing replaces
// "0" and "0.00" of a new record instead of adding to them.
TEST_F(UpdateForm, TypingIntoAnEntryReachedByTheKeyboardReplacesItsText) {
  Boxes boxes;
  UpdateRun run(kRequestInsert, 0);
  auto w = form_window(run, "Adding a subject Record");
  ASSERT_TRUE(w);
  QLineEdit* master = entry(*w, kMasterC);
  QLineEdit* subject = entry(*w, kSubjectC);
  ASSERT_TRUE(master != nullptr && subject != nullptr);
  EXPECT_EQ(master->text(), "0");
  EXPECT_EQ(subject->text(), "0.00");
  QTest::keyClicks(master, "1");
  QTest::keyClick(master, Qt::Key_Tab);
  settle(run.thread());
  EXPECT_EQ(run.shows(kMasterC), "1");
  ASSERT_EQ(ui::find_window(run.thread())->focus, kSubjectC);
  QTest::keyClicks(subject, "5.5");
  EXPECT_TRUE(save_screenshot(qt::window_widget(w->id), "form_typed_new_record"));
  QTest::keyClick(subject, Qt::Key_Tab);
  settle(run.thread());
  EXPECT_EQ(run.shows(kSubjectC), "5.50");
  // Shift+Tab back: the whole text again.
  QWidget* now = qt::control_widget(w->id, ui::find_window(run.thread())->focus);
  QTest::keyClick(now, Qt::Key_Backtab, Qt::ShiftModifier);
  settle(run.thread());
  EXPECT_EQ(subject->selectedText(), "5.50");
  EXPECT_TRUE(boxes.shown().empty());
  ui::press(run.thread(), app::kFormCancel);
  ASSERT_TRUE(pump_until([&] { return run.done(); }));
}

// Enter on the focused Cancel button cancels; it never saves.
TEST_F(UpdateForm, EnterOnTheFocusedCancelButtonCancels) {
  std::string bytes = file_bytes();
  UpdateRun run(kRequestChange, positions_[0]);
  auto w = form_window(run, "Changing a subject Record");
  ASSERT_TRUE(w);
  QLineEdit* lname = entry(*w, kLName);
  ui::focus(run.thread(), kLName);
  settle(run.thread());
  QTest::keyClicks(lname, "Mistake");
  // Tab by Tab to Cancel, as the user does.
  auto* cancel = qobject_cast<QPushButton*>(qt::control_widget(w->id, app::kFormCancel));
  for (int i = 0; i < 40 && ui::find_window(run.thread())->focus != app::kFormCancel; ++i) {
    QWidget* focused = qt::control_widget(w->id, ui::find_window(run.thread())->focus);
    QTest::keyClick(focused, Qt::Key_Tab);
    settle(run.thread());
  }
  ASSERT_EQ(ui::find_window(run.thread())->focus, app::kFormCancel);
  EXPECT_EQ(QApplication::focusWidget(), cancel);
  EXPECT_TRUE(save_screenshot(qt::window_widget(w->id), "form_focused_cancel"));
  QTest::keyClick(cancel, Qt::Key_Return);
  ASSERT_TRUE(pump_until([&] { return run.done(); }));
  EXPECT_EQ(run.response(), kResponseCancelled);
  EXPECT_EQ(file_bytes(), bytes);
}

// After the box about a refused value the focus is on that entry, its text selected, so
// the next keys correct it.
TEST_F(UpdateForm, RefusedValueGetsTheFocusBackWithItsTextSelected) {
  UpdateRun run(kRequestInsert, 0);
  auto w = form_window(run, "Adding a subject Record");
  ASSERT_TRUE(w);
  QLineEdit* inactive = entry(*w, kInactive);
  ui::focus(run.thread(), kInactive);
  settle(run.thread());
  QTest::keyClicks(inactive, "256");
  QTest::keyClick(inactive, Qt::Key_Tab);
  QMessageBox* box = box_of(run.thread());
  ASSERT_NE(box, nullptr);
  box->button(QMessageBox::Ok)->click();
  settle(run.thread());
  EXPECT_EQ(ui::find_window(run.thread())->focus, kInactive);
  EXPECT_EQ(QApplication::focusWidget(), inactive);
  EXPECT_EQ(inactive->text(), "0");
  EXPECT_EQ(inactive->selectedText(), "0");
  QTest::keyClicks(inactive, "25");
  QTest::keyClick(inactive, Qt::Key_Tab);
  settle(run.thread());
  EXPECT_EQ(run.shows(kInactive), "25");
  ui::press(run.thread(), app::kFormCancel);
  ASSERT_TRUE(pump_until([&] { return run.done(); }));
}

// File > Exit with typed input not yet left: the question comes, Cancel keeps it all.
TEST_F(UpdateForm, ExitAsksAboutTypedInputAndCancelKeepsIt) {
  std::string bytes = file_bytes();
  std::atomic<bool> frame_done{false};
  std::int32_t frame = start_thread(
      [&] {
        Main();
        frame_done = true;
      },
      0);
  std::optional<WindowState> fw;
  ASSERT_TRUE(pump_until([&] {
    fw = ui::find_window(frame);
    return fw && qt::frame_widget() != nullptr;
  }));
  UpdateRun run(kRequestChange, positions_[0]);
  auto w = form_window(run, "Changing a subject Record");
  ASSERT_TRUE(w);
  QLineEdit* lname = entry(*w, kLName);
  ui::focus(run.thread(), kLName);
  settle(run.thread());
  QTest::keyClicks(lname, "Unsaved");
  qt::control_action(fw->id, app::kItemExit)->trigger();
  QMessageBox* box = box_of(run.thread());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Save changes to this record?");
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
  EXPECT_TRUE(save_screenshot(box, "exit_question"));
  EXPECT_TRUE(save_screenshot(qt::frame_widget(), "exit_question_frame"));
  box->button(QMessageBox::Cancel)->click();
  settle(run.thread());
  settle(frame);
  EXPECT_FALSE(run.done());
  EXPECT_FALSE(frame_done.load());
  EXPECT_EQ(run.shows(kLName), "Unsaved");
  // Exit again, and Yes saves before the program ends.
  qt::control_action(fw->id, app::kItemExit)->trigger();
  box = box_of(run.thread());
  ASSERT_NE(box, nullptr);
  box->button(QMessageBox::Yes)->click();
  ASSERT_TRUE(pump_until([&] { return run.done() && frame_done.load(); }));
  EXPECT_EQ(run.response(), kResponseCompleted);
  EXPECT_NE(file_bytes(), bytes);
}

}  // namespace
}  // namespace vx::testing
