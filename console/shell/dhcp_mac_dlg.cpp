#include "console/shell/dhcp_mac_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "console/common/net_text.h"
#include "console/common/settings_file.h"
#include "console/engine/console_interfaces.h"
#include "console/shell/dialog_kit.h"

namespace qor {
namespace {

// A computer name is one line of fixmacip.txt; longer names are of no use to anyone.
constexpr std::size_t NAME_MAX_GBK_BYTES = 64;

std::string RememberedText(std::uint32_t address) { return address == 0 ? std::string() : AddressText(address); }

}  // namespace

CDhcpMacDlg::CDhcpMacDlg(IOperatorNotifier& notifier, QWidget* parent) : QDialog(parent), notifier_(notifier) {
  SetUpDialog(*this, "QorMonitor DHCP服务内部用户网卡Mac地址管理", 9);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromUtf8("需要通过DHCP自动获取IP的内部用户网卡Mac地址列表"), this));
  list_ = MakeReportList(this, {"电脑名称", "MAC地址", "分配IP"});
  layout->addWidget(list_);

  auto* fields = new QHBoxLayout;
  fields->addWidget(new QLabel(QString::fromUtf8("电脑名称"), this));
  name_ = MakeTextField(this, 1036, NAME_MAX_GBK_BYTES);
  fields->addWidget(name_);
  fields->addWidget(new QLabel(QString::fromUtf8("MAC地址"), this));
  for (int i = 0; i < 6; ++i) {
    auto* part = new QLineEdit(this);
    part->setObjectName(QString("ctl%1").arg(1038 + i));
    part->setMaxLength(2);
    part->setFixedWidth(32);
    parts_[static_cast<std::size_t>(i)] = part;
    if (i > 0) fields->addWidget(new QLabel("-", this));
    fields->addWidget(part);
    // Typed in upper case; the second character of one of the first five parts moves to the next.
    connect(part, &QLineEdit::textEdited, this, [this, part, i](const QString& text) {
      const QString upper = text.toUpper();
      if (upper != text) {
        const int cursor = part->cursorPosition();
        part->setText(upper);
        part->setCursorPosition(cursor);
      }
      if (i < 5 && upper.size() == 2) parts_[static_cast<std::size_t>(i + 1)]->setFocus();
    });
  }
  layout->addLayout(fields);

  auto* buttons = new QHBoxLayout;
  QPushButton* add = MakeButton(this, 1015, "增加");
  QPushButton* del = MakeButton(this, 1016, "删除");
  QPushButton* all = MakeButton(this, 1060, "全部删除");
  buttons->addWidget(add);
  buttons->addWidget(del);
  buttons->addWidget(all);
  buttons->addStretch();
  layout->addLayout(buttons);
  QPushButton* ok = AddButtonRow(*this, *layout, 1063, "dhcpset.html");

  connect(add, &QPushButton::clicked, this, &CDhcpMacDlg::OnAdd);
  connect(del, &QPushButton::clicked, this, &CDhcpMacDlg::OnDelete);
  connect(all, &QPushButton::clicked, this, &CDhcpMacDlg::OnDeleteAll);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void CDhcpMacDlg::SetClients(const std::vector<DhcpFixedClient>& clients) {
  clients_.clear();
  list_->setRowCount(0);
  for (const DhcpFixedClient& client : clients) AddRow(client);
}

void CDhcpMacDlg::AddRow(const DhcpFixedClient& client) {
  clients_.push_back(client);
  const int row = list_->rowCount();
  list_->insertRow(row);
  SetRowTexts(list_, row, {client.name, client.mac, RememberedText(client.remembered)});
}

void CDhcpMacDlg::OnAdd() {
  const std::string name = TrimBlanks(U8(name_->text()));
  if (name.empty()) {
    notifier_.Notify("必须输入电脑名称!");
    return;
  }
  // fixmacip.txt is GBK: a control character or a character outside GBK would not read back.
  if (const SettingsTextFault fault = CheckSettingsText(name); fault != SettingsTextFault::None) {
    notifier_.Notify(SettingsTextMessage("电脑名称", fault));
    return;
  }
  for (const DhcpFixedClient& c : clients_) {
    if (c.name == name) {
      notifier_.Notify("已存在此电脑名称!");
      return;
    }
  }
  std::string mac;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const std::string part = TrimBlanks(U8(parts_[i]->text()));
    if (const SettingsTextFault fault = CheckSettingsText(part); fault != SettingsTextFault::None) {
      notifier_.Notify(SettingsTextMessage("MAC地址", fault));
      return;
    }
    if (part.size() != 2) {
      notifier_.Notify("MAC地址格式错误，必须为xx-xx-xx-xx-xx-xx!");
      return;
    }
    mac += (i == 0 ? "" : "-") + part;
  }
  for (const DhcpFixedClient& c : clients_) {
    if (c.mac == mac) {
      notifier_.Notify("已存在此MAC地址!");
      return;
    }
  }
  AddRow({name, mac, 0});
}

void CDhcpMacDlg::OnDelete() {
  const int row = SelectedRow(list_);
  if (row < 0) {
    notifier_.Notify("必须先选择一行，才能删除！");
    return;
  }
  const std::string question = "是否确定删除\"" + clients_[static_cast<std::size_t>(row)].name + "\"?";
  if (notifier_.Ask(question, IOperatorNotifier::OkCancel) != IOperatorNotifier::AnswerOk) return;
  clients_.erase(clients_.begin() + row);
  list_->removeRow(row);
}

void CDhcpMacDlg::OnDeleteAll() {
  if (notifier_.Ask("是否确定全部删除?", IOperatorNotifier::OkCancel) != IOperatorNotifier::AnswerOk) return;
  clients_.clear();
  list_->setRowCount(0);
}

}  // namespace qor
