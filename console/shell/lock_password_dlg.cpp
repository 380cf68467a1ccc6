#include "console/shell/lock_password_dlg.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/engine/console_interfaces.h"
#include "console/shell/console_lock.h"
#include "console/shell/console_settings.h"

namespace qor {

CLockPasswordDlg::CLockPasswordDlg(CConsoleSettings& settings, IOperatorNotifier& notifier, QWidget* parent)
    : QDialog(parent), settings_(settings), notifier_(notifier), storedDigest_(settings.ReadUnlockDigest()) {
  setWindowTitle(QString::fromUtf8("QorMonitor 服务器锁定解除密码设置"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  oldPassword_ = AddPasswordField(*form, "原密码\n(初始为空)", "ctl1036");
  newPassword_ = AddPasswordField(*form, "新密码", "ctl1056");
  confirmPassword_ = AddPasswordField(*form, "确认新密码", "ctl1053");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
  ok->setObjectName("ctl1");
  ok->setDefault(true);
  auto* cancel = new QPushButton(QString::fromUtf8("取消"), this);
  cancel->setObjectName("ctl2");
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &CLockPasswordDlg::OnOK);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QLineEdit* CLockPasswordDlg::AddPasswordField(QFormLayout& form, const char* label, const char* name) {
  auto* field = new QLineEdit(this);
  field->setObjectName(name);
  field->setEchoMode(QLineEdit::Password);
  field->setMaxLength(MAX_LOCK_PASSWORD_CHARS);
  form.addRow(QString::fromUtf8(label), field);
  return field;
}

void CLockPasswordDlg::OnOK() {
  if (UnlockDigest(oldPassword_->text().toStdString()) != storedDigest_) {
    notifier_.Notify("必须通过原来的密码验证!");
    return;
  }
  if (newPassword_->text() != confirmPassword_->text()) {
    notifier_.Notify("新密码和确认新密码必须相同!");
    return;
  }
  // A password that cannot be stored must not look set: the operator would lock with a password that
  // does not work.
  if (!settings_.WriteUnlockDigest(UnlockDigest(newPassword_->text().toStdString()))) {
    notifier_.Notify("无法保存新密码，原密码仍然有效!");
    return;
  }
  accept();
}

}  // namespace qor
