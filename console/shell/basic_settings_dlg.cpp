#include "console/shell/basic_settings_dlg.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/common/net_text.h"
#include "console/engine/console_interfaces.h"
#include "console/shell/access_log_dlg.h"
#include "console/shell/advanced_settings_dlg.h"
#include "console/shell/ip_address_edit.h"
#include "console/shell/modal_runner.h"

namespace qor {
namespace {

// A number field with its unit after it.
QWidget* WithUnit(QWidget* parent, QWidget* field, const char* unit) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(field);
  layout->addWidget(new QLabel(QString::fromUtf8(unit), row));
  layout->addStretch();
  return row;
}

}  // namespace

CBasicSettingsDlg::CBasicSettingsDlg(IOperatorNotifier& notifier, IModalRunner& dialogs, AdapterSource adapters,
                                     QWidget* parent)
    : QDialog(parent), notifier_(notifier), dialogs_(dialogs), adapters_(std::move(adapters)) {
  SetUpDialog(*this, "QorMonitor 基本设置", 9);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);

  refresh_ = MakeNumberField(this, 1022, 4);
  form->addRow(QString::fromUtf8("连接状态刷新周期 "), WithUnit(this, refresh_, "秒"));
  lanAddress_ = new CIpAddressEdit(this, 1023);
  form->addRow(QString::fromUtf8("绑定网卡IP地址"), lanAddress_);
  webLogin_ = CRadioPair(this, 1004, "不支持", 1005, "支持");
  layout->addWidget(RadioRow(this, "是否支持自动登录", webLogin_));
  portalUrl_ = MakeTextField(this, 1021, BASIC_CONFIG_TEXT_MAX_BYTES);
  auto* urlForm = new QFormLayout;
  urlForm->addRow(QString::fromUtf8("登录服务页面URL"), portalUrl_);
  layout->addLayout(urlForm);
  arpProbing_ = CRadioPair(this, 1051, "不检查", 1052, "检查");
  layout->addWidget(RadioRow(this, "是否检查上网IP地址\n通信正常与否", arpProbing_));
  probe_ = MakeNumberField(this, 1053, 4);
  idle_ = MakeNumberField(this, 1036, 4);
  auto* timing = new QFormLayout;
  timing->addRow(QString::fromUtf8("周期"), WithUnit(this, probe_, "秒"));
  timing->addRow(QString::fromUtf8("连接非活动保持时间(客户机通信超时时间)"), WithUnit(this, idle_, "分钟"));
  layout->addLayout(timing);
  bandwidth_ = CRadioPair(this, 1011, "否", 1012, "是");
  layout->addWidget(RadioRow(this, "是否启用客户机带宽管理", bandwidth_));
  mode_ = CRadioPair(this, 1013, "网关", 1014, "网桥");
  layout->addWidget(RadioRow(this, "服务器运行模式", mode_));
  nat_ = new QCheckBox(QString::fromUtf8("启用NAT"), this);
  nat_->setObjectName("ctl1093");
  layout->addWidget(nat_);
  router_ = MakeTextField(this, 1056, BASIC_CONFIG_TEXT_MAX_BYTES);
  auto* routerForm = new QFormLayout;
  routerForm->addRow(QString::fromUtf8("路由器IP地址"), router_);
  layout->addLayout(routerForm);
  clientPppoe_ = CRadioPair(this, 1058, "否", 1059, "是");
  layout->addWidget(RadioRow(this, "是否启用客户机PPPOE通信方式", clientPppoe_));
  isolation_ = CRadioPair(this, 1042, "否", 1043, "是");
  layout->addWidget(RadioRow(this, "是否启用客户机网段隔离功能", isolation_));
  plugPlay_ = CRadioPair(this, 1091, "否", 1092, "是");
  layout->addWidget(RadioRow(this, "是否启用客户机即插即用功能", plugPlay_));

  auto* subs = new QHBoxLayout;
  QPushButton* wan = MakeButton(this, 1016, "上网出口设置");
  QPushButton* log = MakeButton(this, 1060, "日志记录设置");
  QPushButton* advanced = MakeButton(this, 1015, "高级属性");
  subs->addWidget(wan);
  subs->addWidget(log);
  subs->addWidget(advanced);
  subs->addStretch();
  layout->addLayout(subs);
  QPushButton* ok = AddButtonRow(*this, *layout, 1063, "basic.html");

  connect(wan, &QPushButton::clicked, this, &CBasicSettingsDlg::OnWanExit);
  connect(log, &QPushButton::clicked, this, &CBasicSettingsDlg::OnAccessLog);
  connect(advanced, &QPushButton::clicked, this, &CBasicSettingsDlg::OnAdvanced);
  connect(ok, &QPushButton::clicked, this, &CBasicSettingsDlg::OnOK);

  // Checked on every change of the text, so an emptied field is answered at once.
  connect(refresh_, &QLineEdit::textChanged, this,
          [this] { CheckRange(refresh_, 1, 9, "刷新周期只能在1-9秒范围内", "3"); });
  connect(probe_, &QLineEdit::textChanged, this,
          [this] { CheckRange(probe_, 3, 15, "测试周期只能在3-15秒范围内", "3"); });
  connect(idle_, &QLineEdit::textChanged, this,
          [this] { CheckRange(idle_, 1, 60, "连接非活动保持时间只能在1-60分钟范围内", "15"); });

  connect(webLogin_.First(), &QRadioButton::clicked, this, [this] { portalUrl_->setEnabled(false); });
  connect(webLogin_.Second(), &QRadioButton::clicked, this, [this] { portalUrl_->setEnabled(true); });
  connect(arpProbing_.First(), &QRadioButton::clicked, this, [this] { probe_->setEnabled(false); });
  connect(arpProbing_.Second(), &QRadioButton::clicked, this, [this] {
    probe_->setEnabled(true);
    notifier_.Inform("请注意：该功能启用，可能影响客户机正常上网！\r\n详细情况请阅读安装软件包中关于客户机掉线的说明！");
  });
  connect(mode_.First(), &QRadioButton::clicked, this, &CBasicSettingsDlg::OnGateway);
  connect(mode_.Second(), &QRadioButton::clicked, this, &CBasicSettingsDlg::OnBridge);
  connect(bandwidth_.Second(), &QRadioButton::clicked, this, [this] { config_.perUserBandwidth = 1; });
  connect(clientPppoe_.Second(), &QRadioButton::clicked, this,
          [this] { notifier_.Inform("启用客户机PPPOE通信方式后，必须设置PPPOE服务属性！"); });
  connect(nat_, &QCheckBox::clicked, this, [this](bool checked) {
    if (!checked) notifier_.Inform("请确认您是否只需要使用纯路由功能、不需要启用NAT转换？");
  });
}

void CBasicSettingsDlg::CheckRange(QLineEdit* field, int low, int high, const char* message, const char* reset) {
  if (loading_) return;
  bool ok = false;
  const int v = field->text().toInt(&ok);
  if (ok && v >= low && v <= high) return;
  notifier_.Notify(message);
  field->setText(QString::fromUtf8(reset));
}

void CBasicSettingsDlg::SetValues(const BasicConfig& c, const std::vector<std::string>& wanList, bool billingRunning) {
  loading_ = true;
  config_ = c;
  // The sub-dialogs' switches show any non-zero value of a hand-made config.txt as on; kept that way
  // here too, so an OK that never opened them stores what they would have shown.
  for (int BasicConfig::*on : {&BasicConfig::accessRules, &BasicConfig::clientAntiProxy, &BasicConfig::siteLogging}) {
    config_.*on = config_.*on != 0 ? 1 : 0;
  }
  wanList_ = wanList;
  billingRunning_ = billingRunning;
  refresh_->setText(QString::number(c.refreshInterval));
  lanAddress_->SetText(c.lanAddress);
  webLogin_.SetValue(c.webLogin);
  portalUrl_->setText(Q(c.portalUrl));
  arpProbing_.SetValue(c.arpProbing);
  probe_->setText(QString::number(c.probeInterval));
  idle_->setText(QString::number(c.idleTimeout / 60));
  bandwidth_.SetValue(c.bandwidthManagement);
  mode_.SetValue(c.mode);
  nat_->setChecked(c.nat != 0);
  router_->setText(Q(c.routerAddress));
  clientPppoe_.SetValue(c.clientPppoe);
  isolation_.SetValue(c.clientIsolation);
  plugPlay_.SetValue(c.plugPlay);

  probe_->setEnabled(c.arpProbing != 0);
  portalUrl_->setEnabled(c.webLogin != 0);
  const bool bridge = c.mode != 0;
  clientPppoe_.SetEnabled(!bridge);
  nat_->setEnabled(!bridge);
  router_->setEnabled(bridge);
  loading_ = false;
}

BasicConfig CBasicSettingsDlg::Values() const {
  BasicConfig c = config_;
  c.refreshInterval = FieldNumber(refresh_);
  c.webLogin = webLogin_.Value();
  c.portalUrl = U8(portalUrl_->text().trimmed());
  c.arpProbing = arpProbing_.Value();
  c.probeInterval = FieldNumber(probe_);
  c.idleTimeout = FieldNumber(idle_) * 60;
  c.bandwidthManagement = bandwidth_.Value();
  c.mode = mode_.Value();
  c.nat = nat_->isChecked() ? 1 : 0;
  c.routerAddress = U8(router_->text().trimmed());
  c.clientPppoe = clientPppoe_.Value();
  c.clientIsolation = isolation_.Value();
  c.plugPlay = plugPlay_.Value();
  return c;
}

void CBasicSettingsDlg::OnGateway() {
  router_->setEnabled(false);
  nat_->setEnabled(true);
  nat_->setChecked(true);
}

void CBasicSettingsDlg::OnBridge() {
  router_->setEnabled(true);
  const auto lan = ParseAddress(lanAddress_->Text());
  if (lanAddress_->FilledCount() == 4 && lan) {
    const std::string text = AddressText(*lan);
    router_->setText(Q(text.substr(0, text.rfind('.')) + ".1"));
  }
  nat_->setChecked(false);
  nat_->setEnabled(false);
}

void CBasicSettingsDlg::OnWanExit() {
  CWanExitDlg dlg(adapters_, this);
  dlg.SetWanList(wanList_);
  if (dialogs_.Exec(dlg) == QDialog::Accepted) wanList_ = dlg.WanList();
}

void CBasicSettingsDlg::OnAccessLog() {
  CAccessLogDlg dlg(notifier_, this);
  dlg.SetValues(config_);
  if (dialogs_.Exec(dlg) == QDialog::Accepted) dlg.CopyTo(config_);
}

void CBasicSettingsDlg::OnAdvanced() {
  CAdvancedSettingsDlg dlg(notifier_, this);
  dlg.SetValues(config_, bandwidth_.Value(), mode_.Value());
  if (dialogs_.Exec(dlg) == QDialog::Accepted) dlg.CopyTo(config_);
}

void CBasicSettingsDlg::OnOK() {
  if (billingRunning_) {
    notifier_.Notify("计费服务正在运行，不能中途更改基本设置！\r\n\r\n请停止计费服务后，再修改设置！");
    return;
  }
  if (mode_.Value() != 0) {
    if (!ParseAddress(U8(router_->text().trimmed()))) {
      notifier_.Notify("桥接计费方式下必须设置有效路由器IP地址!");
      return;
    }
    nat_->setChecked(false);
  }
  if (wanList_.empty()) {
    notifier_.Notify("必须设置上网出口!");
    return;
  }
  if (lanAddress_->FilledCount() != 4 || !ParseAddress(lanAddress_->Text())) {
    notifier_.Notify("必须设置有效IP地址!");
    return;
  }
  config_.lanAddress = lanAddress_->Text();
  if (webLogin_.Value() != 0 && portalUrl_->text().trimmed().isEmpty()) {
    notifier_.Notify("必须设置登录服务器URL!");
    return;
  }
  // config.txt is read back word by word: a text with a blank or beyond 99 bytes would shift every
  // value after it.
  const BasicSettingsCheck check = CheckBasicSettings(Values());
  if (!check.Ok()) {
    notifier_.Notify(check.message);
    return;
  }
  accept();
}

}  // namespace qor
