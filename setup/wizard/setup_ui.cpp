#include "setup/wizard/setup_ui.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace qor::setup {
namespace {

QString Caption() { return QString::fromUtf8("Qor上网计费系统"); }

}  // namespace

int CSetupUi::RunPage(QDialog& dialog) { return dialog.exec(); }

void CSetupUi::Notify(const std::string& text) {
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
