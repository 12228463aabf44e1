// The bridge between the runtime's window models and their widgets: one View per open
// window, built when the window opens, brought in line with the model after each
// change, deleted when it closes. The frame's parts (menus, toolbar, MDI area, status
// bar, standard actions) are in frame.cc, message boxes in boxes.cc, the controls in
// lists.cc and entries.cc. GUI thread only.
#ifndef VX_RUNTIME_UI_QT_BRIDGE_H_
#define VX_RUNTIME_UI_QT_BRIDGE_H_

#include <QPointer>
#include <functional>
#include <map>
#include <memory>

#include "runtime/ui/backend.h"
#include "runtime/ui/qt/view.h"

class QDialog;
class QFont;
class QObject;

namespace vx::ui::qt {

class Bridge {
 public:
  Bridge();
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  View* frame();
  View* view(std::uint64_t id);
  View* view_of_thread(std::int32_t thread);

  void open(const std::shared_ptr<WindowModel>& model);
  void update(const std::shared_ptr<WindowModel>& model);
  void close(std::uint64_t id);
  void clear();

  void standard_action(std::uint64_t id, int action);
  // Shows the box without blocking; `done` gets the answer.
  void show_box(std::int32_t thread, const MessageBoxSpec& box,
                std::function<void(std::uint32_t)> done);

  // Sends what the user typed into any window's entry or text box and has not left.
  void commit_edits();

  // The window's inside was resized by the user (or by its MDI area).
  void inside_resized(View* v);

 private:
  void build_frame(View* v, const WindowState& s);
  void build_child(View* v, const WindowState& s, const QFont& font);
  void apply(View* v, const WindowState& s);
  void place(View* v, QWidget* w, const ControlState& c);
  void fit_in_frame(View* v, const WindowState& s);
  void show_help(int action, const std::string& topic = "");

  std::map<std::uint64_t, std::unique_ptr<View>> views_;
  // Made on first use with the frame as its parent, so it goes when the frame goes.
  QPointer<QDialog> help_;
  QObject* ctrl_tab_;  // on the application while there is a frame
};

extern Bridge* g_bridge;  // GUI thread only

// The frame's menu items and toolbar buttons as the model has them (frame.cc).
void apply_frame(View* v, const WindowState& s);

}  // namespace vx::ui::qt

#endif  // VX_RUNTIME_UI_QT_BRIDGE_H_
