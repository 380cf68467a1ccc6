#include "console/shell/remote_service_dlg.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/common/gbk.h"
#include "console/common/remote_protocol.h"
#include "console/engine/console_interfaces.h"
#include "console/shell/dialog_kit.h"

namespace qor {
namespace {

// True when every character of the UTF-8 text survives the trip to GBK and back.
bool WhollyGbk(const std::string& utf8) {
  const auto back = Utf8FromGbkStrict(GbkFromUtf8(utf8));
  return back && *back == utf8;
}

}  // namespace

CRemoteServiceDlg::CRemoteServiceDlg(IOperatorNotifier& notifier, QWidget* parent)
    : QDialog(parent), notifier_(notifier) {
  SetUpDialog(*this, "QorMonitor 远程服务设置", 10);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  port_ = MakeRangeField(this, 1036, REMOTE_PORT_MAX);
  password_ = new QLineEdit(this);
  password_->setObjectName("ctl1056");
  password_->setEchoMode(QLineEdit::Password);
  form->addRow(QString::fromUtf8("远程服务端口"), port_);
  form->addRow(QString::fromUtf8("远程管理口令"), password_);
  layout->addLayout(form);
  QPushButton* ok = AddButtonRow(*this, *layout, 1063, "index.html");
  connect(ok, &QPushButton::clicked, this, &CRemoteServiceDlg::OnOK);
}

CRemoteServiceDlg::~CRemoteServiceDlg() { password_->clear(); }

void CRemoteServiceDlg::SetPort(int port) { port_->setText(QString::number(port)); }

int CRemoteServiceDlg::Port() const { return FieldNumber(port_); }

std::string CRemoteServiceDlg::Password() const { return U8(password_->text()); }

void CRemoteServiceDlg::OnOK() {
  const int port = Port();
  if (port < 1 || port > REMOTE_PORT_MAX) {
    notifier_.Notify(PORT_RANGE_TEXT);
    return;
  }
  const std::string password = Password();
  if (password.empty()) {
    notifier_.Notify(PASSWORD_EMPTY_TEXT);
    return;
  }
  if (!WhollyGbk(password)) {
    notifier_.Notify(PASSWORD_CHARACTER_TEXT);
    return;
  }
  accept();
}

}  // namespace qor
