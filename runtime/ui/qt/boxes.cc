/*
 * Turns the runtime's box spec (button bit flags, icon code, texts) into a QMessageBox and turns
 * the button pressed back into a runtime answer. show_box opens a modeless box for one thread and
 * counts open boxes on the owning view. The owner's content stays disabled until that count
 * returns to zero. The focus then goes back to the owner's focused control before the answer
 * reaches the callback. press_box finds a thread's box by its vx_thread property and clicks a
 * button in it.
 */
#include "runtime/ui/qt/boxes.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include "runtime/msgbox.h"
#include "runtime/ui/qt/bridge.h"

namespace vx::ui::qt {
namespace {

QMessageBox::StandardButtons standard_buttons(std::uint32_t buttons) {
  // A spec with no button bits shows a box with Ok only.
  if (buttons == 0) return QMessageBox::Ok;
  QMessageBox::StandardButtons out;
  if (buttons & kButtonOk) out |= QMessageBox::Ok;
  if (buttons & kButtonYes) out |= QMessageBox::Yes;
  if (buttons & kButtonNo) out |= QMessageBox::No;
  if (buttons & kButtonAbort) out |= QMessageBox::Abort;
  if (buttons & kButtonRetry) out |= QMessageBox::Retry;
  if (buttons & kButtonIgnore) out |= QMessageBox::Ignore;
  if (buttons & kButtonCancel) out |= QMessageBox::Cancel;
  return out;
}

// Takes a single bit. Combined or unknown bits give NoButton, for which the box has no button, so
// callers find null and do nothing.
QMessageBox::StandardButton standard_button(std::uint32_t bit) {
  switch (bit) {
    case kButtonOk:
      return QMessageBox::Ok;
    case kButtonYes:
      return QMessageBox::Yes;
    case kButtonNo:
      return QMessageBox::No;
    case kButtonAbort:
      return QMessageBox::Abort;
    case kButtonRetry:
      return QMessageBox::Retry;
    case kButtonIgnore:
      return QMessageBox::Ignore;
    case kButtonCancel:
      return QMessageBox::Cancel;
    default:
      return QMessageBox::NoButton;
  }
}

QMessageBox::Icon box_icon(std::uint32_t icon) {
  switch (icon) {
    case kIconHand:
      return QMessageBox::Critical;
    case kIconQuestion:
      return QMessageBox::Question;
    case kIconExclamation:
      return QMessageBox::Warning;
    case kIconAsterisk:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

// Any other result, such as NoButton when no standard button was clicked, falls back to the spec's
// default answer.
std::uint32_t answer_of(QMessageBox::StandardButton b, const MessageBoxSpec& box) {
  switch (b) {
    case QMessageBox::Ok:
      return kButtonOk;
    case QMessageBox::Yes:
      return kButtonYes;
    case QMessageBox::No:
      return kButtonNo;
    case QMessageBox::Abort:
      return kButtonAbort;
    case QMessageBox::Retry:
      return kButtonRetry;
    case QMessageBox::Ignore:
      return kButtonIgnore;
    case QMessageBox::Cancel:
      return kButtonCancel;
    default:
      return default_answer(box);
  }
}

void press_box(std::int32_t thread, std::uint32_t button) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* mb = qobject_cast<QMessageBox*>(w);
    // Only the first visible box of that thread counts; the loop returns after it even when it
    // lacks the button.
    if (mb == nullptr || !mb->isVisible() || mb->property("vx_thread").toInt() != thread) continue;
    if (QAbstractButton* b = mb->button(standard_button(button))) b->click();
    return;
  }
}

QMessageBox* make_box(const MessageBoxSpec& box, QWidget* parent) {
  auto* mb = new QMessageBox(box_icon(box.icon), latin1(box.title), latin1(box.text),
                             standard_buttons(box.buttons), parent);
  // When the default answer is not among the buttons shown, no default button is set.
  std::uint32_t def = default_answer(box);
  if (QAbstractButton* b = mb->button(standard_button(def))) {
    mb->setDefaultButton(static_cast<QPushButton*>(b));
  }
  return mb;
}

void Bridge::show_box(std::int32_t thread, const MessageBoxSpec& box,
                      std::function<void(std::uint32_t)> done) {
  View* fr = frame();
  View* owner = view_of_thread(thread);
  QMessageBox* mb = make_box(box, fr != nullptr ? fr->main : nullptr);
  mb->setObjectName(QStringLiteral("message_box"));
  // The tag press_box matches when clicking on a thread's behalf.
  mb->setProperty("vx_thread", thread);
  // Modeless: the box holds up its own thread only. Its window takes no input meanwhile.
  mb->setWindowModality(Qt::NonModal);
  // Qt deletes the box once closed, so the lambda uses mb only while handling finished.
  mb->setAttribute(Qt::WA_DeleteOnClose);
  // The owner is kept by id and looked up again on close, since its view may be closed while the
  // box is open.
  std::uint64_t owner_id = owner != nullptr ? owner->id : 0;
  if (owner != nullptr) {
    // The frame's content is never disabled; nested boxes only raise the count.
    ++owner->boxes;
    if (owner->content != nullptr && !owner->frame) owner->content->setEnabled(false);
  }
  QObject::connect(mb, &QMessageBox::finished, [this, mb, box, done, owner_id](int) {
    // Read first, while the clicked button is still known.
    std::uint32_t answer = answer_of(mb->standardButton(mb->clickedButton()), box);
    if (View* o = view(owner_id)) {
      if (--o->boxes == 0 && o->content != nullptr) {
        o->content->setEnabled(true);
        // Disabling the window took the focus from its control; it goes back there (an
        // entry whose text was refused is where the user corrects it).
        auto focused = o->widgets.find(o->shown.focus);
        if (focused != o->widgets.end() && focused->second->isVisible()) {
          // The box was the active window; the keyboard goes back to the owner's.
          if (o->outer != nullptr) o->outer->window()->activateWindow();
          focused->second->setFocus(Qt::TabFocusReason);
          if (auto* e = qobject_cast<QLineEdit*>(focused->second)) e->selectAll();
        }
      }
    }
    // The answer is reported even when the owning view has gone.
    done(answer);
  });
  mb->show();
  // Raised after showing so the modeless box sits above its owner.
  mb->raise();
}

}  // namespace vx::ui::qt
