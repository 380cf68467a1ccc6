#pragma once
// Changing the server's own addresses on a remote command: the LAN and WAN adapters' TCP/IP settings
// and the LAN address in config.txt and in the web server's and PHP's configuration files.
// Widget-free: it needs only the adapter list, the adapter-settings store and files.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/remote/remote_host.h"
#include "platform/adapter_settings_store.h"

namespace qor {

// The parts of a failed adapter change, and the causes that are not the store's.
inline constexpr const char* NIC_LAN_PART_TEXT = "LAN口：";
inline constexpr const char* NIC_WAN_PART_TEXT = "WAN口：";
inline constexpr const char* NIC_VALUES_REFUSED_TEXT = "地址不合法：";
inline constexpr const char* NIC_LAN_MISSING_TEXT = "找不到IP地址为config.txt第一行地址的网卡：";
inline constexpr const char* NIC_WAN_MISSING_TEXT = "找不到wanif.txt所指的网卡";
inline constexpr const char* NIC_UNDO_FAILED_TEXT = "；未能恢复文件：";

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

  // Whether a request may go ahead, asked before anything stops: every check of ChangeAddresses,
  // writing nothing (oldRouter: config.txt's router as the file holds it). RemoteDrop::None when it
  // may; else BadAddress and the other reasons of the values, AdapterMissing, or AdapterRefused when
  // the adapter-settings store or a file of the change refuses it, with failure (when given) the
  // message ChangeAddresses would give.
  RemoteDrop CheckRequest(const RemoteNicRequest& request, const std::string& oldRouter,
                          std::string* failure = nullptr) const;

  // The request as one change, all or nothing (oldRouter: config.txt's router as the file holds it).
  // The LAN part gives the LAN adapter the address and mask and no gateway, then replaces the current
  // LAN address by the new one in config.txt, httpd.conf and php.ini, and in config.txt also oldRouter
  // by the router when both are given, all in one pass over whole addresses; a file that cannot be read
  // is left alone. The WAN part without DHCP sets the WAN adapter's address, mask, gateway (empty for
  // none) and DHCP off; with DHCP it only turns DHCP on and keeps the other values.
  // Every check runs before anything is written: the values (CheckNicRequest; oldRouter empty or
  // usable), each adapter present and defined where the store can edit it, and every file the change
  // writes replaceable. A failure after the first write puts back every file written, byte for byte.
  // True when the whole change was written; false, with failure naming the part that failed and why
  // ("LAN口：..." or "WAN口：..."), when nothing was changed.
  bool ChangeAddresses(const RemoteNicRequest& request, const std::string& oldRouter, std::string& failure);
  // The LAN part alone (ChangeAddresses).
  bool SetLanAddress(const std::string& address, const std::string& mask, const std::string& router,
                     const std::string& oldRouter);
  // The WAN part alone (ChangeAddresses); with DHCP the other values are not looked at.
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
  // A file's whole new text, and the mode it keeps.
  struct FilePatch {
    std::string path;
    std::string bytes;
    unsigned mode = 0644;
  };
  // What a request changes, once its checks passed.
  struct Plan {
    std::optional<AdapterEntry> lan;  // set when the request changes the LAN
    std::optional<AdapterEntry> wan;  // set when the request changes the WAN
    AdapterTcpIpChange lanChange;
    AdapterTcpIpChange wanChange;
    std::vector<FilePatch> patches;  // the LAN part's files
  };
  // Every check of a change, writing nothing: RemoteDrop::None with the plan, else the reason with
  // failure naming the part and why.
  RemoteDrop Prepare(const RemoteNicRequest& request, const std::string& oldRouter, Plan& plan,
                     std::string& failure) const;
  const AdapterEntry* FindAdapter(const std::vector<AdapterEntry>& list, bool lan) const;
  // The files of the LAN part whose text changes, resolved to the files themselves.
  std::vector<FilePatch> LanPatches(const RemoteNicRequest& request, const std::string& oldRouter) const;

  std::string programFolder_;
  std::string currentLanAddress_;
  const IAdapterSource& adapters_;
  IAdapterSettingsStore& store_;
  WebFilePaths webFiles_;
};

}  // namespace qor
