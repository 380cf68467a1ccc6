#include "setup/wizard/setup_ui.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>

#include "console/shell/dialog_kit.h"

namespace qor::setup {
namespace {

QString Caption() { return QString::fromUtf8("Qor上网计费系统"); }

}  // namespace

std::string SkippedServicesText(const std::vector<std::string>& skipped) {
  if (skipped.empty()) return {};
  std::string text = "\n以下服务操作需要在运行中的系统上执行，已跳过（系统启动时将启动已启用的服务）：";
  for (const auto& call : skipped) text += "\n" + call;
  return text;
}

void LogSkippedServices(const char* program, const std::vector<std::string>& skipped) {
  for (const auto& call : skipped) {
    std::fprintf(stderr, "%s: skipped, the root is not the running system: %s\n", program, call.c_str());
  }
}

std::optional<std::string> AskAdminPassword(ISetupUi& ui) {
  QDialog dialog;
  SetUpDialog(dialog, "MySQL管理员密码", 10);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QString::fromUtf8("数据库服务器拒绝了管理员root的连接，请输入其密码："), &dialog));
  auto* secret = new QLineEdit(&dialog);
  secret->setObjectName("ctl1024");
  secret->setEchoMode(QLineEdit::Password);
  layout->addWidget(secret);
  QPushButton* ok = MakeButton(&dialog, 1, "确定");
  ok->setDefault(true);
  QPushButton* cancel = MakeButton(&dialog, 2, "取消");
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  if (ui.RunPage(dialog) != QDialog::Accepted) return std::nullopt;
  return secret->text().toStdString();
}

int CSetupUi::RunPage(QDialog& dialog) { return dialog.exec(); }

void CSetupUi::Notify(const std::string& text) {
  QMessageBox::warning(QApplication::activeWindow(), Caption(), QString::fromStdString(text));
}

void CSetupUi::Inform(const std::string& text) {
  QMessageBox::information(QApplication::activeWindow(), Caption(), QString::fromStdString(text));
}

bool CSetupUi::Ask(const std::string& text) {
  return QMessageBox::question(QApplication::activeWindow(), Caption(), QString::fromStdString(text)) ==
         QMessageBox::Yes;
}

std::optional<std::string> CSetupUi::ChooseFolder(const std::string& title, const std::string& start) {
  const QString chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow(), QString::fromStdString(title),
                                                           QString::fromStdString(start));
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

void CSetupUi::OpenHelp(const std::string& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

}  // namespace qor::setup
