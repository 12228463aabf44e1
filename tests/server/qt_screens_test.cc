// The server window and the client window on the Qt back end (QT_QPA_PLATFORM=offscreen),
// with real widgets: the server's list fills as clients are served, the client window
// lists its rows; pictures of both go to <build>/screenshots for people to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTableView>
#include <QThread>
#include <QWidget>
#include <cstring>

#include "app/subject.h"
#include "app/vxdem004.h"
#include "relay/vex32.h"
#include "runtime/thread.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/qt/qt_backend.h"
#include "server/activity_log.h"
#include "server/server_window.h"
#include "tests/server/served_fixture.h"

namespace {

using namespace vx::testing;
namespace qt = vx::ui::qt;

// Processes Qt events in slices of about 5 ms with a 5 ms sleep between them, so widgets keep
// redrawing while the condition is awaited. The count adds only nominal time, and one last check
// after the timeout catches a condition met during the final sleep.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 20000) {
  for (int waited = 0; waited < timeout_ms; waited += 5) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (done()) return true;
    QThread::msleep(5);
  }
  return done();
}

// Runs `work` on a plain thread while the GUI keeps going.
void beside_gui(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  // work runs on its own thread while this one keeps pumping events. After 60 s the join still
  // waits for work to finish.
  std::thread t([&] {
    work();
    done = true;
  });
  pump_until([&] { return done.load(); }, 60000);
  t.join();
}

QString screenshot_dir() {
  const char* build = std::getenv("VX_BUILD_DIR");
  // VX_BUILD_DIR is used when set, otherwise the folder above the executable's. mkpath creates the
  // folder if it is missing.
  QString dir =
      (build ? QString::fromLocal8Bit(build) : QCoreApplication::applicationDirPath() + "/..") +
      "/screenshots";
  QDir().mkpath(dir);
  return dir;
}

std::size_t list_rows(std::uint64_t window, std::int32_t control) {
  QTableView* list = qt::list_table(window, control);
  // Gives 0 while the window has no table for that control yet, so polling may start before the
  // list exists.
  return list ? static_cast<std::size_t>(list->model()->rowCount()) : 0;
}

TEST(QtScreens, ServerWindowAndClientWindow) {
  WorkFolder folder;
  std::strcpy(SubjectDriverString, "/DRIVER=C4TPSX.DLL");
  subject_module_setup();
  ASSERT_EQ(RT_FILE_CREATE(&SUBJECT), 0);
  ASSERT_EQ(RT_FILE_OPEN(&SUBJECT, vx::kOpenShared), 0);
  // Seven subjects are added, with masters 100 to 106 and codes 1000 to 1006, each with a comment
  // that the client window shows beside the last name.
  const char* last[] = {"Smith", "Jones", "Brown", "Miller", "Davis", "Wilson", "Moore"};
  for (int i = 0; i < 7; ++i) {
    subject_module_setup();
    SUB.MASTERC = 100 + i;
    vx::app::set_subject_code(SUB, 1000 + i);
    vx::app::set_text(SUB.LNAME, last[i]);
    std::string note = "on probation since " + std::to_string(2019 + i) + ", reports weekly";
    std::memcpy(subject_comment(), note.data(), note.size());
    ASSERT_EQ(RT_FILE_ADD(&SUBJECT), 0);
  }
  RT_FILE_CLOSE(&SUBJECT);
  vx::server::serve_file(&SUBJECT, [](const char* t) { std::strcpy(SubjectDriverString, t); });

  std::int32_t server = RT_START(ServerWindow, 25000);
  ASSERT_TRUE(pump_until([] { return RawClient().connected(); }));
  beside_gui([] {
    // Each client sends 25, 41, three 24s and 7, reading the record message that a 24 gets before
    // its status. With its connect and disconnect that logs 8 lines per client, 24 for the three
    // clients, hence the wait below.
    for (int c = 0; c < 3; ++c) {
      RawClient client;
      for (int op : {25, 41, 24, 24, 24, 7}) {
        client.send(request(op));
        if (op == 24) client.message();
        client.status();
      }
    }
  });
  auto w = vx::ui::find_window(server);
  ASSERT_TRUE(w.has_value());
  // The list shows the log once the window has redrawn it (a few times a second).
  ASSERT_TRUE(pump_until([&] {
    return vx::server::DataQueue().records() >= 24 &&
           list_rows(w->id, 6) == vx::server::DataQueue().records();
  })) <<
      [] {
        std::string log;
        for (const std::string& l : vx::server::DataQueue().lines()) log += l.substr(0, 40) + "\n";
        return log;
      }();
  QTableView* list = qt::list_table(w->id, 6);
  // Row 0 is the newest line, the last client's disconnect.
  EXPECT_NE(list->model()->index(0, 0).data().toString().indexOf("-disconnected-"), -1);
  QWidget* server_widget = qt::window_widget(w->id);
  ASSERT_NE(server_widget, nullptr);
  EXPECT_TRUE(server_widget->grab().save(screenshot_dir() + "/server_window.png"));

  std::int32_t client = RT_START(ClientWindow, 25000);
  std::optional<vx::WindowState> cw;
  ASSERT_TRUE(pump_until([&] {
    cw = vx::ui::find_window(client);
    return cw && list_rows(cw->id, 1) == 6;
  }));
  QAbstractItemModel* rows = qt::list_table(cw->id, 1)->model();
  EXPECT_EQ(rows->index(0, 0).data().toString().trimmed(),
            "Smith-on probation since 2019, reports weekly");
  EXPECT_EQ(rows->index(5, 0).data().toString().trimmed(), "Done.");
  // "Done." is the selected row, in the model and on screen.
  ASSERT_TRUE(pump_until([&] {
    auto now = vx::ui::find_window(client);
    return now && now->control(1)->selected == 6;
  }));
  ASSERT_TRUE(pump_until([&] {
    auto picked = qt::list_table(cw->id, 1)->selectionModel()->selectedRows();
    return picked.size() == 1 && picked[0].row() == 5;
  }));
  QWidget* client_widget = qt::window_widget(cw->id);
  ASSERT_NE(client_widget, nullptr);
  EXPECT_TRUE(client_widget->grab().save(screenshot_dir() + "/client_window.png"));

  vx::ui::close_window(client);
  // Control 8 closes the server's socket. The shutdown below comes only after neither window
  // thread is alive.
  vx::ui::press(server, 8);
  ASSERT_TRUE(pump_until([&] { return !vx::thread_alive(client) && !vx::thread_alive(server); }));
  VX_SHUTDOWN();
}

}  // namespace
