#include "console/shell/advanced_settings_dlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/engine/console_interfaces.h"

namespace qor {
namespace {

QLineEdit* MbpsField(QWidget* parent, int id) { return MakeRangeField(parent, id, MAX_WAN_MBPS); }

// A greyed field cannot be edited, so it keeps its stored value whatever it is and is not checked.
bool MbpsInRange(const QLineEdit* field) {
  if (!field->isEnabled()) return true;
  const int v = FieldNumber(field);
  return v >= 0 && v <= MAX_WAN_MBPS && field->text().size() <= 4;
}

}  // namespace

CAdvancedSettingsDlg::CAdvancedSettingsDlg(IOperatorNotifier& notifier, QWidget* parent)
    : QDialog(parent), notifier_(notifier) {
  SetUpDialog(*this, "QorMonitor 基本设置（高级属性）", 9);
  auto* layout = new QVBoxLayout(this);
  auto add = [&](CRadioPair& pair, int a, int b, const char* label, const char* first = "否",
                 const char* second = "是") {
    pair = CRadioPair(this, a, first, b, second);
    layout->addWidget(RadioRow(this, label, pair));
  };
  add(radius_, 1058, 1059, "是否启用Rdius服务");
  add(antiProxy_, 1007, 1008, "是否启用Qor计费客户端防代理功能");
  add(dialUp_, 1091, 1092, "是否支持Qor计费拨号客户端软件");
  add(accessRules_, 1009, 1010, "是否限制上网范围");
  add(minusOneMinute_, 1011, 1012, "每次记录上网时间是否减少1分钟");
  add(dnsTakeover_, 1013, 1014, "是否在登录前接管客户机DNS查询");
  add(defaultOpenSites_, 1042, 1043, "是否存在默认放开网站");
  add(bandwidthMode_, 1051, 1052, "客户机带宽管理方式", "均分带宽", "设定带宽");
  auto* rates = new QHBoxLayout;
  down_ = MbpsField(this, 1036);
  up_ = MbpsField(this, 1053);
  rates->addWidget(new QLabel(QString::fromUtf8("出口总带宽(Mbps)："), this));
  rates->addWidget(new QLabel(QString::fromUtf8("下行"), this));
  rates->addWidget(down_);
  rates->addWidget(new QLabel(QString::fromUtf8("上行"), this));
  rates->addWidget(up_);
  layout->addLayout(rates);
  add(ipMac_, 1095, 1096, "是否检测客户机IP地址和MAC地址连续性");
  add(halfHour_, 1104, 1105, "是否每隔半小时保存当前状态");
  add(discounts_, 1106, 1107, "是否存在时段优惠措施");
  add(heartbeat_, 1108, 1109, "启用和客户机的通信心跳线功能");
  add(arpVirus_, 1004, 1005, "是否启用ARP病毒防治功能");
  add(upnp_, 1064, 1041, "是否启用NAT的Upnp支持功能");
  add(wanSegmentHosts_, 1111, 1112, "WAN口网段是否存在需要通信的其它主机");
  auto* segment = new QHBoxLayout;
  wanSegmentMax_ = MbpsField(this, 1056);
  segment->addWidget(new QLabel(QString::fromUtf8("在该网段上客户机允许的最大通信带宽"), this));
  segment->addWidget(wanSegmentMax_);
  segment->addWidget(new QLabel("Mbps", this));
  layout->addLayout(segment);
  QPushButton* ok = AddButtonRow(*this, *layout, 1063, "basic.html");
  connect(ok, &QPushButton::clicked, this, &CAdvancedSettingsDlg::OnOK);

  connect(bandwidthMode_.First(), &QRadioButton::clicked, this, [this] { UpdateBandwidthFields(); });
  connect(bandwidthMode_.Second(), &QRadioButton::clicked, this, [this] {
    UpdateBandwidthFields();
    notifier_.Inform("请注意：启用设定带宽后，用户的最大带宽值在上层管理系统中设置！");
  });
  // The half-hourly save and the discounts exclude each other.
  connect(halfHour_.Second(), &QRadioButton::clicked, this, [this] { discounts_.SetValue(0); });
  connect(discounts_.Second(), &QRadioButton::clicked, this, [this] {
    halfHour_.SetValue(0);
    notifier_.Inform("请注意：启用该选项后，还需要在上层管理系统中，对具体优惠时段进行设置！");
  });
  connect(upnp_.Second(), &QRadioButton::clicked, this,
          [this] { notifier_.Inform("启用Upnp功能，容易导致系统受到恶意攻击，请谨慎使用该功能！"); });
  connect(wanSegmentHosts_.First(), &QRadioButton::clicked, this, [this] { wanSegmentMax_->setEnabled(false); });
  connect(wanSegmentHosts_.Second(), &QRadioButton::clicked, this, [this] { wanSegmentMax_->setEnabled(true); });
}

void CAdvancedSettingsDlg::SetValues(const BasicConfig& c, int bandwidthManagement, int mode) {
  bandwidthManagement_ = bandwidthManagement;
  mode_ = mode;
  radius_.SetValue(c.radius);
  antiProxy_.SetValue(c.clientAntiProxy);
  dialUp_.SetValue(c.dialUpClient);
  accessRules_.SetValue(c.accessRules);
  minusOneMinute_.SetValue(c.minusOneMinute);
  dnsTakeover_.SetValue(c.dnsTakeover);
  defaultOpenSites_.SetValue(c.defaultOpenSites);
  bandwidthMode_.SetValue(c.perUserBandwidth);
  down_->setText(QString::number(c.wanDownstream));
  up_->setText(QString::number(c.wanUpstream));
  ipMac_.SetValue(c.ipMacContinuity);
  halfHour_.SetValue(c.halfHourSave);
  discounts_.SetValue(c.discounts);
  heartbeat_.SetValue(c.heartbeat);
  arpVirus_.SetValue(c.arpVirusProtection);
  upnp_.SetValue(c.upnp);
  wanSegmentHosts_.SetValue(c.wanSegmentHosts);
  wanSegmentMax_->setText(QString::number(c.wanSegmentMax));

  bandwidthMode_.SetEnabled(bandwidthManagement_ != 0);
  UpdateBandwidthFields();
  const bool gateway = mode_ == 0;
  upnp_.SetEnabled(gateway);
  wanSegmentHosts_.SetEnabled(gateway);
  wanSegmentMax_->setEnabled(gateway);
}

void CAdvancedSettingsDlg::UpdateBandwidthFields() {
  const bool equalShare = bandwidthManagement_ != 0 && bandwidthMode_.Value() == 0;
  down_->setEnabled(equalShare);
  up_->setEnabled(equalShare);
}

void CAdvancedSettingsDlg::CopyTo(BasicConfig& c) const {
  c.radius = radius_.Value();
  c.clientAntiProxy = antiProxy_.Value();
  c.dialUpClient = dialUp_.Value();
  c.accessRules = accessRules_.Value();
  c.minusOneMinute = minusOneMinute_.Value();
  c.dnsTakeover = dnsTakeover_.Value();
  c.defaultOpenSites = defaultOpenSites_.Value();
  c.perUserBandwidth = bandwidthMode_.Value();
  c.wanDownstream = FieldNumber(down_);
  c.wanUpstream = FieldNumber(up_);
  c.ipMacContinuity = ipMac_.Value();
  c.halfHourSave = halfHour_.Value();
  c.discounts = discounts_.Value();
  c.heartbeat = heartbeat_.Value();
  c.arpVirusProtection = arpVirus_.Value();
  c.upnp = upnp_.Value();
  c.wanSegmentHosts = wanSegmentHosts_.Value();
  c.wanSegmentMax = FieldNumber(wanSegmentMax_);
}

void CAdvancedSettingsDlg::OnOK() {
  if (!MbpsInRange(down_) || !MbpsInRange(up_) || !MbpsInRange(wanSegmentMax_)) {
    notifier_.Notify("带宽只能在0-2047Mbps范围内");
    return;
  }
  if (bandwidthManagement_ != 0 && bandwidthMode_.Value() == 0 && FieldNumber(down_) < 1) {
    notifier_.Notify("均分带宽时必须设置出口下行带宽");
    return;
  }
  if (mode_ != 0) upnp_.SetValue(0);
  accept();
}

}  // namespace qor
