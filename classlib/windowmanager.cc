/*
 * Implements the window manager's run cycle: Run calls Init, then Ask's event loop, then Kill, and
 * returns RESPONSE. Ask loops only after Open has run (for instance from an overriding Init);
 * otherwise it returns at once and Kill answers kLevelNotify. Each event goes to the components,
 * then to TakeAccepted, TakeWindowEvent or TakeFieldEvent. Button actions registered by AddItem
 * and the close and Escape handling all end the loop through PostCompleted or set RESPONSE
 * directly.
 */
#include "classlib/windowmanager.h"

#include "runtime/keys.h"

namespace vx {
namespace {
std::atomic<bool> g_program_ending{false};
}  // namespace

void set_program_ending(bool ending) {
  g_program_ending = ending;
}

bool program_ending() {
  return g_program_ending;
}

std::uint8_t WindowManager::Run() {
  if (Init() == kLevelBenign) Ask();
  Kill();
  return RESPONSE;
}

std::int32_t WindowManager::Init() {
  if (def_ == nullptr) {
    if (ERRORS != nullptr) ERRORS->Throw(0, "The window has no definition.", kLevelFatal);
    return kLevelFatal;
  }
  RESPONSE = kResponseNone;
  first_display_done_ = false;
  // Clears the button actions, so an overriding Init must call this before its AddItem calls, or
  // they are lost.
  actions_.clear();
  return kLevelBenign;
}

void WindowManager::Open() {
  if (opened_ || def_ == nullptr) return;
  window_ = RT_OPENwindow(*def_);
  // Kill clears opened_, so Open can open the window again after a take-down.
  opened_ = true;
}

void WindowManager::Ask() {
  if (!opened_) return;
  while (RT_ACCEPT()) TakeEvent();
}

std::int32_t WindowManager::Kill() {
  if (!opened_) return kLevelNotify;
  RT_CLOSEwindow(window_);
  window_ = nullptr;
  opened_ = false;
  return kLevelBenign;
}

std::int32_t WindowManager::TakeEvent() {
  for (WindowComponent* c : components_)
    if (c->TakeEvent()) return kLevelBenign;
  std::int32_t event = RT_EVENT();
  if (event == kEventAccepted) return TakeAccepted();
  if (event >= 0x200) return TakeWindowEvent();
  return TakeFieldEvent();
}

std::int32_t WindowManager::TakeAccepted() {
  std::int32_t control = RT_ACCEPTED();
  if (control >= kToolbarFirst && control <= kToolbarLast) {
    if (Toolbar != nullptr) {
      // Counted before the target runs, so a press that the target does not handle is still
      // counted.
      ++Toolbar->presses_;
      return Toolbar->TakeToolbar(control);
    }
    return kLevelNotify;
  }
  // The first action added for a control wins; a later AddItem for the same control is never
  // reached.
  for (const auto& [c, response] : actions_) {
    if (c == control) {
      PostCompleted(response);
      return kLevelBenign;
    }
  }
  return kLevelBenign;
}

std::int32_t WindowManager::TakeWindowEvent() {
  switch (RT_EVENT()) {
    case kEventOpenWindow:
      if (!first_display_done_) {
        first_display_done_ = true;
        FirstDisplay();
      }
      // Runs on every open event, not only the first, so FirstField is selected again each time.
      if (FirstField != 0) RT_SELECT(FirstField);
      break;
    case kEventCloseWindow:
      // A response already posted by an action is kept; only an unanswered close becomes
      // "cancelled".
      if (RESPONSE == kResponseNone) RESPONSE = kResponseCancelled;
      break;
    case kEventSized:
      if (Resizer != nullptr) Resizer->Resize();
      RT_DISPLAY();
      break;
    case kEventGainFocus:
      RT_DISPLAY();
      break;
    default:
      break;
  }
  return kLevelBenign;
}

std::int32_t WindowManager::TakeFieldEvent() {
  if (RT_EVENT() != kEventKey) return kLevelBenign;
  switch (RT_KEYCODE()) {
    case kKeyEnter: {
      if (window_ == nullptr) break;
      WindowState s = window_model(window_)->snapshot();
      const ControlState* focus = s.control(s.focus);
      // A focused button is the one the user means (Cancel must never save).
      std::int32_t target = OKCONTROL;
      // Example: focus on button 5 with OKCONTROL 9 gives target 5; focus on a list gives 9.
      if (focus != nullptr && focus->kind == ControlKind::kButton) target = focus->number;
      if (target == 0) break;
      if (focus != nullptr && focus->kind == ControlKind::kTextBox) break;
      // As if the button were pressed: it arrives as its accepted event.
      send_user_action(s.id, UserAction{UserAction::kPress, target, "", 0});
      break;
    }
    case kKeyEscape:
      for (const auto& [c, response] : actions_) {
        if (response == kResponseCancelled) {
          PostCompleted(response);
          // This leaves only the action loop, so at most one cancelling action is posted.
          break;
        }
      }
      break;
    default:
      break;
  }
  return kLevelBenign;
}

void WindowManager::FirstDisplay() {
  RT_DISPLAY();
}

void WindowManager::AddItem(std::int32_t control, std::uint8_t response) {
  actions_.emplace_back(control, response);
}

void WindowManager::PostCompleted(std::uint8_t response) {
  // Set before the loop ends, so Run returns this response.
  RESPONSE = response;
  RT_EndEventLoop();
}

}  // namespace vx
