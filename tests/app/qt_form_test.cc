// The update form on the Qt back end (QT_QPA_PLATFORM=offscreen), with real widgets:
// each of its six tabs shows its own controls and the record's values, and hides the
// other tabs'; a picture of each goes to <build>/screenshots for people to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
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

TEST_F(UpdateForm, EachTabShowsItsOwnControlsAndTheRecord) {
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
    // The controls between this tab and the next are this tab's.
    const std::int32_t first = tabs[i] + 1;
    const std::int32_t end = i + 1 < std::size(tabs) ? tabs[i + 1] : app::kFormOk;
    auto state = ui::find_window(run.thread());
    ASSERT_TRUE(state);
    int shown = 0;
    for (std::int32_t n = tabs[0] + 1; n < app::kFormOk; ++n) {
      const ControlState* c = state->control(n);
      QWidget* cw = qt::control_widget(w->id, n);
      if (c == nullptr || cw == nullptr || c->kind == ControlKind::kTab) continue;
      SCOPED_TRACE(n);
      EXPECT_EQ(cw->isVisible(), n >= first && n < end && !c->hidden);
      shown += cw->isVisible();
      if (auto* edit = qobject_cast<QLineEdit*>(cw); edit && n >= first && n < end) {
        EXPECT_EQ(edit->text().trimmed().toStdString(),
                  QString::fromStdString(c->text).trimmed().toStdString());
      }
    }
    EXPECT_GT(shown, 0) << "the tab shows nothing";
    EXPECT_TRUE(widget->grab().save(screenshot_dir() + QString("/form_tab%1.png").arg(i + 1)));
  }
  ui::press(run.thread(), app::kFormCancel);
  ASSERT_TRUE(pump_until([&] { return run.done(); }));
}

}  // namespace
}  // namespace vx::testing
