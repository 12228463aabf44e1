// The subject browse over the PostgreSQL driver, where every statement is a round trip
// to the database server: each page move costs at most two statements, counted by the
// server itself (log_statement=all on a throwaway server), and shows the page it
// shows over the SQLite driver. Skipped, saying why, where no PostgreSQL server can
// be started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/subject.h"
#include "app/vxdem002.h"
#include "app/vxdembc.h"
#include "relay/vex32.h"
#include "runtime/files.h"
#include "runtime/keys.h"
#include "runtime/thread.h"
#include "runtime/ui/headless.h"
#include "tests/support/pg_server.h"

namespace vx::app {
namespace {

constexpr std::int32_t kPage = 17;  // (184 - 10) / 10 rows
constexpr int kSubjects = 300;

// Subject i: distinct masters and subject codes, last names of a few letters.
void put_subject(int i) {
  subject_module_setup();
  static const char* const kLast[] = {"adams", "Baker", "MILLER", "miller", "Nunez",
                                      "Moore", "young", "Evans",  "Zed",    "O'Brien"};
  SUB.MASTERC = (i * 7919) % 1000 - 300;
  set_subject_code(SUB, (i * 104729) % 20011 + i);
  set_text(SUB.FNAME, "F" + std::to_string(i % 7));
  set_text(SUB.LNAME, kLast[(i * 3) % 10]);
  set_text(SUB.SSNUM, std::to_string(1000 + i));
  set_text(SUB.CLIENTNUM, "C" + std::to_string(i));
  set_text(SUB.PROBOFF, "officer");
}

class BrowsePg : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = server_.start();
    if (!why.empty()) GTEST_SKIP() << "no PostgreSQL server for the test: " << why;
    server_.export_environment();
    // The driver's connections log every statement they run.
    setenv("PGOPTIONS", "-c log_statement=all", 1);
    char tmpl[] = "/tmp/vx-browse-pg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    set_subject_driver_string("/DRIVER=PGTPSX.DLL");
    subject_module_setup();
    dictionary_setup();
    ui::hold_message_boxes(true);
    set_up_ = true;
  }
  void TearDown() override {
    if (!set_up_) return;
    if (thread_ != 0) {
      if (ui::find_window(thread_)) ui::close_window(thread_);
      ui::wait_until([this] { return !thread_alive(thread_); });
    }
    EXPECT_TRUE(ui::pending_boxes().empty()) << "no error box";
    for (const auto& b : ui::pending_boxes()) ui::answer_box(b.thread, 1);
    ui::hold_message_boxes(false);
    dictionary_takedown();
    VX_SHUTDOWN();
    set_subject_driver_string("/DRIVER=C4TPSX.DLL");
    unsetenv("PGOPTIONS");
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    server_.stop();
  }

  // Statements the server has run so far, by its own log.
  std::size_t statements() const {
    std::ifstream log(server_.dir() + "/server.log");
    std::size_t n = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.find("LOG:  execute ") != std::string::npos ||
          line.find("LOG:  statement: ") != std::string::npos) {
        ++n;
      }
    }
    return n;
  }

  std::vector<std::int32_t> masters() const {
    std::vector<std::int32_t> out;
    EXPECT_TRUE(ui::wait_idle(thread_));
    auto w = ui::find_window(thread_);
    if (w && w->control(kBrowseList)) {
      for (const auto& row : w->control(kBrowseList)->rows) out.push_back(std::stoi(row.at(0)));
    }
    return out;
  }
  std::int32_t selected() const {
    EXPECT_TRUE(ui::wait_idle(thread_));
    auto w = ui::find_window(thread_);
    return w && w->control(kBrowseList) ? w->control(kBrowseList)->selected : 0;
  }

  testing::PgServer server_;
  std::filesystem::path dir_, old_;
  std::int32_t thread_ = 0;
  bool set_up_ = false;
};

TEST_F(BrowsePg, EachPageMoveReadsItsPageInOneQuery) {
  ASSERT_EQ(RT_FILE_CREATE(&SUBJECT), 0);
  ASSERT_EQ(RT_FILE_OPEN(&SUBJECT, kOpenShared), 0);
  std::vector<std::pair<std::int64_t, std::int32_t>> by_code;  // subject code, master
  for (int i = 0; i < kSubjects; ++i) {
    put_subject(i);
    ASSERT_EQ(RT_FILE_ADD(&SUBJECT), 0) << i;
    by_code.emplace_back((i * 104729) % 20011 + i, SUB.MASTERC);
  }
  ASSERT_EQ(RT_FILE_CLOSE(&SUBJECT), 0);
  std::sort(by_code.begin(), by_code.end());
  std::vector<std::int32_t> order;  // the first tab's order: by subject code
  for (const auto& [code, master] : by_code) order.push_back(master);
  auto slice = [&](std::size_t from) {
    from = std::min(from, order.size() - kPage);
    return std::vector<std::int32_t>(order.begin() + from, order.begin() + from + kPage);
  };

  thread_ = start_thread(&BrowseSubject, 50000);
  ASSERT_TRUE(ui::wait_window(thread_, "Browse the subject File").has_value());
  ASSERT_EQ(masters(), slice(0));
  // Each move from where the one before left the list; the page it shows where the
  // order says (empty: the list's own tests pin it).
  auto pages_down = [&](int n) {
    bool ok = ui::key(thread_, kKeyHome, kBrowseList);
    for (int i = 0; i < n; ++i) ok = ok && ui::key(thread_, kKeyPageDown, kBrowseList);
    return ok;
  };
  const struct {
    const char* move;
    std::function<bool()> act;
    std::size_t at_most;
    std::vector<std::int32_t> page;
    std::function<bool()> before = nullptr;  // not counted
  } moves[] = {
      {"page down", [&] { return ui::key(thread_, kKeyPageDown, kBrowseList); }, 2, slice(17)},
      {"page down", [&] { return ui::key(thread_, kKeyPageDown, kBrowseList); }, 2, slice(34)},
      {"page up", [&] { return ui::key(thread_, kKeyPageUp, kBrowseList); }, 2, slice(17)},
      {"down at the page's foot",
       [&] {
         return ui::select(thread_, kBrowseList, kPage) && ui::key(thread_, kKeyDown, kBrowseList);
       },
       2, slice(18)},
      {"up at the page's head",
       [&] { return ui::select(thread_, kBrowseList, 1) && ui::key(thread_, kKeyUp, kBrowseList); },
       2, slice(17)},
      {"last page", [&] { return ui::key(thread_, kKeyEnd, kBrowseList); }, 2, slice(order.size())},
      {"first page", [&] { return ui::key(thread_, kKeyHome, kBrowseList); }, 2, slice(0)},
      {"thumb to the middle", [&] { return ui::scroll(thread_, kBrowseList, 50); }, 2, {}},
      // 300 records: the 18th page holds 11, so the page shows the order's last 17.
      // The first query comes back short, one more finds the end, and the page is
      // read from the end in one.
      {"page down onto the end", [&] { return ui::key(thread_, kKeyPageDown, kBrowseList); }, 4,
       slice(order.size()), [&] { return pages_down(16); }},
      // The new order's first and last records give the thumb its range: two more.
      {"tab change", [&] { return ui::select(thread_, kBrowseSheet, 9); }, 4, {}},
      {"locator on last name", [&] { return ui::key(thread_, 'm', kBrowseList); }, 2, {}},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.move);
    if (m.before) {
      ASSERT_TRUE(m.before());
    }
    ASSERT_TRUE(ui::wait_idle(thread_));
    std::size_t before = statements();
    ASSERT_TRUE(m.act());
    ASSERT_TRUE(ui::wait_idle(thread_));
    std::size_t ran = statements() - before;
    std::printf("%-24s %zu statements\n", m.move, ran);
    EXPECT_GE(ran, 1u) << "the page is read from the file";
    EXPECT_LE(ran, m.at_most);
    std::vector<std::int32_t> shown = masters();
    EXPECT_EQ(shown.size(), static_cast<std::size_t>(kPage));
    if (!m.page.empty()) {
      EXPECT_EQ(shown, m.page);
    }
  }
}

}  // namespace
}  // namespace vx::app
