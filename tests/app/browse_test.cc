// The subject browse through the headless API as a user works it: the real driver, a
// real subject.tps in a temporary folder, BrowseSubject on a runtime thread of its own.
// Until the update form joins, a named stand-in update procedure adds, changes and
// deletes by the position the browse hands over.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/subject.h"
#include "app/vxdem001.h"
#include "app/vxdem002.h"
#include "app/vxdem003.h"
#include "app/vxdembc.h"
#include "classlib/chosen_record.h"
#include "relay/vex32.h"
#include "runtime/error.h"
#include "runtime/files.h"
#include "runtime/keys.h"
#include "runtime/msgbox.h"
#include "runtime/thread.h"
#include "runtime/ui/headless.h"
#include "runtime/view.h"
#include "tests/e2e/process.h"

namespace vx::app {
namespace {

using vx::app::set_text;

constexpr std::int32_t kPage = 17;  // (184 - 10) / 10 rows

// ---- the records

struct Person {
  std::int32_t master;
  std::int64_t code;  // hundredths
  std::string site, first, last, ssn, number, officer;
};

// Names of mixed case, so that ignore-case keys show it.
const char* const kLast[] = {"adams", "Baker", "MILLER", "miller", "O'Brien", "macLeod",
                             "Zed",   "young", "Evans",  "evans",  "Nunez",   "Moore"};
const char* const kFirst[] = {"Ann", "bob", "Carl", "dora", "Eve", "frank", "Gus"};
const char* const kSite[] = {"NE", "se", "SW", "nw", "CE"};

Person person(int i) {
  Person p;
  p.master = (i * 7919) % 1000 - 300;  // distinct for i < 1000, some negative
  p.code = ((i * 104729) % 20011) * (i % 5 == 0 ? -1 : 1) + i;
  p.site = kSite[i % 5];
  p.first = kFirst[(i * 3) % 7];
  p.last = kLast[(i * 5) % 12];
  p.ssn = std::to_string(100 + (i * 37) % 900) + "-" + std::to_string(i);
  p.number = (i % 2 ? "c" : "C") + std::to_string((i * 13) % 97);
  p.officer = (i % 3 ? "officer " : "Officer ") + std::string(1, static_cast<char>('A' + i % 4));
  return p;
}

void put_person(const Person& p) {
  subject_module_setup();
  SUB.MASTERC = p.master;
  set_subject_code(SUB, p.code);
  set_text(SUB.SITE, p.site);
  set_text(SUB.FNAME, p.first);
  set_text(SUB.LNAME, p.last);
  set_text(SUB.ADD1, "1 Main St");
  set_text(SUB.CITY1, "Salem");
  set_text(SUB.SSNUM, p.ssn);
  set_text(SUB.CLIENTNUM, p.number);
  set_text(SUB.PROBOFF, p.officer);
}

std::string upper(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The masters of `people` in the order of key `key`, as the key's rules say.
std::vector<std::int32_t> expected_order(const std::vector<Person>& people, std::int32_t key) {
  std::vector<std::size_t> idx(people.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  auto tuple = [&](const Person& p) -> std::vector<std::string> {
    switch (key) {
      case kBySite:
        return {p.site};  // case counts
      case kByLastName:
        return {upper(p.last), upper(p.first)};
      case kBySSNum:
        return {upper(p.ssn)};
      case kBySubNum:
        return {upper(p.number)};
      case kByProbOffLNameFName:
        return {upper(p.officer), upper(p.last), upper(p.first)};
      default:
        return {};
    }
  };
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    const Person &pa = people[a], &pb = people[b];
    if (key == kByMasterC) return pa.master < pb.master;
    if (key == kBySubjectC) return pa.code < pb.code;
    return tuple(pa) < tuple(pb);
  });
  std::vector<std::int32_t> out;
  for (std::size_t i : idx) out.push_back(people[i].master);
  return out;
}

// ---- the stand-in update procedure (until the update form joins)

struct StandInUpdate {
  std::atomic<int> calls{0};
  std::atomic<std::uint8_t> request{0};
  std::atomic<std::int64_t> chosen{0};
  std::atomic<std::int32_t> next_master{5000};
};
StandInUpdate g_update;

// Adds a new subject (insert), renames the chosen one (change) or deletes it, by the
// position the browse handed over; reports completed.
void stand_in_update_subject() {
  std::uint8_t request = GlobalRequest;
  GlobalRequest = 0;
  std::int64_t chosen = chosen_position(&SUBJECT);
  g_update.request = request;
  g_update.chosen = chosen;
  ++g_update.calls;
  std::lock_guard<std::recursive_mutex> lock(RT_FILE_LOCK(&SUBJECT));
  std::int32_t rc = kBadRequest;
  if (request == kRequestInsert) {
    Person p = person(1);
    p.master = g_update.next_master++;
    p.code = 9000000 + p.master;  // subject codes are unique
    p.last = "Mcnew";
    put_person(p);
    rc = RT_FILE_ADD(&SUBJECT);
    if (rc == 0) set_chosen_position(&SUBJECT, RT_FILE_POSITION(&SUBJECT));
  } else if (RT_FILE_GET_POSITION(&SUBJECT, chosen) == 0) {
    if (request == kRequestChange) {
      set_text(SUB.LNAME, "Changed");
      rc = RT_FILE_PUT(&SUBJECT);
      if (rc == 0) set_chosen_position(&SUBJECT, chosen);
    } else if (request == kRequestDelete) {
      rc = RT_FILE_DELETE(&SUBJECT);
    }
  }
  GlobalResponse = rc == 0 ? kResponseCompleted : kResponseCancelled;
}

// ---- the fixture

class Browse : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vx-browse-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    set_subject_driver_string("/DRIVER=C4TPSX.DLL");
    subject_module_setup();
    dictionary_setup();
    modules.update_subject = &stand_in_update_subject;
    modules.browse_subject = &BrowseSubject;
    g_update.calls = 0;
    g_update.next_master = 5000;
    ui::hold_message_boxes(true);
  }
  void TearDown() override {
    for (std::int32_t t : threads_) {
      if (ui::find_window(t)) ui::close_window(t);
      ui::wait_until([t] { return !thread_alive(t); });
    }
    EXPECT_TRUE(ui::pending_boxes().empty()) << "no error box";
    for (const auto& b : ui::pending_boxes()) ui::answer_box(b.thread, 1);
    ui::hold_message_boxes(false);
    dictionary_takedown();
    modules.update_subject = nullptr;
    VX_SHUTDOWN();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  void create(int n) {
    people_.clear();
    ASSERT_EQ(RT_FILE_CREATE(&SUBJECT), 0);
    ASSERT_EQ(RT_FILE_OPEN(&SUBJECT, kOpenShared), 0);
    for (int i = 0; i < n; ++i) {
      people_.push_back(person(i));
      put_person(people_.back());
      ASSERT_EQ(RT_FILE_ADD(&SUBJECT), 0) << i;
    }
    ASSERT_EQ(RT_FILE_CLOSE(&SUBJECT), 0);
  }

  std::int32_t open_browse() {
    std::int32_t t = start_thread(&BrowseSubject, 50000);
    threads_.push_back(t);
    EXPECT_TRUE(ui::wait_window(t, "Browse the subject File").has_value());
    EXPECT_TRUE(ui::wait_idle(t));
    return t;
  }

  WindowState now(std::int32_t t) {
    EXPECT_TRUE(ui::wait_idle(t));
    return ui::find_window(t).value_or(WindowState{});
  }

  // The masters shown, and the selected row.
  static std::vector<std::int32_t> masters(const WindowState& w) {
    std::vector<std::int32_t> out;
    if (const ControlState* list = w.control(kBrowseList)) {
      for (const auto& row : list->rows) out.push_back(std::stoi(row.at(0)));
    }
    return out;
  }
  static std::int32_t selected(const WindowState& w) {
    const ControlState* list = w.control(kBrowseList);
    return list != nullptr ? list->selected : 0;
  }
  static std::int32_t selected_master(const WindowState& w) {
    auto m = masters(w);
    std::int32_t s = selected(w);
    return s >= 1 && s <= static_cast<std::int32_t>(m.size()) ? m[s - 1] : INT32_MIN;
  }
  static std::string cell(const WindowState& w, std::int32_t row, std::size_t col) {
    return w.control(kBrowseList)->rows.at(row - 1).at(col);
  }
  static std::int32_t thumb(const WindowState& w) { return w.control(kBrowseList)->thumb; }

  std::filesystem::path dir_, old_;
  std::vector<Person> people_;
  std::vector<std::int32_t> threads_;
};

std::vector<std::int32_t> head(const std::vector<std::int32_t>& v, std::size_t n) {
  return {v.begin(), v.begin() + std::min(n, v.size())};
}

TEST_F(Browse, WindowAsDefined) {
  create(3);
  std::int32_t t = open_browse();
  WindowState w = now(t);
  EXPECT_EQ(w.label, "P1$QUICKWINDOW");
  EXPECT_EQ(w.resource, "VXDEM002_RSC");
  EXPECT_EQ(w.font, "MS Sans Serif");
  EXPECT_EQ(w.font_size, 8);
  const struct {
    std::int32_t number;
    ControlKind kind;
    const char* text;
  } controls[] = {
      {1, ControlKind::kList, ""},
      {2, ControlKind::kButton, "&Insert"},
      {3, ControlKind::kButton, "&Change"},
      {4, ControlKind::kButton, "&Delete"},
      {5, ControlKind::kSheet, ""},
      {6, ControlKind::kTab, "sub:BYSUBJECTC"},
      {7, ControlKind::kTab, "sub:BYMASTERC"},
      {8, ControlKind::kTab, "sub:BYSITE"},
      {9, ControlKind::kTab, "sub:BYLASTNAME"},
      {10, ControlKind::kTab, "sub:BYSSNUM"},
      {11, ControlKind::kTab, "sub:BYSUBNUM"},
      {12, ControlKind::kTab, "sub:BYPROBOFFLNAMEFNAME"},
      {13, ControlKind::kButton, "Close"},
      {14, ControlKind::kButton, "Help"},
  };
  for (const auto& c : controls) {
    const ControlState* s = w.control(c.number);
    ASSERT_NE(s, nullptr) << c.number;
    EXPECT_EQ(s->kind, c.kind) << c.number;
    EXPECT_EQ(s->text, c.text) << c.number;
    if (c.kind == ControlKind::kTab) {
      EXPECT_EQ(s->parent, 5);
    }
  }
  const ControlState* list = w.control(1);
  EXPECT_EQ(list->format,
            "64R(2)|M~MASTERC~C(0)@n-14@68D(24)|M~SUBJECTC~C(0)@n-15.2@20L(2)|M~SITE~L(2)@s2@"
            "36R(2)|M~INACTIVE~C(0)@n3@64L(2)|M~FNAME~L(2)@s15@64L(2)|M~MNAME~L(2)@s15@"
            "80L(2)|M~LNAME~L(2)@s20@80L(2)|M~ADD1~L(2)@s30@80L(2)|M~CITY1~L(2)@s25@");
  EXPECT_EQ(list->columns.size(), 9u);
  EXPECT_EQ(list->message, "Browsing Records");
  EXPECT_EQ(w.focus, 1) << "first field: the list";
  EXPECT_EQ(std::string(kBrowseHelpTopic), "Browsesubject");
  // Close ends the window, cancelled.
  ASSERT_TRUE(ui::press(t, kBrowseClose));
  ASSERT_TRUE(ui::wait_until([t] { return !thread_alive(t); }));
  EXPECT_EQ(GlobalResponse, kResponseCancelled);
  EXPECT_EQ(SubjectFileManager.opened(), 0) << "the take-down closed the file";
}

TEST_F(Browse, RowIs1214BytesWithMarkAndPosition) {
  EXPECT_EQ(sizeof(BrowseRow), 1214u);
  EXPECT_EQ(kBrowseRowDesc.count, 14u);
  EXPECT_STREQ(kBrowseRowDesc.fields[12].label, "MARK");
  EXPECT_STREQ(kBrowseRowDesc.fields[13].label, "VIEWPOSITION");
  EXPECT_EQ(kBrowseRowDesc.fields[13].size, 1024u);
  EXPECT_EQ(kBrowseRowDesc.fields[13].offset, 190u);
}

TEST_F(Browse, OpensOnTheFirstTabInOrderSeven) {
  create(30);
  std::int32_t t = open_browse();
  WindowState w = now(t);
  EXPECT_EQ(w.control(kBrowseSheet)->selected, kBrowseFirstTab);
  EXPECT_EQ(masters(w), head(expected_order(people_, kBySubjectC), kPage));
  EXPECT_EQ(selected(w), 1);
  EXPECT_EQ(thumb(w), 0);
  // The view's entry was resolved once, by the first browse of the process.
  EXPECT_EQ(RT_VIEW_RESOLVE(), 1);
}

TEST_F(Browse, EachTabOrdersAsItsKey) {
  create(40);
  std::int32_t t = open_browse();
  const struct {
    std::int32_t tab;
    std::int32_t key;
  } tabs[] = {{7, kByMasterC}, {8, kBySite},    {9, kByLastName},
              {10, kBySSNum},  {11, kBySubNum}, {12, kByProbOffLNameFName},
              {6, kBySubjectC}};
  for (const auto& c : tabs) {
    ASSERT_TRUE(ui::key(t, kKeyHome, kBrowseList));
    ASSERT_TRUE(ui::select(t, kBrowseSheet, c.tab));
    ASSERT_TRUE(ui::key(t, kKeyHome, kBrowseList));
    WindowState w = now(t);
    EXPECT_EQ(order_for_tab(c.tab), c.tab == 6 ? 7 : c.tab - 6);
    EXPECT_EQ(masters(w), head(expected_order(people_, c.key), kPage)) << "tab " << c.tab;
  }
}

TEST_F(Browse, TabChangeKeepsTheSelectedRecord) {
  create(40);
  std::int32_t t = open_browse();
  ASSERT_TRUE(ui::key(t, kKeyPageDown, kBrowseList));
  ASSERT_TRUE(ui::select(t, kBrowseList, 5));
  std::int32_t chosen = selected_master(now(t));
  ASSERT_TRUE(ui::select(t, kBrowseSheet, 9));
  WindowState w = now(t);
  EXPECT_EQ(selected_master(w), chosen);
  EXPECT_EQ(selected(w), 5) << "on the same row, where the file allows";
}

TEST_F(Browse, TypingALetterOnLastNameMovesToTheFirstAtOrAfterIt) {
  create(60);
  std::int32_t t = open_browse();
  ASSERT_TRUE(ui::select(t, kBrowseSheet, 9));
  auto order = expected_order(people_, kByLastName);
  auto first_at_or_after = [&](char c) {
    for (std::int32_t m : order) {
      for (const auto& p : people_)
        if (p.master == m && upper(p.last) >= std::string(1, c)) return m;
    }
    return order.back();
  };
  for (const char* typed : {"m", "M", "n", "z", "a"}) {
    ASSERT_TRUE(ui::key(t, typed[0], kBrowseList));
    WindowState w = now(t);
    char want = static_cast<char>(std::toupper(static_cast<unsigned char>(typed[0])));
    EXPECT_EQ(selected_master(w), first_at_or_after(want)) << typed;
    if (want != 'Z') {
      EXPECT_EQ(std::toupper(static_cast<unsigned char>(cell(w, selected(w), 6)[0])), want);
    }
  }
  // A character no record reaches goes to the last record; one the field cannot take
  // (not a digit for a number) changes nothing.
  ASSERT_TRUE(ui::key(t, '~', kBrowseList));
  EXPECT_EQ(selected_master(now(t)), order.back());
  ASSERT_TRUE(ui::select(t, kBrowseSheet, 7));
  ASSERT_TRUE(ui::key(t, '5', kBrowseList));
  WindowState w = now(t);
  auto by_master = expected_order(people_, kByMasterC);
  EXPECT_EQ(selected_master(w), *std::lower_bound(by_master.begin(), by_master.end(), 5));
}

TEST_F(Browse, PagingToTheEndAndBackShowsEveryRecordOnceInOrder) {
  create(100);
  std::int32_t t = open_browse();
  ASSERT_TRUE(ui::select(t, kBrowseSheet, 9));
  ASSERT_TRUE(ui::key(t, kKeyHome, kBrowseList));
  auto order = expected_order(people_, kByLastName);
  // Down, a record at a time through the whole file.
  std::vector<std::int32_t> seen;
  seen.push_back(selected_master(now(t)));
  for (std::size_t i = 1; i < order.size() + 3; ++i) {
    ASSERT_TRUE(ui::key(t, kKeyDown, kBrowseList));
    std::int32_t m = selected_master(now(t));
    if (m != seen.back()) seen.push_back(m);
  }
  EXPECT_EQ(seen, order);
  // Pages: down to the end, then up to the start; each page in order, none skipped.
  ASSERT_TRUE(ui::key(t, kKeyHome, kBrowseList));
  std::vector<std::int32_t> pages = masters(now(t));
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(ui::key(t, kKeyPageDown, kBrowseList));
    for (std::int32_t m : masters(now(t)))
      if (std::find(pages.begin(), pages.end(), m) == pages.end()) pages.push_back(m);
  }
  EXPECT_EQ(pages, order);
  WindowState last = now(t);
  EXPECT_EQ(masters(last), std::vector<std::int32_t>(order.end() - kPage, order.end()));
  EXPECT_EQ(thumb(last), 100);
  std::vector<std::int32_t> back = masters(last);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(ui::key(t, kKeyPageUp, kBrowseList));
    auto m = masters(now(t));
    back.insert(back.begin(), m.begin(), m.end());
  }
  back.erase(std::unique(back.begin(), back.end()), back.end());
  std::vector<std::int32_t> dedup;
  for (std::int32_t m : back)
    if (std::find(dedup.begin(), dedup.end(), m) == dedup.end()) dedup.push_back(m);
  std::sort(dedup.begin(), dedup.end());
  std::vector<std::int32_t> all = order;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(dedup, all);
  EXPECT_EQ(masters(now(t)), head(order, kPage));
  // End and Home.
  ASSERT_TRUE(ui::key(t, kKeyEnd, kBrowseList));
  EXPECT_EQ(selected_master(now(t)), order.back());
  ASSERT_TRUE(ui::key(t, kKeyHome, kBrowseList));
  EXPECT_EQ(selected_master(now(t)), order.front());
}

TEST_F(Browse, ThumbFollowsTheStepAndADraggedThumbJumpsByIt) {
  create(100);
  std::int32_t t = open_browse();
  ASSERT_TRUE(ui::select(t, kBrowseSheet, 7));  // MASTERC: numeric step
  auto order = expected_order(people_, kByMasterC);
  std::int32_t low = order.front(), high = order.back();
  ASSERT_TRUE(ui::scroll(t, kBrowseList, 50));
  WindowState w = now(t);
  std::int32_t mid = low + (high - low) / 2;
  EXPECT_EQ(selected_master(w), *std::lower_bound(order.begin(), order.end(), mid));
  EXPECT_NEAR(thumb(w), 50, 2);
  ASSERT_TRUE(ui::scroll(t, kBrowseList, 100));
  EXPECT_EQ(selected_master(now(t)), high);
  EXPECT_EQ(thumb(now(t)), 100);
  // A text step: by the leading characters of the last name.
  ASSERT_TRUE(ui::select(t, kBrowseSheet, 9));
  ASSERT_TRUE(ui::key(t, 'm', kBrowseList));
  std::int32_t at_m = thumb(now(t));
  ASSERT_TRUE(ui::key(t, 'e', kBrowseList));
  std::int32_t at_e = thumb(now(t));
  EXPECT_LT(at_e, at_m);
  ASSERT_TRUE(ui::scroll(t, kBrowseList, at_m));
  w = now(t);
  EXPECT_EQ(std::toupper(static_cast<unsigned char>(cell(w, selected(w), 6)[0])), 'M');
}

TEST_F(Browse, EmptyFileShowsAnEmptyListAndInsertAsksForAnInsert) {
  std::int32_t t = open_browse();
  WindowState w = now(t);
  EXPECT_TRUE(w.control(kBrowseList)->rows.empty());
  EXPECT_EQ(selected(w), 0);
  for (std::int32_t code : {kKeyDown, kKeyPageDown, kKeyEnd, static_cast<std::int32_t>('m')})
    ASSERT_TRUE(ui::key(t, code, kBrowseList));
  ASSERT_TRUE(ui::key(t, kKeyDelete, kBrowseList));
  EXPECT_EQ(now(t).control(kBrowseList)->rows.size(), 0u);
  EXPECT_EQ(g_update.calls, 0) << "nothing to delete";
  ASSERT_TRUE(ui::press(t, kBrowseInsert));
  w = now(t);
  EXPECT_EQ(g_update.calls, 1);
  EXPECT_EQ(g_update.request, kRequestInsert);
  EXPECT_EQ(masters(w), std::vector<std::int32_t>{5000});
  EXPECT_EQ(selected(w), 1);
}

TEST_F(Browse, InsertShowsTheNewRecordSelectedInTheCurrentOrder) {
  create(60);
  std::int32_t t = open_browse();
  ASSERT_TRUE(ui::select(t, kBrowseSheet, 9));
  ASSERT_TRUE(ui::key(t, kKeyEnd, kBrowseList));
  g_update.next_master = 7000;
  ASSERT_TRUE(ui::key(t, kKeyInsert, kBrowseList));
  WindowState w = now(t);
  EXPECT_EQ(g_update.request, kRequestInsert);
  EXPECT_EQ(selected_master(w), 7000);
  EXPECT_EQ(cell(w, selected(w), 6), "Mcnew");
  // Its neighbours are those of "MCNEW" in last-name order.
  Person p = person(1);
  p.master = 7000;
  p.code = 9000000 + p.master;
  p.last = "Mcnew";
  people_.push_back(p);
  auto order = expected_order(people_, kByLastName);
  auto at = std::find(order.begin(), order.end(), 7000) - order.begin();
  auto shown = masters(w);
  std::int32_t row = selected(w);
  if (row > 1) {
    EXPECT_EQ(shown[row - 2], order[at - 1]);
  }
  if (row < static_cast<std::int32_t>(shown.size())) {
    EXPECT_EQ(shown[row], order[at + 1]);
  }
}

// Change and delete act alike from the button, the keys, a double click and the frame's
// toolbar button; insert likewise.
TEST_F(Browse, UpdatesActAlikeFromButtonsKeysDoubleClickAndToolbar) {
  create(40);
  std::int32_t frame = start_thread(&Main, 0);
  ASSERT_TRUE(ui::wait_window(frame, "Application"));
  ASSERT_TRUE(ui::press(frame, kItemBrowseSubject));
  ASSERT_TRUE(ui::wait_until([&] {
    auto ws = ui::windows();
    return std::any_of(ws.begin(), ws.end(),
                       [](const WindowState& s) { return s.title == "Browse the subject File"; });
  }));
  std::int32_t t = 0;
  for (const auto& s : ui::windows())
    if (s.title == "Browse the subject File") t = s.thread;
  threads_.push_back(t);
  ASSERT_TRUE(ui::wait_idle(t));
  ASSERT_EQ(RT_ACTIVETHREAD(), t);

  struct Way {
    const char* name;
    std::uint8_t request;
    std::function<bool()> act;
  };
  const Way ways[] = {
      {"Change button", kRequestChange, [&] { return ui::press(t, kBrowseChange); }},
      {"Enter", kRequestChange, [&] { return ui::key(t, kKeyEnter, kBrowseList); }},
      {"double click", kRequestChange, [&] { return ui::key(t, kKeyDoubleClick, kBrowseList); }},
      {"toolbar 2001", kRequestChange, [&] { return ui::press(frame, kToolChange); }},
      {"Delete button", kRequestDelete, [&] { return ui::press(t, kBrowseDelete); }},
      {"Delete key", kRequestDelete, [&] { return ui::key(t, kKeyDelete, kBrowseList); }},
      {"toolbar 2002", kRequestDelete, [&] { return ui::press(frame, kToolDelete); }},
      {"Insert button", kRequestInsert, [&] { return ui::press(t, kBrowseInsert); }},
      {"Insert key", kRequestInsert, [&] { return ui::key(t, kKeyInsert, kBrowseList); }},
      {"toolbar 2000", kRequestInsert, [&] { return ui::press(frame, kToolInsert); }},
  };
  for (const Way& way : ways) {
    ASSERT_TRUE(ui::select(t, kBrowseList, 4));
    WindowState before = now(t);
    std::int32_t chosen = selected_master(before);
    std::int64_t position = 0;
    int calls = g_update.calls;
    ASSERT_TRUE(way.act()) << way.name;
    ASSERT_TRUE(ui::wait_idle(frame));
    WindowState after = now(t);
    ASSERT_EQ(g_update.calls, calls + 1) << way.name;
    EXPECT_EQ(g_update.request, way.request) << way.name;
    (void)position;
    if (way.request == kRequestChange) {
      EXPECT_EQ(selected_master(after), chosen) << way.name << ": the changed record, selected";
      EXPECT_EQ(cell(after, selected(after), 6), "Changed") << way.name;
    } else if (way.request == kRequestDelete) {
      auto shown = masters(after);
      EXPECT_EQ(std::count(shown.begin(), shown.end(), chosen), 0) << way.name;
      EXPECT_EQ(selected(after), 4) << way.name << ": the neighbour takes its row";
      EXPECT_EQ(selected_master(after), masters(before).at(4)) << way.name;
    } else {
      EXPECT_GE(selected_master(after), 5000) << way.name << ": the new record, selected";
    }
  }
  // Help from the toolbar presses the window's help button.
  std::size_t helps = ui::standard_actions().size();
  ASSERT_TRUE(ui::press(frame, kToolHelp));
  ASSERT_TRUE(ui::wait_until([&] { return ui::standard_actions().size() > helps; }));
  EXPECT_EQ(ui::standard_actions().back(), std::make_pair(t, kActionHelpContents));
  ASSERT_TRUE(ui::press(frame, kItemExit));
  ASSERT_TRUE(ui::wait_until([&] { return !thread_alive(frame); }));
}

TEST_F(Browse, ToolbarMovesAndLocate) {
  create(60);
  std::int32_t t = open_browse();
  auto order = expected_order(people_, kBySubjectC);
  const struct {
    std::int32_t tool;
    std::int32_t want;  // index in order of the selected record
  } moves[] = {{kToolBottom, 59}, {kToolTop, 0},       {kToolDown, 1},
               {kToolUp, 0},      {kToolPageDown, 17}, {kToolPageUp, 0}};
  for (const auto& m : moves) {
    ASSERT_TRUE(RT_POST(kEventAccepted, m.tool, t));
    EXPECT_EQ(selected_master(now(t)), order[m.want]) << m.tool;
  }
  ASSERT_TRUE(ui::focus(t, kBrowseInsert));
  ASSERT_TRUE(RT_POST(kEventAccepted, kToolLocate, t));
  EXPECT_EQ(now(t).focus, kBrowseList) << "locate puts the focus on the list";
}

TEST_F(Browse, ThreeChoicesGiveThreeIndependentWindows) {
  create(40);
  std::int32_t frame = start_thread(&Main, 0);
  ASSERT_TRUE(ui::wait_window(frame, "Application"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ui::press(frame, kItemBrowseSubject));
  std::vector<std::int32_t> browses;
  ASSERT_TRUE(ui::wait_until([&] {
    browses.clear();
    for (const auto& s : ui::windows())
      if (s.title == "Browse the subject File") browses.push_back(s.thread);
    return browses.size() == 3;
  }));
  for (std::int32_t b : browses) threads_.push_back(b);
  EXPECT_NE(browses[0], browses[1]);
  EXPECT_NE(browses[1], browses[2]);
  ASSERT_TRUE(ui::select(browses[1], kBrowseSheet, 9));
  ASSERT_TRUE(ui::key(browses[1], kKeyHome, kBrowseList));
  ASSERT_TRUE(ui::key(browses[2], kKeyEnd, kBrowseList));
  EXPECT_EQ(masters(now(browses[0])), head(expected_order(people_, kBySubjectC), kPage));
  EXPECT_EQ(masters(now(browses[1])), head(expected_order(people_, kByLastName), kPage));
  auto by_code = expected_order(people_, kBySubjectC);
  EXPECT_EQ(selected_master(now(browses[2])), by_code.back());
  EXPECT_EQ(SubjectFileManager.opened(), 3) << "one open, counted three times";
  ASSERT_TRUE(ui::press(frame, kItemExit));
  ASSERT_TRUE(ui::wait_until([&] { return !thread_alive(frame); }));
}

// Two browses on two threads in different orders share one control block and record
// buffer. Each page fill is one unit under the file's lock: neither ever shows the
// other's rows, or a row made of two records.
TEST_F(Browse, TwoBrowsesInDifferentOrdersNeverMixTheirRows) {
  create(120);
  std::int32_t a = open_browse();
  std::int32_t b = open_browse();
  ASSERT_TRUE(ui::select(b, kBrowseSheet, 9));
  ASSERT_TRUE(ui::wait_idle(b));
  std::map<std::int32_t, std::string> last_of;
  for (const auto& p : people_) last_of[p.master] = p.last;
  auto by_code = expected_order(people_, kBySubjectC);
  auto by_name = expected_order(people_, kByLastName);
  auto is_run_of = [](const std::vector<std::int32_t>& shown,
                      const std::vector<std::int32_t>& order) {
    if (shown.empty()) return false;
    auto at = std::find(order.begin(), order.end(), shown[0]);
    if (order.end() - at < static_cast<std::ptrdiff_t>(shown.size())) return false;
    return std::equal(shown.begin(), shown.end(), at);
  };
  for (int round = 0; round < 40; ++round) {
    std::int32_t code = round % 4 == 3 ? kKeyHome : kKeyPageDown;
    ASSERT_TRUE(ui::key(a, code, kBrowseList));
    ASSERT_TRUE(ui::key(b, code == kKeyHome ? kKeyEnd : kKeyPageUp, kBrowseList));
    ASSERT_TRUE(ui::key(a, kKeyDown, kBrowseList));
    ASSERT_TRUE(ui::key(b, 'a' + round % 26, kBrowseList));
    WindowState wa = now(a), wb = now(b);
    EXPECT_TRUE(is_run_of(masters(wa), by_code)) << round;
    EXPECT_TRUE(is_run_of(masters(wb), by_name)) << round;
    for (const WindowState* w : {&wa, &wb}) {
      const auto& rows = w->control(kBrowseList)->rows;
      for (const auto& row : rows) EXPECT_EQ(row.at(6), last_of[std::stoi(row.at(0))]) << round;
    }
  }
}

// Another process deletes one record on screen and changes another: the browse shows
// the change and drops the deleted record when it reads the page again, without an
// error box, and will not change or delete a record that is gone.
TEST_F(Browse, RecordsDeletedOrChangedByAnotherProcess) {
  create(40);
  std::int32_t t = open_browse();
  WindowState w = now(t);
  std::int32_t gone = masters(w).at(2), renamed = masters(w).at(5);
  auto other = [&](const std::string& op, std::int32_t master) {
    testing::Process p("browse_other_user", {dir_.string(), op, std::to_string(master)},
                       dir_.string(), {}, "other-" + op);
    return p.wait() == 0;
  };
  ASSERT_TRUE(other("delete", gone));
  ASSERT_TRUE(other("change", renamed));
  // The row still on screen: Change re-reads it by its position and finds it gone.
  ASSERT_TRUE(ui::select(t, kBrowseList, 3));
  ASSERT_TRUE(ui::press(t, kBrowseChange));
  w = now(t);
  EXPECT_EQ(g_update.calls, 0) << "nothing to change";
  auto shown = masters(w);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), gone), 0);
  EXPECT_EQ(shown.size(), static_cast<std::size_t>(kPage));
  auto at = std::find(shown.begin(), shown.end(), renamed) - shown.begin();
  ASSERT_LT(at, static_cast<std::ptrdiff_t>(shown.size()));
  EXPECT_EQ(cell(w, static_cast<std::int32_t>(at) + 1, 6), "Elsewhere");
  // Moving over the place where it stood reads no error either.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(ui::key(t, kKeyUp, kBrowseList));
  ASSERT_TRUE(ui::key(t, kKeyPageDown, kBrowseList));
  ASSERT_TRUE(ui::key(t, kKeyPageUp, kBrowseList));
  shown = masters(now(t));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), gone), 0);
}

// Another window may put the whole process in client mode (the remote client window
// does): the browse's reads would go to a server serving file order only, or reach the
// local driver beside the server's workers. It keeps its page and updates nothing until
// the file is local again, then reads on. No connection is tried meanwhile.
TEST_F(Browse, NoReadsOrUpdatesWhileTheFileTravels) {
  create(40);
  std::int32_t t = open_browse();
  WindowState before = now(t);
  set_subject_driver_string("/DRIVER=C4TPSX.DLL /CLIENT /HOST=127.0.0.1");
  for (std::int32_t code : {kKeyPageDown, kKeyEnd, static_cast<std::int32_t>('m'), kKeyDown})
    ASSERT_TRUE(ui::key(t, code, kBrowseList));
  ASSERT_TRUE(ui::select(t, kBrowseSheet, 9));
  ASSERT_TRUE(ui::press(t, kBrowseInsert));
  ASSERT_TRUE(ui::key(t, kKeyDelete, kBrowseList));
  WindowState away = now(t);
  EXPECT_EQ(g_update.calls, 0);
  auto shown = masters(away);
  EXPECT_EQ(shown, masters(before));
  set_subject_driver_string("/DRIVER=C4TPSX.DLL");
  ASSERT_TRUE(ui::key(t, kKeyHome, kBrowseList));
  EXPECT_EQ(masters(now(t)), head(expected_order(people_, kByLastName), kPage));
}

// A read error is reported once through the error manager, not once per move, and the
// browse reads on when the file can be read again.
TEST_F(Browse, AReadErrorIsReportedOnceNotPerMove) {
  create(30);
  std::int32_t t = open_browse();
  {
    std::lock_guard<std::recursive_mutex> lock(RT_FILE_LOCK(&SUBJECT));
    ASSERT_EQ(RT_FILE_CLOSE(&SUBJECT), 0);  // under the browse: every read now fails
  }
  ASSERT_TRUE(ui::key(t, kKeyPageDown, kBrowseList));
  ASSERT_TRUE(ui::wait_until([] { return !ui::pending_boxes().empty(); }));
  ASSERT_TRUE(ui::answer_box(t, 1));
  for (std::int32_t code : {kKeyEnd, kKeyHome, static_cast<std::int32_t>('m'), kKeyPageDown})
    ASSERT_TRUE(ui::key(t, code, kBrowseList));
  ASSERT_TRUE(ui::wait_idle(t));
  EXPECT_TRUE(ui::pending_boxes().empty()) << "reported once";
  {
    std::lock_guard<std::recursive_mutex> lock(RT_FILE_LOCK(&SUBJECT));
    ASSERT_EQ(RT_FILE_OPEN(&SUBJECT, kOpenShared), 0);
  }
  ASSERT_TRUE(ui::key(t, kKeyHome, kBrowseList));
  EXPECT_EQ(masters(now(t)), head(expected_order(people_, kBySubjectC), kPage));
}

// The frame closed and the take-down closed the file under a browse still open: what
// the browse is then asked to do reads nothing and reports no "File Not Open".
TEST_F(Browse, NoReadErrorOnceTheFrameHasClosedAndTheFileWentDown) {
  create(30);
  std::int32_t frame = start_thread(&Main, 0);
  ASSERT_TRUE(ui::wait_window(frame, "Application"));
  ASSERT_TRUE(ui::press(frame, kItemBrowseSubject));
  std::int32_t t = 0;
  ASSERT_TRUE(ui::wait_until([&] {
    for (const auto& s : ui::windows())
      if (s.title == "Browse the subject File") t = s.thread;
    return t != 0;
  }));
  threads_.push_back(t);
  ASSERT_TRUE(ui::wait_idle(t));
  ASSERT_TRUE(ui::press(frame, kItemExit));
  ASSERT_TRUE(ui::wait_until([&] { return !thread_alive(frame); }));
  {
    std::lock_guard<std::recursive_mutex> lock(RT_FILE_LOCK(&SUBJECT));
    ASSERT_EQ(RT_FILE_CLOSE(&SUBJECT), 0);  // as the take-down does
  }
  for (std::int32_t code : {kKeyPageDown, kKeyEnd, kKeyHome})
    ASSERT_TRUE(ui::key(t, code, kBrowseList));
  ASSERT_TRUE(ui::wait_idle(t));
  EXPECT_TRUE(ui::pending_boxes().empty()) << "no File Not Open";
  {
    std::lock_guard<std::recursive_mutex> lock(RT_FILE_LOCK(&SUBJECT));
    ASSERT_EQ(RT_FILE_OPEN(&SUBJECT, kOpenShared), 0);
  }
}

// With the real update form: on an empty file Insert opens it on the browse's thread,
// titled for an add; cancelled, the browse stays empty; OK adds the record, which the
// browse then shows selected.
TEST_F(Browse, InsertOnAnEmptyFileOpensTheFormForAnAdd) {
  modules.update_subject = &UpdateSubject;
  std::int32_t t = open_browse();
  ASSERT_TRUE(ui::press(t, kBrowseInsert));
  ASSERT_TRUE(ui::wait_window(t, "Adding a subject Record").has_value());
  ASSERT_TRUE(ui::press(t, kFormCancel));
  ASSERT_TRUE(ui::wait_window(t, "Browse the subject File").has_value());
  EXPECT_TRUE(now(t).control(kBrowseList)->rows.empty());
  ASSERT_TRUE(ui::key(t, kKeyInsert, kBrowseList));
  ASSERT_TRUE(ui::wait_window(t, "Adding a subject Record").has_value());
  ASSERT_TRUE(ui::press(t, kFormOk));
  ASSERT_TRUE(ui::wait_window(t, "Browse the subject File").has_value());
  WindowState w = now(t);
  EXPECT_EQ(w.control(kBrowseList)->rows.size(), 1u);
  EXPECT_EQ(selected(w), 1);
  for (const auto& b : ui::pending_boxes()) ADD_FAILURE() << b.box.text;
}

// The resizer (strategy 2, grow, no shrink): a taller window makes a taller list, and
// the page is as many rows as the list now shows; a smaller one keeps the defined size.
TEST_F(Browse, AResizedWindowShowsAsManyRowsAsItsListHolds) {
  create(60);
  std::int32_t t = open_browse();
  ASSERT_TRUE(ui::resize(t, 596, 360));
  WindowState w = now(t);
  const ControlState* list = w.control(kBrowseList);
  ASSERT_GT(list->height, 184);
  EXPECT_EQ(static_cast<int>(list->rows.size()),
            (list->height - kListHeaderHeight) / kListRowHeight);
  EXPECT_EQ(masters(w), head(expected_order(people_, kBySubjectC), list->rows.size()));
  ASSERT_TRUE(ui::resize(t, 300, 120));
  w = now(t);
  EXPECT_EQ(w.control(kBrowseList)->height, 184);
  EXPECT_EQ(w.control(kBrowseList)->rows.size(), static_cast<std::size_t>(kPage));
}

// The real update form behind the browse: each way of asking for a change opens it
// titled for a change on the chosen record, and what the user saves is what the list
// then shows, selected; a delete asks first and deletes only on Yes; an insert typed
// into the form is shown selected in the current order.
TEST_F(Browse, TheRealFormChangesDeletesAndInsertsWhatTheListShows) {
  create(40);
  modules.update_subject = &UpdateSubject;
  std::int32_t frame = start_thread(&Main, 0);
  ASSERT_TRUE(ui::wait_window(frame, "Application"));
  ASSERT_TRUE(ui::press(frame, kItemBrowseSubject));
  std::int32_t t = 0;
  ASSERT_TRUE(ui::wait_until([&] {
    for (const auto& s : ui::windows())
      if (s.title == "Browse the subject File") t = s.thread;
    return t != 0;
  }));
  threads_.push_back(t);
  ASSERT_TRUE(ui::wait_idle(t));
  constexpr std::int32_t kLastNameEntry = 16, kSubjectCodeEntry = 6, kMasterEntry = 4;

  const struct {
    const char* name;
    std::function<bool()> act;
  } changes[] = {
      {"Change button", [&] { return ui::focus(t, kBrowseChange) && ui::press(t, kBrowseChange); }},
      {"Enter", [&] { return ui::key(t, kKeyEnter, kBrowseList); }},
      {"double click", [&] { return ui::key(t, kKeyDoubleClick, kBrowseList); }},
      {"toolbar 2001", [&] { return ui::press(frame, kToolChange); }},
  };
  int n = 0;
  for (const auto& way : changes) {
    ASSERT_TRUE(ui::select(t, kBrowseList, 3));
    std::int32_t chosen = selected_master(now(t));
    ASSERT_TRUE(way.act()) << way.name;
    auto form = ui::wait_window(t, "Changing a subject Record");
    ASSERT_TRUE(form.has_value()) << way.name;
    EXPECT_EQ(std::stoi(form->control(kMasterEntry)->text), chosen) << way.name;
    std::string name = "Renamed" + std::to_string(++n);
    ASSERT_TRUE(ui::type(t, kLastNameEntry, name));
    ASSERT_TRUE(ui::press(t, kFormOk));
    ASSERT_TRUE(ui::wait_window(t, "Browse the subject File").has_value()) << way.name;
    WindowState w = now(t);
    EXPECT_EQ(selected_master(w), chosen) << way.name;
    EXPECT_EQ(cell(w, selected(w), 6), name) << way.name;
    // The keyboard is back on the list, on the record written.
    EXPECT_EQ(w.focus, kBrowseList) << way.name;
  }

  // Delete: No keeps the record, Yes removes it and selects its neighbour.
  for (std::uint32_t answer : {kButtonNo, kButtonYes}) {
    ASSERT_TRUE(ui::select(t, kBrowseList, 5));
    WindowState before = now(t);
    std::int32_t chosen = selected_master(before);
    ASSERT_TRUE(ui::press(frame, kToolDelete));
    ASSERT_TRUE(ui::wait_until([] { return !ui::pending_boxes().empty(); }));
    EXPECT_EQ(ui::pending_boxes().front().box.text,
              "Are you sure you want to delete the highlighted record?");
    ASSERT_TRUE(ui::answer_box(t, answer));
    WindowState after = now(t);
    auto shown = masters(after);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), chosen), answer == kButtonYes ? 0 : 1);
    EXPECT_EQ(selected_master(after), answer == kButtonYes ? masters(before).at(5) : chosen);
  }

  // Insert from the frame's toolbar on the last-name tab.
  ASSERT_TRUE(ui::select(t, kBrowseSheet, 9));
  ASSERT_TRUE(ui::wait_idle(t));
  ASSERT_TRUE(ui::press(frame, kToolInsert));
  ASSERT_TRUE(ui::wait_window(t, "Adding a subject Record").has_value());
  ASSERT_TRUE(ui::type(t, kMasterEntry, "4242"));
  ASSERT_TRUE(ui::type(t, kSubjectCodeEntry, "4242.42"));
  ASSERT_TRUE(ui::type(t, kLastNameEntry, "Mcinserted"));
  ASSERT_TRUE(ui::press(t, kFormOk));
  ASSERT_TRUE(ui::wait_window(t, "Browse the subject File").has_value());
  WindowState w = now(t);
  EXPECT_EQ(selected_master(w), 4242);
  EXPECT_EQ(cell(w, selected(w), 6), "Mcinserted");
  ASSERT_TRUE(ui::press(frame, kItemExit));
  ASSERT_TRUE(ui::wait_until([&] { return !thread_alive(frame); }));
}

}  // namespace
}  // namespace vx::app
