#include "console/shell/user_bind_dlg.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "console/engine/console_interfaces.h"
#include "console/engine/rule_list_checks.h"
#include "console/shell/dialog_kit.h"

namespace qor {
namespace {

// The MAC field turns letters to lower case as they are typed: the stored form is lower case.
void LowerCaseAsTyped(QLineEdit* field) {
  QObject::connect(field, &QLineEdit::textChanged, field, [field](const QString& text) {
    const QString lower = text.toLower();
    if (lower == text) return;
    const int cursor = field->cursorPosition();
    field->setText(lower);
    field->setCursorPosition(cursor);
  });
}

}  // namespace

CUserBindDlg::CUserBindDlg(IOperatorNotifier& notifier, QWidget* parent) : QDialog(parent), notifier_(notifier) {
  SetUpDialog(*this, "QorMonitor 用户ID-MAC地址-IP地址绑定", 10);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromUtf8("绑定列表"), this));
  list_ = MakeReportList(this, {"用户ID", "绑定MAC地址", "绑定IP地址"});
  FitReportColumns(list_, {"00-1a-2b-3c-4d-5e", "255.255.255.255"});
  layout->addWidget(list_);

  auto* form = new QFormLayout;
  userId_ = MakeTextField(this, 1036, RULE_LIST_WORD_MAX_BYTES);
  mac_ = MakeTextField(this, 1056, RULE_LIST_WORD_MAX_BYTES);
  LowerCaseAsTyped(mac_);
  address_ = MakeTextField(this, 1053, RULE_LIST_WORD_MAX_BYTES);
  form->addRow(QString::fromUtf8("用户ID"), userId_);
  form->addRow(QString::fromUtf8("绑定MAC地址"), mac_);
  form->addRow(QString::fromUtf8("绑定IP地址"), address_);
  layout->addLayout(form);

  auto* buttons = new QHBoxLayout;
  QPushButton* add = MakeButton(this, 1076, "增加");
  QPushButton* modify = MakeButton(this, 1077, "修改");
  QPushButton* del = MakeButton(this, 1073, "删除");
  buttons->addWidget(add);
  buttons->addWidget(modify);
  buttons->addWidget(del);
  buttons->addStretch();
  layout->addLayout(buttons);
  QPushButton* ok = AddButtonRow(*this, *layout, 1063, "binduser.html");

  connect(add, &QPushButton::clicked, this, &CUserBindDlg::OnAdd);
  connect(modify, &QPushButton::clicked, this, &CUserBindDlg::OnModify);
  connect(del, &QPushButton::clicked, this, &CUserBindDlg::OnDelete);
  connect(list_, &QTableWidget::itemSelectionChanged, this, &CUserBindDlg::OnListClick);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void CUserBindDlg::SetBindings(const UserBindings& b) {
  list_->setRowCount(0);
  for (std::size_t i = 0; i < b.userIds.size(); ++i) {
    const int row = list_->rowCount();
    list_->insertRow(row);
    SetRow(row, b.userIds[i], i < b.macs.size() ? b.macs[i] : "", i < b.addresses.size() ? b.addresses[i] : "");
  }
}

UserBindings CUserBindDlg::Bindings() const {
  UserBindings b;
  for (int row = 0; row < list_->rowCount(); ++row) {
    b.userIds.push_back(CellText(list_, row, 0));
    b.macs.push_back(CellText(list_, row, 1));
    b.addresses.push_back(CellText(list_, row, 2));
  }
  return b;
}

int CUserBindDlg::SelectedRow() const { return qor::SelectedRow(list_); }

void CUserBindDlg::SetRow(int row, const std::string& userId, const std::string& mac, const std::string& address) {
  SetRowTexts(list_, row, {userId, mac, address});
}

bool CUserBindDlg::CheckFields(int editedRow, std::string& userId, std::string& mac, std::string& address) {
  userId = TrimBlanks(U8(userId_->text()));
  mac = TrimBlanks(U8(mac_->text()));
  address = TrimBlanks(U8(address_->text()));
  const std::string refusal = CheckUserBinding(Bindings(), editedRow, userId, mac, address);
  if (refusal.empty()) return true;
  notifier_.Notify(refusal);
  return false;
}

void CUserBindDlg::OnAdd() {
  std::string userId, mac, address;
  if (!CheckFields(-1, userId, mac, address)) return;
  const int row = list_->rowCount();
  list_->insertRow(row);
  SetRow(row, userId, mac, address);
}

void CUserBindDlg::OnModify() {
  const int row = SelectedRow();
  if (row < 0) {
    notifier_.Notify("没有选择列表项，不能修改！");
    return;
  }
  std::string userId, mac, address;
  if (!CheckFields(row, userId, mac, address)) return;
  SetRow(row, userId, mac, address);
}

void CUserBindDlg::OnDelete() {
  const int row = SelectedRow();
  if (row < 0) {
    notifier_.Notify("必须先选择一个列表项，才能执行删除！");
    return;
  }
  list_->removeRow(row);
}

void CUserBindDlg::OnListClick() {
  const int row = SelectedRow();
  userId_->setText(row < 0 ? QString() : Q(CellText(list_, row, 0)));
  mac_->setText(row < 0 ? QString() : Q(CellText(list_, row, 1)));
  address_->setText(row < 0 ? QString() : Q(CellText(list_, row, 2)));
}

}  // namespace qor
