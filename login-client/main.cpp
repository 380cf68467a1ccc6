// QorLogin: the login client on a user's computer.

#include <cstdlib>

#include <QApplication>

#include "console/shell/offscreen_messages.h"
#include "login-client/login_app.h"

int main(int argc, char* argv[]) {
  // Without a display the client runs offscreen and prints its messages.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
      std::getenv("WAYLAND_DISPLAY") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication qtApp(argc, argv);
  QApplication::setApplicationName("QorLogin");
  // Hidden in the tray the window is not closed; the program ends when the dialog ends.
  QApplication::setQuitOnLastWindowClosed(false);
  qor::InstallOffscreenMessageFilter();

  qor::CLoginApp app;
  if (!app.InitInstance()) return 1;
  const int rc = QApplication::exec();
  app.ExitInstance();
  return rc;
}
