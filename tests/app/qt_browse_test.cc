// The subject browse in the application's frame on the Qt back end
// (QT_QPA_PLATFORM=offscreen), with real widgets: a locator jump lands on the first
// last name at or after the key typed; pictures of it on two tabs and after the jump go
// to <build>/screenshots for people to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QTableView>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/resources.h"
#include "app/vxdem001.h"
#include "app/vxdem002.h"
#include "app/vxdembc.h"
#include "runtime/keys.h"
#include "runtime/thread.h"
#include "tests/runtime/qt_fixture.h"
#include "tools/demo_data.h"

namespace vx::app {
namespace {

namespace qt = vx::ui::qt;
using vx::testing::pump_until;
using vx::testing::save_window_screenshot;
using vx::testing::settle;

TEST(QtBrowse, PicturesOnTwoTabsAndAfterALocatorJump) {
  char tmpl[] = "/tmp/vx-qtbrowse-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::filesystem::path old = std::filesystem::current_path();
  std::string error;
  ASSERT_EQ(tools::create_demo_file(tmpl, 300, 1, nullptr, &error), 0) << error;
  set_subject_driver_string("/DRIVER=C4TPSX.DLL");
  dictionary_setup();
  modules.browse_subject = &BrowseSubject;
  register_resources();  // the toolbar's icons

  std::atomic<bool> done{false};
  std::int32_t frame = start_thread(
      [&] {
        Main();
        done = true;
      },
      0);
  ASSERT_TRUE(pump_until([&] { return qt::frame_widget() != nullptr; }));
  qt::frame_widget()->resize(1180, 800);
  ASSERT_TRUE(ui::press(frame, kItemBrowseSubject));
  std::optional<WindowState> w;
  ASSERT_TRUE(pump_until([&] {
    for (const auto& s : ui::windows())
      if (s.title == "Browse the subject File") w = s;
    return w && qt::window_widget(w->id) != nullptr;
  }));
  std::int32_t t = w->thread;
  ASSERT_TRUE(settle(t));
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

  ui::close_window(t);
  ASSERT_TRUE(pump_until([&] { return !thread_alive(t); }));
  ui::press(frame, kItemExit);
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  dictionary_takedown();
  std::filesystem::current_path(old);
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace vx::app
