// The view's part of the PPPoE authentication service: its start and stop with billing, the end of a
// PPPoE session by the engine, and the settings command.
#include "console/engine/qor_monitor_view.h"

#include "console/common/net_text.h"
#include "console/engine/dialog_runner.h"

namespace qor {

bool CQorMonitorView::StartPppoeServer(const CBillingRun& run) {
  // The service's timers run even when its socket could not be bound, so the stop must run too.
  pppoe_->Start(run.lanAddress, *this, store_, *portal_);
  return true;
}

void CQorMonitorView::StopPppoeServer() { pppoe_->Stop(); }

void CQorMonitorView::TellPppoeEnded(std::uint32_t address) { pppoe_->TerminateSession(address); }

void CQorMonitorView::OnPppoeSettings() {
  if (dialogs_ == nullptr) return;
  const std::uint32_t lanAddress = ParseAddress(basic_.lanAddress).value_or(0);
  const bool saved =
      pppoe_->Configure(lanAddress, [this](PppoeSettingsValues& values) { return dialogs_->RunPppoeSettings(values); });
  if (!saved) notifier_.Notify(PPPOE_SETTINGS_WRITE_FAILURE_TEXT);
}

}  // namespace qor
