// Message boxes: the runtime's box (texts, icon, buttons, default button) as a
// QMessageBox, and the button pressed as the runtime's answer.
#ifndef VX_RUNTIME_UI_QT_BOXES_H_
#define VX_RUNTIME_UI_QT_BOXES_H_

#include <QMessageBox>
#include <cstdint>

#include "runtime/ui/backend.h"

namespace vx::ui::qt {

QMessageBox* make_box(const MessageBoxSpec& box, QWidget* parent);
std::uint32_t answer_of(QMessageBox::StandardButton b, const MessageBoxSpec& box);
// Clicks `button` of the box open for `thread`, as the user would (GUI thread).
void press_box(std::int32_t thread, std::uint32_t button);

}  // namespace vx::ui::qt

#endif  // VX_RUNTIME_UI_QT_BOXES_H_
