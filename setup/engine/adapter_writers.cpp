#include "setup/engine/adapter_writers.h"

#include <array>
#include <string_view>

#include "console/common/network_settings_files.h"
#include "console/common/settings_file.h"
#include "console/common/write_file_whole.h"
#include "setup/engine/folder_tree.h"
#include "setup/engine/web_services.h"

namespace qor::setup {
namespace {

std::optional<std::array<int, 4>> Parts(const std::string& text) {
  std::array<int, 4> parts{};
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::size_t digits = 0;
    int value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 3) {
      value = value * 10 + (text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    parts[static_cast<std::size_t>(i)] = value;
  }
  if (pos != text.size()) return std::nullopt;
  return parts;
}

std::string Network(const std::array<int, 4>& p) {
  return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]);
}

bool PatchFile(const std::string& path, const std::string& from, const std::string& to, bool all,
               std::string& failedPath, AdapterFileEdits* edits = nullptr) {
  std::string bytes, error;
  if (!ReadWholeFile(path, bytes, error)) {
    failedPath = path;
    return false;
  }
  const std::string patched = ReplaceText(bytes, from, to, all);
  if (patched == bytes) return true;
  if (!(edits != nullptr ? edits->Write(path, patched) : WriteFileWhole(path, patched, 0644))) {
    failedPath = path;
    return false;
  }
  return true;
}

// One portal page read from source, its first "localhost" made the LAN address (unless empty) and,
// for client.html, its first "c:\apache" the web folder, written whole to target: when it changed, and
// always when target is another file. One write per page, so the page is either as it was or patched.
bool PatchPage(const std::string& source, const std::string& target, const std::string& lanAddress,
               const std::string* webFolder, std::string& failedPath, AdapterFileEdits* edits) {
  std::string bytes, error;
  if (!ReadWholeFile(source, bytes, error)) {
    failedPath = source;
    return false;
  }
  std::string patched = lanAddress.empty() ? bytes : ReplaceText(bytes, "localhost", lanAddress, false);
  if (webFolder != nullptr) patched = ReplaceText(patched, "c:\\apache", *webFolder, false);
  if (patched == bytes && source == target) return true;
  if (!(edits != nullptr ? edits->Write(target, patched) : WriteFileWhole(target, patched, 0644))) {
    failedPath = target;
    return false;
  }
  return true;
}

}  // namespace

bool IsDottedAddress(const std::string& text) {
  const auto p = Parts(text);
  return p && !((*p)[0] == 255 && (*p)[1] == 255 && (*p)[2] == 255 && (*p)[3] == 255);
}

bool IsValidRouterAddress(const std::string& text) {
  const auto p = Parts(text);
  return p && (*p)[3] >= 1 && (*p)[3] <= 254;
}

std::string BridgeLanAddress(const std::string& lanAddress, const std::string& routerAddress) {
  const auto router = Parts(routerAddress);
  if (!router) return lanAddress;
  const auto lan = Parts(lanAddress);
  if (lan && Network(*lan) == Network(*router)) return lanAddress;
  const int last = (*router)[3] == 254 ? 253 : (*router)[3] + 1;
  return Network(*router) + "." + std::to_string(last);
}

std::string WanVirtualNetwork(const std::string& routerAddress) {
  const auto router = Parts(routerAddress);
  return router && (*router)[0] == 192 ? "10.5.0" : "192.168.10";
}

std::string FormatSetupConfig(const std::string& lanAddress, int mode, const std::string& routerAddress) {
  // An empty text is "aaaa" as the console writes it: config.txt holds no empty value line.
  std::string text = (lanAddress.empty() ? std::string("aaaa") : lanAddress) + "\r\n1\r\nhttp://" + lanAddress + "/\r\n";
  text += "3\r\n0\r\n3\r\n0\r\n0\r\n30\r\n0\r\n0\r\n";
  text += std::to_string(mode) + "\r\n" + (mode == 0 ? std::string("aaaa") : routerAddress) + "\r\n";
  text += "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";
  text += "0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n0\r\n0\r\n0\r\n90\r\n";
  return text;
}

std::string WanListLine(const std::string& wanRowText, bool adsl) { return wanRowText + (adsl ? ",adsl" : ""); }

std::string ReplaceText(const std::string& text, const std::string& from, const std::string& to, bool all) {
  if (from.empty()) return text;
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
    if (!all) break;
  }
  out.append(text, start, std::string::npos);
  return out;
}

bool WriteAdapterFiles(const std::string& programFolderFull, const std::string& webFolder, const AdapterChoice& choice,
                       bool writeConfig, bool patchPages, std::string& failedPath) {
  AdapterFileEdits edits;
  if (WriteAdapterFiles(programFolderFull, webFolder, choice, writeConfig, patchPages, edits, failedPath)) return true;
  edits.Undo();
  return false;
}

bool WriteAdapterFiles(const std::string& programFolderFull, const std::string& webFolder, const AdapterChoice& choice,
                       bool writeConfig, bool patchPages, AdapterFileEdits& edits, std::string& failedPath) {
  if (writeConfig) {
    const std::string path = programFolderFull + "config.txt";
    if (!edits.Write(path, FormatSetupConfig(choice.lanAddress, choice.mode, choice.routerAddress))) {
      failedPath = path;
      return false;
    }
  }
  if (patchPages && !PatchPortalPages(programFolderFull, choice.lanAddress, webFolder, failedPath, &edits)) {
    return false;
  }
  // wanif.txt as WriteWanList writes it.
  SettingsWriter wanList;
  wanList.Line(CutAtLineEnd(WanListLine(choice.wanRowText, choice.adsl)));
  if (!edits.Write(programFolderFull + "wanif.txt", wanList.Bytes())) {
    failedPath = programFolderFull + "wanif.txt";
    return false;
  }
  return true;
}

bool PatchPortalPages(const std::string& programFolderFull, const std::string& lanAddress,
                      const std::string& webFolder, std::string& failedPath, AdapterFileEdits* edits) {
  return WritePortalPages(programFolderFull, programFolderFull, lanAddress, webFolder, failedPath, edits);
}

bool WritePortalPages(const std::string& sourceFolderFull, const std::string& programFolderFull,
                      const std::string& lanAddress, const std::string& webFolder, std::string& failedPath,
                      AdapterFileEdits* edits) {
  for (const char* page : PORTAL_PAGES) {
    const bool client = std::string_view(page) == "client.html";
    if (!PatchPage(sourceFolderFull + page, programFolderFull + page, lanAddress, client ? &webFolder : nullptr,
                   failedPath, edits)) {
      return false;
    }
  }
  return true;
}

bool ApplyAdapterSettings(const std::string& sysroot, const std::string& programFolderFull, AdapterChoice& choice,
                          const AdapterAddresses& addresses, AdapterFileEdits& edits, std::string& failure) {
  CAdapterSettingsStore store(sysroot, programFolderFull);
  const bool bridge = choice.mode == 1;
  for (const std::string* name : {&choice.lanInterface, &choice.wanInterface}) {
    std::string path;
    switch (store.Adopt(*name, &path, edits)) {
      case AdoptResult::Adopted:
      case AdoptResult::NotDefined:
        break;
      case AdoptResult::LeftInPlace:
        // Gateway mode changes no address; the console refuses that adapter's changes later.
        if (bridge) {
          failure = std::string(ADAPTER_LEFT_IN_PLACE_TEXT) + *name + " (" + path + ")";
          return false;
        }
        break;
      case AdoptResult::Failed:
      case AdoptResult::NotUnique:
        failure = AdapterStoreFailureText(*name, store.LastFailure());
        return false;
    }
  }
  if (!bridge) return true;
  choice.lanAddress = BridgeLanAddress(choice.lanAddress, choice.routerAddress);
  AdapterEntry lan;
  lan.name = choice.lanInterface;
  AdapterTcpIpChange lanChange;
  lanChange.ipAddress = choice.lanAddress;
  lanChange.defaultGateway = std::string();
  lanChange.enableDhcp = 0;
  const auto stored = store.Stored(choice.lanInterface);
  if (addresses.lanMask.empty() && !(stored && !stored->subnetMask.empty())) lanChange.subnetMask = "255.255.255.0";
  lan.subnetMask = addresses.lanMask;
  if (!store.Update(lan, lanChange, edits)) {
    failure = AdapterStoreFailureText(choice.lanInterface, store.LastFailure());
    return false;
  }
  const std::string network = WanVirtualNetwork(choice.routerAddress);
  AdapterEntry wan;
  wan.name = choice.wanInterface;
  AdapterTcpIpChange wanChange;
  wanChange.ipAddress = network + ".5";
  wanChange.defaultGateway = network + ".1";
  wanChange.subnetMask = "255.255.255.0";
  wanChange.enableDhcp = 0;
  wanChange.nameServer = addresses.dnsServer;
  if (!store.Update(wan, wanChange, edits)) {
    failure = AdapterStoreFailureText(choice.wanInterface, store.LastFailure());
    return false;
  }
  return true;
}

bool PatchWebFiles(const std::string& siteFile, const std::string& phpFile, const std::string& lanAddress,
                   std::string& failedPath) {
  return PatchFile(siteFile, SITE_NAME_MARK, lanAddress, true, failedPath) &&
         PatchFile(phpFile, PHP_ADDRESS_MARK, lanAddress, false, failedPath);
}

}  // namespace qor::setup
