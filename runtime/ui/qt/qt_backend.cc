/*
 * Answers the runtime's back-end calls by handing work to the GUI thread, where the bridge turns
 * window models into widgets. Calls from any thread take `mutex_` and queue lambdas on `context_`
 * with Qt::QueuedConnection, so they run in the Qt event loop in the order they were posted. Once
 * `shut_down` clears `alive_`, nothing more is posted. A message box raised on a runtime thread is
 * kept as a shared BoxState in `boxes_`: the GUI shows it, its callback stores the answer and
 * wakes the thread, and the thread then erases the entry. `install` and `uninstall` create and
 * tear down the bridge, context and back end around `run_program`'s QApplication.
 */
#include "runtime/ui/qt/qt_backend.h"

#include <QApplication>
#include <QMessageBox>
#include <QTableView>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "runtime/msgbox.h"
#include "runtime/thread.h"
#include "runtime/ui/backend.h"
#include "runtime/ui/qt/boxes.h"
#include "runtime/ui/qt/bridge.h"
#include "runtime/ui/qt/lists.h"
#include "runtime/window.h"

namespace vx::ui::qt {
namespace {

class QtBackend final : public Backend {
 public:
  explicit QtBackend(QObject* context) : context_(context) {}
  const char* name() const override { return "qt"; }

  // One box raised on a runtime thread. `done` and `answer` are atomic because the GUI thread or
  // `shut_down` writes them while the raising thread polls them. `fallback` is the answer used if
  // the back end shuts down first.
  struct BoxState {
    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> answer{0};
    std::int32_t thread = 0;
    std::uint32_t fallback = 0;
    MessageBoxSpec box;
  };

  // An answered box stays in `boxes_` until its raising thread wakes and erases it, so `done` is
  // what filters it out here.
  std::vector<OpenBox> open_boxes() override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<OpenBox> out;
    for (const auto& b : boxes_)
      if (!b->done) out.push_back(OpenBox{b->thread, b->box});
    return out;
  }

  bool press_box_button(std::int32_t thread, std::uint32_t button) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bool open = false;
    for (const auto& b : boxes_) open = open || (b->thread == thread && !b->done);
    // True only means the press was queued for the GUI thread; the box is answered later, when
    // `press_box` runs there.
    if (!open || !alive_) return false;
    QMetaObject::invokeMethod(
        context_, [thread, button] { press_box(thread, button); }, Qt::QueuedConnection);
    return true;
  }

  std::uint32_t message_box(const MessageBoxSpec& box) override {
    // On the GUI thread the box runs its own modal loop. Posting it and waiting instead would
    // block the very loop that has to show it.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
      std::unique_ptr<QMessageBox> mb(make_box(box, nullptr));
      mb->exec();
      return answer_of(mb->standardButton(mb->clickedButton()), box);
    }
    // A shared_ptr keeps the state alive for the queued lambda and the answer callback, whichever
    // of them outlives the other.
    auto state = std::make_shared<BoxState>();
    state->thread = RT_THREAD();
    state->fallback = default_answer(box);
    state->box = box;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!alive_) return default_answer(box);
      // The entry is inserted and posted under the same lock that `shut_down` takes. So either
      // `shut_down` finds this box and answers it with the fallback, or this call has already
      // returned the default; no box waits forever.
      boxes_.insert(state);
      QMetaObject::invokeMethod(
          context_,
          [state, box] {
            g_bridge->show_box(state->thread, box, [state](std::uint32_t a) {
              state->answer = a;
              state->done = true;
              wake_thread(state->thread);
            });
          },
          Qt::QueuedConnection);
    }
    // Returns once `done` is set, either by the box's callback or by `shut_down`.
    modal_wait([&] { return state->done.load(); });
    std::lock_guard<std::mutex> lock(mutex_);
    boxes_.erase(state);
    return state->answer;
  }

  bool stop_prompt(const std::string& text) override {
    MessageBoxSpec box{text, "Stop", kIconHand, kButtonAbort | kButtonIgnore, kButtonIgnore};
    // Ignore is the default button, so only an explicit Abort returns true.
    return message_box(box) == kButtonAbort;
  }

  void window_opened(const std::shared_ptr<WindowModel>& w) override {
    post([w] { g_bridge->open(w); });
  }

  void window_changed(const std::shared_ptr<WindowModel>& w) override {
    std::uint64_t id = w->id();
    std::lock_guard<std::mutex> lock(mutex_);
    // Collapses bursts of changes. For example, three changes made before the GUI runs post one
    // update, which reads the model as it is at that moment.
    if (!alive_ || pending_.count(id)) return;  // one redraw on its way is enough
    pending_.insert(id);
    QMetaObject::invokeMethod(
        context_,
        [this, w, id] {
          {
            std::lock_guard<std::mutex> l(mutex_);
            // The id is erased before `update` runs, so a change made during the update queues a
            // fresh one instead of being lost.
            pending_.erase(id);
          }
          g_bridge->update(w);
        },
        Qt::QueuedConnection);
  }

  void window_closed(const std::shared_ptr<WindowModel>& w) override {
    std::uint64_t id = w->id();
    post([id] { g_bridge->close(id); });
  }

  void standard_action(const std::shared_ptr<WindowModel>& w, int action) override {
    std::uint64_t id = w->id();
    post([id, action] { g_bridge->standard_action(id, action); });
  }

  void beep() override {
    post([] { QApplication::beep(); });
  }

  // Stops posting; boxes still waiting get their default answer.
  void shut_down() {
    std::lock_guard<std::mutex> lock(mutex_);
    alive_ = false;
    // Each waiting thread is woken with its box's fallback answer; its own `erase` then removes
    // the entry.
    for (const auto& b : boxes_) {
      b->answer = b->fallback;
      b->done = true;
      wake_thread(b->thread);
    }
  }

 private:
  void post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    // After shut down, work is dropped silently.
    if (!alive_) return;
    QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
  }

  QObject* context_;
  std::mutex mutex_;
  bool alive_ = true;
  std::set<std::uint64_t> pending_;
  std::set<std::shared_ptr<BoxState>> boxes_;
};

QObject* g_context = nullptr;
QtBackend* g_backend = nullptr;  // owned by the runtime once installed

}  // namespace

// `g_bridge` is the guard against a second install. The bridge is made before the back end because
// every posted lambda uses it.
void install() {
  if (g_bridge != nullptr) return;
  g_bridge = new Bridge();
  g_context = new QObject();
  auto backend = std::make_unique<QtBackend>(g_context);
  g_backend = backend.get();
  set_backend(std::move(backend));
  // Windows opened before the back end was installed are shown now.
  for (const auto& w : open_windows()) g_bridge->open(w);
}

void uninstall() {
  if (g_bridge == nullptr) return;
  // The back end object stays installed (other threads may be inside it) but posts
  // nothing any more.
  g_backend->shut_down();
  // Let what was posted before run against the still-existing bridge.
  QCoreApplication::sendPostedEvents(g_context);
  g_bridge->clear();
  delete g_context;
  g_context = nullptr;
  delete g_bridge;
  g_bridge = nullptr;
}

void run_program(int argc, char** argv, const std::function<void()>& program) {
  static int qt_argc;
  qt_argc = argc;
  QApplication app(qt_argc, argv);
  // Closing windows must not end the loop; only the program's return quits it.
  app.setQuitOnLastWindowClosed(false);
  install();
  // When `program` returns, a quit is queued to the GUI thread, so `exec` returns and `uninstall`
  // runs on the GUI thread.
  start_thread(
      [&program] {
        program();
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
      },
      0);
  app.exec();
  uninstall();
}

QMainWindow* frame_widget() {
  // Each accessor below returns null when the back end isn't installed or the window or control is
  // unknown.
  if (g_bridge == nullptr) return nullptr;
  View* f = g_bridge->frame();
  return f != nullptr ? f->main : nullptr;
}

QMdiArea* mdi_area() {
  if (g_bridge == nullptr) return nullptr;
  View* f = g_bridge->frame();
  return f != nullptr ? f->mdi : nullptr;
}

QWidget* window_widget(std::uint64_t id) {
  if (g_bridge == nullptr) return nullptr;
  View* v = g_bridge->view(id);
  return v != nullptr ? v->outer : nullptr;
}

QWidget* control_widget(std::uint64_t id, std::int32_t control) {
  if (g_bridge == nullptr) return nullptr;
  View* v = g_bridge->view(id);
  if (v == nullptr) return nullptr;
  auto it = v->widgets.find(control);
  return it == v->widgets.end() ? nullptr : it->second;
}

QTableView* list_table(std::uint64_t id, std::int32_t control) {
  // The cast yields null when the control is not a list.
  auto* list = dynamic_cast<ListControl*>(control_widget(id, control));
  return list != nullptr ? list->table() : nullptr;
}

QScrollBar* list_thumb(std::uint64_t id, std::int32_t control) {
  auto* list = dynamic_cast<ListControl*>(control_widget(id, control));
  return list != nullptr ? list->thumb_bar() : nullptr;
}

QAction* control_action(std::uint64_t id, std::int32_t control) {
  if (g_bridge == nullptr) return nullptr;
  View* v = g_bridge->view(id);
  if (v == nullptr) return nullptr;
  auto it = v->actions.find(control);
  return it == v->actions.end() ? nullptr : it->second;
}

double dialog_unit_x(std::uint64_t id) {
  View* v = g_bridge != nullptr ? g_bridge->view(id) : nullptr;
  // An unknown window gives 0, not the View's defaults.
  return v != nullptr ? v->du_x : 0;
}

double dialog_unit_y(std::uint64_t id) {
  View* v = g_bridge != nullptr ? g_bridge->view(id) : nullptr;
  return v != nullptr ? v->du_y : 0;
}

}  // namespace vx::ui::qt

namespace vx::ui {
// The start-up's entry to this back end (runtime/ui/start.cc).
void run_qt_program(int argc, char** argv, const std::function<void()>& program) {
  qt::run_program(argc, argv, program);
}
}  // namespace vx::ui
