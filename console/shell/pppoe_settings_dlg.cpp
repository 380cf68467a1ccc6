#include "console/shell/pppoe_settings_dlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/engine/console_interfaces.h"
#include "console/shell/dialog_kit.h"

namespace qor {
namespace {

// A dotted address is at most 15 characters; a little more shows what was typed wrongly.
constexpr std::size_t ADDRESS_FIELD_BYTES = 20;

}  // namespace

CPppoeSettingsDlg::CPppoeSettingsDlg(IOperatorNotifier& notifier, QWidget* parent)
    : QDialog(parent), notifier_(notifier) {
  SetUpDialog(*this, "QorMonitor PPPOE服务属性设置", 9);
  auto* layout = new QVBoxLayout(this);

  auto* range = new QGroupBox(QString::fromUtf8("客户机IP地址分配范围"), this);
  auto* rangeRow = new QHBoxLayout(range);
  rangeStart_ = MakeTextField(range, 1036, ADDRESS_FIELD_BYTES);
  rangeEnd_ = MakeTextField(range, 1056, ADDRESS_FIELD_BYTES);
  rangeRow->addWidget(new QLabel(QString::fromUtf8("从"), range));
  rangeRow->addWidget(rangeStart_);
  rangeRow->addWidget(new QLabel(QString::fromUtf8("到"), range));
  rangeRow->addWidget(rangeEnd_);
  layout->addWidget(range);

  auto* dns = new QGroupBox(QString::fromUtf8("上网DNS服务器IP"), this);
  auto* dnsRow = new QHBoxLayout(dns);
  dns1_ = MakeTextField(dns, 1053, ADDRESS_FIELD_BYTES);
  dns2_ = MakeTextField(dns, 1055, ADDRESS_FIELD_BYTES);
  dnsRow->addWidget(dns1_);
  dnsRow->addWidget(dns2_);
  layout->addWidget(dns);

  QPushButton* ok = AddButtonRow(*this, *layout, 1063, "pppoe.html");
  connect(ok, &QPushButton::clicked, this, &CPppoeSettingsDlg::OnOK);
}

void CPppoeSettingsDlg::SetValues(const PppoeSettingsValues& v) {
  rangeStart_->setText(Q(v.rangeStart));
  rangeEnd_->setText(Q(v.rangeEnd));
  dns1_->setText(Q(v.dns1));
  dns2_->setText(Q(v.dns2));
  readOnly_ = v.readOnly;
  lanAddress_ = v.lanAddress;
}

PppoeSettingsValues CPppoeSettingsDlg::Values() const {
  PppoeSettingsValues v;
  v.readOnly = readOnly_;
  v.lanAddress = lanAddress_;
  v.rangeStart = U8(rangeStart_->text().trimmed());
  v.rangeEnd = U8(rangeEnd_->text().trimmed());
  v.dns1 = U8(dns1_->text().trimmed());
  v.dns2 = U8(dns2_->text().trimmed());
  return v;
}

void CPppoeSettingsDlg::OnOK() {
  if (readOnly_) {
    notifier_.Notify("计费服务正在运行，不能中途修改设置！\r\n\r\n请先停止计费服务，再进行修改！");
    return;
  }
  // pppoe.txt holds addresses: a text that is none would be stored as 0, the range's default or no
  // DNS server, unlike what was typed. A range the pool could give no address from (or would give
  // the server's own) would only show as every PPPoE client refused, so it is refused here by name.
  if (const std::string refusal = PppoeSettingsRefusal(Values()); !refusal.empty()) {
    notifier_.Notify(refusal);
    return;
  }
  accept();
}

}  // namespace qor
