#include "console/shell/firewall_dlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/engine/console_interfaces.h"

namespace qor {
namespace {

constexpr const char* PORTS_LABEL = "允许访问的端口（例如：1433,443,1812）";
constexpr const char* PAIRS_LABEL = "允许访问的客户机以及允许访问的端口\r\n(例如：192.168.0.5->1433,192.168.0.6->1812)";
constexpr const char* CLIENTS_LABEL = "允许自由访问服务器的客户机(例如：192.168.0.21,192.168.0.32,192.168.0.50)";

QLineEdit* AddList(QWidget* group, QVBoxLayout* layout, int id, const char* label) {
  layout->addWidget(new QLabel(QString::fromUtf8(label).replace("\r\n", "\n"), group));
  QLineEdit* field = MakeTextField(group, id, FIREWALL_LIST_MAX_BYTES);
  layout->addWidget(field);
  return field;
}

void SetEnabled(std::initializer_list<CRadioPair*> pairs, std::initializer_list<QLineEdit*> fields, bool enabled) {
  for (CRadioPair* p : pairs) p->SetEnabled(enabled);
  for (QLineEdit* f : fields) f->setEnabled(enabled);
}

}  // namespace

CFirewallDlg::CFirewallDlg(const std::string& programFolder, IOperatorNotifier& notifier, QWidget* parent)
    : QDialog(parent), folder_(programFolder), notifier_(notifier) {
  SetUpDialog(*this, "QorMonitor 服务器防火墙保护设置", 10);
  auto* layout = new QVBoxLayout(this);
  auto* sides = new QHBoxLayout;
  layout->addLayout(sides);

  auto* lan = new QGroupBox(QString::fromUtf8("LAN口防火墙"), this);
  auto* lanLayout = new QVBoxLayout(lan);
  lanOn_ = CRadioPair(lan, 1004, "不启用", 1005, "启用");
  lanIcmp_ = CRadioPair(lan, 1007, "否", 1008, "是");
  lanUdp_ = CRadioPair(lan, 1009, "否", 1010, "是");
  lanIgmp_ = CRadioPair(lan, 1011, "否", 1012, "是");
  lanCheck_ = CRadioPair(lan, 1013, "否", 1014, "是");
  lanLayout->addWidget(RadioRow(lan, "是否启用LAN口防火墙", lanOn_));
  lanLayout->addWidget(RadioRow(lan, "是否禁止ICMP包", lanIcmp_));
  lanLayout->addWidget(RadioRow(lan, "是否禁止UDP包", lanUdp_));
  lanLayout->addWidget(RadioRow(lan, "是否禁止IGMP包", lanIgmp_));
  lanLayout->addWidget(RadioRow(lan, "是否检查访问端口", lanCheck_));
  lanPorts_ = AddList(lan, lanLayout, 1036, PORTS_LABEL);
  lanPairs_ = AddList(lan, lanLayout, 1056, PAIRS_LABEL);
  lanClients_ = AddList(lan, lanLayout, 1053, CLIENTS_LABEL);
  lanLayout->addStretch();
  sides->addWidget(lan);

  auto* wan = new QGroupBox(QString::fromUtf8("WAN口防火墙"), this);
  auto* wanLayout = new QVBoxLayout(wan);
  wanOn_ = CRadioPair(wan, 1058, "不启用", 1059, "启用");
  wanForbid_ = CRadioPair(wan, 1063, "否", 1064, "是");
  wanIcmp_ = CRadioPair(wan, 1041, "否", 1042, "是");
  wanUdp_ = CRadioPair(wan, 1043, "否", 1051, "是");
  wanIgmp_ = CRadioPair(wan, 1052, "否", 1091, "是");
  wanTcp_ = CRadioPair(wan, 1092, "否", 1095, "是");
  wanCheck_ = CRadioPair(wan, 1096, "否", 1104, "是");
  wanLayout->addWidget(RadioRow(wan, "是否启用WAN口防火墙", wanOn_));
  wanLayout->addWidget(RadioRow(wan, "是否完全禁止访问服务器", wanForbid_));
  wanLayout->addWidget(RadioRow(wan, "是否禁止ICMP包", wanIcmp_));
  wanLayout->addWidget(RadioRow(wan, "是否禁止UDP包", wanUdp_));
  wanLayout->addWidget(RadioRow(wan, "是否禁止IGMP包", wanIgmp_));
  wanLayout->addWidget(RadioRow(wan, "是否禁止TCP包", wanTcp_));
  wanLayout->addWidget(RadioRow(wan, "是否检查访问端口", wanCheck_));
  wanPorts_ = AddList(wan, wanLayout, 1055, PORTS_LABEL);
  wanPairs_ = AddList(wan, wanLayout, 1021, PAIRS_LABEL);
  wanClients_ = AddList(wan, wanLayout, 1022, CLIENTS_LABEL);
  sides->addWidget(wan);

  QPushButton* ok = AddButtonRow(*this, *layout, 1066, "firewall.html");
  connect(ok, &QPushButton::clicked, this, &CFirewallDlg::OnOK);

  connect(lanOn_.First(), &QRadioButton::clicked, this, [this] { UpdateLanControls(); });
  connect(lanOn_.Second(), &QRadioButton::clicked, this, [this] {
    for (CRadioPair* p : {&lanIcmp_, &lanUdp_, &lanIgmp_, &lanCheck_}) p->SetValue(1);
    UpdateLanControls();
  });
  connect(lanCheck_.First(), &QRadioButton::clicked, this, [this] { UpdateLanControls(); });
  connect(lanCheck_.Second(), &QRadioButton::clicked, this, [this] { UpdateLanControls(); });
  connect(wanOn_.First(), &QRadioButton::clicked, this, [this] { UpdateWanControls(); });
  connect(wanOn_.Second(), &QRadioButton::clicked, this, [this] {
    for (CRadioPair* p : {&wanForbid_, &wanIcmp_, &wanUdp_, &wanIgmp_, &wanTcp_, &wanCheck_}) p->SetValue(1);
    UpdateWanControls();
  });
  connect(wanCheck_.First(), &QRadioButton::clicked, this, [this] { UpdateWanControls(); });
  connect(wanCheck_.Second(), &QRadioButton::clicked, this, [this] { UpdateWanControls(); });

  // Every control starts enabled, whatever the file says.
  LoadConfig();
  Show(config_);
}

void CFirewallDlg::UpdateLanControls() {
  const bool on = lanOn_.Value() != 0;
  SetEnabled({&lanIcmp_, &lanUdp_, &lanIgmp_, &lanCheck_}, {}, on);
  SetEnabled({}, {lanPorts_, lanPairs_, lanClients_}, on && lanCheck_.Value() != 0);
}

void CFirewallDlg::UpdateWanControls() {
  const bool on = wanOn_.Value() != 0;
  SetEnabled({&wanForbid_, &wanIcmp_, &wanUdp_, &wanIgmp_, &wanTcp_, &wanCheck_}, {}, on);
  SetEnabled({}, {wanPorts_, wanPairs_, wanClients_}, on && wanCheck_.Value() != 0);
}

bool CFirewallDlg::LoadConfig() {
  config_ = FirewallConfig{};
  return qor::LoadFirewallConfig(folder_, config_);
}

bool CFirewallDlg::SaveConfig() { return qor::SaveFirewallConfig(folder_, config_); }

void CFirewallDlg::Show(const FirewallConfig& c) {
  lanOn_.SetValue(c.lanOn);
  lanIcmp_.SetValue(c.lanDropIcmp);
  lanUdp_.SetValue(c.lanDropUdp);
  lanIgmp_.SetValue(c.lanDropIgmp);
  lanCheck_.SetValue(c.lanCheckPorts);
  lanPorts_->setText(Q(c.lanPorts));
  lanPairs_->setText(Q(c.lanPairs));
  lanClients_->setText(Q(c.lanClients));
  wanOn_.SetValue(c.wanOn);
  wanForbid_.SetValue(c.wanForbidAll);
  wanIcmp_.SetValue(c.wanDropIcmp);
  wanUdp_.SetValue(c.wanDropUdp);
  wanIgmp_.SetValue(c.wanDropIgmp);
  wanTcp_.SetValue(c.wanDropTcp);
  wanCheck_.SetValue(c.wanCheckPorts);
  wanPorts_->setText(Q(c.wanPorts));
  wanPairs_->setText(Q(c.wanPairs));
  wanClients_->setText(Q(c.wanClients));
}

FirewallConfig CFirewallDlg::Config() const {
  FirewallConfig c;
  c.lanOn = lanOn_.Value();
  c.lanDropIcmp = lanIcmp_.Value();
  c.lanDropUdp = lanUdp_.Value();
  c.lanDropIgmp = lanIgmp_.Value();
  c.lanCheckPorts = lanCheck_.Value();
  c.lanPorts = U8(lanPorts_->text());
  c.lanPairs = U8(lanPairs_->text());
  c.lanClients = U8(lanClients_->text());
  c.wanOn = wanOn_.Value();
  c.wanForbidAll = wanForbid_.Value();
  c.wanDropIcmp = wanIcmp_.Value();
  c.wanDropUdp = wanUdp_.Value();
  c.wanDropIgmp = wanIgmp_.Value();
  c.wanDropTcp = wanTcp_.Value();
  c.wanCheckPorts = wanCheck_.Value();
  c.wanPorts = U8(wanPorts_->text());
  c.wanPairs = U8(wanPairs_->text());
  c.wanClients = U8(wanClients_->text());
  return c;
}

void CFirewallDlg::OnOK() {
  FirewallConfig c = Config();
  struct List {
    std::string* text;
    FirewallListKind kind;
    const char* name;
  };
  const List lists[] = {
      {&c.lanPorts, FirewallListKind::Ports, "LAN口允许访问的端口"},
      {&c.lanPairs, FirewallListKind::Pairs, "LAN口允许访问的客户机以及允许访问的端口"},
      {&c.lanClients, FirewallListKind::Clients, "LAN口允许自由访问服务器的客户机"},
      {&c.wanPorts, FirewallListKind::Ports, "WAN口允许访问的端口"},
      {&c.wanPairs, FirewallListKind::Pairs, "WAN口允许访问的客户机以及允许访问的端口"},
      {&c.wanClients, FirewallListKind::Clients, "WAN口允许自由访问服务器的客户机"},
  };
  // Blanks and line ends separate elements; the lists are shown as they will be stored.
  for (const List& list : lists) *list.text = NormaliseFirewallList(*list.text);
  Show(c);
  // The driver would leave out an element it cannot read: the operator is told which ones, in every
  // list at once, and the dialog stays open, so no rule other than the one shown is ever stored.
  std::string refusal;
  for (const List& list : lists) {
    const std::vector<std::string> invalid = InvalidFirewallElements(list.kind, *list.text);
    if (invalid.empty()) continue;
    refusal += std::string(refusal.empty() ? "" : "\r\n") + list.name + "中有无效的内容：";
    for (std::size_t i = 0; i < invalid.size(); ++i) refusal += (i == 0 ? "" : "、") + invalid[i];
  }
  if (!refusal.empty()) {
    notifier_.Notify(refusal + "\r\n请改正后再确定！");
    return;
  }
  config_ = c;
  // The rules are applied right after OK: a file that was not written must not end the dialog, or the
  // old rules would be sent while the operator believes the new ones are in force.
  if (!SaveConfig()) {
    notifier_.Notify("无法保存防火墙设置文件firewall.txt，设置没有保存，也没有生效!");
    return;
  }
  accept();
}

}  // namespace qor
