// What the Qt back end's parts share: the widgets that mirror one window model
// (a View), the text conversions, and sending what the user does to the window's
// thread. GUI thread only.
#ifndef VX_RUNTIME_UI_QT_VIEW_H_
#define VX_RUNTIME_UI_QT_VIEW_H_

#include <QCloseEvent>
#include <QString>
#include <cstdint>
#include <map>
#include <string>

#include "runtime/window.h"

class QAction;
class QLabel;
class QMainWindow;
class QMdiArea;
class QObject;
class QWidget;

namespace vx::ui::qt {

// Texts are one byte a character: Latin-1 both ways (characters outside it become '?').
QString latin1(const std::string& s);
std::string bytes(const QString& s);
// A label shows "&x" as x (it has no control to hand the mnemonic to); "&&" is "&".
QString plain(const std::string& s);

inline void send(std::uint64_t window, UserAction::Kind kind, std::int32_t control = 0,
                 const std::string& text = "", std::int32_t row = 0) {
  send_user_action(window, UserAction{kind, control, text, row});
}
inline void send_key(std::uint64_t window, std::int32_t control, std::int32_t code) {
  send_user_action(window, UserAction{UserAction::kKey, control, "", code});
}

// A window whose title-bar close asks the window's thread; the thread closes it.
template <class Base>
class ClosedByItsThread : public Base {
 public:
  explicit ClosedByItsThread(std::uint64_t id) : id_(id) {}

 protected:
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    send(id_, UserAction::kClose);
  }

 private:
  std::uint64_t id_;
};

struct View {
  std::uint64_t id = 0;
  bool frame = false;
  QMainWindow* main = nullptr;  // the frame
  QMdiArea* mdi = nullptr;
  QLabel* status = nullptr;    // the frame's status bar: the focused control's message
  QWidget* outer = nullptr;    // the MDI child or top-level window (or the frame)
  QWidget* content = nullptr;  // the window's inside, where the controls are
  QObject* keys = nullptr;     // the window's key and focus filter
  std::map<std::int32_t, QWidget*> widgets;
  std::map<std::int32_t, QAction*> actions;
  double du_x = 1.5, du_y = 1.6;        // pixels per dialog unit
  bool updating = false;                // set while the model is applied: no actions go back
  int boxes = 0;                        // message boxes up for this window's thread
  int sent_width = 0, sent_height = 0;  // the inside's size last reported, dialog units
  WindowState shown;

  int px_x(int du) const { return static_cast<int>(du * du_x); }
  int px_y(int du) const { return static_cast<int>(du * du_y); }
};

// Gives `w` the focus as the keyboard does (an entry's text selected, a button's focus
// frame shown), unless it has it already.
void take_focus_by_keyboard(QWidget* w);

// The control number a widget mirrors (0 for none).
std::int32_t control_of(const QObject* widget);
void set_control_of(QObject* widget, std::int32_t control);

}  // namespace vx::ui::qt

#endif  // VX_RUNTIME_UI_QT_VIEW_H_
