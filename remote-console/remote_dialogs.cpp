#include "remote-console/remote_dialogs.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/shell/dialog_kit.h"
#include "console/shell/ip_address_edit.h"
#include "console/shell/modal_runner.h"

namespace qor::remote_console {

CPasswordDlg::CPasswordDlg(IRemoteNotifier& notifier, QWidget* parent) : QDialog(parent), notifier_(notifier) {
  SetUpDialog(*this, "口令输入", 10);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  password_ = new QLineEdit(this);
  password_->setObjectName("ctl1036");
  password_->setEchoMode(QLineEdit::Password);
  form->addRow(QString::fromUtf8("远程管理口令"), password_);
  layout->addLayout(form);
  QPushButton* ok = AddButtonRow(*this, *layout, 1063, "index.html");
  connect(ok, &QPushButton::clicked, this, &CPasswordDlg::OnOK);
}

CPasswordDlg::~CPasswordDlg() { password_->clear(); }

std::string CPasswordDlg::Password() const { return U8(password_->text()); }

void CPasswordDlg::OnOK() {
  if (password_->text().isEmpty()) {
    notifier_.Notify(PASSWORD_EMPTY_TEXT);
    return;
  }
  accept();
}

CRemoteServerDlg::CRemoteServerDlg(IRemoteNotifier& notifier, QWidget* parent)
    : QDialog(parent), notifier_(notifier) {
  SetUpDialog(*this, "QorRemoteMonitor 远程服务器设置", 10);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  port_ = MakeRangeField(this, 1036, REMOTE_PORT_MAX);
  address_ = new CIpAddressEdit(this, 1023);
  form->addRow(QString::fromUtf8("远程服务端口"), port_);
  form->addRow(QString::fromUtf8("远程服务器IP地址"), address_);
  layout->addLayout(form);
  QPushButton* ok = AddButtonRow(*this, *layout, 1063, "index.html");
  connect(ok, &QPushButton::clicked, this, &CRemoteServerDlg::OnOK);
}

void CRemoteServerDlg::SetValue(const RemoteServerAddress& value) {
  port_->setText(QString::number(value.port));
  if (!value.address.empty()) address_->SetText(value.address);
}

RemoteServerAddress CRemoteServerDlg::Value() const { return RemoteServerAddress{FieldNumber(port_), address_->Text()}; }

void CRemoteServerDlg::OnOK() {
  const int port = FieldNumber(port_);
  if (port < 1 || port > REMOTE_PORT_MAX) {
    notifier_.Notify(PORT_RANGE_TEXT);
    return;
  }
  if (address_->FilledCount() != 4 || address_->Text() == "255.255.255.255") {
    notifier_.Notify(ADDRESS_TEXT);
    return;
  }
  accept();
}

bool CRemoteDialogs::RunPassword(std::string& password) {
  CPasswordDlg dlg(notifier_, parent_);
  if (runner_.Exec(dlg) != QDialog::Accepted) return false;
  password = dlg.Password();
  return true;
}

bool CRemoteDialogs::RunServerSettings(RemoteServerAddress& value) {
  CRemoteServerDlg dlg(notifier_, parent_);
  dlg.SetValue(value);
  if (runner_.Exec(dlg) != QDialog::Accepted) return false;
  value = dlg.Value();
  return true;
}

}  // namespace qor::remote_console
