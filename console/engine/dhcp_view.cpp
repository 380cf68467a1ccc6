// The view's part of the DHCP server: its start and stop with billing, the reset after a LAN address
// change, and the two DHCP commands.
#include "console/engine/qor_monitor_view.h"

#include "console/dhcp/dhcp_server.h"
#include "console/engine/dialog_runner.h"

namespace qor {

bool CQorMonitorView::StartDhcpServer(const CBillingRun& run) {
  // In gateway mode the console is the router of the LAN's own segment: no router text.
  const bool bridge = run.basic.mode == 1;
  return dhcp_->Start(run.lanAddress, bridge ? run.basic.routerAddress : std::string()) == 1;
}

void CQorMonitorView::StopDhcpServer() { dhcp_->Stop(); }

void CQorMonitorView::ResetDhcpForLanAddress(std::uint32_t lanAddress) {
  dhcp_->ResetForLanAddress(lanAddress);
  dhcp_->ResetLeases();
}

void CQorMonitorView::OnDhcpSettings() {
  if (dialogs_ == nullptr) return;
  dhcp_->Configure(billingRunning_ != 0,
                   [this](DhcpSettingsValues& values) { return dialogs_->RunDhcpSettings(values); });
}

void CQorMonitorView::OnDhcpStatus() {
  if (dialogs_ == nullptr) return;
  dialogs_->RunDhcpStatus(*dhcp_);
}

}  // namespace qor
