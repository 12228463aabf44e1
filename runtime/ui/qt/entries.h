// Entries, multi-line text boxes, prompts, buttons, checks and tab sheets.
//
// An entry shows the model's text (already through its picture; numbers right-aligned)
// and sends kType when the user has finished editing it (commit_entry). The runtime
// gives the model's text again when it rejects what was typed, and the entry then
// shows that in place of the rejected text. A change of the model's text while the
// user edits (the history key, the program) wins over the edit.
//
// A text box is editable while enabled and sends kType when the focus leaves it.
//
// A sheet's pages stay empty: the controls standing on a tab keep the window's
// coordinates and are shown only while their tab is the selected one. Choosing a tab
// sends kSelect with the tab's number; the model's selected tab is the one shown.
#ifndef VX_RUNTIME_UI_QT_ENTRIES_H_
#define VX_RUNTIME_UI_QT_ENTRIES_H_

#include "runtime/ui/qt/view.h"

class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace vx::ui::qt {

// The widget for control `c`, or null for kinds that have none in a child window.
QWidget* make_simple_control(View* v, const WindowState& s, const ControlState& c);
// Mirrors the model's state of `c` in `w` (made by make_simple_control).
void apply_simple_control(const WindowState& s, QWidget* w, const ControlState& c,
                          const ControlState* old);

// Sends what the user typed into an entry or text box, if anything; true when sent.
bool commit_entry(View* v, QLineEdit* e);
bool commit_text_box(View* v, QPlainTextEdit* t);
// Forgets what the user typed, so the next model update shows the model's text.
void drop_edit(QWidget* w);

}  // namespace vx::ui::qt

#endif  // VX_RUNTIME_UI_QT_ENTRIES_H_
