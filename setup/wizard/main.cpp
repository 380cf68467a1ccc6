// setup: installs the system on this server from the payload beside the program.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include <mysql.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "console/common/clock.h"
#include "console/common/program_folder.h"
#include "platform/driver_setup.h"
#include "platform/net_info.h"
#include "platform/service_control.h"
#include "platform/system_restarter.h"
#include "setup/wizard/install_wizard.h"

namespace {

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  // The client library starts its own state before any thread exists.
  mysql_library_init(0, nullptr, nullptr);
  QApplication app(argc, argv);
  std::string root = "/";
  std::string payload = qor::ExecutableFolder();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--root") == 0) root = WithSlash(argv[i + 1]);
    else if (std::strcmp(argv[i], "--payload") == 0) payload = WithSlash(argv[i + 1]);
  }
  if (root == "/" && ::geteuid() != 0) {
    QMessageBox::critical(nullptr, QString::fromUtf8("Qor上网计费系统"),
                          QString::fromUtf8("安装程序必须以root用户运行！"));
    return 1;
  }

  // The backdrop: frameless, maximised, the picture stretched over it.
  QMainWindow frame;
  frame.setWindowFlags(Qt::FramelessWindowHint);
  auto* picture = new QLabel(&frame);
  picture->setPixmap(QPixmap(QString::fromStdString(payload + "backdrop.png")));
  picture->setScaledContents(true);
  frame.setCentralWidget(picture);
  frame.showMaximized();

  qor::setup::CSetupUi ui;
  qor::SystemctlServiceControl services(root);
  qor::SimulatorDriverSetup driver(root, services);
  qor::RealSleeper sleeper;
  qor::CSystemRestarter restarter;
  qor::setup::WizardDevices devices{root, payload, ui, services, driver, sleeper, restarter, qor::SystemAdapterSource(),
                                    {}, 80};
  QTimer::singleShot(1000, &frame, [&] {
    qor::setup::RunInstallWizard(devices);
    frame.close();
  });
  const int rc = app.exec();
  qor::setup::LogSkippedServices("setup", services.Skipped());
  mysql_library_end();
  return rc;
}
