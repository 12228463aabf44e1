// The update form as a user drives it, through a stand-in for the browse's update call,
// over a real subject.tps.
#include <sys/wait.h>

#include <cstdio>

#include "app/vxdem001.h"
#include "runtime/keys.h"
#include "runtime/msgbox.h"
#include "tests/app/form_fixture.h"
#include "tests/support/faulty_vfs.h"

namespace vx::testing {
namespace {

using app::kFormCancel;
using app::kFormOk;

// These are control numbers of entries on the update form; each follows the field-to-entry
// numbering checked in the first test.
constexpr std::int32_t kMasterC = 4, kSubjectC = 6, kSite = 8, kInactive = 10, kFName = 12,
                       kLName = 16, kSuperFee = 62, kMemo = 96;
// Where LNAME lies in the record.
constexpr std::size_t kLNameAt = 43, kLNameSize = 20;

// The command runs through the shell with stderr merged into stdout, and all of its output is
// returned. On a normal exit *status gets the exit code, otherwise -1. If popen fails, the empty
// output is returned and *status is left alone, so callers start it at -1.
std::string run_command(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// The string must hold at least sizeof(SUBRecord) bytes; read_all stores each record at the
// buffer's full size.
SUBRecord as_record(const std::string& bytes) {
  SUBRecord r;
  std::memcpy(&r, bytes.data(), sizeof r);
  return r;
}

// An insert opens a blank form with the focus on the MASTERC entry and the sheet on its first tab.
// Every tab, prompt and entry is checked against the dictionary's field descriptions.
TEST_F(UpdateForm, OpensAsDefinedOnTheFirstTabAtMasterC) {
  UpdateRun run(kRequestInsert, 0);
  ASSERT_TRUE(run.opened("Adding a subject Record"));
  ui::wait_idle(run.thread());
  WindowState w = *ui::find_window(run.thread());
  EXPECT_EQ(w.label, "P1$QUICKWINDOW");
  EXPECT_EQ(w.resource, "VXDEM003_RSC");
  EXPECT_EQ(w.font, "MS Sans Serif");
  EXPECT_EQ(w.font_size, 8);
  EXPECT_EQ(w.focus, kMasterC);  // first field 3 is MASTERC's prompt
  // Control 1 is the sheet that parents every tab, and it starts with tab 2, "General", selected.
  EXPECT_EQ(w.control(1)->selected, 2);
  const struct {
    std::int32_t number;
    const char* text;
  } tabs[] = {{2, "General"},
              {23, "General (cont.)"},
              {44, "General (cont. 2)"},
              {65, "General (cont. 3)"},
              {86, "General (cont. 4)"},
              {95, "COMMENT"}};
  for (const auto& t : tabs) {
    const ControlState* c = w.control(t.number);
    ASSERT_NE(c, nullptr) << t.number;
    EXPECT_EQ(c->kind, ControlKind::kTab);
    EXPECT_EQ(c->parent, 1);
    EXPECT_EQ(c->text, t.text);
  }
  // Every field: prompt "LABEL:" and entry with the field's picture, on its tab.
  const std::int32_t first_entry[] = {4, 25, 46, 67, 88};
  for (std::int32_t field = 1; field <= kSubjectFields; ++field) {
    std::int32_t entry = first_entry[(field - 1) / 10] + 2 * ((field - 1) % 10);
    const FieldDesc& f = kSubjectTypeDesc.fields[field - 1];
    const ControlState* e = w.control(entry);
    const ControlState* p = w.control(entry - 1);
    ASSERT_NE(e, nullptr) << field;
    ASSERT_NE(p, nullptr) << field;
    EXPECT_EQ(e->kind, ControlKind::kEntry) << field;
    EXPECT_EQ(e->picture, f.picture) << field;
    EXPECT_EQ(p->kind, ControlKind::kPrompt) << field;
    // The prompt text is the dictionary label without its first four characters, followed by a
    // colon.
    EXPECT_EQ(p->text, std::string(f.label + 4) + ":") << field;
    EXPECT_EQ(e->parent, tabs[(field - 1) / 10].number) << field;
  }
  EXPECT_EQ(w.control(kMemo)->kind, ControlKind::kTextBox);
  EXPECT_EQ(w.control(kMemo)->parent, 95);
  EXPECT_EQ(w.control(kFormOk)->text, "OK");
  EXPECT_EQ(w.control(kFormCancel)->text, "Cancel");
  EXPECT_EQ(w.control(app::kFormHelp)->text, "Help");
  // A new record starts blank.
  EXPECT_EQ(run.shows(kLName), "");
  EXPECT_EQ(run.shows(kInactive), "0");
}

// Registering the program's modules must point update_subject at this form. The resource name
// follows the build's: the same call gives VXABC003_RSC under a build with another program's
// names. The globals are saved and restored so that other tests see them unchanged.
TEST(UpdateSubjectModule, RegisteredAndNamedForBothPrograms) {
  app::Modules saved = app::modules;
  app::register_program_modules(nullptr);
  EXPECT_EQ(app::modules.update_subject, &UpdateSubject);
  app::modules = saved;
  app::Build build = app::build;
  EXPECT_STREQ(app::update_subject_resource(), "VXDEM003_RSC");
  app::build = {"vxabcdem", "vxabcdem.INI", "VXABC001_RSC"};
  EXPECT_STREQ(app::update_subject_resource(), "VXABC003_RSC");
  app::build = build;
}

// SUBJECTC is shown with two decimals and stored in hundredths, so 4321.5 becomes 432150. The new
// record must then also show up in the separate data tool's listing by last name.
TEST_F(UpdateForm, InsertWritesANewRecordThatTheDataToolLists) {
  UpdateRun run(kRequestInsert, 0);
  ASSERT_TRUE(run.opened("Adding a subject Record"));
  ui::type(run.thread(), kMasterC, "-77");
  ui::type(run.thread(), kSubjectC, "4321.5");
  ui::type(run.thread(), kFName, "Dora");
  ui::type(run.thread(), kLName, "Newman");
  ui::type(run.thread(), kSuperFee, "99.95");
  ui::type(run.thread(), kMemo, "line one\nline two");
  EXPECT_EQ(run.shows(kSubjectC), "4321.50");
  ui::press(run.thread(), kFormOk);
  ASSERT_TRUE(run.finished());
  EXPECT_EQ(run.response(), kResponseCompleted);
  // A nonzero chosen position is how the browse learns which record to select after the insert.
  ASSERT_NE(run.chosen(), 0);  // the browse shows the new record selected

  auto all = read_all();
  ASSERT_EQ(all.size(), 4u);
  const Stored& added = all.back();
  // The added record is last in file order, and its position is the one handed back as chosen.
  EXPECT_EQ(added.position, run.chosen());
  SUBRecord r = as_record(added.record);
  EXPECT_EQ(+r.MASTERC, -77);
  EXPECT_EQ(app::subject_code(r), 432150);  // two decimal places kept
  EXPECT_EQ(app::get_text(r.LNAME), "Newman");
  EXPECT_EQ(+r.SUPERFEE, 99.95);
  // Every fixture record has CITY1 "Springfield", so an empty CITY1 shows that the insert started
  // from a cleared record rather than whatever was left in the buffer.
  EXPECT_EQ(app::get_text(r.CITY1), "");
  EXPECT_EQ(added.memo.substr(0, 17), "line one\nline two");

  int status = -1;
  std::string listed = run_command(
      std::string(VXDEMODATA_PATH) + " list " + dir_.string() + " --order SUB:BYLASTNAME", &status);
  EXPECT_EQ(status, 0) << listed;
  EXPECT_NE(listed.find("4321.50"), std::string::npos) << listed;
  EXPECT_NE(listed.find("Newman"), std::string::npos) << listed;
}

// Only the bytes of LNAME may differ in the changed record. Every other record, every memo and
// every position must stay byte for byte the same.
TEST_F(UpdateForm, ChangeWritesTheChangedFieldAndNothingElse) {
  auto before = read_all();
  UpdateRun run(kRequestChange, positions_[1]);
  ASSERT_TRUE(run.opened("Changing a subject Record"));
  EXPECT_EQ(run.shows(kLName), "Jones");
  EXPECT_EQ(run.shows(kSubjectC), "20.75");
  EXPECT_EQ(run.shows(kMemo), "second note");
  ui::type(run.thread(), kLName, "Jonas");
  ui::press(run.thread(), kFormOk);
  ASSERT_TRUE(run.finished());
  EXPECT_EQ(run.response(), kResponseCompleted);
  EXPECT_EQ(run.chosen(), positions_[1]);

  auto after = read_all();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].position, before[i].position);
    EXPECT_EQ(after[i].memo, before[i].memo) << i;
    if (after[i].position != positions_[1]) {
      EXPECT_EQ(after[i].record, before[i].record) << i;
      continue;
    }
    for (std::size_t b = 0; b < after[i].record.size(); ++b) {
      bool in_lname = b >= kLNameAt && b < kLNameAt + kLNameSize;
      if (in_lname) continue;
      EXPECT_EQ(after[i].record[b], before[i].record[b]) << "byte " << b;
    }
    EXPECT_EQ(app::get_text(as_record(after[i].record).LNAME), "Jonas");
  }
}

TEST_F(UpdateForm, CancelLeavesTheFileByteIdentical) {
  const struct {
    std::uint8_t request;
    const char* how;
  } cases[] = {{kRequestInsert, "Cancel"},
               {kRequestChange, "Cancel"},
               {kRequestChange, "Escape"},
               {kRequestChange, "close"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " on request " + std::to_string(c.request));
    std::string bytes = file_bytes();
    UpdateRun run(c.request, positions_[0]);
    ASSERT_TRUE(run.opened(""));
    ui::type(run.thread(), kLName, "Changed");
    ui::type(run.thread(), kSubjectC, "99");
    EXPECT_EQ(run.shows(kLName), "Changed");
    if (std::string(c.how) == "Cancel") ui::press(run.thread(), kFormCancel);
    if (std::string(c.how) == "Escape") ui::key(run.thread(), kKeyEscape);
    if (std::string(c.how) == "close") ui::close_window(run.thread());
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.response(), kResponseCancelled);
    EXPECT_EQ(file_bytes(), bytes);
  }
}

// A subject code already taken (a unique key), whether by a new record or by changing
// another's: reported, nothing written, the form open with what the user typed; once
// corrected, it saves.
TEST_F(UpdateForm, DuplicateSubjectCodeIsReportedAndTheInputKept) {
  // Both cases run on the same file, since the fixture sets up once per test. The insert case
  // saves its corrected code 20.76, so the change case needs another free code, 20.77. The insert
  // adds a fourth record and the change of Ann keeps four, which is why the insert finds one
  // "Twin" and the change finds two.
  const struct {
    std::uint8_t request;
    std::size_t position;  // index into positions_ (change only)
    const char* title;
    const char* corrected;  // a code still free
    std::size_t records_after;
  } cases[] = {{kRequestInsert, 0, "Adding a subject Record", "20.76", 4},
               {kRequestChange, 0, "Changing a subject Record", "20.77", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Boxes boxes;
    const std::string bytes = file_bytes();
    UpdateRun run(c.request, c.request == kRequestChange ? positions_[c.position] : 0);
    ASSERT_TRUE(run.opened(c.title));
    ui::type(run.thread(), kSubjectC, "20.75");  // Bob Jones's code, a unique key
    ui::type(run.thread(), kLName, "Twin");
    ui::type(run.thread(), kMemo, "keep me");
    ui::press(run.thread(), kFormOk);
    ASSERT_TRUE(boxes.wait_count(1));
    auto shown = boxes.shown();
    EXPECT_EQ(shown[0].title, "Error");
    EXPECT_NE(shown[0].text.find("same value in a unique key"), std::string::npos) << shown[0].text;
    // The raw bytes of the file are compared, not just the records read back, so a partial write
    // would also fail the check.
    EXPECT_EQ(file_bytes(), bytes) << "nothing written";
    // The form is still open, with what the user typed.
    EXPECT_FALSE(run.done());
    EXPECT_EQ(run.shows(kSubjectC), "20.75");
    EXPECT_EQ(run.shows(kLName), "Twin");
    EXPECT_EQ(run.shows(kMemo), "keep me");
    // Corrected, it saves.
    ui::type(run.thread(), kSubjectC, c.corrected);
    ui::press(run.thread(), kFormOk);
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.response(), kResponseCompleted);
    auto after = read_all();
    EXPECT_EQ(after.size(), c.records_after);
    std::size_t twins = 0;
    for (const auto& r : after) twins += app::get_text(as_record(r.record).LNAME) == "Twin";
    EXPECT_EQ(twins, c.request == kRequestInsert ? 1u : 2u);
  }
}

// A save the disk refuses (full, or a sync that fails) is reported with the driver's
// code, and the form stays open with the input; once the disk works again, the same
// save goes through.
TEST_F(UpdateForm, SaveTheDiskRefusesIsReportedAndTheInputKept) {
  // The driver's faults are switched on only after the form has opened and read its record, and
  // switched off once the error box has appeared, so the second OK must save. Each case uses a
  // different name so that the second case's save can be told from the first's.
  FaultyDisk disk;
  const struct {
    const char* what;
    void (*fail)(bool);
    const char* name;
  } cases[] = {{"full disk", &FaultyDisk::fail_writes, "Jonas"},
               {"failing sync", &FaultyDisk::fail_syncs, "Jonah"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Boxes boxes;
    UpdateRun run(kRequestChange, positions_[1]);
    ASSERT_TRUE(run.opened("Changing a subject Record"));
    ui::type(run.thread(), kLName, c.name);
    EXPECT_EQ(run.shows(kLName), c.name);
    c.fail(true);
    ui::press(run.thread(), kFormOk);
    ASSERT_TRUE(boxes.wait_count(1));
    c.fail(false);
    auto shown = boxes.shown();
    EXPECT_EQ(shown[0].title, "Error");
    // The report names the driver's code (the words around it may change).
    EXPECT_NE(shown[0].text.find(RT_ERROR(kFileSystemError)), std::string::npos) << shown[0].text;
    EXPECT_FALSE(run.done());
    EXPECT_EQ(run.shows(kLName), c.name);
    ui::press(run.thread(), kFormOk);
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.response(), kResponseCompleted);
    auto after = read_all();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(app::get_text(as_record(after[1].record).LNAME), c.name);
  }
}

// A separate process changes the record after the form has read it. The first OK is refused with a
// message and the form keeps its input, while a second OK saves the form's own values over the
// other process's write.
TEST_F(UpdateForm, RecordChangedByAnotherProcessIsRefused) {
  Boxes boxes;
  UpdateRun run(kRequestChange, positions_[1]);
  ASSERT_TRUE(run.opened("Changing a subject Record"));
  ui::type(run.thread(), kFName, "Robert");
  EXPECT_EQ(run.shows(kFName), "Robert");
  int status = -1;
  // The peer program gets the folder, the record position and a text to write into that record.
  std::string out = run_command(std::string(SUBJECT_PEER_PATH) + " " + dir_.string() + " " +
                                    std::to_string(positions_[1]) + " Peer",
                                &status);
  ASSERT_EQ(status, 0) << out;
  ui::press(run.thread(), kFormOk);
  ASSERT_TRUE(boxes.wait_count(1));
  EXPECT_NE(boxes.shown()[0].text.find("changed by another user"), std::string::npos)
      << boxes.shown()[0].text;
  EXPECT_FALSE(run.done());
  EXPECT_EQ(run.shows(kFName), "Robert");
  EXPECT_EQ(run.shows(kLName), "Jones");  // the form's copy, as the user saw it

  // Told, the user chooses to save over the other user's change.
  ui::press(run.thread(), kFormOk);
  ASSERT_TRUE(run.finished());
  EXPECT_EQ(run.response(), kResponseCompleted);
  SUBRecord r = as_record(read_all()[1].record);
  EXPECT_EQ(app::get_text(r.FNAME), "Robert");
  EXPECT_EQ(app::get_text(r.LNAME), "Jones");
}

// The first box is the delete confirmation, answered Yes, and the second is the refusal of the
// stale change. Once the record is gone, a change request does not open the form; it reports a
// third box, returns cancelled and still closes the file.
TEST_F(UpdateForm, ChangeOfARecordGoneMeanwhileIsReportedAndNothingWritten) {
  Boxes boxes;
  {
    UpdateRun run(kRequestChange, positions_[2]);
    ASSERT_TRUE(run.opened("Changing a subject Record"));
    // Another form on another thread deletes it.
    boxes.answer(kButtonYes);
    UpdateRun other(kRequestDelete, positions_[2]);
    ASSERT_TRUE(other.finished());
    ASSERT_EQ(other.response(), kResponseCompleted);
    ui::type(run.thread(), kLName, "Ghost");
    ui::press(run.thread(), kFormOk);
    ASSERT_TRUE(boxes.wait_count(2));
    EXPECT_NE(boxes.shown()[1].text.find("deleted by another user"), std::string::npos)
        << boxes.shown()[1].text;
    EXPECT_EQ(run.shows(kLName), "Ghost");
    ui::press(run.thread(), kFormCancel);
    ASSERT_TRUE(run.finished());
  }
  EXPECT_EQ(read_all().size(), 2u);
  // A change of a record that is gone before the form opens does not open it.
  UpdateRun gone(kRequestChange, positions_[2]);
  ASSERT_TRUE(gone.finished());
  EXPECT_EQ(gone.response(), kResponseCancelled);
  // opened() of 0 means no open of the file is left over from the run whose form never opened.
  EXPECT_EQ(SubjectFileManager.opened(), 0);  // the take-down closed the file all the same
  ASSERT_EQ(boxes.shown().size(), 3u);
  EXPECT_NE(boxes.shown()[2].text.find("could not be read"), std::string::npos);
}

// Delete asks before any form window exists, and only Yes deletes. Answer 0 takes the box's
// default button, which is No, so it cancels just as No does.
TEST_F(UpdateForm, DeleteAsksAndDeletesOnlyOnYes) {
  const struct {
    std::uint32_t answer;
    std::uint8_t response;
    std::size_t left;
  } cases[] = {{kButtonNo, kResponseCancelled, 3},
               {0, kResponseCancelled, 3},
               {kButtonYes, kResponseCompleted, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Boxes boxes;
    boxes.answer(c.answer);  // 0: the box's default
    UpdateRun run(kRequestDelete, positions_[0]);
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.response(), c.response);
    ASSERT_EQ(boxes.shown().size(), 1u);
    const ui::MessageBoxSpec box = boxes.shown()[0];
    EXPECT_EQ(box.text, "Are you sure you want to delete the highlighted record?");
    EXPECT_EQ(box.buttons, kButtonYes | kButtonNo);
    EXPECT_EQ(box.default_button, kButtonNo);
    EXPECT_FALSE(boxes.had_window(0));  // asked without showing the form
    auto all = read_all();
    EXPECT_EQ(all.size(), c.left);
    // With two records left, the first in file order must no longer be the deleted one; with
    // three, it still is.
    EXPECT_EQ(all.size() == 2, all[0].position != positions_[0]);
  }
}

// The first run saves "Historic" as Cid's LNAME. In a new record, the history key then fills each
// focused field from that saved record: LNAME gets "Historic", FNAME "Cid" and the memo "third
// note".
TEST_F(UpdateForm, PreviousValueFillsInTheSavedField) {
  {
    UpdateRun save(kRequestChange, positions_[2]);
    ASSERT_TRUE(save.opened("Changing a subject Record"));
    ui::type(save.thread(), kLName, "Historic");
    ui::press(save.thread(), kFormOk);
    ASSERT_TRUE(save.finished());
  }
  UpdateRun run(kRequestInsert, 0);
  ASSERT_TRUE(run.opened("Adding a subject Record"));
  // The history key in the LNAME entry.
  ui::focus(run.thread(), kLName);
  ui::key(run.thread(), kKeyHistory);
  EXPECT_EQ(run.shows(kLName), "Historic");
  EXPECT_EQ(run.shows(kFName), "");  // the other fields stay as they were
  // The toolbar's "Previous value", forwarded by the frame, in the FNAME entry.
  ui::focus(run.thread(), kFName);
  ui::wait_idle(run.thread());
  // RT_POST reports whether the event was posted, not whether the form acted on it.
  ASSERT_TRUE(RT_POST(kEventAccepted, kToolHistory, run.thread()));
  EXPECT_EQ(run.shows(kFName), "Cid");
  // The memo is field 45, on the last tab.
  ui::select(run.thread(), app::kFormSheet, 95);
  ui::focus(run.thread(), kMemo);
  ui::key(run.thread(), kKeyHistory);
  EXPECT_EQ(run.shows(kMemo), "third note");
  // The browse's buttons do nothing on a form.
  for (std::int32_t tool : {kToolInsert, kToolDelete, kToolTop, kToolDown, kToolLocate}) {
    ASSERT_TRUE(RT_POST(kEventAccepted, tool, run.thread()));
  }
  EXPECT_EQ(run.shows(kLName), "Historic");
  EXPECT_FALSE(run.done());
  ui::press(run.thread(), kFormCancel);
  ASSERT_TRUE(run.finished());
  // Cancel after the history fills leaves the file with the fixture's three records.
  EXPECT_EQ(read_all().size(), 3u);
}

// At double the window size, the sheet and memo grow. LNAME and OK keep their width, while their x
// and y double with the window.
TEST_F(UpdateForm, GrowsWithItsWindow) {
  UpdateRun run(kRequestInsert, 0);
  ASSERT_TRUE(run.opened("Adding a subject Record"));
  ui::wait_idle(run.thread());
  WindowState before = *ui::find_window(run.thread());
  ASSERT_TRUE(ui::resize(run.thread(), before.width * 2, before.height * 2));
  ui::wait_idle(run.thread());
  WindowState after = *ui::find_window(run.thread());
  // The sheet and the memo grow; entries and buttons keep their size and their place
  // relative to the window.
  for (std::int32_t grows : {static_cast<std::int32_t>(app::kFormSheet), kMemo}) {
    EXPECT_GT(after.control(grows)->width, before.control(grows)->width) << grows;
    EXPECT_GT(after.control(grows)->height, before.control(grows)->height) << grows;
  }
  for (std::int32_t keeps : {kLName, kFormOk}) {
    EXPECT_EQ(after.control(keeps)->width, before.control(keeps)->width) << keeps;
    EXPECT_EQ(after.control(keeps)->x, before.control(keeps)->x * 2) << keeps;
    EXPECT_EQ(after.control(keeps)->y, before.control(keeps)->y * 2) << keeps;
  }
}

// Helps are counted rather than just detected, so the toolbar's request must add a second help
// action after the button's. Enter in an entry then saves as OK does.
TEST_F(UpdateForm, HelpFromButtonAndToolbarAndEnterSaves) {
  UpdateRun run(kRequestChange, positions_[0]);
  ASSERT_TRUE(run.opened("Changing a subject Record"));
  auto helps = [&] {
    int n = 0;
    for (const auto& [thread, action] : ui::standard_actions())
      if (thread == run.thread() && action == kActionHelpContents) ++n;
    return n;
  };
  ui::press(run.thread(), app::kFormHelp);
  ASSERT_TRUE(ui::wait_until([&] { return helps() == 1; }));
  ASSERT_TRUE(RT_POST(kEventAccepted, kToolHelp, run.thread()));
  ASSERT_TRUE(ui::wait_until([&] { return helps() == 2; }));
  EXPECT_FALSE(run.done());
  // Enter in an entry presses OK.
  ui::type(run.thread(), kLName, "Entered");
  ui::focus(run.thread(), kLName);
  ui::key(run.thread(), kKeyEnter);
  ASSERT_TRUE(run.finished());
  EXPECT_EQ(run.response(), kResponseCompleted);
  EXPECT_EQ(app::get_text(as_record(read_all()[0].record).LNAME), "Entered");
}

// Enter presses the focused button, not OK: Cancel with the focus must never save.
TEST_F(UpdateForm, EnterOnAFocusedButtonPressesThatButton) {
  const struct {
    std::int32_t focused;
    std::uint8_t response;  // 0: the form stays open
    bool saved;
  } cases[] = {{kFormCancel, kResponseCancelled, false},
               {app::kFormHelp, 0, false},
               {kFormOk, kResponseCompleted, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.focused);
    std::string bytes = file_bytes();
    UpdateRun run(kRequestChange, positions_[0]);
    ASSERT_TRUE(run.opened("Changing a subject Record"));
    ui::type(run.thread(), kLName, "Entered");
    ui::focus(run.thread(), c.focused);
    ui::key(run.thread(), kKeyEnter);
    // A response of 0 is the Help case: after the help action appears, the form is still open with
    // the input. It is then cancelled and the file must be unchanged.
    if (c.response == 0) {
      ASSERT_TRUE(ui::wait_until([&] {
        for (const auto& [thread, action] : ui::standard_actions())
          if (thread == run.thread() && action == kActionHelpContents) return true;
        return false;
      }));
      EXPECT_FALSE(run.done());
      EXPECT_EQ(run.shows(kLName), "Entered");
      ui::press(run.thread(), kFormCancel);
      ASSERT_TRUE(run.finished());
      EXPECT_EQ(file_bytes(), bytes);
      continue;
    }
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.response(), c.response);
    if (c.saved) {
      EXPECT_EQ(app::get_text(as_record(read_all()[0].record).LNAME), "Entered");
    } else {
      EXPECT_EQ(file_bytes(), bytes);
    }
  }
}

// File > Exit with a form open asks about its unsaved input; Cancel (the default, which
// the headless back end takes) keeps the program and the input.
TEST_F(UpdateForm, ExitAsksBeforeDroppingEditedInput) {
  const struct {
    std::uint32_t answer;  // 0: nothing typed, no question
    bool ends, saved;
  } cases[] = {{0, true, false},
               {kButtonCancel, false, false},
               {kButtonNo, true, false},
               {kButtonYes, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Boxes boxes;
    if (c.answer != 0) boxes.answer(c.answer);
    std::string bytes = file_bytes();
    std::atomic<bool> frame_done{false};
    std::int32_t frame = start_thread(
        [&] {
          Main();
          frame_done = true;
        },
        0);
    // The frame must have opened its window before the form is started and Exit is pressed.
    ASSERT_TRUE(ui::wait_window(frame, "Application"));
    UpdateRun run(kRequestChange, positions_[0]);
    ASSERT_TRUE(run.opened("Changing a subject Record"));
    if (c.answer != 0) ui::type(run.thread(), kLName, "Unsaved");
    // Untouched, the form shows the record's own LNAME, "Smith", for the first fixture record.
    EXPECT_EQ(run.shows(kLName), c.answer != 0 ? "Unsaved" : "Smith");
    ui::press(frame, app::kItemExit);
    if (c.answer == 0) {
      ASSERT_TRUE(run.finished());
      ASSERT_TRUE(ui::wait_until([&] { return frame_done.load(); }));
      EXPECT_TRUE(boxes.shown().empty());
      continue;
    }
    ASSERT_TRUE(boxes.wait_count(1));
    EXPECT_EQ(boxes.shown()[0].text, "Save changes to this record?");
    EXPECT_EQ(boxes.shown()[0].buttons, kButtonYes | kButtonNo | kButtonCancel);
    EXPECT_EQ(boxes.shown()[0].default_button, kButtonCancel);
    if (!c.ends) {
      EXPECT_EQ(run.shows(kLName), "Unsaved");
      EXPECT_FALSE(run.done());
      EXPECT_FALSE(frame_done.load());
      EXPECT_EQ(file_bytes(), bytes);
      // After a kept exit, the form is cancelled and Exit is pressed again, so the frame thread
      // has ended before the next case starts its own.
      ui::press(run.thread(), kFormCancel);
      ASSERT_TRUE(run.finished());
      ui::press(frame, app::kItemExit);
      ASSERT_TRUE(ui::wait_until([&] { return frame_done.load(); }));
      continue;
    }
    ASSERT_TRUE(run.finished());
    ASSERT_TRUE(ui::wait_until([&] { return frame_done.load(); }));
    if (c.saved) {
      EXPECT_EQ(run.response(), kResponseCompleted);
      EXPECT_EQ(app::get_text(as_record(read_all()[0].record).LNAME), "Unsaved");
    } else {
      EXPECT_EQ(run.response(), kResponseCancelled);
      EXPECT_EQ(file_bytes(), bytes);
    }
  }
}

// A refused value keeps the focus on its entry: the Tab that ended the edit is dropped.
TEST_F(UpdateForm, RefusedValueKeepsTheFocusOnItsEntry) {
  // A refused value keeps the focus on its entry, and the refusal shows exactly one box. After a
  // fitting value, Tab moves the focus on without a second box.
  Boxes boxes;
  UpdateRun run(kRequestInsert, 0);
  ASSERT_TRUE(run.opened("Adding a subject Record"));
  ui::focus(run.thread(), kInactive);
  ui::type(run.thread(), kInactive, "256");
  ui::key(run.thread(), kKeyTab);
  ASSERT_TRUE(boxes.wait_count(1));
  ui::wait_idle(run.thread());
  EXPECT_EQ(ui::find_window(run.thread())->focus, kInactive);
  // A value that fits lets the next Tab go on.
  ui::type(run.thread(), kInactive, "25");
  ui::key(run.thread(), kKeyTab);
  ui::wait_idle(run.thread());
  EXPECT_NE(ui::find_window(run.thread())->focus, kInactive);
  EXPECT_EQ(boxes.shown().size(), 1u);
  ui::press(run.thread(), kFormCancel);
  ASSERT_TRUE(run.finished());
}

// Each typed value is either taken, shown in the picture's format, or refused with one box that
// names what fits and leaves the entry as it was. Text longer than its field is cut rather than
// refused: SITE keeps 2 characters and LNAME keeps 20. The record written holds the last value
// each entry took, so SUBJECTC's -999999999.99 is stored as -99999999999 hundredths.
TEST_F(UpdateForm, PicturesRejectWhatDoesNotFitAndTheFieldKeepsItsValue) {
  Boxes boxes;
  UpdateRun run(kRequestInsert, 0);
  ASSERT_TRUE(run.opened("Adding a subject Record"));
  constexpr const char* kInactiveFits = "INACTIVE takes a whole number from 0 to 255";
  constexpr const char* kMasterFits = "MASTERC takes a whole number from -2147483648 to 2147483647";
  constexpr const char* kSubjectFits = "SUBJECTC takes up to 9 digits and 2 decimals";
  constexpr const char* kFeeFits = "SUPERFEE takes up to 7 digits and 2 decimals";
  const struct {
    std::int32_t entry;
    const char* typed;
    const char* shown;  // nullptr: refused, the field keeps what it showed
    const char* says;   // what the refusal says fits
  } cases[] = {
      {kInactive, "255", "255", nullptr},
      {kInactive, "256", nullptr, kInactiveFits},
      {kInactive, "-1", nullptr, kInactiveFits},
      {kInactive, "0", "0", nullptr},
      {kMasterC, "-2147483648", "-2147483648", nullptr},
      {kMasterC, "2147483648", nullptr, kMasterFits},
      {kMasterC, "1.5", nullptr, kMasterFits},
      {kSubjectC, "12.3", "12.30", nullptr},
      {kSubjectC, "-999999999.99", "-999999999.99", nullptr},
      {kSubjectC, "1000000000", nullptr, kSubjectFits},  // past what the 6 bytes hold
      {kSubjectC, "1.234", nullptr, kSubjectFits},
      {kSuperFee, "1234567.5", "1234567.50", nullptr},
      {kSuperFee, "12345678.9", nullptr, kFeeFits},  // does not fit @n10.2
      {kSuperFee, "abc", nullptr, kFeeFits},
      {kSite, "NEW", "NE", nullptr},
      {kLName, "A name much longer than twenty", "A name much longer t", nullptr},
  };
  std::size_t refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " in " + std::to_string(c.entry));
    // The shown value before typing is kept so that a refusal can be checked to leave the entry
    // unchanged.
    std::string before = run.shows(c.entry);
    ui::type(run.thread(), c.entry, c.typed);
    if (c.shown != nullptr) {
      EXPECT_EQ(run.shows(c.entry), c.shown);
      continue;
    }
    ++refused;
    // refused counts the refusals so far, and each refusal must add exactly one box, which is then
    // read at index refused - 1.
    ASSERT_TRUE(boxes.wait_count(refused));
    EXPECT_EQ(run.shows(c.entry), before);
    std::string text = boxes.shown()[refused - 1].text;
    EXPECT_EQ(text, std::string(c.says) + "; the field keeps its value.");
    EXPECT_EQ(text.find("picture"), std::string::npos) << text;
    EXPECT_EQ(boxes.shown()[refused - 1].icon, kIconHand);  // an error, with its icon
  }
  // What the entries hold is what is written.
  ui::press(run.thread(), kFormOk);
  ASSERT_TRUE(run.finished());
  SUBRecord r = as_record(read_all().back().record);
  EXPECT_EQ(+r.INACTIVE, 0);
  EXPECT_EQ(+r.MASTERC, INT32_MIN);
  EXPECT_EQ(app::subject_code(r), -99999999999);
  EXPECT_EQ(+r.SUPERFEE, 1234567.5);
  EXPECT_EQ(std::string(r.SITE, 2), "NE");
}

}  // namespace
}  // namespace vx::testing
