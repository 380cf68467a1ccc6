#include "console/shell/mysql_settings_dlg.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/common/database_config.h"
#include "console/engine/console_interfaces.h"
#include "console/shell/dialog_kit.h"

namespace qor {

CMySqlSettingsDlg::CMySqlSettingsDlg(IOperatorNotifier& notifier, QWidget* parent)
    : QDialog(parent), notifier_(notifier) {
  SetUpDialog(*this, "QorMonitor MySQL数据库配置", 9);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  host_ = MakeTextField(this, 1036, DATABASE_CONFIG_VALUE_MAX_BYTES);
  port_ = MakeTextField(this, 1056, DATABASE_CONFIG_VALUE_MAX_BYTES);
  user_ = MakeTextField(this, 1053, DATABASE_CONFIG_VALUE_MAX_BYTES);
  password_ = MakeTextField(this, 1055, DATABASE_CONFIG_VALUE_MAX_BYTES);
  // The password is never shown in clear.
  password_->setEchoMode(QLineEdit::Password);
  database_ = MakeTextField(this, 1021, DATABASE_CONFIG_VALUE_MAX_BYTES);
  form->addRow(QString::fromUtf8("MySQL服务器主机"), host_);
  form->addRow(QString::fromUtf8("MySQL服务端口"), port_);
  form->addRow(QString::fromUtf8("MySQL连接用户"), user_);
  form->addRow(QString::fromUtf8("MySQL用户密码"), password_);
  form->addRow(QString::fromUtf8("MySQL数据库"), database_);
  layout->addLayout(form);
  ok_ = AddButtonRow(*this, *layout, 1063, "db.html");
  connect(ok_, &QPushButton::clicked, this, &CMySqlSettingsDlg::accept);
  SetValues(DatabaseConfig{}, false);
}

void CMySqlSettingsDlg::SetValues(const DatabaseConfig& v, bool readOnly) {
  host_->setText(Q(v.host));
  port_->setText(Q(v.port));
  user_->setText(Q(v.user));
  password_->setText(Q(v.password));
  database_->setText(Q(v.database));
  readOnly_ = readOnly;
  ok_->setEnabled(!readOnly);
}

DatabaseConfig CMySqlSettingsDlg::Values() const {
  return {U8(host_->text().trimmed()), U8(port_->text().trimmed()), U8(user_->text().trimmed()),
          U8(password_->text()), U8(database_->text().trimmed())};
}

void CMySqlSettingsDlg::accept() {
  if (readOnly_) return;
  if (const std::string refusal = CheckDatabaseSettings(Values()); !refusal.empty()) {
    notifier_.Notify(refusal);
    return;
  }
  QDialog::accept();
}

}  // namespace qor
