#include "backup/backup_dlg.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "backup/backup_core.h"
#include "console/shell/dialog_kit.h"

namespace qor {

std::string BackupHelpText() {
  static constexpr const char* PIECES[] = {
      "警告：计费系统运行期间，不得进行数据恢复操作，否则后果自负！\r\n",
      "      数据恢复，只能在新的系统刚安装完成、还没有新的数据产生时执行，\r\n",
      "      在系统使用中途执行数据恢复，可能引发数据混乱，后果自负！\r\n\r\n",
      "警告：qorbackup.sql文件为数据备份配置文件，不得对其做任何修改，否则后果自负！\r\n\r\n",
      "本软件支持远程数据备份和恢复。\r\n",
      "只要电脑可以通过TCP通信连接到MySQL数据库服务器，\r\n",
      "就可以运行本软件进行操作。\r\n",
      "拷贝qorbackup.exe、libmySQL.dll、dbconfig.txt、qorbackup.sql，",
      "4个文件到远程电脑上，修改dbconfig.txt文件中的数据库属性配置，",
      "即可执行软件进行数据操作。",
  };
  std::string text;
  for (const char* piece : PIECES) text += piece;
  return text;
}

std::string CDesktopBackupUi::ChooseSaveFile(QWidget* parent) {
  return U8(QFileDialog::getSaveFileName(parent));
}

std::string CDesktopBackupUi::ChooseOpenFile(QWidget* parent) {
  return U8(QFileDialog::getOpenFileName(parent));
}

void CDesktopBackupUi::Notify(QWidget* parent, const std::string& text) {
  QMessageBox::information(parent, QString::fromUtf8("QorMonitor 数据备份恢复工具"), Q(text));
}

bool CDesktopBackupUi::Ask(QWidget* parent, const std::string& text) {
  return QMessageBox::question(parent, QString::fromUtf8("QorMonitor 数据备份恢复工具"), Q(text),
                               QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Ok;
}

CBackupDlg::CBackupDlg(IBackupUi& ui, std::string folder, QWidget* parent)
    : QDialog(parent), ui_(ui), folder_(std::move(folder)) {
  SetUpDialog(*this, "QorMonitor 数据备份恢复工具", 9);
  auto* layout = new QVBoxLayout(this);

  auto* group = new QGroupBox(QString::fromUtf8("需要执行操作"), this);
  auto* radios = new QHBoxLayout(group);
  backup_ = new QRadioButton(QString::fromUtf8("备份数据"), group);
  backup_->setObjectName("ctl1002");
  restore_ = new QRadioButton(QString::fromUtf8("恢复数据"), group);
  restore_->setObjectName("ctl1003");
  backup_->setChecked(true);
  radios->addWidget(backup_);
  radios->addWidget(restore_);
  layout->addWidget(group);

  auto* fileRow = new QHBoxLayout;
  fileLabel_ = new QLabel(QString::fromUtf8("数据保存文件"), this);
  fileLabel_->setObjectName("ctl1006");
  path_ = new QLineEdit(this);
  path_->setObjectName("ctl1004");
  path_->setReadOnly(true);
  path_->setMinimumWidth(280);
  QPushButton* choose = MakeButton(this, 1005, "选择");
  fileRow->addWidget(fileLabel_);
  fileRow->addWidget(path_, 1);
  fileRow->addWidget(choose);
  layout->addLayout(fileRow);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  QPushButton* execute = MakeButton(this, 1000, "执行");
  QPushButton* help = MakeButton(this, 1007, "帮助");
  buttons->addWidget(execute);
  buttons->addWidget(help);
  layout->addLayout(buttons);

  connect(backup_, &QRadioButton::toggled, this, [this] { OnOperationChanged(); });
  connect(choose, &QPushButton::clicked, this, [this] { OnChoose(); });
  connect(execute, &QPushButton::clicked, this, [this] { OnExecute(); });
  connect(help, &QPushButton::clicked, this, [this] { OnHelp(); });
}

int CBackupDlg::Operation() const { return restore_->isChecked() ? 1 : 0; }

std::string CBackupDlg::Path() const { return U8(path_->text()); }

void CBackupDlg::OnOperationChanged() {
  fileLabel_->setText(QString::fromUtf8(Operation() == 0 ? "数据保存文件" : "数据来源文件"));
}

void CBackupDlg::OnChoose() {
  const std::string chosen = Operation() == 0 ? ui_.ChooseSaveFile(this) : ui_.ChooseOpenFile(this);
  if (!chosen.empty()) path_->setText(Q(chosen));
}

void CBackupDlg::OnExecute() {
  const std::string path = Path();
  if (Operation() == 0) {
    if (path.empty()) {
      ui_.Notify(this, BACKUP_TEXT_NO_SAVE_PATH);
      return;
    }
    ui_.Notify(this, BackupDatabase(folder_, path).message);
    return;
  }
  if (!ui_.Ask(this, RESTORE_TEXT_QUESTION)) return;
  if (path.empty()) {
    ui_.Notify(this, BACKUP_TEXT_NO_OPEN_PATH);
    return;
  }
  ui_.Notify(this, RestoreDatabase(folder_, path).message);
}

void CBackupDlg::OnHelp() { ui_.Notify(this, BackupHelpText()); }

}  // namespace qor
