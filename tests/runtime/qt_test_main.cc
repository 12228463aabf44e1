// The main of the test programs that run real Qt widgets: offscreen unless a platform
// is named, one QApplication, the runtime's Qt back end installed around the tests.
#include <gtest/gtest.h>

#include <QApplication>

#include "runtime/ui/qt/qt_backend.h"

// Qt and fontconfig keep some allocations for the process's life; only those libraries
// are named, a leak of our own is still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libQt6Gui.so\nleak:libQt6Core.so\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // no display needed to list
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  vx::ui::qt::install();
  int rc = RUN_ALL_TESTS();
  vx::ui::qt::uninstall();
  return rc;
}
