// uninstall: removes what setup installed on this server.
#include <QApplication>
#include <QMessageBox>

#include <mysql.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/driver_setup.h"
#include "platform/service_control.h"
#include "platform/system_restarter.h"
#include "setup/uninstall/uninstall_dialog.h"

int main(int argc, char** argv) {
  mysql_library_init(0, nullptr, nullptr);
  QApplication app(argc, argv);
  std::string root = "/";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--root") == 0) {
      root = argv[i + 1];
      if (root.empty() || root.back() != '/') root += '/';
    }
  }
  if (root == "/" && ::geteuid() != 0) {
    QMessageBox::critical(nullptr, QString::fromUtf8("Qor上网计费系统卸载"),
                          QString::fromUtf8("卸载程序必须以root用户运行！"));
    return 1;
  }
  qor::setup::CSetupUi ui;
  qor::SystemctlServiceControl services(root);
  qor::SimulatorDriverSetup driver(root, services);
  qor::CSystemRestarter restarter;
  qor::setup::RunUninstallDialog({root, ui, services, driver, restarter, {}});
  qor::setup::LogSkippedServices("uninstall", services.Skipped());
  mysql_library_end();
  return 0;
}
