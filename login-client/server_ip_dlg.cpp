#include "login-client/server_ip_dlg.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "login-client/login_session.h"
#include "login-client/login_settings.h"

namespace qor {

CServerIpDlg::CServerIpDlg(const std::string& address, ILoginNotifier& notifier, QWidget* parent)
    : QDialog(parent), notifier_(notifier) {
  setWindowTitle(QString::fromUtf8("设置服务器IP地址"));
  edit_ = new QLineEdit(QString::fromStdString(address), this);
  edit_->setObjectName("ctl1000");
  edit_->setMaxLength(15);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QString::fromUtf8("确定"), QDialogButtonBox::AcceptRole);
  ok->setObjectName("btn1");
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton(QString::fromUtf8("取消"), QDialogButtonBox::RejectRole);
  cancel->setObjectName("btn2");
  connect(buttons, &QDialogButtonBox::accepted, this, &CServerIpDlg::OnOK);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(edit_);
  layout->addWidget(buttons);
}

void CServerIpDlg::OnOK() {
  std::string trimmed;
  const std::string refusal = CheckServerAddressText(edit_->text().toStdString(), &trimmed);
  if (!refusal.empty()) {
    notifier_.ShowMessage(refusal);
    return;
  }
  address_ = trimmed;
  QDialog::accept();
}

}  // namespace qor
