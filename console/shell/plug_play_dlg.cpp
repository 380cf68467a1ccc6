#include "console/shell/plug_play_dlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/common/net_text.h"
#include "console/engine/console_interfaces.h"
#include "console/shell/dialog_kit.h"
#include "console/shell/ip_address_edit.h"

namespace qor {
namespace {

constexpr const char* GATEWAY_QUESTION = "网关服务器是否具有DNS转发功能";
constexpr const char* ROUTER_QUESTION = "路由器是否具有DNS转发功能";
constexpr const char* INVALID_DNS_TEXT = "DNS服务器IP必须设置有效IP地址!";

// A DNS server the clients can be given: a whole dotted address, neither 0.0.0.0 nor the broadcast.
bool UsableDnsServer(const std::string& text) {
  const auto address = ParseAddress(text);
  return address && *address != 0 && *address != 0xFFFFFFFFu;
}

}  // namespace

CPlugPlayDlg::CPlugPlayDlg(IOperatorNotifier& notifier, QWidget* parent) : QDialog(parent), notifier_(notifier) {
  SetUpDialog(*this, "QorMonitor 即插即用设置", 10);
  auto* layout = new QVBoxLayout(this);
  forwarding_ = new QCheckBox(QString::fromUtf8(GATEWAY_QUESTION), this);
  forwarding_->setObjectName("ctl1093");
  layout->addWidget(forwarding_);
  explanation_ = new QLabel(QString::fromUtf8("不具有DNS转发功能时，即插即用客户机使用的公网DNS服务器IP地址："), this);
  explanation_->setObjectName("ctl1094");
  layout->addWidget(explanation_);
  address_ = new CIpAddressEdit(this, 1023);
  layout->addWidget(address_);
  ok_ = AddButtonRow(*this, *layout, 1063, "plugplay.html");
  connect(ok_, &QPushButton::clicked, this, &CPlugPlayDlg::accept);
  connect(forwarding_, &QCheckBox::clicked, this, &CPlugPlayDlg::UpdateAddressEnabled);
  SetValues(PlugPlaySettingsDialogValues{});
}

void CPlugPlayDlg::SetValues(const PlugPlaySettingsDialogValues& values) {
  values_ = values;
  forwarding_->setText(QString::fromUtf8(values.bridgeMode ? ROUTER_QUESTION : GATEWAY_QUESTION));
  forwarding_->setChecked(values.dnsForwarding);
  address_->Clear();
  if (!values.dnsForwarding && UsableDnsServer(values.dnsServer)) address_->SetText(values.dnsServer);
  ok_->setEnabled(!values.billingRunning);
  UpdateAddressEnabled();
}

PlugPlaySettingsDialogValues CPlugPlayDlg::Values() const {
  PlugPlaySettingsDialogValues v = values_;
  v.dnsForwarding = forwarding_->isChecked();
  v.dnsServer = v.dnsForwarding || address_->FilledCount() == 0 ? std::string() : address_->Text();
  return v;
}

void CPlugPlayDlg::accept() {
  if (values_.billingRunning) return;
  if (!forwarding_->isChecked() && (address_->FilledCount() != 4 || !UsableDnsServer(address_->Text()))) {
    notifier_.Notify(INVALID_DNS_TEXT);
    return;
  }
  QDialog::accept();
}

void CPlugPlayDlg::UpdateAddressEnabled() {
  const bool enabled = !forwarding_->isChecked();
  address_->setEnabled(enabled);
  explanation_->setEnabled(enabled);
}

}  // namespace qor
