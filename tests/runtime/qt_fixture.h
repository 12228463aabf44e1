// For tests of windows on the Qt back end with real widgets (QT_QPA_PLATFORM=offscreen):
// running the GUI's events until something holds, and pictures of windows saved under
// <build>/screenshots for people to look at.
#ifndef VX_TESTS_RUNTIME_QT_FIXTURE_H_
#define VX_TESTS_RUNTIME_QT_FIXTURE_H_

#include <QCoreApplication>
#include <QDir>
#include <QMainWindow>
#include <QString>
#include <QThread>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "runtime/ui/headless.h"
#include "runtime/ui/qt/qt_backend.h"

namespace vx::testing {

// Runs the GUI's events until `done` holds (the bound only keeps a broken test from
// hanging).
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 20000) {
  for (int waited = 0; waited < timeout_ms; waited += 5) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (done()) return true;
    QThread::msleep(5);
  }
  return done();
}

// Lets `thread` take everything queued for it, then lets the GUI show what it did.
inline bool settle(std::int32_t thread) {
  bool idle = pump_until([thread] { return ui::wait_idle(thread, 0); });
  // The model's last change reaches the widgets through the GUI's queue.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return idle;
}

// <build>/screenshots, made if missing. The build folder: VX_BUILD_DIR, else the
// folder above the test program's.
inline QString screenshot_dir() {
  const char* build = std::getenv("VX_BUILD_DIR");
  QString dir =
      (build != nullptr ? QString::fromLocal8Bit(build)
                        : QCoreApplication::applicationDirPath() + QStringLiteral("/..")) +
      QStringLiteral("/screenshots");
  QDir().mkpath(dir);
  return dir;
}

// Saves a picture of `widget` as <build>/screenshots/<name>.png; true when written.
inline bool save_screenshot(QWidget* widget, const QString& name) {
  if (widget == nullptr) return false;
  return widget->grab().save(screenshot_dir() + QStringLiteral("/") + name +
                             QStringLiteral(".png"));
}

// A picture of a runtime window: its MDI child (or top-level window), or with
// `with_frame` the whole frame around it.
inline bool save_window_screenshot(std::uint64_t window_id, const QString& name,
                                   bool with_frame = false) {
  QWidget* w =
      with_frame ? static_cast<QWidget*>(ui::qt::frame_widget()) : ui::qt::window_widget(window_id);
  return save_screenshot(w, name);
}

}  // namespace vx::testing

#endif  // VX_TESTS_RUNTIME_QT_FIXTURE_H_
