// The view's part of the UPnP gateway device: starting it with the driver's network set-up, telling
// it of ended sessions, its status dialog, and the driver calls and adapter list it asks for.

#include "console/engine/qor_monitor_view.h"

#include "console/engine/dialog_runner.h"
#include "console/engine/driver_api.h"
#include "console/upnp/upnp_gateway.h"

namespace qor {

void CQorMonitorView::StartUpnpGateway(const std::string& wanAddressText) {
  upnpGateway_->Start(programFolder_, basic_.lanAddress, wanAddressText);
}

void CQorMonitorView::TellUpnpOffline(std::uint32_t address) {
  if (upnp_ != nullptr) upnp_->MarkClientOffline(address);
}

void CQorMonitorView::OnUpnpStatus() {
  if (dialogs_ != nullptr) dialogs_->RunUpnpStatus(*upnpGateway_);
}

int CQorMonitorView::AddUpnpMapping(std::uint32_t remoteHost, std::uint32_t externalPort, std::uint32_t protocol,
                                    std::uint32_t internalClient, std::uint32_t internalPort) {
  if (driver_ == nullptr) return 0;
  return static_cast<int>(Dll().DLL_FUNC_71(driver_, static_cast<std::uint16_t>(externalPort), remoteHost,
                                            internalClient, static_cast<std::uint16_t>(internalPort), protocol));
}

int CQorMonitorView::DeleteUpnpMapping(std::uint32_t externalPort, std::uint32_t protocol) {
  if (driver_ == nullptr) return 0;
  return static_cast<int>(Dll().DLL_FUNC_72(driver_, static_cast<std::uint16_t>(externalPort), protocol));
}

std::optional<std::vector<AdapterInfo>> CQorMonitorView::ReadAdapters() { return hostNetwork_->ReadAdapters(); }

}  // namespace qor
