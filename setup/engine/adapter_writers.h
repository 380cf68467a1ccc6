#pragma once
// What setup's adapter page writes: the console's first config.txt and wanif.txt, the LAN address
// in the portal pages, and the bridge mode's arithmetic; and what its finish page patches. The page
// itself only collects the choices.

#include <optional>
#include <string>

#include "platform/adapter_settings_store.h"

namespace qor::setup {

inline constexpr const char* INVALID_ADDRESS_TEXT = "非合法IP地址!";

// True for a dotted IPv4 address ("%d.%d.%d.%d", each part 0 to 255) other than 255.255.255.255.
bool IsDottedAddress(const std::string& text);
// A router address the bridge arithmetic can use: dotted IPv4 with its last part 1 to 254.
bool IsValidRouterAddress(const std::string& text);

// The LAN address in bridge mode: kept when its first three parts are the router's; otherwise the
// router's network with the router's last part plus 1 (253 for a router ending in .254).
std::string BridgeLanAddress(const std::string& lanAddress, const std::string& routerAddress);
// The WAN adapter's virtual network in bridge mode: "10.5.0" for a router in 192.x.x.x, else
// "192.168.10"; the adapter gets ".5", its gateway ".1".
std::string WanVirtualNetwork(const std::string& routerAddress);

// config.txt of a new install: 30 CR LF lines (mode 0 gateway with "aaaa" as router, 1 bridge); an
// empty LAN address is written "aaaa".
std::string FormatSetupConfig(const std::string& lanAddress, int mode, const std::string& routerAddress);

// wanif.txt's line: the WAN row's "<interface>-><description>", with ",adsl" when it dials.
std::string WanListLine(const std::string& wanRowText, bool adsl);

// The choices of the adapter page, after its checks.
struct AdapterChoice {
  std::string lanAddress;
  std::string lanInterface;
  std::string wanInterface;
  std::string wanRowText;  // column 1 of the WAN row
  bool adsl = false;
  int mode = 0;                // 0 gateway, 1 bridge
  std::string routerAddress;  // bridge mode only
};

// Writes config.txt (when writeConfig) and wanif.txt into the program folder (full path ending in
// "/"), and on a new install the LAN address into client.html and manage.html. False with failedPath
// set at the first file that cannot be written; every file is then as before.
bool WriteAdapterFiles(const std::string& programFolderFull, const std::string& webFolder, const AdapterChoice& choice,
                       bool writeConfig, bool patchPages, std::string& failedPath);
// The same as one part of the adapter page's change: the writes join edits, which the caller puts
// back after a failure.
bool WriteAdapterFiles(const std::string& programFolderFull, const std::string& webFolder, const AdapterChoice& choice,
                       bool writeConfig, bool patchPages, AdapterFileEdits& edits, std::string& failedPath);

// The portal pages of the program folder (full path ending in "/"): the first "localhost" of
// client.html and of manage.html becomes the LAN address (nothing when it is empty), the first
// "c:\apache" of client.html the web folder. A text not found is left alone, so patching twice
// changes nothing. False with failedPath set when a page cannot be read or written.
// With edits, the writes join them and the caller puts them back after a failure.
bool PatchPortalPages(const std::string& programFolderFull, const std::string& lanAddress,
                      const std::string& webFolder, std::string& failedPath, AdapterFileEdits* edits = nullptr);
// The portal pages of the program folder, which point the program group's links at the portal.
inline constexpr const char* PORTAL_PAGES[] = {"client.html", "manage.html"};
// The same patch from the pages of sourceFolderFull (an upgrade's payload) into the program folder:
// each page is written whole, patched, even when nothing in it changed, so that a failure (a full
// disk) leaves the installation's old page, never the payload's one that points at "localhost".
bool WritePortalPages(const std::string& sourceFolderFull, const std::string& programFolderFull,
                      const std::string& lanAddress, const std::string& webFolder, std::string& failedPath,
                      AdapterFileEdits* edits = nullptr);

// The adapters' definitions move into the console's adapter store (adapters.ini in the program
// folder and our interfaces.d stanzas) in both modes, so that the console's later changes reach them.
// In bridge mode the LAN adapter then gets the bridged LAN address without a gateway (mask
// 255.255.255.0 when it has none) and the WAN adapter the virtual address, gateway and DNS server.
// False with failure set to the page's message, naming the file (and the adapter), when a file
// cannot be written, when the system would not read exactly one definition of an adapter (all put
// back), or in bridge mode when an adapter's definition stays in a file the store does not manage.
// lanAddress is updated in bridge mode. The writes join edits: after a failure the caller puts back
// the whole change with edits.Undo, the adapters that were adopted before the failure among them.
struct AdapterAddresses {
  std::string lanMask;  // the LAN adapter's current mask, empty when none
  std::string dnsServer;  // bridge mode: the DNS server the operator gave
};
bool ApplyAdapterSettings(const std::string& sysroot, const std::string& programFolderFull, AdapterChoice& choice,
                          const AdapterAddresses& addresses, AdapterFileEdits& edits, std::string& failure);

// The finish page: every "cpname" of the site file becomes the LAN address, and the first
// "192.168.0.1" of the PHP drop-in. Both are full paths; a file without its text is left as it was.
// False with failedPath set when a file cannot be read or written.
bool PatchWebFiles(const std::string& siteFile, const std::string& phpFile, const std::string& lanAddress,
                   std::string& failedPath);

// Replaces the first occurrence of from in text (nothing when absent); every one when all.
std::string ReplaceText(const std::string& text, const std::string& from, const std::string& to, bool all);

}  // namespace qor::setup
