// BrowseSubject: the window, its open step in the order the application makes it, the
// update call and the take-down.
#include "app/vxdem002.h"

#include <cstring>

#include "app/globals.h"
#include "app/subject.h"
#include "app/vxdembc.h"
#include "classlib/resizer.h"
#include "classlib/windowmanager.h"
#include "runtime/view.h"

namespace vx::app {
namespace {

// The sort selection: the chosen tab picks the order.
class SubjectBrowse : public BrowseClass {
 public:
  // Reads the selected tab's control number as text from the sheet and converts it; order_for_tab
  // maps it to a key, and force is passed on unchanged.
  void ResetSort(bool force) override {
    std::int32_t tab = std::atoi(RT_GetPropS(kBrowseSheet, kPropSelected).c_str());
    SetSort(order_for_tab(tab), force);
  }
};

// Holds pointers to the rows and view that BrowseSubject creates, so both must outlive the window;
// the browse, toolbar, locators, steps and resizer are its own members.
class BrowseSubjectManager : public WindowManager {
 public:
  BrowseSubjectManager(const WindowDef* def, RowList* rows, View* view)
      : WindowManager(def), rows_(rows), view_(view) {}

  // The order matters: REQUEST is copied before apply_window_settings clears GlobalRequest, the
  // files are opened before the browse binds to SubjectRelationManager, and the window is opened
  // before properties, orders and fields are set on it.
  std::int32_t Init() override {
    REQUEST = GlobalRequest;
    std::int32_t level = WindowManager::Init();
    if (level != kLevelBenign) return level;
    apply_window_settings(*this, &toolbar_);
    AddItem(kBrowseClose, kResponseCancelled);
    SubjectRelationManager.Open();  // a failure is reported by the file manager
    // Recorded so that Kill closes the files only when Init got this far.
    files_opened_ = 1;
    browse_.Init(kBrowseList, kBrowseRowPositionField, view_, rows_, &SubjectRelationManager, this);
    Open();
    RT_SetPropS(0, vx::kPropHelpTopic, vx::app::kBrowseHelpTopic);
    add_orders();
    // Each projected field into the row field of the same label.
    for (std::size_t v = 0; v < view_->fields().size(); ++v) {
      for (std::uint32_t r = 0; r < kBrowseRowDesc.count; ++r) {
        // Fields are paired by label, not by position: view field v (from 0) becomes browse field
        // v + 1 with row field r + 1, so SUB:SSNUM, tenth in the view, meets the row's tenth
        // field.
        if (std::strcmp(view_->field(v).label, kBrowseRowDesc.fields[r].label) == 0) {
          browse_.AddField(static_cast<std::int32_t>(v + 1), static_cast<std::int32_t>(r + 1));
        }
      }
    }
    resizer_.Init(kResizeSpread, 1, 0);
    // Points at a member, so it is valid only while this window lives.
    Resizer = &resizer_;
    browse_.ASKPROCEDURE = 1;
    browse_.INSERTCONTROL = kBrowseInsert;
    browse_.CHANGECONTROL = kBrowseChange;
    browse_.DELETECONTROL = kBrowseDelete;
    // Toolbar presses forwarded to this window are acted on by the browse.
    toolbar_.AddTarget(&browse_);
    toolbar_.SetHelpButton(kBrowseHelp);
    SetAlerts();
    return kLevelBenign;
  }

  std::int32_t Kill() override {
    std::int32_t level = WindowManager::Kill();
    // Closes only after a benign base Kill, and only if Init opened the files.
    if (level == kLevelBenign && files_opened_) SubjectRelationManager.Close();
    return level;
  }

  // Every procedure number runs the update form.
  std::uint8_t RunUpdate(std::int32_t number, std::uint8_t request) override {
    // The update procedure takes no arguments, so the request travels through GlobalRequest and
    // the answer comes back through GlobalResponse; with no update module the request is reported
    // as cancelled.
    GlobalRequest = request;
    if (modules.update_subject == nullptr) {
      GlobalResponse = kResponseCancelled;
    } else {
      modules.update_subject();
    }
    return GlobalResponse;
  }

 private:
  void add_orders() {
    // orders[i] and locators_[i] share an index, so locators_ needs one entry per order; numeric_
    // serves the MASTERC and SUBJECTC keys and text_ serves the five string keys.
    const struct {
      std::int32_t key;
      StepClass* step;
      std::int32_t field;
    } orders[] = {
        {kByMasterC, &numeric_[0], 1},  {kBySite, &text_[0], 3},
        {kByLastName, &text_[1], 7},    {kBySSNum, &text_[2], 25},
        {kBySubNum, &text_[3], 27},     {kByProbOffLNameFName, &text_[4], 28},
        {kBySubjectC, &numeric_[1], 2},
    };
    // The text steps are set up before the loop hands them to the browse.
    for (auto& t : text_) t.Init(StepStringClass::kStepAlpha, 3);
    for (std::size_t i = 0; i < std::size(orders); ++i) {
      // Each locator works on the first part of its key: field 7, LNAME, for kByLastName.
      locators_[i].Init(orders[i].field, true);
      browse_.AddSortOrder(orders[i].step, orders[i].key);
      browse_.AddLocator(&locators_[i]);
    }
  }

  RowList* rows_;
  View* view_;
  SubjectBrowse browse_;
  BrowseToolbarClass toolbar_;
  LocatorClass locators_[7];
  StepLongClass numeric_[2];
  StepStringClass text_[5];
  WindowResizeClass resizer_;
  std::uint8_t files_opened_ = 0;
};

}  // namespace
}  // namespace vx::app

void BrowseSubject() {
  using namespace vx::app;
  // Each row takes sizeof(BrowseRow), 1214 bytes.
  vx::RowList rows(&kBrowseRowDesc, sizeof(BrowseRow));
  vx::WindowDef def = browse_subject_definition(browse_subject_resource(), &rows);
  vx::View view;
  view.Init(&SUBJECT);
  // Twelve 1-based field numbers, in the order of BrowseRow's twelve projected fields: 25 is
  // SSNUM, 27 CLIENTNUM and 28 PROBOFF.
  for (std::int32_t field : {1, 2, 3, 4, 5, 6, 7, 8, 9, 25, 27, 28}) view.AddField(field);
  RT_VIEW_RESOLVE();  // the first browse of the process resolves the view's entry
  {
    // Scoped so that the window, which holds pointers to rows and view, is destroyed before rows
    // are freed and the view is closed.
    BrowseSubjectManager window(&def, &rows, &view);
    GlobalResponse = window.Run();
  }
  rows.Free();
  view.Close();
}
