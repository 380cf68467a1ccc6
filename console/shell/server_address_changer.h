#pragma once
// The remote adapter command's changes: the server's LAN and WAN adapters through CNicConfigurator,
// with config.txt read afresh (its line 1 and line 13 as the file holds them are the texts the patches
// replace; a remote settings command may have changed the values in memory).

#include <string>

#include "console/remote/remote_host.h"
#include "platform/adapter_settings_store.h"

namespace qor {

class CConsoleSettings;

class CServerAddressChanger final : public IServerAddressChanger {
 public:
  // sysroot: "/" in the program, a temporary folder in tests (ends in "/"); programFolder ends in "/".
  // adapters: where the adapters are listed, the running system's when null. Nothing is owned; all
  // outlive the changer.
  CServerAddressChanger(std::string sysroot, std::string programFolder, const CConsoleSettings& settings,
                        const IAdapterSource* adapters = nullptr);
  ~CServerAddressChanger() override;

  RemoteDrop CheckAddresses(const RemoteNicRequest& request, std::string& failure) const override;
  bool ChangeAddresses(const RemoteNicRequest& request, std::string& failure) override;

 private:
  // Runs use with a configurator over config.txt as the file holds it (line 1 names the LAN adapter
  // and is the text the patches replace; line 13 the router the patches replace).
  template <typename Use>
  auto WithConfigurator(Use use) const;

  std::string sysroot_;
  std::string programFolder_;
  const CConsoleSettings& settings_;
  const IAdapterSource* adapters_;
};

}  // namespace qor
