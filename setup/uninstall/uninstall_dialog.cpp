#include "setup/uninstall/uninstall_dialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/shell/dialog_kit.h"
#include "setup/engine/uninstaller.h"

namespace qor::setup {
namespace {

// The administrator's password when the server refuses root without one; asked once.
class DialogPrompts final : public IInstallPrompts {
 public:
  explicit DialogPrompts(ISetupUi& ui) : ui_(ui) {}
  std::optional<std::string> AdminPassword() override { return AskAdminPassword(ui_); }
  bool KeepExistingDatabase() override { return true; }

 private:
  ISetupUi& ui_;
};

}  // namespace

bool RunUninstallDialog(const UninstallDialogDevices& d) {
  QDialog dialog;
  SetUpDialog(dialog, "Qor上网计费系统卸载", 10);
  auto* layout = new QVBoxLayout(&dialog);
  auto* text = new QLabel(QString::fromUtf8("是否确定卸载Qor上网计费系统？"), &dialog);
  text->setObjectName("ctl1001");
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* drop = new QCheckBox(QString::fromUtf8(DROP_DATABASE_TEXT), &dialog);
  drop->setObjectName("ctl1004");
  layout->addWidget(drop);
  auto* bar = new QProgressBar(&dialog);
  bar->setObjectName("ctl1003");
  bar->setRange(0, 100);
  bar->hide();
  layout->addWidget(bar);
  auto* row = new QHBoxLayout;
  row->addStretch();
  QPushButton* cancel = MakeButton(&dialog, 2, "取消");
  QPushButton* start = MakeButton(&dialog, 1000, "卸载");
  QPushButton* restart = MakeButton(&dialog, 1002, "完成并重启计费机");
  restart->hide();
  row->addWidget(cancel);
  row->addWidget(start);
  row->addWidget(restart);
  layout->addLayout(row);
  bool ran = false;
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  QObject::connect(restart, &QPushButton::clicked, &dialog, [&] {
    dialog.accept();
    d.restarter.Restart();
  });
  QObject::connect(start, &QPushButton::clicked, &dialog, [&] {
    switch (CheckUninstall(d.sysroot, d.driver)) {
      case UninstallCheck::ConsoleRunning:
        d.ui.Notify(UNINSTALL_CONSOLE_RUNNING_TEXT);
        return;
      case UninstallCheck::NothingInstalled:
        d.ui.Notify(UNINSTALL_NOTHING_TEXT);
        return;
      case UninstallCheck::DamagedManifest:
        d.ui.Notify(DamagedManifestText(d.sysroot));
        return;
      case UninstallCheck::Ready:
        break;
    }
    if (drop->isChecked() && !d.ui.Ask(CONFIRM_DROP_TEXT)) return;
    cancel->hide();
    start->hide();
    drop->setEnabled(false);
    bar->show();
    text->setText(QString::fromUtf8("正在卸载 ......"));
    DialogPrompts prompts(d.ui);
    UninstallRequest request{d.sysroot, drop->isChecked(), d.admin};
    UninstallDevices devices{d.services, d.driver, prompts};
    const UninstallOutcome outcome = RunUninstall(request, devices, [bar](int value) { bar->setValue(value); });
    ran = true;
    text->setText(Q(outcome.Message() + SkippedServicesText(d.services.Skipped())));
    restart->show();
  });
  d.ui.RunPage(dialog);
  return ran;
}

}  // namespace qor::setup
