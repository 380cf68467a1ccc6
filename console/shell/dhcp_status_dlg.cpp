#include "console/shell/dhcp_status_dlg.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "console/common/clock.h"
#include "console/common/net_text.h"
#include "console/dhcp/dhcp_server.h"
#include "console/engine/console_interfaces.h"
#include "console/shell/dialog_kit.h"

namespace qor {

CDhcpStatusDlg::CDhcpStatusDlg(IOperatorNotifier& notifier, CDhcpServerWnd& server, QWidget* parent)
    : QDialog(parent), notifier_(notifier), server_(server) {
  SetUpDialog(*this, "QorMonitor DHCP服务IP分配状态查询", 9);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromUtf8("内部网段IP地址分配列表"), this));
  internal_ = MakeReportList(this, {"电脑名称", "MAC地址", "本次分配IP", "本次分配时间"});
  layout->addWidget(internal_);
  QPushButton* stopInternal = MakeButton(this, 1015, "停止分配");
  layout->addWidget(stopInternal, 0, Qt::AlignLeft);
  layout->addWidget(new QLabel(QString::fromUtf8("外部用户IP地址分配列表"), this));
  external_ = MakeReportList(this, {"MAC地址", "本次分配IP", "本次分配时间"});
  external_->setObjectName("ctl1090");
  layout->addWidget(external_);
  QPushButton* stopExternal = MakeButton(this, 1016, "停止分配");
  layout->addWidget(stopExternal, 0, Qt::AlignLeft);
  QPushButton* close = MakeButton(this, 1, "确定");
  layout->addWidget(close, 0, Qt::AlignRight);

  connect(stopInternal, &QPushButton::clicked, this, [this] { OnStop(true); });
  connect(stopExternal, &QPushButton::clicked, this, [this] { OnStop(false); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  Fill();
}

void CDhcpStatusDlg::Fill() {
  const RealClock clock;
  auto when = [&](std::int64_t leaseTime) { return FormatLocalTime(clock.Local(server_.WallTimeOf(leaseTime))); };
  // Declined addresses (rows without a MAC) are nobody's lease and are not shown.
  for (const DhcpLease& lease : server_.InternalLeases().Rows()) {
    if (lease.mac.empty()) continue;
    const DhcpFixedClient* client = server_.FixedTable().Find(lease.mac);
    const int row = internal_->rowCount();
    internal_->insertRow(row);
    SetRowTexts(internal_, row,
                {client != nullptr ? client->name : std::string(), lease.mac, AddressText(lease.address),
                 when(lease.allocated)});
  }
  for (const DhcpLease& lease : server_.ExternalLeases().Rows()) {
    if (lease.mac.empty()) continue;
    const int row = external_->rowCount();
    external_->insertRow(row);
    SetRowTexts(external_, row, {lease.mac, AddressText(lease.address), when(lease.allocated)});
  }
}

void CDhcpStatusDlg::OnStop(bool internal) {
  QTableWidget* list = internal ? internal_ : external_;
  const int row = SelectedRow(list);
  if (row < 0) {
    notifier_.Notify("必须先选择一行，才能停止！");
    return;
  }
  const std::string address = CellText(list, row, internal ? 2 : 1);
  if (notifier_.Ask("是否确定停止\"" + address + "\"?", IOperatorNotifier::OkCancel) != IOperatorNotifier::AnswerOk) {
    return;
  }
  list->removeRow(row);
  if (const auto parsed = ParseAddress(address)) server_.StopLease(internal, *parsed);
}

}  // namespace qor
