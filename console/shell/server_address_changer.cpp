#include "console/shell/server_address_changer.h"

#include "console/common/basic_config.h"
#include "console/shell/console_settings.h"
#include "console/shell/nic_configurator.h"
#include "platform/net_info_adapter_source.h"

namespace qor {

CServerAddressChanger::CServerAddressChanger(std::string sysroot, std::string programFolder,
                                             const CConsoleSettings& settings, const IAdapterSource* adapters)
    : sysroot_(std::move(sysroot)), programFolder_(std::move(programFolder)), settings_(settings), adapters_(adapters) {}

CServerAddressChanger::~CServerAddressChanger() = default;

template <typename Use>
auto CServerAddressChanger::WithConfigurator(Use use) const {
  BasicConfig file;
  LoadBasicConfig(programFolder_, file);
  const CNetInfoAdapterSource system;
  const IAdapterSource& adapters = adapters_ != nullptr ? *adapters_ : system;
  CAdapterSettingsStore store(sysroot_, programFolder_);
  CNicConfigurator nic(programFolder_, file.lanAddress, adapters, store, settings_.WebFiles(sysroot_));
  return use(nic, file);
}

RemoteDrop CServerAddressChanger::CheckAddresses(const RemoteNicRequest& request) const {
  return WithConfigurator([&](const CNicConfigurator& nic, const BasicConfig&) { return nic.CheckRequest(request); });
}

bool CServerAddressChanger::ChangeAddresses(const RemoteNicRequest& request) {
  return WithConfigurator([&](CNicConfigurator& nic, const BasicConfig& file) {
    // Checked again: the adapters or config.txt may have changed since the request was first checked.
    if (nic.CheckRequest(request) != RemoteDrop::None) return false;
    bool ok = true;
    if (request.ChangesLan()) {
      ok = nic.SetLanAddress(request.lanAddress, request.lanMask, request.lanRouter, file.routerAddress);
    }
    if (ok && request.ChangesWan()) {
      ok = nic.SetWanAddress(request.wanAddress, request.wanMask, request.wanGateway, request.wanDhcp ? 1 : 0);
    }
    return ok;
  });
}

}  // namespace qor
