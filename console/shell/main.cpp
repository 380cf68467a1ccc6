// QorMonitor: the gateway's billing console.

#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>

#include "console/shell/offscreen_messages.h"
#include "console/shell/qor_monitor_app.h"

int main(int argc, char* argv[]) {
  // Without a display the console runs offscreen and prints its status lines.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
      std::getenv("WAYLAND_DISPLAY") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  std::vector<std::string> args(argv, argv + argc);
  QApplication qtApp(argc, argv);
  QApplication::setApplicationName("QorMonitor");
  QApplication::setQuitOnLastWindowClosed(true);
  qor::InstallOffscreenMessageFilter();

  qor::CQorMonitorApp app(args);
  if (!app.InitInstance()) {
    app.ExitInstance();
    return app.FailureCode();
  }
  const int rc = QApplication::exec();
  app.ExitInstance();
  return rc;
}
