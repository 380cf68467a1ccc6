#include "console/shell/upnp_status_dlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "console/common/decimal_text.h"
#include "console/common/net_text.h"
#include "console/engine/console_interfaces.h"
#include "console/shell/dialog_kit.h"
#include "console/upnp/upnp_gateway.h"

namespace qor {

std::vector<std::string> UpnpListTexts(const UpnpPortMapping& m) {
  return {m.protocol > 0 ? "TCP" : "UDP",
          m.remoteHost == 0 ? "任意" : AddressText(m.remoteHost),
          std::to_string(m.externalPort),
          AddressText(m.internalClient),
          std::to_string(m.internalPort),
          m.description,
          // The lease asked for, not the time left.
          m.leaseDuration == 0 ? "无限" : std::to_string(m.leaseDuration) + "秒"};
}

int CompareUpnpListItems(const CSortItem& a, const CSortItem& b, int column) {
  switch (column) {
    case 0:
    case 1:
    case 3:
      // Addresses compare as text, so 192.168.1.10 comes before 192.168.1.9, and "任意" last.
      return CompareListItems(a, b, SORT_ASCENDING);
    case 2:
    case 4: {
      const std::uint32_t x = ReadLeadingDecimal(a.text), y = ReadLeadingDecimal(b.text);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    default:
      return 0;
  }
}

CUpnpStatusDlg::CUpnpStatusDlg(CUpnpGatewayWnd& device, IOperatorNotifier& notifier, QWidget* parent)
    : QDialog(parent), device_(device), notifier_(notifier) {
  SetUpDialog(*this, "QorMonitor Upnp状态查询", 10);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromUtf8("当前Upnp端口映射列表"), this));
  list_ = MakeReportList(this, {"协议类型", "允许访问公网IP(RemoteHost)", "映射服务器端口(ExternalPort)",
                                "客户机IP(InternalClient)", "客户机端口(InternalPort)", "描述(Description)",
                                "有效期(Duration)"});
  layout->addWidget(list_);
  layout->addWidget(new QLabel(QString::fromUtf8("注一、相关术语的含义和解释，请阅读NAT设备的Upnp功能相关技术资料。"), this));
  layout->addWidget(new QLabel(QString::fromUtf8("注二、每台客户机最多只能同时映射20个端口。"), this));
  auto* buttons = new QHBoxLayout;
  QPushButton* stop = MakeButton(this, 1015, "停止映射");
  QPushButton* refresh = MakeButton(this, 1016, "刷新");
  QPushButton* cancel = MakeButton(this, 2, "取消");
  for (QPushButton* b : {stop, refresh, cancel}) buttons->addWidget(b);
  layout->addLayout(buttons);
  connect(stop, &QPushButton::clicked, this, &CUpnpStatusDlg::OnStopMapping);
  connect(refresh, &QPushButton::clicked, this, &CUpnpStatusDlg::RefreshList);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  list_->horizontalHeader()->setSectionsClickable(true);
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, &CUpnpStatusDlg::OnColumnClick);
  // Wide enough for the headings: the columns share the width equally.
  resize(1280, 520);
  RefreshList();
}

void CUpnpStatusDlg::RefreshList() {
  list_->setUpdatesEnabled(false);
  list_->setRowCount(0);
  const std::vector<UpnpPortMapping>& mappings = device_.Mappings();
  list_->setRowCount(static_cast<int>(mappings.size()));
  for (std::size_t i = 0; i < mappings.size(); ++i) SetRowTexts(list_, static_cast<int>(i), UpnpListTexts(mappings[i]));
  list_->setUpdatesEnabled(true);
}

void CUpnpStatusDlg::OnStopMapping() {
  const int row = SelectedRow(list_);
  if (row < 0) {
    notifier_.Notify("必须先选择一行，才能停止！");
    return;
  }
  const std::string port = CellText(list_, row, 2);
  if (notifier_.Ask("是否确定停止服务器端口\"" + port + "\"的映射?", IOperatorNotifier::OkCancel) !=
      IOperatorNotifier::AnswerOk) {
    return;
  }
  const std::uint32_t protocol = CellText(list_, row, 0) == "TCP" ? 1 : 0;
  if (!device_.StopMapping(ReadLeadingDecimal(port), protocol)) {
    notifier_.Notify("操作失败，不能停止该端口的映射！");
    return;
  }
  list_->removeRow(row);
}

void CUpnpStatusDlg::OnColumnClick(int column) {
  if (column < 0 || column > 4) return;
  const int rows = list_->rowCount();
  const int columns = list_->columnCount();
  std::vector<std::vector<std::string>> texts(static_cast<std::size_t>(rows));
  std::vector<std::string> keys;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) texts[static_cast<std::size_t>(r)].push_back(CellText(list_, r, c));
    keys.push_back(texts[static_cast<std::size_t>(r)][static_cast<std::size_t>(column)]);
  }
  std::vector<CSortItem> items = MakeSortItems(keys);
  std::stable_sort(items.begin(), items.end(), [column](const CSortItem& a, const CSortItem& b) {
    return CompareUpnpListItems(a, b, column) < 0;
  });
  for (int r = 0; r < rows; ++r) SetRowTexts(list_, r, texts[items[static_cast<std::size_t>(r)].itemData]);
}

}  // namespace qor
