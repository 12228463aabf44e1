/*
 * Runs the form's life. Init registers the form's thread in a process-wide registry, and Prime
 * fills a private record image and its primed twin from the file or from blanks. The window's
 * bindings edit only that image. On OK, Write or Delete reads the file again under LocalFileLock
 * and acts only when the record still equals the primed twin. An exit request is fanned out to the
 * registered threads; each form may refuse it, and the last form's Kill posts the frame's close.
 * Rejected entries, history copies and the toolbar's buttons are handled on the form's own thread.
 */
#include "classlib/form.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

#include "classlib/chosen_record.h"
#include "classlib/fieldbinding.h"
#include "runtime/error.h"
#include "runtime/files.h"
#include "runtime/keys.h"
#include "runtime/msgbox.h"
#include "runtime/picture.h"
#include "runtime/thread.h"

namespace vx {
namespace {

constexpr const char* kAskDelete = "Are you sure you want to delete the highlighted record?";

// Zero bytes of the record length, then each memo as blanks of its own size; clear_record then
// blanks text and zeroes numbers when the file has a type description, else the record stays all
// zero bytes.
RecordImage empty_image(const FCB* file) {
  RecordImage image;
  image.record.assign(static_cast<std::size_t>(file->RECORDLEN), '\0');
  if (const MemoTable* memos = memo_table(*file)) {
    for (std::uint32_t i = 0; i < memos->count; ++i) {
      image.memos.emplace_back(memos->memos[i].size, ' ');
    }
  }
  if (const TypeDesc* desc = type_desc(*file)) clear_record(*desc, image.record.data());
  return image;
}

// Copies byte for byte into storage that keeps its place: the window's bindings point
// into `to`, so its buffers are never reallocated.
void copy_image(const RecordImage& from, RecordImage* to) {
  // Copies `to`'s sizes, so `from` must be at least as large; every image here is built by
  // empty_image for the same file, which keeps the sizes equal.
  std::memcpy(to->record.data(), from.record.data(), to->record.size());
  for (std::size_t i = 0; i < to->memos.size(); ++i) {
    std::memcpy(to->memos[i].data(), from.memos[i].data(), to->memos[i].size());
  }
}

// The shared record buffer and memos, as the last read left them. The caller holds
// the file's lock (as far as the file is served here).
void read_shared(const FCB* file, RecordImage* to) {
  // The loop runs only when the image has memos, which empty_image gives only when the file has a
  // memo table. A memo with no shared buffer keeps its old bytes.
  std::memcpy(to->record.data(), record_buffer(*file), to->record.size());
  const MemoTable* memos = memo_table(*file);
  for (std::size_t i = 0; i < to->memos.size(); ++i) {
    if (memos->memos[i].buffer != nullptr) {
      std::memcpy(to->memos[i].data(), memos->memos[i].buffer, to->memos[i].size());
    }
  }
}

// The mirror of read_shared: a memo with no shared buffer is skipped.
void write_shared(const RecordImage& from, FCB* file) {
  std::memcpy(record_buffer(*file), from.record.data(), from.record.size());
  const MemoTable* memos = memo_table(*file);
  for (std::size_t i = 0; i < from.memos.size(); ++i) {
    if (memos->memos[i].buffer != nullptr) {
      std::memcpy(memos->memos[i].buffer, from.memos[i].data(), from.memos[i].size());
    }
  }
}

// Reads the record at `position` into `to`; the error code.
std::int32_t read_at(FCB* file, std::int64_t position, RecordImage* to) {
  // The lock spans the positioned read and the copy, so no other thread here can overwrite the
  // shared buffer between them.
  LocalFileLock lock(file);
  std::int32_t code = RT_FILE_GET_POSITION(file, position);
  if (code == kNoError) read_shared(file, to);
  return code;
}

// Numbers 1..count are record fields and later numbers are memos. With 5 fields, number 7 is memo
// index 1. A field whose bytes would run past either record is refused rather than copied.
bool copy_field(const FCB* file, std::int32_t number, const RecordImage& from, RecordImage* to) {
  const TypeDesc* desc = type_desc(*file);
  if (number < 1 || desc == nullptr) return false;
  if (static_cast<std::uint32_t>(number) <= desc->count) {
    const FieldDesc& f = desc->fields[number - 1];
    if (f.offset + f.size > to->record.size() || f.offset + f.size > from.record.size()) {
      return false;
    }
    std::memcpy(to->record.data() + f.offset, from.record.data() + f.offset, f.size);
    return true;
  }
  std::size_t memo = static_cast<std::size_t>(number) - desc->count - 1;
  if (memo >= to->memos.size() || memo >= from.memos.size()) return false;
  std::memcpy(to->memos[memo].data(), from.memos[memo].data(), to->memos[memo].size());
  return true;
}

// The forms running in the process (by thread) and an exit waiting for them.
struct RunningForms {
  // Guards all four members; forms on any thread and the frame take it.
  std::mutex mutex;
  // The threads whose form started and has not yet been killed.
  std::set<std::int32_t> threads;
  // Set while the running forms are being asked to close for an exit.
  bool exit_pending = false;
  // The thread to post a close to when the last asked form is gone.
  std::int32_t frame_thread = 0;
};

RunningForms& running_forms() {
  // Allocated on first use and never deleted, so no destructor runs for it at exit.
  static auto* r = new RunningForms();
  return *r;
}

bool exit_pending() {
  RunningForms& r = running_forms();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.exit_pending;
}

void cancel_exit() {
  RunningForms& r = running_forms();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.exit_pending = false;
}

// What a field takes, in the user's words: the narrower of what its type holds and
// what its picture shows; empty when there is nothing plain to say.
std::string what_fits(const FieldDesc& f, const std::string& picture_text) {
  Picture p = Picture::parse(picture_text);
  if (p.kind != Picture::Kind::kNumber) return "";
  int decimals = p.decimals;
  // Digits before the point that the picture can show.
  int shown = p.width - (decimals > 0 ? decimals + 1 : 0) - (p.minus ? 1 : 0);
  // The picture shows no digits before the point, so there is no range to state. For example,
  // width 7 with 2 decimals and a minus sign leaves 7 - 3 - 1 = 3 digits.
  if (shown <= 0) return "";
  switch (f.type) {
    case FieldType::kByte:
    case FieldType::kShort:
    case FieldType::kLong: {
      std::int64_t low = f.type == FieldType::kByte    ? 0
                         : f.type == FieldType::kShort ? INT16_MIN
                                                       : INT32_MIN;
      std::int64_t high = f.type == FieldType::kByte    ? 255
                          : f.type == FieldType::kShort ? INT16_MAX
                                                        : INT32_MAX;
      // most becomes 10^shown but stops once it passes the type's top, so it never overflows. A
      // byte with 3 digits gives min(255, 999) = 255; with 2 digits it gives 99.
      std::int64_t most = 1;
      for (int i = 0; i < shown && most <= high; ++i) most *= 10;
      high = std::min(high, most - 1);
      // Without a minus sign the picture shows nothing below 0. With one, a short of 3 digits goes
      // down to -999.
      low = p.minus ? std::max(low, -(most - 1)) : std::max<std::int64_t>(low, 0);
      return "takes a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    }
    case FieldType::kDecimal:
    case FieldType::kReal: {
      int digits = shown;
      if (f.type == FieldType::kDecimal) {
        // A packed field of 5 bytes with 2 places allows 5*2 - 1 - 2 = 7 digits before the point,
        // and never more decimals than its places.
        digits = std::min(digits, static_cast<int>(f.size) * 2 - 1 - f.places);
        decimals = std::min<int>(decimals, f.places);
      }
      if (digits <= 0) return "";
      std::string text = "takes up to " + std::to_string(digits) + " digits";
      if (decimals > 0) text += " and " + std::to_string(decimals) + " decimals";
      return text;
    }
    default:
      return "";
  }
}

}  // namespace

// Copies the thread list under the lock and posts outside it. A call while an exit is already
// pending returns false without posting again.
bool forms_allow_exit(std::int32_t frame_thread) {
  std::vector<std::int32_t> threads;
  {
    RunningForms& r = running_forms();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.threads.empty()) {
      r.exit_pending = false;
      return true;
    }
    if (r.exit_pending) return false;  // the forms are being asked already
    r.exit_pending = true;
    r.frame_thread = frame_thread;
    threads.assign(r.threads.begin(), r.threads.end());
  }
  // Outside the lock: each form answers on its own thread.
  for (std::int32_t t : threads) RT_POST(kEventCloseWindow, 0, t);
  return false;
}

void FormHistory::ClearOnce(const FCB* file) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Save also sets cleared_, so a ClearOnce after a Save keeps the saved record.
  if (cleared_) return;
  image_ = empty_image(file);
  cleared_ = true;
}

void FormHistory::Save(const RecordImage& image) {
  std::lock_guard<std::mutex> lock(mutex_);
  image_ = image;
  cleared_ = true;
}

bool FormHistory::CopyField(const FCB* file, std::int32_t number, RecordImage* to) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Before any clear or save the image is empty and nothing is copied.
  if (!cleared_) return false;
  return copy_field(file, number, image_, to);
}

void FormToolbarClass::Init(FormManager* form, bool history) {
  form_ = form;
  history_ = history;
  form->Toolbar = this;
}

std::int32_t FormToolbarClass::TakeToolbar(std::int32_t control) {
  // Without an attached form the button is reported as not handled; otherwise every button gives
  // kLevelBenign.
  if (form_ == nullptr) return kLevelNotify;
  switch (control) {
    case kToolHistory:
      if (history_) form_->History();
      break;
    case kToolHelp:
      // As if the form's own help button were pressed.
      if (HelpButton != 0 && form_->window() != nullptr) {
        send_user_action(window_model(form_->window())->id(),
                         UserAction{UserAction::kPress, HelpButton, "", 0});
      }
      break;
    default:
      // Paging, locating, inserting and deleting are a browse's; a form has one record.
      break;
  }
  return kLevelBenign;
}

FormManager::FormManager(FCB* file, const WindowDef* def)
    : WindowManager(def), file_(file), image_(empty_image(file)), primed_(empty_image(file)) {}

std::int32_t FormManager::Init() {
  std::int32_t level = WindowManager::Init();
  // Only a successful start registers the thread, and only a started form unregisters it in Kill.
  started_ = level == kLevelBenign;
  if (started_) {
    RunningForms& r = running_forms();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.threads.insert(RT_THREAD());
  }
  return level;
}

std::int32_t FormManager::Kill() {
  std::int32_t level = WindowManager::Kill();
  // A started form's take-down reports success whatever the base class returned.
  if (level != kLevelBenign && started_) level = kLevelBenign;
  if (started_) {
    std::int32_t frame = 0;
    {
      RunningForms& r = running_forms();
      std::lock_guard<std::mutex> lock(r.mutex);
      r.threads.erase(RT_THREAD());
      // frame_thread is read under the lock and posted outside it, once the pending exit has no
      // form left.
      if (r.exit_pending && r.threads.empty()) frame = r.frame_thread;
    }
    // The last form an exit waited for is gone: the frame may close now.
    if (frame != 0) RT_POST(kEventCloseWindow, 0, frame);
  }
  started_ = false;
  return level;
}

std::int32_t FormManager::TakeWindowEvent() {
  // A refusal clears the pending exit for every form, so the frame's next close asks all forms
  // again, and this window is kept open.
  if (RT_EVENT() == kEventCloseWindow && exit_pending() && !CloseForExit()) {
    cancel_exit();
    RT_KeepWindowOpen();
    return kLevelBenign;
  }
  return WindowManager::TakeWindowEvent();
}

bool FormManager::CloseForExit() {
  // An unedited form closes without asking. No closes with the response cancelled. Cancel, or a
  // failed Yes write, keeps the form open.
  if (!Edited()) return true;
  std::uint32_t answer = RT_MessageBox("Save changes to this record?", "Exit", kIconQuestion,
                                       kButtonYes | kButtonNo | kButtonCancel, kButtonCancel);
  if (answer == kButtonNo) {
    RESPONSE = kResponseCancelled;
    return true;
  }
  if (answer != kButtonYes) return false;
  if (Write() != kLevelBenign) return false;
  RESPONSE = kResponseCompleted;
  return true;
}

Binding FormManager::Field(std::int32_t control, std::int32_t field) {
  // The mapping is stored even without a type description, so FieldName can try; the binding is
  // then empty.
  bound_fields_[control] = field;
  const TypeDesc* desc = type_desc(*file_);
  if (desc == nullptr) return Binding{};
  return bind_field(*desc, field, image_.record.data());
}

Binding FormManager::Memo(std::int32_t control, std::uint32_t memo) {
  if (memo >= image_.memos.size()) return Binding{};
  if (const TypeDesc* desc = type_desc(*file_)) {
    // Memos are numbered after the fields: with 5 fields, memo 0 is 6, matching copy_field and
    // FieldName.
    bound_fields_[control] = static_cast<std::int32_t>(desc->count + memo + 1);
  }
  return bind_memo(image_.memos[memo].data(), image_.memos[memo].size());
}

void FormManager::AddHistoryField(std::int32_t control, std::int32_t field) {
  history_fields_[control] = field;
}

std::int32_t FormManager::Prime() {
  switch (REQUEST) {
    case kRequestInsert:
      // Reset in place, not by assignment, because the bindings point into the buffers. Equal
      // images leave Edited() false, and position 0 marks a new record.
      copy_image(empty_image(file_), &image_);
      copy_image(image_, &primed_);
      position_ = 0;
      return kLevelBenign;
    case kRequestChange:
      if (PrimeChange(false) == kLevelBenign) return kLevelBenign;
      RESPONSE = kResponseCancelled;
      return kLevelSkip;
    case kRequestDelete:
      if (PrimeChange(true) != kLevelBenign) {
        RESPONSE = kResponseCancelled;
        return kLevelSkip;
      }
      // A delete never opens the window: both outcomes return kLevelSkip with the response set.
      RESPONSE = Delete() == kLevelBenign ? kResponseCompleted : kResponseCancelled;
      return kLevelSkip;
    default:
      RESPONSE = kResponseCancelled;
      return kLevelSkip;
  }
}

std::int32_t FormManager::PrimeChange(bool for_delete) {
  // Position 0 means no record was chosen. The record is read into primed_ first, then copied, so
  // both images hold it as read.
  position_ = chosen_position(file_);
  const char* what = for_delete ? "The record to delete" : "The record to change";
  if (position_ == 0) {
    if (ERRORS != nullptr) ERRORS->Throw(0, std::string(what) + " was not chosen.");
    return kLevelSkip;
  }
  std::int32_t code = read_at(file_, position_, &primed_);
  if (code != kNoError) {
    if (ERRORS != nullptr) ERRORS->Throw(code, std::string(what) + " could not be read");
    return kLevelSkip;
  }
  copy_image(primed_, &image_);
  return kLevelBenign;
}

std::int32_t FormManager::Delete() {
  std::uint32_t answer =
      RT_MessageBox(kAskDelete, "Confirm Delete", kIconQuestion, kButtonYes | kButtonNo, kButtonNo);
  if (answer != kButtonYes) return kLevelNotify;
  // The record is read again and deleted only when it still equals primed_. The comparison and the
  // delete share one lock hold.
  RecordImage now = empty_image(file_);
  std::int32_t code;
  bool changed = false;
  {
    LocalFileLock lock(file_);
    code = RT_FILE_GET_POSITION(file_, position_);
    if (code == kNoError) {
      read_shared(file_, &now);
      changed = now != primed_;
      if (!changed) code = RT_FILE_DELETE(file_);
    }
  }
  if (ERRORS == nullptr) return code == kNoError && !changed ? kLevelBenign : kLevelNotify;
  if (changed) {
    return ERRORS->Throw(0,
                         "This record was changed by another user after it was shown; "
                         "it was not deleted.");
  }
  if (code == kRecordNotFound) {
    return ERRORS->Throw(code, "This record was deleted by another user");
  }
  if (code != kNoError) return ERRORS->Throw(code, "This record could not be deleted");
  // A deleted record is no longer the chosen one.
  set_chosen_position(file_, 0);
  return kLevelBenign;
}

std::int32_t FormManager::Write() {
  std::int32_t code = kNoError;
  bool changed = false;
  // A change keeps its position; an add takes the position the file reports after RT_FILE_ADD.
  std::int64_t written = position_;
  RecordImage now = empty_image(file_);
  {
    LocalFileLock lock(file_);
    if (REQUEST == kRequestChange) {
      code = RT_FILE_GET_POSITION(file_, position_);
      if (code == kNoError) {
        read_shared(file_, &now);
        changed = now != primed_;
        if (!changed) {
          // The user's copy goes into the shared buffer only after the file's record is found
          // unchanged, and inside the same lock as the put.
          write_shared(image_, file_);
          code = RT_FILE_PUT(file_);
        }
      }
    } else {
      write_shared(image_, file_);
      code = RT_FILE_ADD(file_);
      if (code == kNoError) written = RT_FILE_POSITION(file_);
    }
  }
  if (changed) {
    // What the other user saved becomes the record to compare with: a second OK is the
    // user's informed choice to save over it.
    copy_image(now, &primed_);
    if (ERRORS != nullptr) {
      ERRORS->Throw(0,
                    "This record was changed by another user since you began changing it. "
                    "Your changes were not saved. Press OK again to save them over the "
                    "other user's, or Cancel to keep the other user's.");
    }
    return kLevelNotify;
  }
  if (code != kNoError) {
    if (ERRORS == nullptr) return kLevelNotify;
    if (code == kDuplicateKey) {
      return ERRORS->Throw(code,
                           "This record was not saved: another record has the same "
                           "value in a unique key");
    }
    if (code == kRecordNotFound && REQUEST == kRequestChange) {
      return ERRORS->Throw(code,
                           "This record was deleted by another user; your changes were "
                           "not saved");
    }
    return ERRORS->Throw(code, "This record could not be saved");
  }
  // Success makes the written copy the new primed record, so Edited() is false and a later close
  // asks nothing.
  position_ = written;
  copy_image(image_, &primed_);
  if (history_ != nullptr) history_->Save(image_);
  set_chosen_position(file_, written);
  return kLevelBenign;
}

void FormManager::History(std::int32_t control) {
  if (history_ == nullptr || window() == nullptr) return;
  // Control 0 means the focused entry. A control with no history pair does nothing, and the entry
  // is redisplayed only when the copy succeeded.
  if (control == 0) control = window_model(window())->snapshot().focus;
  auto pair = history_fields_.find(control);
  if (pair == history_fields_.end()) return;
  if (history_->CopyField(file_, pair->second, &image_)) RT_DISPLAY(control);
}

std::int32_t FormManager::TakeAccepted() {
  if (OKCONTROL != 0 && RT_ACCEPTED() == OKCONTROL) {
    // A refused write is already reported; returning benign keeps the window open with the input
    // as typed.
    if (Write() == kLevelBenign) PostCompleted(kResponseCompleted);
    return kLevelBenign;
  }
  return WindowManager::TakeAccepted();
}

std::int32_t FormManager::TakeFieldEvent() {
  switch (RT_EVENT()) {
    case kEventRejected:
      TellRejected(RT_FIELD());
      return kLevelBenign;
    case kEventKey:
      // A HISTORYKEY of 0 turns the key off, since no key code matches it.
      if (HISTORYKEY != 0 && RT_KEYCODE() == HISTORYKEY) {
        History(RT_FIELD());
        return kLevelBenign;
      }
      break;
    default:
      break;
  }
  return WindowManager::TakeFieldEvent();
}

std::string FormManager::FieldName(std::int32_t control) const {
  auto bound = bound_fields_.find(control);
  const TypeDesc* desc = type_desc(*file_);
  if (bound == bound_fields_.end() || desc == nullptr) return "";
  std::string label;
  if (bound->second >= 1 && static_cast<std::uint32_t>(bound->second) <= desc->count) {
    label = desc->fields[bound->second - 1].label;
  } else if (const MemoTable* memos = memo_table(*file_)) {
    // Numbers past the field count index the memo table, and an index beyond it leaves the label
    // empty.
    std::uint32_t memo = static_cast<std::uint32_t>(bound->second) - desc->count - 1;
    if (memo < memos->count) label = memos->memos[memo].label;
  }
  std::size_t colon = label.find(':');
  // Only the text after the first colon is kept: "CUS:Name" gives "Name", and a label with no
  // colon is kept whole.
  return colon == std::string::npos ? label : label.substr(colon + 1);
}

void FormManager::TellRejected(std::int32_t control) {
  // The field keeps its value: show it again over what was typed.
  RT_DISPLAY(control);
  std::string picture;
  if (window() != nullptr) {
    WindowState s = window_model(window())->snapshot();
    if (const ControlState* c = s.control(control)) picture = c->picture;
  }
  std::string name = FieldName(control);
  std::string fits;
  auto bound = bound_fields_.find(control);
  const TypeDesc* desc = type_desc(*file_);
  if (bound != bound_fields_.end() && desc != nullptr && bound->second >= 1 &&
      static_cast<std::uint32_t>(bound->second) <= desc->count) {
    const FieldDesc& f = desc->fields[bound->second - 1];
    // The field's own picture is used when the control has none. Memos get no range text, since
    // only record fields pass this test.
    fits = what_fits(f, picture.empty() && f.picture != nullptr ? f.picture : picture);
  }
  // A byte field named Age with a 3-digit picture gives "Age takes a whole number from 0 to 255;
  // the field keeps its value."
  std::string text = !fits.empty() && !name.empty()
                         ? name + " " + fits + "; the field keeps its value."
                         : "The value typed" + (name.empty() ? "" : " for " + name) +
                               " does not fit the field; the field keeps its value.";
  // Through the form's error class when there is one, else a plain box.
  if (ERRORS != nullptr) {
    ERRORS->Throw(0, text);
  } else {
    RT_MessageBox(text.c_str(), "Error", kIconExclamation);
  }
  // Back to the refused entry, whatever moved the focus meanwhile: the user corrects it.
  RT_SELECT(control);
}

}  // namespace vx
