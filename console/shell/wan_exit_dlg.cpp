#include "console/shell/wan_exit_dlg.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "console/common/net_text.h"
#include "console/shell/dialog_kit.h"

namespace qor {
namespace {

constexpr int ADSL_COLUMN = 2;
constexpr int ADSL_ROLE = Qt::UserRole + 1;
constexpr int NAME_ROLE = Qt::UserRole + 2;  // the row's interface name, on its name cell
constexpr const char* ADSL_SUFFIX = ",adsl";

constexpr const char* CHOOSE_TEXT =
    "    请在上面网络接口列表中选择哪些是上网出口（WAN口）。如果是WAN口，请在该行前面方框中单点打钩选择。"
    "只能选择一个WAN口。如果选择多个WAN口，只取第一个。";
constexpr const char* ADSL_TEXT =
    "    ADSL接口，是指在服务器上直接进行ADSL拨号上网的情况。没有在服务器上进行ADSL拨号，则不要设置ADSL接口。"
    "网桥模式下不存在ADSL拨号连接。\r\n    直接在网络连接中创建ADSL拨号连接，就可进行ADSL拨号。需要断线重拨，"
    "启用断线重拨属性选项即可。必须在启动计费服务后才能进行拨号操作。启动计费服务器前拨号，客户机将不能正常通过NAT上网。";

// The ADSL column's two 16 x 16 marks: an empty box, and a box with a telephone line's blue tick.
QIcon AdslMark(bool adsl) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(0x60, 0x60, 0x60));
  p.setBrush(Qt::white);
  p.drawRect(1, 1, 13, 13);
  if (adsl) {
    p.setPen(QPen(QColor(0x1f, 0x5f, 0xbf), 2));
    p.drawLine(4, 8, 7, 11);
    p.drawLine(7, 11, 12, 4);
  }
  return QIcon(pm);
}

// Whether a wanif.txt entry names the row: its text, or its text followed by ",", as setup and this
// dialog write it; or, for an entry without "->" (a hand-made or older file: "eth1" or "eth1,adsl"),
// the row's interface name, so that a bare name is shown ticked and OK keeps it.
bool EntryNamesRow(const std::string& entry, const std::string& rowText, const std::string& interfaceName) {
  if (entry == rowText || entry.rfind(rowText + ",", 0) == 0) return true;
  const std::string name = entry.substr(0, entry.find(','));
  return name.find("->") == std::string::npos && !name.empty() && name == interfaceName;
}

bool Skipped(const AdapterInfo& a) {
  return a.type == ADAPTER_TYPE_PPP || a.type == ADAPTER_TYPE_LOOPBACK || a.type == ADAPTER_TYPE_SLIP || a.loopback;
}

}  // namespace

CWanExitDlg::CWanExitDlg(const AdapterSource& adapters, QWidget* parent) : QDialog(parent) {
  SetUpDialog(*this, "QorMonitor 上网出口设置", 10);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromUtf8("网络接口列表："), this));
  list_ = MakeReportList(this, {"IP地址", "网络接口名称", "是否ADSL接口"});
  list_->setShowGrid(true);
  QHeaderView* header = list_->horizontalHeader();
  header->setSectionResizeMode(0, QHeaderView::Fixed);
  header->setSectionResizeMode(1, QHeaderView::Stretch);
  header->setSectionResizeMode(ADSL_COLUMN, QHeaderView::Fixed);
  header->resizeSection(0, 100);
  header->resizeSection(ADSL_COLUMN, 100);
  layout->addWidget(list_);
  for (const char* text : {CHOOSE_TEXT, ADSL_TEXT}) {
    auto* label = new QLabel(QString::fromUtf8(text).replace("\r\n", "\n"), this);
    label->setWordWrap(true);
    layout->addWidget(label);
  }
  QPushButton* ok = AddButtonRow(*this, *layout, 1063, "basic.html");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(list_, &QTableWidget::cellClicked, this, &CWanExitDlg::OnListClick);

  const std::vector<AdapterInfo> all = adapters.list ? adapters.list() : std::vector<AdapterInfo>{};
  for (const AdapterInfo& a : all) {
    if (Skipped(a)) continue;
    // Each adapter goes to the top, so the list shows them in reverse order.
    list_->insertRow(0);
    const std::string address = a.address != 0 ? AddressText(a.address) : std::string();
    SetRowTexts(list_, 0, {address.rfind('0', 0) == 0 ? std::string() : address,
                           a.name + "->" + DeviceDescription(adapters.sysClassNet, a.name), ""});
    list_->item(0, 1)->setData(NAME_ROLE, QString::fromStdString(a.name));
    list_->item(0, 0)->setFlags(list_->item(0, 0)->flags() | Qt::ItemIsUserCheckable);
    list_->item(0, 0)->setCheckState(Qt::Unchecked);
    SetAdsl(0, false);
  }
}

void CWanExitDlg::SetAdsl(int row, bool adsl) {
  QTableWidgetItem* item = list_->item(row, ADSL_COLUMN);
  item->setData(ADSL_ROLE, adsl);
  item->setIcon(AdslMark(adsl));
}

bool CWanExitDlg::RowIsAdsl(int row) const { return list_->item(row, ADSL_COLUMN)->data(ADSL_ROLE).toBool(); }

void CWanExitDlg::SetWanList(const std::vector<std::string>& wanList) {
  for (int row = 0; row < list_->rowCount(); ++row) {
    const std::string text = CellText(list_, row, 1);
    const std::string name = list_->item(row, 1)->data(NAME_ROLE).toString().toStdString();
    for (const std::string& entry : wanList) {
      if (!EntryNamesRow(entry, text, name)) continue;
      list_->item(row, 0)->setCheckState(Qt::Checked);
      SetAdsl(row, entry.find(ADSL_SUFFIX) != std::string::npos);
      break;
    }
  }
}

std::vector<std::string> CWanExitDlg::WanList() const {
  std::vector<std::string> out;
  for (int row = 0; row < list_->rowCount(); ++row) {
    if (list_->item(row, 0)->checkState() != Qt::Checked) continue;
    out.push_back(CellText(list_, row, 1) + (RowIsAdsl(row) ? ADSL_SUFFIX : ""));
  }
  return out;
}

void CWanExitDlg::OnListClick(int row, int column) {
  if (column != ADSL_COLUMN || row < 0 || row >= list_->rowCount()) return;
  SetAdsl(row, !RowIsAdsl(row));
}

}  // namespace qor
