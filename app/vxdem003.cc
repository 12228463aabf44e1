// UpdateSubject: the form's procedure, open step, run step and take-down.
#include "app/vxdem003.h"

#include <cstring>
#include <string>

#include "app/globals.h"
#include "app/subject.h"
#include "app/vxdembc.h"
#include "classlib/resizer.h"
#include "runtime/keys.h"

namespace {

// The record as the form last saved it, kept between the form's runs in the process.
vx::FormHistory SubjectHistory;

// A form manager over SUBJECT. Init must finish before Ask runs, and Kill closes only what Init
// opened.
class UpdateSubjectManager : public vx::FormManager {
 public:
  UpdateSubjectManager() : FormManager(&SUBJECT) {}

  std::int32_t Init() override {
    // Taken from the global that the browse sets before it starts the form.
    REQUEST = GlobalRequest;
    std::int32_t level = FormManager::Init();
    // A failing base Init returns at once. files_opened_ stays 0, so Kill will not close the
    // relation manager.
    if (level != vx::kLevelBenign) return level;
    vx::app::apply_window_settings(*this, &toolbar_);
    FirstField = 3;
    AddFile(&SubjectFileManager);
    HISTORYKEY = vx::kKeyHistory;
    AddHistoryFile(&SubjectHistory);
    // Fields 1 through the comment field each map to their entry; the comment field maps to the
    // memo box, 96.
    for (std::int32_t field = 1; field <= kSubjectCommentField; ++field) {
      AddHistoryField(vx::app::form_entry_of(field), field);
    }
    AddItem(vx::app::kFormCancel, vx::kResponseCancelled);
    SubjectRelationManager.Open();
    // Set right after the open, so a later Prime failure still leaves Kill to close the file.
    files_opened_ = 1;
    PRIMARY = &SubjectRelationManager;
    OKCONTROL = vx::app::kFormOk;
    HelpTopic = vx::app::kFormHelpTopic;
    // The file is already open here, and Kill closes it.
    if (Prime() != vx::kLevelBenign) return vx::kLevelSkip;
    Open();
    RT_SetPropS(0, vx::kPropHelpTopic, HelpTopic);
    resizer_.Init(vx::kResizeSpread, true, false);
    Resizer = &resizer_;
    form_toolbar_.HelpButton = vx::app::kFormHelp;
    form_toolbar_.Init(this, HISTORYKEY != 0);
    SetAlerts();
    return vx::kLevelBenign;
  }

  // The run step: the title tells what the form does, then the event loop.
  void Ask() override {
    // For any other request, such as delete, the message stays empty.
    if (REQUEST == vx::kRequestInsert) {
      action_message_ = "Adding a subject Record";
    } else if (REQUEST == vx::kRequestChange) {
      action_message_ = "Changing a subject Record";
    }
    RT_SetPropS(0, vx::kPropText, action_message_);
    FormManager::Ask();
  }

  std::int32_t Kill() override {
    std::int32_t level = FormManager::Kill();
    // The relation manager is closed only when the base Kill succeeds and Init opened it.
    if (level == vx::kLevelBenign && files_opened_) SubjectRelationManager.Close();
    return level;
  }

 private:
  vx::ToolbarClass toolbar_;
  vx::FormToolbarClass form_toolbar_;
  vx::WindowResizeClass resizer_;
  std::uint8_t files_opened_ = 0;
  std::string action_message_;  // at most 40 characters
};

}  // namespace

// `def` and `form` share this scope. The form keeps a pointer to `def`, so `def` must outlive Run.
void UpdateSubject() {
  UpdateSubjectManager form;
  vx::WindowDef def = vx::app::update_subject_definition(vx::app::update_subject_resource(), form);
  form.set_definition(&def);
  SubjectHistory.ClearOnce(&SUBJECT);
  GlobalResponse = form.Run();
}

namespace vx::app {

const char* update_subject_resource() {
  // The same program-name choice as the browse's resource.
  return std::strcmp(build.program, "vxabcdem") == 0 ? "VXABC003_RSC" : "VXDEM003_RSC";
}

}  // namespace vx::app
