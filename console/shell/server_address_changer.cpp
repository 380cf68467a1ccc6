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

RemoteDrop CServerAddressChanger::CheckAddresses(const RemoteNicRequest& request, std::string& failure) const {
  return WithConfigurator([&](const CNicConfigurator& nic, const BasicConfig& file) {
    return nic.CheckRequest(request, file.routerAddress, &failure);
  });
}

bool CServerAddressChanger::ChangeAddresses(const RemoteNicRequest& request, std::string& failure) {
  // Everything is checked again, before anything is written: the adapters, the system's interface
  // files or config.txt may have changed since the request was first checked.
  return WithConfigurator([&](CNicConfigurator& nic, const BasicConfig& file) {
    return nic.ChangeAddresses(request, file.routerAddress, failure);
  });
}

}  // namespace qor
