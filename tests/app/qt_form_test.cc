// The update form on the Qt back end (QT_QPA_PLATFORM=offscreen), with real widgets: a
// picture of each of its six tabs goes to <build>/screenshots for people to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QThread>
#include <QWidget>

#include "runtime/ui/qt/qt_backend.h"
#include "tests/app/form_fixture.h"
#include "tests/runtime/qt_fixture.h"

namespace vx::testing {
namespace {

namespace qt = vx::ui::qt;

using vx::testing::pump_until;
using vx::testing::screenshot_dir;

TEST_F(UpdateForm, PictureOfEachTab) {
  UpdateRun run(kRequestChange, positions_[1]);
  std::optional<WindowState> w;
  ASSERT_TRUE(pump_until([&] {
    w = ui::find_window(run.thread());
    return w && w->title == "Changing a subject Record" && qt::window_widget(w->id) != nullptr;
  }));
  const std::int32_t tabs[] = {2, 23, 44, 65, 86, 95};
  for (std::size_t i = 0; i < std::size(tabs); ++i) {
    SCOPED_TRACE(tabs[i]);
    ui::select(run.thread(), app::kFormSheet, tabs[i]);
    auto* sheet = qobject_cast<QTabWidget*>(qt::control_widget(w->id, app::kFormSheet));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(pump_until([&] { return sheet->currentIndex() == static_cast<int>(i); }));
    pump_until([] { return false; }, 100);  // let the tab's controls show
    QWidget* widget = qt::window_widget(w->id);
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->grab().save(screenshot_dir() + QString("/form_tab%1.png").arg(i + 1)));
  }
  ui::press(run.thread(), app::kFormCancel);
  ASSERT_TRUE(pump_until([&] { return run.done(); }));
}

}  // namespace
}  // namespace vx::testing
