#pragma once
// Changing the server's own addresses on a remote command: the LAN and WAN adapters' TCP/IP settings
// and the LAN address in config.txt and in the web server's and PHP's configuration files.
// Widget-free: it needs only the adapter list, the adapter-settings store and files.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/remote/remote_host.h"
#include "platform/adapter_settings_store.h"

namespace qor {

// The local web portal's configuration files, full paths (the system root already applied).
struct WebFilePaths {
  std::string httpdConf;
  std::string phpIni;
};

class CNicConfigurator {
 public:
  // programFolder: the folder of config.txt and wanif.txt, ending in "/"; currentLanAddress: config.txt
  // line 1 before the change, which identifies the LAN adapter and is the text the patches replace.
  CNicConfigurator(std::string programFolder, std::string currentLanAddress, const IAdapterSource& adapters,
                   IAdapterSettingsStore& store, WebFilePaths webFiles);
  virtual ~CNicConfigurator() = default;

  // Whether a request may go ahead, asked before anything stops: its values pass CheckNicRequest and
  // the adapters it changes are there (the LAN adapter by the current LAN address, the WAN adapter by
  // wanif.txt). RemoteDrop::None when it may.
  RemoteDrop CheckRequest(const RemoteNicRequest& request) const;

  // Gives the LAN adapter address and mask and no gateway, then replaces the current LAN address by
  // address in config.txt, httpd.conf and php.ini, and in config.txt also oldRouter by router when both
  // are given, all in one pass over whole addresses. Values are checked first, with CheckNicRequest,
  // and oldRouter must be empty or usable. True when the adapter's settings were stored; false, with
  // nothing changed, for a bad value, no LAN adapter or a store that refuses.
  bool SetLanAddress(const std::string& address, const std::string& mask, const std::string& router,
                     const std::string& oldRouter);
  // Without DHCP sets the WAN adapter's address, mask, gateway (empty for none) and DHCP off; with DHCP
  // only turns DHCP on and keeps the other values. Checked and reported as SetLanAddress.
  bool SetWanAddress(const std::string& address, const std::string& mask, const std::string& gateway, int useDhcp);

  // The LAN adapter: the first considered adapter whose first address is the current LAN address.
  // Empty when none.
  std::string FindLanAdapterKey() const;
  // The WAN adapter: the first considered adapter named as the WAN connection of wanif.txt's first line.
  // Empty when none.
  std::string FindWanAdapterKey() const;

  // The WAN connection's name in a first line of wanif.txt: cut at ",adsl", else at the first ",", then
  // at "->".
  static std::string WanConnectionName(std::string_view firstLine);
  // Replaces whole addresses: a match must have no digit or "." before it, and neither a digit nor "."
  // followed by a digit after it. One pass; at each place the first pair whose text matches wins.
  static std::string ReplaceWholeAddresses(std::string_view text,
                                           const std::vector<std::pair<std::string, std::string>>& pairs);

 private:
  const AdapterEntry* FindAdapter(const std::vector<AdapterEntry>& list, bool lan) const;

  std::string programFolder_;
  std::string currentLanAddress_;
  const IAdapterSource& adapters_;
  IAdapterSettingsStore& store_;
  WebFilePaths webFiles_;
};

}  // namespace qor
