#include "console/shell/dhcp_settings_dlg.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/common/net_text.h"
#include "console/engine/console_interfaces.h"
#include "console/shell/dhcp_mac_dlg.h"
#include "console/shell/dialog_kit.h"
#include "console/shell/ip_address_edit.h"
#include "console/shell/modal_runner.h"

namespace qor {
namespace {

QLabel* MakeStatic(QWidget* parent, int id) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString("ctl%1").arg(id));
  return label;
}

// A row of widgets and texts, left-aligned.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets) {
  auto* row = new QHBoxLayout;
  for (QWidget* w : widgets) row->addWidget(w);
  row->addStretch();
  return row;
}

QLabel* Text(QWidget* parent, const char* text) { return new QLabel(QString::fromUtf8(text), parent); }

unsigned Octet(std::uint32_t address, int index) { return (NetToHost32(address) >> (24 - 8 * index)) & 0xFFu; }

}  // namespace

CDhcpSettingsDlg::CDhcpSettingsDlg(IOperatorNotifier& notifier, IModalRunner& dialogs, QWidget* parent)
    : QDialog(parent), notifier_(notifier), dialogs_(dialogs) {
  SetUpDialog(*this, "QorMonitor DHCP服务属性设置", 9);
  auto* layout = new QVBoxLayout(this);

  auto* internal = new QGroupBox(QString::fromUtf8("内部使用段属性"), this);
  auto* internalLayout = new QVBoxLayout(internal);
  lanPrefix_ = MakeStatic(internal, 1082);
  segment_ = MakeRangeField(internal, 1036, 254);
  internalLayout->addLayout(Row({Text(internal, "内部上网用户使用网段"), lanPrefix_, segment_, Text(internal, ".*")}));
  startPrefix_ = MakeStatic(internal, 1083);
  endPrefix_ = MakeStatic(internal, 1084);
  start_ = MakeNumberField(internal, 1056, 3);
  end_ = MakeNumberField(internal, 1053, 3);
  internalLayout->addLayout(Row({Text(internal, "内部上网用户DHCP分配\nIP范围"), startPrefix_, start_, Text(internal, "-"),
                                 endPrefix_, end_}));
  QPushButton* macList = MakeButton(internal, 1015, "内部用户网卡MAC列表");
  internalLayout->addLayout(Row({macList}));
  layout->addWidget(internal);

  auto* dnsBox = new QGroupBox(QString::fromUtf8("上网DNS服务器IP"), this);
  auto* dnsLayout = new QVBoxLayout(dnsBox);
  const int ids[3] = {1023, 1088, 1089};
  for (int i = 0; i < 3; ++i) {
    dns_[i] = new CIpAddressEdit(dnsBox, ids[i]);
    dnsLayout->addWidget(dns_[i]);
  }
  layout->addWidget(dnsBox);

  hours_ = MakeNumberField(this, 1055, 3);
  layout->addLayout(Row({Text(this, "外部网段IP地址租约时间"), hours_, Text(this, "小时")}));
  QPushButton* ok = AddButtonRow(*this, *layout, 1063, "dhcpset.html");

  connect(macList, &QPushButton::clicked, this, &CDhcpSettingsDlg::OnMacList);
  connect(ok, &QPushButton::clicked, this, &CDhcpSettingsDlg::OnOK);
  connect(segment_, &QLineEdit::editingFinished, this, &CDhcpSettingsDlg::UpdatePrefixes);
}

void CDhcpSettingsDlg::SetValues(const DhcpSettingsValues& v) {
  values_ = v;
  segment_->setText(QString::number(v.segment));
  start_->setText(QString::number(v.rangeStart));
  end_->setText(QString::number(v.rangeEnd));
  hours_->setText(QString::number(v.leaseHours));
  const std::uint32_t servers[3] = {v.dns1, v.dns2, v.dns3};
  for (int i = 0; i < 3; ++i) {
    if (servers[i] != 0) {
      dns_[i]->SetText(AddressText(servers[i]));
    } else {
      dns_[i]->Clear();
    }
    dns_[i]->setEnabled(v.editable);
  }
  segment_->setEnabled(v.editable);
  start_->setEnabled(v.editable);
  end_->setEnabled(v.editable);
  UpdatePrefixes();
}

void CDhcpSettingsDlg::UpdatePrefixes() {
  if (values_.lanAddress == 0) return;
  const QString prefix = QString("%1.%2.").arg(Octet(values_.lanAddress, 0)).arg(Octet(values_.lanAddress, 1));
  lanPrefix_->setText(prefix);
  const QString withSegment = prefix + QString("%1.").arg(FieldNumber(segment_));
  startPrefix_->setText(withSegment);
  endPrefix_->setText(withSegment);
}

DhcpSettingsValues CDhcpSettingsDlg::Values() const {
  DhcpSettingsValues v = values_;
  v.segment = static_cast<unsigned>(FieldNumber(segment_));
  v.rangeStart = static_cast<unsigned>(FieldNumber(start_));
  v.rangeEnd = static_cast<unsigned>(FieldNumber(end_));
  v.leaseHours = static_cast<unsigned>(FieldNumber(hours_));
  std::uint32_t* servers[3] = {&v.dns1, &v.dns2, &v.dns3};
  for (int i = 0; i < 3; ++i) {
    *servers[i] = dns_[i]->FilledCount() == 4 ? ParseAddress(dns_[i]->Text()).value_or(0) : 0;
  }
  return v;
}

void CDhcpSettingsDlg::OnMacList() {
  CDhcpMacDlg dlg(notifier_, this);
  dlg.SetClients(values_.fixedClients);
  if (dialogs_.Exec(dlg) == QDialog::Accepted) values_.fixedClients = dlg.Clients();
}

void CDhcpSettingsDlg::OnOK() {
  const DhcpSettingsValues v = Values();
  if (v.segment > DHCP_MAX_SEGMENT) {
    notifier_.Notify("内部网段只能在0-253之间！");
    return;
  }
  auto inRange = [](unsigned octet) { return octet >= DHCP_MIN_RANGE_OCTET && octet <= DHCP_MAX_RANGE_OCTET; };
  if (!inRange(v.rangeStart) || !inRange(v.rangeEnd)) {
    notifier_.Notify("内部DHCP分配IP地址范围只能在2-254之间！");
    return;
  }
  if (v.rangeStart >= v.rangeEnd) {
    notifier_.Notify("内部DHCP分配IP地址范围起始点必须小于终止点！");
    return;
  }
  if (v.leaseHours < DHCP_MIN_LEASE_HOURS || v.leaseHours > DHCP_MAX_LEASE_HOURS) {
    notifier_.Notify("外部网段IP地址租约时间只能在1-500小时之间！");
    return;
  }
  // While billing runs the DNS servers cannot be changed, so they are not checked either: a console
  // without a first DNS server could otherwise never change its lease time.
  if (values_.editable) {
    static const char* const invalid[3] = {"DNS服务器IP1必须设置有效IP地址!", "DNS服务器IP2必须设置有效IP地址!",
                                           "DNS服务器IP3必须设置有效IP地址!"};
    for (int i = 0; i < 3; ++i) {
      const int filled = dns_[i]->FilledCount();
      if (filled > 0 && (filled < 4 || dns_[i]->Text() == "255.255.255.255")) {
        notifier_.Notify(invalid[i]);
        return;
      }
    }
    if (dns_[0]->FilledCount() == 0) {
      notifier_.Notify("必须对第一个DNS服务器IP地址属性设置有效值!");
      return;
    }
  }
  accept();
}

}  // namespace qor
