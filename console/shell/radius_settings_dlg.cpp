#include "console/shell/radius_settings_dlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "console/common/gbk.h"
#include "console/common/settings_file.h"
#include "console/engine/console_interfaces.h"
#include "console/shell/dialog_kit.h"
#include "console/shell/ip_address_edit.h"

namespace qor {
namespace {

constexpr const char* SECRET_MASK = "********";
constexpr int MAX_PORT = 60000;

}  // namespace

CRadiusSettingsDlg::CRadiusSettingsDlg(const std::string& programFolder, bool billingRunning,
                                       IOperatorNotifier& notifier, QWidget* parent)
    : QDialog(parent), folder_(programFolder), notifier_(notifier) {
  SetUpDialog(*this, "QorMonitor Radius服务属性设置", 10);
  auto* layout = new QVBoxLayout(this);

  auto* ports = new QFormLayout;
  authPort_ = MakeNumberField(this, 1053, 5);
  accountingPort_ = MakeNumberField(this, 1055, 5);
  ports->addRow(QString::fromUtf8("Radius验证服务端口"), authPort_);
  ports->addRow(QString::fromUtf8("Radius记帐服务端口"), accountingPort_);
  layout->addLayout(ports);

  auto* group = new QGroupBox(QString::fromUtf8("需要Radius服务的接入设备（NAS）列表"), this);
  auto* groupLayout = new QVBoxLayout(group);
  list_ = MakeReportList(group, {"设备名称", "设备IP地址", "设备共享密码", "客户验证方式"});
  groupLayout->addWidget(list_);
  auto* form = new QFormLayout;
  name_ = MakeTextField(group, 1036, RADIUS_NAME_MAX_BYTES);
  address_ = new CIpAddressEdit(group, 1023);
  secret_ = MakeTextField(group, 1056, RADIUS_SECRET_MAX_BYTES);
  secret_->setEchoMode(QLineEdit::Password);
  method_ = new QComboBox(group);
  method_->setObjectName(QStringLiteral("ctl1097"));
  method_->setEditable(true);
  for (const char* m : {"PAP", "Challenge/Response", "CHAP", "EAP-MD5"}) method_->addItem(QString::fromUtf8(m));
  form->addRow(QString::fromUtf8("设备名称"), name_);
  form->addRow(QString::fromUtf8("设备IP地址"), address_);
  form->addRow(QString::fromUtf8("设备身份密码"), secret_);
  form->addRow(QString::fromUtf8("客户验证方式"), method_);
  groupLayout->addLayout(form);
  auto* buttons = new QHBoxLayout;
  QPushButton* add = MakeButton(group, 1015, "添加");
  QPushButton* modify = MakeButton(group, 1016, "修改");
  QPushButton* del = MakeButton(group, 1060, "删除");
  buttons->addWidget(add);
  buttons->addWidget(modify);
  buttons->addWidget(del);
  buttons->addStretch();
  groupLayout->addLayout(buttons);
  layout->addWidget(group);
  QPushButton* ok = AddButtonRow(*this, *layout, 1063, "radius.html");

  connect(add, &QPushButton::clicked, this, &CRadiusSettingsDlg::OnAdd);
  connect(modify, &QPushButton::clicked, this, &CRadiusSettingsDlg::OnModify);
  connect(del, &QPushButton::clicked, this, &CRadiusSettingsDlg::OnDelete);
  connect(list_, &QTableWidget::itemSelectionChanged, this, &CRadiusSettingsDlg::OnListClick);
  connect(ok, &QPushButton::clicked, this, &CRadiusSettingsDlg::OnOK);

  RadiusConfig config;
  config.authPort = RADIUS_DEFAULT_AUTH_PORT;
  config.accountingPort = RADIUS_DEFAULT_ACCT_PORT;
  ReadRadiusConfig(folder_, config);
  authPort_->setText(QString::number(config.authPort));
  accountingPort_->setText(QString::number(config.accountingPort));
  // The ports take effect at the next start of billing only: they are not offered while it runs.
  authPort_->setEnabled(!billingRunning);
  accountingPort_->setEnabled(!billingRunning);
  rows_ = std::move(config.nas);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    list_->insertRow(static_cast<int>(i));
    ShowRow(static_cast<int>(i));
  }
  ClearFields();
}

void CRadiusSettingsDlg::ShowRow(int row) {
  const RadiusNas& nas = rows_[static_cast<std::size_t>(row)];
  SetRowTexts(list_, row, {nas.name, nas.address, SECRET_MASK, nas.methodName});
}

void CRadiusSettingsDlg::ClearFields() {
  name_->clear();
  secret_->clear();
  address_->Clear();
  method_->setCurrentText(QStringLiteral("PAP"));
}

bool CRadiusSettingsDlg::CheckFields(int editedRow, RadiusNas& nas) {
  nas.name = TrimBlanks(U8(name_->text()));
  const std::string secret = TrimBlanks(U8(secret_->text()));
  nas.methodName = TrimBlanks(U8(method_->currentText()));
  if (nas.name.empty() || secret.empty()) {
    notifier_.Notify("必须输入设备名称和其身份密码！");
    return false;
  }
  // radius.txt is read back word by word: a blank would split the name or the method.
  if (HasBlank(nas.name) || HasBlank(nas.methodName) || nas.methodName.empty()) {
    notifier_.Notify("设备名称和客户验证方式不能包含空格！");
    return false;
  }
  // radius.txt is GBK: a control character or a character outside GBK would not read back.
  if (const SettingsTextFault fault = CheckSettingsText(nas.name); fault != SettingsTextFault::None) {
    notifier_.Notify(SettingsTextMessage("设备名称", fault));
    return false;
  }
  nas.address = address_->Text();
  if (address_->FilledCount() != 4 || nas.address == "255.255.255.255") {
    notifier_.Notify("必须设置有效设备IP地址！");
    return false;
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (static_cast<int>(i) == editedRow) continue;
    if (rows_[i].name == nas.name || rows_[i].address == nas.address) {
      notifier_.Notify("已经存在此设备名称或IP地址！");
      return false;
    }
  }
  nas.secret = GbkFromUtf8(secret);
  nas.secretWord.clear();
  nas.method = NasMethodFromName(GbkFromUtf8(nas.methodName));
  return true;
}

void CRadiusSettingsDlg::OnAdd() {
  RadiusNas nas;
  if (!CheckFields(-1, nas)) return;
  rows_.push_back(std::move(nas));
  const int row = list_->rowCount();
  list_->insertRow(row);
  ShowRow(row);
  ClearFields();
}

void CRadiusSettingsDlg::OnModify() {
  const int row = SelectedRow(list_);
  if (row < 0) return;
  RadiusNas nas;
  if (!CheckFields(row, nas)) return;
  rows_[static_cast<std::size_t>(row)] = std::move(nas);
  ShowRow(row);
}

void CRadiusSettingsDlg::OnDelete() {
  const int row = SelectedRow(list_);
  if (row < 0) {
    notifier_.Notify("请先选择一个设备项，再删除！");
    return;
  }
  rows_.erase(rows_.begin() + row);
  list_->removeRow(row);
  ClearFields();
}

void CRadiusSettingsDlg::OnListClick() {
  const int row = SelectedRow(list_);
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  const RadiusNas& nas = rows_[static_cast<std::size_t>(row)];
  name_->setText(Q(nas.name));
  secret_->setText(Q(Utf8FromGbk(nas.secret)));
  address_->SetText(nas.address);
  method_->setCurrentText(Q(nas.methodName));
}

void CRadiusSettingsDlg::OnOK() {
  RadiusConfig config;
  config.authPort = FieldNumber(authPort_);
  config.accountingPort = FieldNumber(accountingPort_);
  if (config.authPort < 1 || config.authPort > MAX_PORT) {
    notifier_.Notify("请输入有效验证服务端口！");
    return;
  }
  if (config.accountingPort < 1 || config.accountingPort > MAX_PORT) {
    notifier_.Notify("请输入有效记帐服务端口！");
    return;
  }
  if (config.authPort == config.accountingPort) {
    notifier_.Notify("验证服务端口和记帐服务端口不能重复！");
    return;
  }
  config.nas = rows_;
  if (!WriteRadiusConfig(folder_, config)) {
    notifier_.Notify("无法保存Radius设置文件radius.txt，设置没有保存!");
    return;
  }
  accept();
}

}  // namespace qor
