// The worst combination in one process: "vxabcdem /SERVER" with its subject browse and
// its remote client window open. The client window switches the driver string of the
// whole process to client mode, so the browse's page reads travel to the server, which
// is this same process; nothing may hang.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/server/served_fixture.h"

namespace {

using namespace vx::testing;

std::size_t count_lines(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

// The client window's open travels to this same process's server while the file
// manager does not hold the file's lock across it; and whatever route each caller
// believed its call would take, a call the relay serves locally runs under the file's
// lock, so the client window's reads (turned local when a server worker puts its own
// string back) never meet the browse's inside the real driver.
std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The seventh cell (the last name) of a `row` line: row N I "CELL" "CELL" ...
std::string last_name_cell(const std::string& line) {
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '"') continue;
    std::string cell;
    for (++i; i < line.size() && line[i] != '"'; ++i) cell += line[i] == '\\' ? line[++i] : line[i];
    cells.push_back(cell);
  }
  return cells.size() > 6 ? trimmed(cells[6]) : "<no cell 7>";
}

TEST(BrowseProcess, BrowseClientWindowAndServerInOneProcessNeverHang) {
  WorkFolder folder;
  std::string dir = folder.path();
  {
    Process data("vxdemodata", {"create", dir, "60", "--seed", "1"}, dir, {}, "data");
    ASSERT_EQ(data.wait(), 0) << data.err();
  }
  Process p("vxabcdem", {"--ui=headless", "/SERVER"}, dir, {"VX_UI_SCRIPT=-"}, "abcdem",
            /*piped_input=*/true);
  // Thread 2 is the server window, 3 the browse, 4 the remote client window.
  p.input(
      "wait 1\nwait 2\npress 1 -9\nwait 3 Browse the subject File\nshow 3\n"
      "press 1 -10\nwait 4 client\n"
      "key 3 PageDown\nkey 3 End\nkey 3 5\nscroll 3 1 50\nkey 3 Up\nselect 3 5 9\nkey 3 m\n"
      "show 3\n");
  ASSERT_TRUE(eventually(
      [&] {
        auto out = p.out_lines();
        return count_lines(out, "end") >= 2 && count_lines(out, "Done.") == 1;
      },
      60000))
      << p.err();
  // The browse goes on working while the client window is open, then after it closed.
  p.input("key 3 Home\nkey 3 PageDown\nshow 3\nclose 4\nkey 3 PageUp\nshow 3\n");
  ASSERT_TRUE(eventually([&] { return count_lines(p.out_lines(), "end") >= 4; }, 60000)) << p.err();
  p.input("close 3\nclose 1\n");
  EXPECT_EQ(p.wait(60000), 0) << p.err();
  // Once the client window had closed, the browse reads its own file again: its first
  // page by last name, the first 17 subjects the file lists in that order.
  auto out = p.out_lines();
  auto last_end = std::find(out.rbegin(), out.rend(), "end");
  std::vector<std::string> shown;
  for (auto it = last_end + 1; it != out.rend() && *it != "end"; ++it)
    if (it->rfind("row 1 ", 0) == 0) shown.insert(shown.begin(), last_name_cell(*it));
  Process listed("vxdemodata", {"list", dir, "--order", "SUB:BYLASTNAME", "--limit", "17"}, dir, {},
                 "list");
  ASSERT_EQ(listed.wait(), 0) << listed.err();
  std::vector<std::string> expected;
  auto lines = listed.out_lines();
  for (std::size_t i = 1; i < lines.size(); ++i)
    expected.push_back(trimmed(lines[i].substr(31, 20)));
  std::string all;
  for (const auto& l : out)
    if (l.rfind("control", 0) != 0) all += l + "\n";
  ASSERT_EQ(expected.size(), 17u);
  EXPECT_EQ(shown, expected) << all;
}

// A folder that cannot be written (here a read-only mount, in a mount namespace of
// the program's own so nothing leaks): the subject file in it is still browsed,
// opened for reading, with no error box.
TEST(BrowseProcess, AReadOnlyFolderStillBrowsesItsFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  WorkFolder folder;
  std::string dir = folder.path();
  {
    Process data("vxdemodata", {"create", dir, "30", "--seed", "2"}, dir, {}, "data");
    ASSERT_EQ(data.wait(), 0) << data.err();
  }
  Process p("/usr/bin/unshare",
            {"-m", "--propagation", "private", "sh", "-c",
             "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && cd \"$0\" && "
             "! touch probe 2>/dev/null && exec \"$1\" --ui=headless",
             dir, program_path("vxdemoabc")},
            dir, {"VX_UI_SCRIPT=-"}, "readonly", /*piped_input=*/true);
  p.input("wait 1\npress 1 -9\nwait 2 Browse the subject File\nshow 2\nclose 2\nclose 1\n");
  EXPECT_EQ(p.wait(60000), 0) << p.err();
  auto out = p.out_lines();
  auto rows = std::count_if(out.begin(), out.end(),
                            [](const std::string& l) { return l.rfind("row 1 ", 0) == 0; });
  EXPECT_GT(rows, 0) << p.err();
  EXPECT_EQ(p.err().find("[message box] Error"), std::string::npos) << p.err();
}

// A script sees the box a Delete opens (before the window's lines), answers it Yes, and
// sees the browse after a toolbar press made through the frame.
TEST(BrowseProcess, AScriptSeesAndAnswersTheDeleteQuestion) {
  WorkFolder folder;
  std::string dir = folder.path();
  {
    Process data("vxdemodata", {"create", dir, "8", "--seed", "1"}, dir, {}, "data");
    ASSERT_EQ(data.wait(), 0) << data.err();
  }
  Process p("vxdemoabc", {"--ui=headless"}, dir, {"VX_UI_SCRIPT=-"}, "demoabc",
            /*piped_input=*/true);
  p.input("wait 1\npress 1 -9\nwait 2 Browse the subject File\nfocus 2 1\nkey 2 Delete\nshow 2\n");
  ASSERT_TRUE(eventually([&] { return count_lines(p.out_lines(), "end") >= 1; }, 60000)) << p.err();
  auto rows = [](const std::vector<std::string>& lines, std::size_t from) {
    std::size_t n = 0;
    for (std::size_t i = from; i < lines.size() && lines[i] != "end"; ++i)
      if (lines[i].rfind("row 1 ", 0) == 0) ++n;
    return n;
  };
  auto out = p.out_lines();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0],
            "box \"Confirm Delete\" \"Are you sure you want to delete the highlighted record?\" "
            "buttons \"Yes\" \"No\" default \"No\"");
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[1].rfind("window ", 0), 0u) << out[1];
  EXPECT_EQ(rows(out, 0), 8u);
  // Yes deletes; then the toolbar's Bottom through the frame, and the listing after it.
  p.input("answer 2 Yes\nshow 2\npress 1 2004\nshow 2\n");
  ASSERT_TRUE(eventually([&] { return count_lines(p.out_lines(), "end") >= 3; }, 60000)) << p.err();
  out = p.out_lines();
  std::size_t second = std::find(out.begin(), out.end(), "end") - out.begin() + 1;
  ASSERT_LT(second, out.size());
  EXPECT_EQ(out[second].rfind("window ", 0), 0u) << out[second];
  EXPECT_EQ(rows(out, second), 7u);
  std::size_t third = std::find(out.begin() + second, out.end(), "end") - out.begin() + 1;
  ASSERT_LT(third, out.size());
  std::string last_row;
  for (std::size_t i = third; i < out.size() && out[i] != "end"; ++i)
    if (out[i].rfind("row 1 ", 0) == 0) last_row = out[i];
  EXPECT_EQ(last_row.substr(last_row.size() - 2), " *") << last_row;
  EXPECT_EQ(p.err().find("[script] failed"), std::string::npos) << p.err();
  p.input("close 2\nclose 1\n");
  EXPECT_EQ(p.wait(60000), 0) << p.err();
}

}  // namespace
