#include "runtime/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Standard output goes to a temporary file for the life of the fixture.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fflush(stdout);
    vx::console_flush();
    path_ = ::testing::TempDir() + "console_" + std::to_string(::getpid()) + ".txt";
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    saved_ = ::dup(1);
    ::dup2(fd, 1);
    ::close(fd);
  }
  void TearDown() override {
    vx::console_flush();
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    std::remove(path_.c_str());
  }
  std::string written() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string path_;
  int saved_ = -1;
};

TEST_F(ConsoleTest, LinesFromManyThreadsLeaveWholeAndInEachThreadsOrder) {
  constexpr int kThreads = 4, kLines = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        std::string text = "t" + std::to_string(t) + " " + std::to_string(i);
        // Half the threads leave the line end to console_write_line: it must stay with
        // its text, not land after another thread's line.
        if (t % 2) {
          vx::console_write_line(text);
        } else {
          vx::console_write(text + "\n");
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  vx::console_flush();  // all of it is out when this returns

  std::istringstream lines(written());
  std::vector<int> next(kThreads, 0);
  int seen = 0;
  for (std::string line; std::getline(lines, line); ++seen) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d", &t, &i), 2) << line;
    ASSERT_EQ(line, "t" + std::to_string(t) + " " + std::to_string(i));
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(i, next[static_cast<std::size_t>(t)]) << "out of order: " << line;
    ++next[static_cast<std::size_t>(t)];
  }
  EXPECT_EQ(seen, kThreads * kLines);
}

TEST_F(ConsoleTest, QueuedTextLeavesWithoutAFlushSoonAfter) {
  vx::console_write("alone\n");
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (written() != "alone\n" && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(written(), "alone\n");
}

TEST_F(ConsoleTest, ABacklogPastTheLimitIsWrittenByTheWriterItself) {
  const std::string big(vx::kConsoleMaxPending, 'x');
  vx::console_write(big);
  // Past the limit the caller wrote it before returning; no flush and no wait.
  EXPECT_EQ(written().size(), big.size());
}

}  // namespace
