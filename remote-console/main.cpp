// QorRemoteMonitor: watches a console's online users from another computer.

#include <cstdlib>

#include <QApplication>

#include "remote-console/remote_main_frame.h"
#include "remote-console/remote_monitor_app.h"

int main(int argc, char* argv[]) {
  // Without a display the program runs offscreen and prints its messages.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
      std::getenv("WAYLAND_DISPLAY") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication qtApp(argc, argv);
  QApplication::setApplicationName("QorRemoteMonitor");
  // Hidden in the tray the window is not closed; the program ends when the frame closes.
  QApplication::setQuitOnLastWindowClosed(false);

  qor::remote_console::CRemoteMonitorApp app;
  if (!app.InitInstance()) return 1;
  QObject::connect(app.Frame(), &QObject::destroyed, &qtApp, &QCoreApplication::quit);
  const int rc = QApplication::exec();
  app.ExitInstance();
  return rc;
}
