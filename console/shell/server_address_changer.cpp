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

void CServerAddressChanger::ChangeAddresses(const RemoteNicRequest& request) {
  BasicConfig file;
  LoadBasicConfig(programFolder_, file);
  const CNetInfoAdapterSource system;
  const IAdapterSource& adapters = adapters_ != nullptr ? *adapters_ : system;
  CAdapterSettingsStore store(sysroot_, programFolder_);
  CNicConfigurator nic(programFolder_, file.lanAddress, adapters, store, settings_.WebFiles(sysroot_));
  // The computer restarts whatever the configurator reports.
  if (!request.lanAddress.empty()) {
    nic.SetLanAddress(request.lanAddress, request.lanMask, request.lanRouter, file.routerAddress);
  }
  if (!request.wanAddress.empty()) {
    nic.SetWanAddress(request.wanAddress, request.wanMask, request.wanGateway, request.wanDhcp ? 1 : 0);
  }
}

}  // namespace qor
