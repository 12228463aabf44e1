// The update form run as the browse runs it: a stand-in for the browse's update call
// (GlobalRequest and the chosen position set on a runtime thread of its own, then
// UpdateSubject, then GlobalResponse), over a real subject.tps in a temporary folder.
#ifndef VX_TESTS_APP_FORM_FIXTURE_H_
#define VX_TESTS_APP_FORM_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/subject.h"
#include "app/vxdem003.h"
#include "app/vxdembc.h"
#include "classlib/chosen_record.h"
#include "relay/vex32.h"
#include "runtime/error.h"
#include "runtime/files.h"
#include "runtime/thread.h"
#include "runtime/ui/backend.h"
#include "runtime/ui/headless.h"

namespace vx::testing {

// Runs UpdateSubject for `request` with `position` as the chosen record.
class UpdateRun {
 public:
  UpdateRun(std::uint8_t request, std::int64_t position) {
    thread_ = start_thread(
        [this, request, position] {
          GlobalRequest = request;
          set_chosen_position(&SUBJECT, position);
          UpdateSubject();
          response_ = GlobalResponse.load();
          chosen_ = chosen_position(&SUBJECT);
          done_ = true;
        },
        50000);
  }
  ~UpdateRun() {
    if (!done_) ui::press(thread_, app::kFormCancel);
    ui::wait_until([this] { return done_.load(); });
  }
  std::int32_t thread() const { return thread_; }
  // Waits for the form with `title`.
  bool opened(const std::string& title) { return ui::wait_window(thread_, title).has_value(); }
  bool finished() {
    return ui::wait_until([this] { return done_.load(); });
  }
  bool done() const { return done_; }
  std::uint8_t response() const { return response_; }
  std::int64_t chosen() const { return chosen_; }
  // What entry `control` shows, without blanks around it; waits until the form has
  // taken every action sent so far.
  std::string shows(std::int32_t control) {
    ui::wait_idle(thread_);
    auto w = ui::find_window(thread_);
    if (!w) return "<no window>";
    const ControlState* c = w->control(control);
    if (c == nullptr) return "<no control>";
    std::string s = c->text;
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }

 private:
  std::int32_t thread_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<std::uint8_t> response_{0};
  std::atomic<std::int64_t> chosen_{0};
};

// Message boxes shown, answered by `answer` (default: the box's default button).
class Boxes {
 public:
  Boxes() {
    ui::set_message_box_hook([this](const ui::MessageBoxSpec& box) {
      std::lock_guard<std::mutex> lock(mutex_);
      shown_.push_back(box);
      had_window_.push_back(ui::find_window(RT_THREAD()).has_value());
      return answer_ != 0 ? answer_ : ui::default_answer(box);
    });
  }
  ~Boxes() { ui::set_message_box_hook(nullptr); }
  void answer(std::uint32_t button) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = button;
  }
  std::vector<ui::MessageBoxSpec> shown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }
  // Whether the thread that showed box i had a window open then.
  bool had_window(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return i < had_window_.size() && had_window_[i];
  }
  bool wait_count(std::size_t n) {
    return ui::wait_until([&] { return shown().size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::vector<ui::MessageBoxSpec> shown_;
  std::vector<bool> had_window_;
  std::uint32_t answer_ = 0;
};

struct Person {
  std::int32_t master;
  std::int64_t code;  // hundredths
  const char* first;
  const char* last;
  const char* comment;
};

inline const Person kPeople[] = {
    {101, 1050, "Ann", "Smith", "first note"},
    {102, 2075, "Bob", "Jones", "second note"},
    {103, 3000, "Cid", "Brown", "third note"},
};

// One record as the file holds it.
struct Stored {
  std::int64_t position;
  std::string record, memo;
  bool operator==(const Stored&) const = default;
};

// A folder with subject.tps holding kPeople; the application's globals set up once.
class UpdateForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool once = [] {
      ErrorManager.Init();
      app::dictionary_setup();
      return true;
    }();
    (void)once;
  }

  void SetUp() override {
    char tmpl[] = "/tmp/vx-form-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    app::set_subject_driver_string("/DRIVER=C4TPSX.DLL");
    ASSERT_EQ(RT_FILE_CREATE(&SUBJECT), 0);
    ASSERT_EQ(RT_FILE_OPEN(&SUBJECT, kOpenShared), 0);
    for (const Person& p : kPeople) {
      subject_module_setup();
      SUB.MASTERC = p.master;
      ASSERT_TRUE(app::set_subject_code(SUB, p.code));
      app::set_text(SUB.FNAME, p.first);
      app::set_text(SUB.LNAME, p.last);
      app::set_text(SUB.CITY1, "Springfield");
      SUB.SUPERFEE = 12.5;
      std::memcpy(subject_comment(), p.comment, std::strlen(p.comment));
      ASSERT_EQ(RT_FILE_ADD(&SUBJECT), 0);
      positions_.push_back(RT_FILE_POSITION(&SUBJECT));
    }
    ASSERT_EQ(RT_FILE_CLOSE(&SUBJECT), 0);
    subject_module_setup();
  }

  void TearDown() override {
    VX_SHUTDOWN();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  // Every record in file order (the form must have closed the file).
  std::vector<Stored> read_all() {
    std::vector<Stored> out;
    EXPECT_EQ(RT_FILE_OPEN(&SUBJECT, kOpenShared), 0);
    RT_FILE_SETf(&SUBJECT);
    while (RT_FILE_NEXT(&SUBJECT) == 0) {
      out.push_back({RT_FILE_POSITION(&SUBJECT),
                     std::string(reinterpret_cast<const char*>(&SUB), sizeof SUB),
                     std::string(subject_comment(), kSubjectCommentSize)});
    }
    RT_FILE_CLOSE(&SUBJECT);
    return out;
  }

  std::string file_bytes() {
    std::ifstream in(dir_ / "subject.tps", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_, old_;
  std::vector<std::int64_t> positions_;
};

}  // namespace vx::testing

#endif  // VX_TESTS_APP_FORM_FIXTURE_H_
