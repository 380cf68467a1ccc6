#include "console/shell/port_map_dlg.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "console/common/net_text.h"
#include "console/engine/console_interfaces.h"
#include "console/engine/rule_list_checks.h"
#include "console/shell/dialog_kit.h"
#include "console/shell/ip_address_edit.h"

namespace qor {
namespace {

// A port field: digits, 0 to 65535, so that no port is cut to 16 bits on the way to the driver.
QLineEdit* MakePortField(QWidget* parent, int id) {
  QLineEdit* field = MakeRangeField(parent, id, 65535);
  field->setText("0");
  return field;
}

}  // namespace

CPortMapDlg::CPortMapDlg(IOperatorNotifier& notifier, MacResolver resolveMac, QWidget* parent)
    : QDialog(parent), notifier_(notifier), resolveMac_(std::move(resolveMac)) {
  SetUpDialog(*this, "QorMonitor 服务端口映射设置", 10);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromUtf8("服务端口映射列表"), this));
  list_ = MakeReportList(this, {"服务名称", "映射端口", "服务器IP地址", "服务器服务端口", "服务器MAC地址"});
  FitReportColumns(list_, {"00-1a-2b-3c-4d-5e", "255.255.255.255"});
  layout->addWidget(list_);

  auto* form = new QFormLayout;
  name_ = MakeTextField(this, 1036, PORT_MAP_WORD_MAX_BYTES);
  mappedPort_ = MakePortField(this, 1056);
  address_ = new CIpAddressEdit(this, 1023);
  mac_ = MakeTextField(this, 1055, PORT_MAP_WORD_MAX_BYTES);
  serverPort_ = MakePortField(this, 1053);
  form->addRow(QString::fromUtf8("服务名称"), name_);
  form->addRow(QString::fromUtf8("映射服务端口"), mappedPort_);
  form->addRow(QString::fromUtf8("真实内网服务器IP地址"), address_);
  form->addRow(QString::fromUtf8("真实内网服务器MAC地址"), mac_);
  form->addRow(QString::fromUtf8("真实内网服务器服务端口"), serverPort_);
  layout->addLayout(form);

  auto* buttons = new QHBoxLayout;
  QPushButton* add = MakeButton(this, 1015, "增加");
  QPushButton* del = MakeButton(this, 1016, "删除");
  QPushButton* all = MakeButton(this, 1037, "全部删除");
  buttons->addWidget(add);
  buttons->addWidget(del);
  buttons->addWidget(all);
  buttons->addStretch();
  layout->addLayout(buttons);
  QPushButton* ok = AddButtonRow(*this, *layout, 1063, "mapservice.html");

  connect(add, &QPushButton::clicked, this, &CPortMapDlg::OnAdd);
  connect(del, &QPushButton::clicked, this, &CPortMapDlg::OnDelete);
  connect(all, &QPushButton::clicked, this, &CPortMapDlg::OnDeleteAll);
  connect(ok, &QPushButton::clicked, this, &CPortMapDlg::OnOK);
}

void CPortMapDlg::SetMappings(const std::vector<PortMapping>& mappings) {
  list_->setRowCount(0);
  for (const PortMapping& m : mappings) {
    const int row = list_->rowCount();
    list_->insertRow(row);
    SetRowTexts(list_, row, {m.name, m.mappedPort, m.serverAddress, m.serverPort, m.serverMac});
  }
}

std::vector<PortMapping> CPortMapDlg::Mappings() const {
  std::vector<PortMapping> out;
  for (int row = 0; row < list_->rowCount(); ++row) {
    out.push_back({CellText(list_, row, 0), CellText(list_, row, 1), CellText(list_, row, 2), CellText(list_, row, 3),
                   CellText(list_, row, 4)});
  }
  return out;
}

void CPortMapDlg::OnAdd() {
  const std::string mappedText = TrimBlanks(U8(mappedPort_->text()));
  const std::string name = RemoveBlanks(U8(name_->text()));
  // An address that does not convert counts as not filled in, so it is refused before the MAC is asked.
  const int addressFields = ParseAddress(address_->Text()) ? address_->FilledCount() : 0;
  std::string refusal = CheckNewPortMapping(static_cast<std::size_t>(list_->rowCount()),
                                            mappedText.empty() ? "0" : mappedText, name, addressFields);
  const std::string serverText = TrimBlanks(U8(serverPort_->text()));
  const auto serverPort = DecimalInRange(serverText.empty() ? "0" : serverText, 0, 65535);
  if (refusal.empty() && !serverPort) refusal = PORT_INVALID_TEXT;
  if (!refusal.empty()) {
    notifier_.Notify(refusal);
    return;
  }
  const std::string address = address_->Text();
  // A typed MAC is stored in lower case and must read back at the positions the driver form uses.
  std::string mac = U8(mac_->text().trimmed().toLower());
  if (!mac.empty()) {
    if (IsValidMacText(mac) == 0) {
      notifier_.Notify(MAC_INVALID_TEXT);
      return;
    }
  } else {
    MacAddress found{};
    const auto server = ParseAddress(address);
    if (!server || !resolveMac_ || !resolveMac_(*server, found)) {
      notifier_.Notify(MAPPING_NO_MAC_TEXT);
      return;
    }
    mac = MacText(found);
  }
  list_->insertRow(0);
  SetRowTexts(list_, 0,
              {name, std::to_string(*DecimalInRange(mappedText, 1, 65535)), address, std::to_string(*serverPort), mac});
  name_->clear();
  mappedPort_->setText("0");
  address_->Clear();
  mac_->clear();
  serverPort_->setText("0");
}

void CPortMapDlg::OnDelete() {
  const int row = SelectedRow(list_);
  if (row < 0) {
    notifier_.Notify("请先选择一个需要删除的服务映射!");
    return;
  }
  list_->removeRow(row);
}

void CPortMapDlg::OnDeleteAll() { list_->setRowCount(0); }

void CPortMapDlg::OnOK() {
  if (list_->rowCount() > 0) {
    notifier_.Inform("注意：必须在上层管理系统中，把映射的内网真实服务器设置为固定通过客户机！");
  }
  accept();
}

}  // namespace qor
