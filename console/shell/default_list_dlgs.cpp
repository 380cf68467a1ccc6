#include "console/shell/default_list_dlgs.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/engine/console_interfaces.h"
#include "console/engine/rule_list_checks.h"
#include "console/shell/dialog_kit.h"
#include "console/shell/ip_address_edit.h"

namespace qor {
namespace {

// The list box, sorted by text as the dialogs always showed it.
QListWidget* MakeSortedList(QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setObjectName("ctl1000");
  list->setSortingEnabled(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  return list;
}

std::vector<std::string> Entries(const QListWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(U8(list->item(i)->text()));
  return out;
}

void Fill(QListWidget* list, const std::vector<std::string>& entries) {
  list->clear();
  for (const std::string& e : entries) list->addItem(Q(e));
}

// Adds the text and selects it where the sorting put it.
void AddAndSelect(QListWidget* list, const std::string& text) {
  auto* item = new QListWidgetItem(Q(text));
  list->addItem(item);
  list->setCurrentItem(item);
}

void DeleteSelected(QListWidget* list, IOperatorNotifier& notifier, const char* noneText) {
  const QList<QListWidgetItem*> selected = list->selectedItems();
  if (selected.isEmpty()) {
    notifier.Notify(noneText);
    return;
  }
  delete selected.front();
}

// The layout both dialogs share: the list on the left, the entry field and the buttons on the right.
QVBoxLayout* BuildListDialog(QDialog& dlg, QListWidget* list, const char* listLabel, const char* fieldLabel,
                             QWidget* field, const char* topic, QPushButton** add, QPushButton** del,
                             QPushButton** all) {
  auto* layout = new QVBoxLayout(&dlg);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QString::fromUtf8(listLabel), &dlg), 0, 0);
  grid->addWidget(list, 1, 0, 5, 1);
  grid->addWidget(new QLabel(QString::fromUtf8(fieldLabel), &dlg), 0, 1);
  grid->addWidget(field, 1, 1);
  *add = MakeButton(&dlg, 1015, "增加");
  *del = MakeButton(&dlg, 1016, "删除");
  *all = MakeButton(&dlg, 1060, "全部删除");
  grid->addWidget(*add, 2, 1);
  grid->addWidget(*del, 3, 1);
  grid->addWidget(*all, 4, 1);
  layout->addLayout(grid);
  QPushButton* ok = AddButtonRow(dlg, *layout, 1063, topic);
  QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
  return layout;
}

}  // namespace

CDefaultSitesDlg::CDefaultSitesDlg(IOperatorNotifier& notifier, QWidget* parent)
    : QDialog(parent), notifier_(notifier) {
  SetUpDialog(*this, "QorMonitor 默认放开网站设置", 10);
  list_ = MakeSortedList(this);
  address_ = new CIpAddressEdit(this, 1023);
  QPushButton* add = nullptr;
  QPushButton* del = nullptr;
  QPushButton* all = nullptr;
  BuildListDialog(*this, list_, "默认放开网站的IP地址", "默认放开网站IP地址", address_, "freeip.html", &add, &del, &all);
  connect(add, &QPushButton::clicked, this, &CDefaultSitesDlg::OnAdd);
  connect(del, &QPushButton::clicked, this, &CDefaultSitesDlg::OnDelete);
  connect(all, &QPushButton::clicked, this, &CDefaultSitesDlg::OnDeleteAll);
}

void CDefaultSitesDlg::SetSites(const std::vector<std::string>& sites) { Fill(list_, sites); }

std::vector<std::string> CDefaultSitesDlg::Sites() const { return Entries(list_); }

void CDefaultSitesDlg::OnAdd() {
  const std::string text = address_->Text();
  const std::string refusal = CheckNewDefaultSite(Sites(), address_->FilledCount(), text);
  if (!refusal.empty()) {
    notifier_.Notify(refusal);
    return;
  }
  AddAndSelect(list_, text);
}

void CDefaultSitesDlg::OnDelete() { DeleteSelected(list_, notifier_, "请先选择一个需要删除的IP地址!"); }

void CDefaultSitesDlg::OnDeleteAll() { list_->clear(); }

CDefaultPortsDlg::CDefaultPortsDlg(IOperatorNotifier& notifier, QWidget* parent)
    : QDialog(parent), notifier_(notifier) {
  SetUpDialog(*this, "QorMonitor 默认放开通信端口设置", 10);
  list_ = MakeSortedList(this);
  port_ = MakeNumberField(this, 1036, 5);
  QPushButton* add = nullptr;
  QPushButton* del = nullptr;
  QPushButton* all = nullptr;
  BuildListDialog(*this, list_, "默认放开通信端口", "默认放开通信端口", port_, "freeport.html", &add, &del, &all);
  connect(add, &QPushButton::clicked, this, &CDefaultPortsDlg::OnAdd);
  connect(del, &QPushButton::clicked, this, &CDefaultPortsDlg::OnDelete);
  connect(all, &QPushButton::clicked, this, &CDefaultPortsDlg::OnDeleteAll);
}

void CDefaultPortsDlg::SetPorts(const std::vector<std::string>& ports) { Fill(list_, ports); }

std::vector<std::string> CDefaultPortsDlg::Ports() const { return Entries(list_); }

void CDefaultPortsDlg::OnAdd() {
  const std::string typed = U8(port_->text());
  const std::string refusal = CheckNewDefaultPort(Ports(), typed);
  if (!refusal.empty()) {
    notifier_.Notify(refusal);
    return;
  }
  AddAndSelect(list_, TrimBlanks(typed));
}

void CDefaultPortsDlg::OnDelete() { DeleteSelected(list_, notifier_, "请先选择一个需要删除的端口!"); }

void CDefaultPortsDlg::OnDeleteAll() { list_->clear(); }

}  // namespace qor
