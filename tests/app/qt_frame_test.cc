// The frame and child windows on the Qt back end (QT_QPA_PLATFORM=offscreen): real
// widgets on this, the GUI thread; the program's windows on runtime threads.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QThread>
#include <QToolBar>
#include <atomic>
#include <cstring>

#include "app/globals.h"
#include "app/resources.h"
#include "app/vxdem001.h"
#include "runtime/msgbox.h"
#include "runtime/thread.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/qt/qt_backend.h"
#include "tests/runtime/window_fixture.h"

namespace vx::app {
namespace {

using testing::EventSeen;
using testing::WindowThread;
namespace qt = vx::ui::qt;

// Runs the GUI's events until `done` holds (the bound only keeps a broken test from
// hanging).
bool pump_until(const std::function<bool()>& done, int timeout_ms = 20000) {
  // Each turn handles up to 5 ms of events and then sleeps 5 ms, but `waited` grows by only 5, so
  // the real wait can reach about twice `timeout_ms`. The last done() after the loop gives a
  // condition that became true during the final sleep its chance.
  for (int waited = 0; waited < timeout_ms; waited += 5) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (done()) return true;
    QThread::msleep(5);
  }
  return done();
}

// Each test gets a running frame: Main on a runtime thread with its QMainWindow visible. At the
// end the frame is closed through Exit and the test waits until it is gone.
class QtFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    // `done_` is atomic because the runtime thread sets it once Main returns, while the GUI thread
    // reads it.
    frame_thread_ = start_thread(
        [this] {
          Main();
          done_ = true;
        },
        0);
    // `frame_` keeps the frame window's state, and the tests use its id to look up the menu and
    // toolbar actions.
    ASSERT_TRUE(pump_until([this] {
      frame_ = ui::find_window(frame_thread_);
      return frame_.has_value() && qt::frame_widget() != nullptr && qt::frame_widget()->isVisible();
    }));
  }
  // A test that has already ended the frame, such as ExitEndsTheFrame, must not trigger Exit
  // again. Waiting for both the thread's end and the widget's removal lets the next SetUp start
  // with no frame left over.
  void TearDown() override {
    if (!done_) {
      QAction* exit = qt::control_action(frame_->id, kItemExit);
      if (exit != nullptr) exit->trigger();
    }
    EXPECT_TRUE(pump_until([this] { return done_.load() && qt::frame_widget() == nullptr; }));
  }

  std::int32_t frame_thread_ = 0;
  std::atomic<bool> done_{false};
  std::optional<WindowState> frame_;
};

TEST_F(QtFrame, OpensWithItsMenusAndToolbar) {
  QMainWindow* main = qt::frame_widget();
  EXPECT_EQ(main->windowTitle(), "Application");
  QStringList menus;
  for (QAction* a : main->menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&Browse", "&Window", "&Help"}));
  QAction* exit = qt::control_action(frame_->id, kItemExit);
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->text(), "E&xit");
  EXPECT_EQ(exit->statusTip(), "Exit this application");
  QToolBar* bar = main->findChild<QToolBar*>("toolbar");
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->actions().size(), 13);
  EXPECT_EQ(bar->actions()[0]->toolTip(), "Go to the First Page");
  EXPECT_EQ(bar->actions()[12]->toolTip(), "Get Help");
  // Every toolbar action must have an icon, which depends on the resources that main registers
  // before any test runs.
  for (QAction* a : bar->actions()) EXPECT_FALSE(a->icon().isNull()) << a->toolTip().toStdString();
  ASSERT_NE(qt::mdi_area(), nullptr);
}

// A window laid out in dialog units, with a list as control 1, an Insert button as 2 and Close as
// 13. It is shared by the MDI and message box tests.
WindowDef child_definition() {
  WindowDef def;
  def.title = "Browse the subject File";
  def.width = 200;
  def.height = 120;
  def.controls = {
      {.number = 1,
       .kind = ControlKind::kList,
       .x = 4,
       .y = 4,
       .width = 190,
       .height = 80,
       .format = "64R(2)|M~MASTERC~C(0)@n-14@80L(2)|M~LNAME~L(2)@s20@"},
      {.number = 2,
       .kind = ControlKind::kButton,
       .text = "&Insert",
       .x = 4,
       .y = 96,
       .width = 45,
       .height = 14},
      {.number = 13,
       .kind = ControlKind::kButton,
       .text = "Close",
       .x = 60,
       .y = 96,
       .width = 45,
       .height = 14},
  };
  return def;
}

TEST_F(QtFrame, ChildWindowOnAnotherThreadIsAnMdiChildAndGetsItsButtonsAndToolbar) {
  // The list source's lambdas capture nothing, so the rows must be static to be reachable. The
  // source counts from 1: i = 1 reads rows[0], {"1001", "Smith"}.
  static std::vector<std::vector<std::string>> rows = {{"1001", "Smith"}, {"1002", "Jones"}};
  WindowThread child(child_definition(), [] {
    RT_FROM(1, ListSource{[] { return rows.size(); }, [](std::size_t i) { return rows[i - 1]; }});
    RT_DISPLAY(1);
  });
  std::uint64_t id = 0;
  // The window and its table show up before the rows arrive, so the test waits until the model
  // holds both rows.
  ASSERT_TRUE(pump_until([&] {
    auto w = ui::find_window(child.number());
    if (!w) return false;
    id = w->id;
    QTableView* list = qt::list_table(id, 1);
    return list != nullptr && list->model()->rowCount() == 2;
  }));
  auto* sub = qobject_cast<QMdiSubWindow*>(qt::window_widget(id));
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(qt::mdi_area()->subWindowList().contains(sub));
  EXPECT_EQ(sub->windowTitle(), "Browse the subject File");
  QTableView* list = qt::list_table(id, 1);
  EXPECT_EQ(list->model()->index(0, 1).data().toString(), "Smith");
  EXPECT_EQ(list->model()->headerData(0, Qt::Horizontal).toString(), "MASTERC");
  // Dialog units follow the font: the list is 190 units wide.
  EXPECT_EQ(qt::control_widget(id, 1)->width(), static_cast<int>(190 * qt::dialog_unit_x(id)));

  auto* insert = qobject_cast<QPushButton*>(qt::control_widget(id, 2));
  ASSERT_NE(insert, nullptr);
  // The click happens on the GUI thread, and the child's thread must then see it as an accepted
  // event for control 2.
  insert->click();
  ASSERT_TRUE(pump_until([&] {
    for (const auto& e : child.events())
      if (e == EventSeen{kEventAccepted, 2}) return true;
    return false;
  }));
  // The frame's toolbar button reaches the active child's thread.
  QAction* tool = qt::control_action(frame_->id, 2000);
  ASSERT_NE(tool, nullptr);
  tool->trigger();
  ASSERT_TRUE(pump_until([&] {
    for (const auto& e : child.events())
      if (e == EventSeen{kEventAccepted, 2000}) return true;
    return false;
  }));

  // A picture of the frame with this child, for people to look at.
  const char* build = std::getenv("VX_BUILD_DIR");
  // VX_BUILD_DIR overrides the compiled-in build folder, and mkpath creates the screenshots folder
  // if it is missing.
  QString dir =
      QString::fromLocal8Bit(build != nullptr ? build : VX_BUILD_DIR_DEFAULT) + "/screenshots";
  QDir().mkpath(dir);
  sub->move(10, 10);
  // A condition that never holds turns pump_until into a plain 100 ms wait, so the moved window is
  // drawn before the grab.
  pump_until([] { return false; }, 100);
  EXPECT_TRUE(qt::frame_widget()->grab().save(dir + "/frame_with_child.png"));

  sub->close();  // the title bar's close: the window's thread closes it
  // The window's thread must end and its widget must be unregistered, and the last event it saw
  // must be the close with control 0.
  ASSERT_TRUE(pump_until([&] { return child.done() && qt::window_widget(id) == nullptr; }));
  EXPECT_EQ(child.events().back(), (EventSeen{kEventCloseWindow, 0}));
}

// The box is opened from the callback on `boxing`'s thread, so only that thread waits for the
// answer. Both values are atomic because the GUI thread reads them.
TEST_F(QtFrame, AMessageBoxOnAThreadBlocksOnlyThatThread) {
  std::atomic<std::uint32_t> answer{0};
  std::atomic<bool> answered{false};
  WindowThread boxing(child_definition(), {}, [&](const EventSeen& e) {
    if (e == EventSeen{kEventAccepted, 2}) {
      answer = RT_MessageBox("Did you run the demo with the /Server command first?",
                             "WinSock Error", kIconExclamation, kButtonYes | kButtonNo);
      answered = true;
    }
  });
  WindowThread other(child_definition());
  ASSERT_TRUE(pump_until(
      [&] { return ui::find_window(boxing.number()) && ui::find_window(other.number()); }));
  ASSERT_TRUE(ui::press(boxing.number(), 2));
  QMessageBox* box = nullptr;
  // Any visible message box is taken, because only one is expected while this test runs.
  ASSERT_TRUE(pump_until([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
    }
    return box != nullptr;
  }));
  EXPECT_EQ(box->windowTitle(), "WinSock Error");
  // The other window's thread goes on, and so does the GUI.
  std::uint64_t other_id = ui::find_window(other.number())->id;
  // A click on the other window is handled while the box is still open, so neither that thread nor
  // the GUI event loop is held up.
  qobject_cast<QPushButton*>(qt::control_widget(other_id, 2))->click();
  ASSERT_TRUE(pump_until([&] {
    for (const auto& e : other.events())
      if (e == EventSeen{kEventAccepted, 2}) return true;
    return false;
  }));
  // Still unanswered here, so RT_MessageBox has not returned before the user's click.
  EXPECT_FALSE(answered);
  box->button(QMessageBox::No)->click();
  ASSERT_TRUE(pump_until([&] { return answered.load(); }));
  EXPECT_EQ(answer, kButtonNo);
}

TEST_F(QtFrame, TextsAreOneByteACharacterShownAndTypedAsLatin1) {
  // The bound buffer is 15 bytes of blanks with the 8 Latin-1 bytes of the name at the front.
  static char name[15];
  std::memset(name, ' ', sizeof name);
  std::memcpy(name, "Fran\xE7ois", 8);  // "François" in Latin-1
  WindowDef def;
  def.title =
      "Stra\xDF"
      "e";  // "Straße"
  def.controls = {{.number = 1,
                   .kind = ControlKind::kEntry,
                   .x = 4,
                   .y = 4,
                   .width = 80,
                   .picture = "@s15",
                   .use = bind_text(name, sizeof name)}};
  std::atomic<bool> accepted{false};
  WindowThread t(def, {}, [&](const EventSeen& e) {
    if (e == EventSeen{kEventAccepted, 1}) accepted = true;
  });
  QLineEdit* entry = nullptr;
  std::uint64_t id = 0;
  ASSERT_TRUE(pump_until([&] {
    auto w = ui::find_window(t.number());
    if (!w) return false;
    id = w->id;
    entry = qobject_cast<QLineEdit*>(qt::control_widget(id, 1));
    // A non-empty text shows that the entry has been filled from the bound variable.
    return entry != nullptr && !entry->text().isEmpty();
  }));
  EXPECT_EQ(entry->text(), QString::fromUtf8("François"));
  EXPECT_EQ(qt::window_widget(id)->windowTitle(), QString::fromUtf8("Straße"));
  // setModified and editingFinished stand for a user finishing an edit, which makes the binding
  // write the text back.
  entry->setText(QString::fromUtf8("Müller"));
  entry->setModified(true);
  emit entry->editingFinished();
  ASSERT_TRUE(pump_until([&] { return accepted.load(); }));
  // The bound variable holds one byte per character, blank-padded.
  EXPECT_EQ(std::string(name, sizeof name), std::string("M\xFCller         "));
}

TEST_F(QtFrame, ExitEndsTheFrame) {
  QAction* exit = qt::control_action(frame_->id, kItemExit);
  ASSERT_NE(exit, nullptr);
  exit->trigger();
  // Once done_ is set here, TearDown skips its own Exit and only waits for the frame widget to go.
  ASSERT_TRUE(pump_until([this] { return done_.load(); }));
  EXPECT_EQ(GlobalResponse.load(), 2);
}

}  // namespace
}  // namespace vx::app

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing tests needs no QApplication, so it returns before any platform plugin loads.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // no display needed to list
  // Offscreen is only a default: a platform already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Without this, closing the last child window or message box could quit the application between
  // tests.
  app.setQuitOnLastWindowClosed(false);
  vx::app::register_resources();
  vx::ui::qt::install();
  int rc = RUN_ALL_TESTS();
  // The back end stays installed for every test and is taken down only after all of them have run.
  vx::ui::qt::uninstall();
  return rc;
}
