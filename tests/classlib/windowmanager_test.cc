/*
 * Tests for the window manager, the error manager's message boxes and the settings reader, run
 * against the headless UI. ClientManager sets up its window in Init, gives button 2 an action that
 * ends the window with a cancelled response, and sends toolbar events to a recording target. Each
 * window test runs the manager on its own thread through start_thread, while the test thread
 * drives the UI with the ui:: helpers and polls atomics. Message boxes are caught with a hook,
 * which is removed before the checks because it refers to a local vector.
 */
#include "classlib/windowmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "classlib/errormanager.h"
#include "classlib/inimanager.h"
#include "runtime/error.h"
#include "runtime/msgbox.h"
#include "runtime/thread.h"
#include "runtime/ui/headless.h"

namespace vx {
namespace {

// Three controls: the list, which the manager sets as FirstField; button 2, which gets an action
// in Init; and button 3, which has no action and so shows that an unhandled press leaves the
// window open.
WindowDef small_window() {
  WindowDef def;
  def.title = "client";
  def.controls = {
      {.number = 1, .kind = ControlKind::kList, .format = "1020L~Results~@s255@"},
      {.number = 2, .kind = ControlKind::kButton, .text = "Close"},
      {.number = 3, .kind = ControlKind::kButton, .text = "Other"},
  };
  return def;
}

// The window thread writes last and the test thread reads it, so the field is atomic.
class RecordingToolbar : public ToolbarClass {
 public:
  std::int32_t TakeToolbar(std::int32_t control) override {
    last = control;
    return kLevelBenign;
  }
  std::atomic<std::int32_t> last{0};
};

// A window as the application's windows use the manager: settings in the open step,
// one button action, a first-display step and a toolbar target.
class ClientManager : public WindowManager {
 public:
  using WindowManager::WindowManager;
  // The base Init must return benign first. Any other level is passed straight back, and the
  // window is not opened.
  std::int32_t Init() override {
    std::int32_t level = WindowManager::Init();
    if (level != kLevelBenign) return level;
    FirstField = 1;
    Toolbar = &toolbar;
    AddItem(2, kResponseCancelled);
    Open();
    SetAlerts();
    return kLevelBenign;
  }
  // Counts each call and then hands on to the base. The tests expect exactly one first display for
  // each run.
  void FirstDisplay() override {
    ++first_displays;
    WindowManager::FirstDisplay();
  }
  RecordingToolbar toolbar;
  std::atomic<int> first_displays{0};
};

// Flags shared between the window thread and the test thread. A value of -1 means the thread has
// not stored a result yet.
struct RunState {
  std::atomic<bool> done{false};
  std::atomic<int> response{-1};
  std::atomic<int> kill_level{-1};
  std::int32_t thread = 0;
};

TEST(WindowManager, ButtonActionEndsTheWindowWithItsResponse) {
  // The thread's lambda holds copies of these shared pointers, so both objects live until the
  // thread is done, even if an assertion ends the test early.
  auto run = std::make_shared<RunState>();
  auto manager = std::make_shared<ClientManager>();
  WindowDef def = small_window();
  manager->set_definition(&def);
  run->thread = start_thread(
      [run, manager] {
        run->response = manager->Run();
        run->done = true;
      },
      25000);
  auto w = ui::wait_window(run->thread, "client");
  ASSERT_TRUE(w.has_value());
  // Waiting for focus on control 1 shows that FirstField has been applied and the window is ready
  // for input.
  ASSERT_TRUE(ui::wait_until([&] { return ui::find_window(run->thread)->focus == 1; }));
  // Posts the accepted event with a tool code straight to the window thread, as a frame would. The
  // manager passes it on to the Toolbar, which records it.
  ASSERT_TRUE(RT_POST(kEventAccepted, kToolInsert, run->thread));  // as the frame forwards
  ASSERT_TRUE(ui::wait_until([&] { return manager->toolbar.last == kToolInsert; }));
  EXPECT_TRUE(ui::press(run->thread, 3));  // no action: the window stays
  EXPECT_TRUE(ui::press(run->thread, 2));
  ASSERT_TRUE(ui::wait_until([&] { return run->done.load(); }));
  EXPECT_EQ(run->response, kResponseCancelled);
  EXPECT_EQ(manager->first_displays, 1);
  EXPECT_EQ(manager->toolbar.presses(), 1);
  // Once Run has returned, the window no longer exists.
  EXPECT_FALSE(ui::find_window(run->thread).has_value());
}

TEST(WindowManager, ClosingTheWindowCancelsAndTakeDownReportsSuccessOnce) {
  auto run = std::make_shared<RunState>();
  auto manager = std::make_shared<ClientManager>();
  WindowDef def = small_window();
  manager->set_definition(&def);
  run->thread = start_thread(
      [run, manager] {
        // Runs Init and Ask instead of Run. Closing the window from outside ends Ask with a
        // cancelled response, and Kill then reports benign. A second Kill returns notify because
        // the first one already took the window down.
        if (manager->Init() == kLevelBenign) manager->Ask();
        run->kill_level = manager->Kill();
        run->response = manager->Kill();  // a second take-down has nothing to do
        run->done = true;
      },
      25000);
  ASSERT_TRUE(ui::wait_window(run->thread, "client").has_value());
  ASSERT_TRUE(ui::close_window(run->thread));
  ASSERT_TRUE(ui::wait_until([&] { return run->done.load(); }));
  EXPECT_EQ(run->kill_level, kLevelBenign);
  EXPECT_EQ(run->response, kLevelNotify);
  EXPECT_EQ(manager->RESPONSE, kResponseCancelled);
}

TEST(WindowManager, WithoutADefinitionNothingOpensAndTheErrorIsReported) {
  std::vector<std::string> boxes;
  // The hook records each box as "title: text" and answers OK, so nothing waits for a user.
  ui::set_message_box_hook([&](const ui::MessageBoxSpec& box) {
    boxes.push_back(box.title + ": " + box.text);
    return kButtonOk;
  });
  ErrorClass errors;
  errors.Init();
  WindowManager manager;
  manager.ERRORS = &errors;
  // With no definition, Run opens nothing and returns no response. Exactly one error box is shown.
  EXPECT_EQ(manager.Run(), kResponseNone);
  EXPECT_FALSE(manager.opened());
  EXPECT_EQ(manager.Kill(), kLevelNotify);
  // The hook is cleared before the assertions so that it never outlives the local vector it
  // captures by reference.
  ui::set_message_box_hook(nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Error: The window has no definition.");
}

TEST(ErrorManager, ShowsTheCodesTextAndReturnsTheLevel) {
  std::vector<ui::MessageBoxSpec> boxes;
  ui::set_message_box_hook([&](const ui::MessageBoxSpec& box) {
    boxes.push_back(box);
    return kButtonOk;
  });
  ErrorClass errors;
  errors.Init();
  // Throw returns the level it was given. Its box joins the caller's text with the code's name in
  // parentheses and uses the hand icon.
  EXPECT_EQ(errors.Throw(kAccessDenied, "Cannot open subject.tps", kLevelFatal), kLevelFatal);
  // Code 0 adds nothing to the text.
  errors.reporter()(0, "Plain");
  // The file manager's text names the error and its code itself: shown once.
  errors.reporter()(kFileSystemError, "Error opening subject.tps: File System Error (90)");
  ui::set_message_box_hook(nullptr);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, "Cannot open subject.tps (Access Denied)");
  EXPECT_EQ(boxes[0].icon, kIconHand);
  EXPECT_EQ(boxes[1].text, "Plain");
  EXPECT_EQ(boxes[2].text, "Error opening subject.tps: File System Error (90)");
}

TEST(IniManager, ReadsSectionsCaseBlindAndCreatesNothing) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps runs that happen at the same time apart.
  fs::path dir = fs::temp_directory_path() / ("vx_ini_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "vxdemoabc.INI";
  IniClass ini;
  // A missing file makes Init return false, and the file is not created. TryFetch then gives the
  // fallback.
  EXPECT_FALSE(ini.Init(file.string()));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(ini.TryFetch("Main", "Width", "none"), "none");
  {
    std::ofstream out(file);
    // A comment line, blanks around keys and values, and a line without "=" are included. Init
    // still succeeds, and the bad line is skipped.
    out << "; settings\n[Main]\n Width = 640 \nheight=480\n[Other]\nwidth=1\nbroken line\n";
  }
  EXPECT_TRUE(ini.Init(file.string()));
  EXPECT_EQ(ini.TryFetch("MAIN", "width"), "640");
  EXPECT_EQ(ini.TryFetch("main", "HEIGHT"), "480");
  EXPECT_EQ(ini.TryFetch("other", "width"), "1");
  // The key exists only in another section, so the fallback is returned.
  EXPECT_EQ(ini.TryFetch("other", "height", "-"), "-");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vx
