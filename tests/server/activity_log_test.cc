/*
 * Checks the process-wide activity log reached through DataQueue(). AddLogLine puts each line
 * first, in a record with a 200-byte DATALINE that is cut or padded with blanks and a DATAORDER
 * that rises from newest to oldest, the oldest holding 1024. lines() and text_of give the text
 * without its padding, a listener sees each line trimmed as it is added, and clear() empties the
 * log and raises version(). Because there is one log per process, the fixture clears it around
 * each test and drops any listener.
 */
#include "server/activity_log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using vx::server::DataQueue;

class ActivityLogTest : public ::testing::Test {
 protected:
  void SetUp() override { DataQueue().clear(); }
  void TearDown() override {
    // The listener is removed before the clear so that a lambda holding a finished test's locals
    // is never called by later adds.
    DataQueue().set_listener(nullptr);
    DataQueue().clear();
  }
};

TEST_F(ActivityLogTest, NewestFirstWithDescendingOrder) {
  AddLogLine("first");
  AddLogLine("second");
  AddLogLine("third");
  ASSERT_EQ(DataQueue().records(), 3u);
  EXPECT_EQ(DataQueue().lines(), (std::vector<std::string>{"third", "second", "first"}));
  EXPECT_EQ(DataQueue().get(1).DATAORDER, 1022);
  EXPECT_EQ(DataQueue().get(2).DATAORDER, 1023);
  EXPECT_EQ(DataQueue().get(3).DATAORDER, 1024);
}

TEST_F(ActivityLogTest, LineIsCutOrPaddedTo200) {
  AddLogLine(std::string(250, 'x'));
  AddLogLine("short");
  // DATALINE has no terminator, so it is read as exactly 200 bytes: the 250 x's are cut to 200,
  // and short is followed by 195 blanks.
  EXPECT_EQ(std::string(DataQueue().get(2).DATALINE, 200), std::string(200, 'x'));
  EXPECT_EQ(std::string(DataQueue().get(1).DATALINE, 200), "short" + std::string(195, ' '));
}

TEST_F(ActivityLogTest, LinesLoseOnlyTheirPaddingAtEveryLength) {
  // Lengths around each 8-byte step, with a blank inside and a NUL near the end.
  std::vector<std::string> added;
  for (std::size_t n = 0; n <= 200; ++n) {
    std::string text(n, 'y');
    if (n > 2) text[n / 2] = ' ';
    if (n > 1) text[n - 2] = '\0';
    added.push_back(text);
    // Only the three appended blanks, or what of them the 200-byte cut leaves, may be removed. The
    // inner blank and the NUL stay, and the length-0 line comes back empty.
    AddLogLine(text + "   ");
  }
  std::vector<std::string> want(added.rbegin(), added.rend());
  EXPECT_EQ(DataQueue().lines(), want);
  EXPECT_EQ(vx::server::text_of(DataQueue().get(1)), want[0]);
  EXPECT_EQ(vx::server::text_of(DataQueue().get(want.size())), "");
}

TEST_F(ActivityLogTest, ClearEmptiesTheLog) {
  AddLogLine("a");
  auto v = DataQueue().version();
  DataQueue().clear();
  EXPECT_EQ(DataQueue().records(), 0u);
  EXPECT_GT(DataQueue().version(), v);
  AddLogLine("b");
  // Numbering restarts after a clear, so a lone record holds 1024.
  EXPECT_EQ(DataQueue().get(1).DATAORDER, 1024);
}

// A long-running server: the order never wraps past 16 bits and the log stays bounded,
// newest first, with the order consistent across a trim.
TEST_F(ActivityLogTest, BoundedAndNeverWraps) {
  const int total = 40000;  // past 33793, where 1024 - count would wrap
  for (int i = 1; i <= total; ++i) AddLogLine(std::to_string(i));
  std::size_t n = DataQueue().records();
  EXPECT_LE(n, vx::server::kMaxLogLines);
  EXPECT_GE(n, vx::server::kKeptLogLines);
  auto lines = DataQueue().lines();
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(lines[i], std::to_string(total - static_cast<int>(i)));
    // Orders follow the records kept, not the lines ever added: with n kept, the oldest has 1024
    // and the newest has 1024 - (n - 1).
    ASSERT_EQ(DataQueue().get(i + 1).DATAORDER, 1024 - static_cast<int>(n - 1 - i));
  }
}

TEST_F(ActivityLogTest, ListenerSeesEachLineTrimmed) {
  std::vector<std::string> seen;
  DataQueue().set_listener([&](std::string_view s) { seen.emplace_back(s); });
  AddLogLine("12-connected-  ");
  AddLogLine("12-(8) 25");
  EXPECT_EQ(seen, (std::vector<std::string>{"12-connected-", "12-(8) 25"}));
}

TEST_F(ActivityLogTest, ConcurrentAddersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) AddLogLine(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  // 1600 records with orders running from 1024 - 1599 to 1024 and no gap mean that no concurrent
  // add was lost or numbered twice.
  ASSERT_EQ(DataQueue().records(), 1600u);
  for (std::size_t i = 1; i <= 1600; ++i) {
    ASSERT_EQ(DataQueue().get(i).DATAORDER, 1024 - static_cast<int>(1600 - i));
  }
}

}  // namespace
