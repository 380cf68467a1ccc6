#include "console/shell/nic_configurator.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/common/net_text.h"
#include "console/common/write_file_whole.h"

namespace qor {
namespace {

constexpr std::size_t WANIF_FIRST_BYTES = 1023;
constexpr std::size_t MAX_PATCHED_BYTES = 16u << 20;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Adapters of the kinds the console works with, holding a usable first address.
bool IsConsidered(const AdapterEntry& a) {
  if (a.type == AdapterType::Ppp || a.type == AdapterType::Loopback || a.type == AdapterType::Slip) return false;
  return !a.ipAddress.empty() && a.ipAddress[0] != '0' && IsUsableAddress(a.ipAddress);
}

bool ReadWhole(const std::string& path, std::string& out, std::size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[8192];
  bool ok = true;
  while (out.size() <= maxBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok && out.size() <= maxBytes;
}

// Rewrites a file whole with its addresses replaced, keeping its mode; a file that cannot be read is
// left alone. A symbolic link keeps pointing at the rewritten file.
void PatchFile(const std::string& path, const std::vector<std::pair<std::string, std::string>>& pairs) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return;
  struct stat st {};
  if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string text;
  if (!ReadWhole(resolved, text, MAX_PATCHED_BYTES)) return;
  const std::string patched = CNicConfigurator::ReplaceWholeAddresses(text, pairs);
  if (patched != text) WriteFileWhole(resolved, patched, st.st_mode & 07777);
}

}  // namespace

CNicConfigurator::CNicConfigurator(std::string programFolder, std::string currentLanAddress,
                                   const IAdapterSource& adapters, IAdapterSettingsStore& store,
                                   WebFilePaths webFiles)
    : programFolder_(std::move(programFolder)),
      currentLanAddress_(std::move(currentLanAddress)),
      adapters_(adapters),
      store_(store),
      webFiles_(std::move(webFiles)) {}

std::string CNicConfigurator::WanConnectionName(std::string_view line) {
  std::size_t cut = line.find(",adsl");
  if (cut == std::string_view::npos) cut = line.find(',');
  if (cut != std::string_view::npos) line = line.substr(0, cut);
  cut = line.find("->");
  if (cut != std::string_view::npos) line = line.substr(0, cut);
  return std::string(line);
}

std::string CNicConfigurator::ReplaceWholeAddresses(std::string_view text,
                                                    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const bool boundaryBefore = i == 0 || !(IsDigit(text[i - 1]) || text[i - 1] == '.');
    bool replaced = false;
    for (const auto& [from, to] : pairs) {
      if (!boundaryBefore || from.empty() || text.compare(i, from.size(), from) != 0) continue;
      const std::size_t end = i + from.size();
      const bool digitAfter = end < text.size() && IsDigit(text[end]);
      const bool dottedDigitAfter = end + 1 < text.size() && text[end] == '.' && IsDigit(text[end + 1]);
      if (digitAfter || dottedDigitAfter) continue;
      out += to;
      i = end;
      replaced = true;
      break;
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

const AdapterEntry* CNicConfigurator::FindAdapter(const std::vector<AdapterEntry>& list, bool lan) const {
  if (lan) {
    const auto current = ParseAddress(currentLanAddress_);
    if (!current) return nullptr;
    for (const AdapterEntry& a : list) {
      if (IsConsidered(a) && ParseAddress(a.ipAddress) == current) return &a;
    }
    return nullptr;
  }
  std::string firstLine;
  std::string bytes;
  if (!ReadWhole(programFolder_ + "wanif.txt", bytes, MAX_PATCHED_BYTES)) return nullptr;
  firstLine = bytes.substr(0, std::min(bytes.size(), WANIF_FIRST_BYTES));
  firstLine = firstLine.substr(0, firstLine.find_first_of("\r\n"));
  const std::string name = WanConnectionName(firstLine);
  if (name.empty()) return nullptr;
  for (const AdapterEntry& a : list) {
    if (IsConsidered(a) && a.name == name) return &a;
  }
  return nullptr;
}

std::string CNicConfigurator::FindLanAdapterKey() const {
  const auto list = adapters_.Adapters();
  const AdapterEntry* a = FindAdapter(list, true);
  return a != nullptr ? a->name : std::string();
}

std::string CNicConfigurator::FindWanAdapterKey() const {
  const auto list = adapters_.Adapters();
  const AdapterEntry* a = FindAdapter(list, false);
  return a != nullptr ? a->name : std::string();
}

RemoteDrop CNicConfigurator::CheckRequest(const RemoteNicRequest& request) const {
  const RemoteDrop values = CheckNicRequest(request);
  if (values != RemoteDrop::None) return values;
  const auto list = adapters_.Adapters();
  if (request.ChangesLan() && FindAdapter(list, true) == nullptr) return RemoteDrop::AdapterMissing;
  if (request.ChangesWan() && FindAdapter(list, false) == nullptr) return RemoteDrop::AdapterMissing;
  return RemoteDrop::None;
}

bool CNicConfigurator::SetLanAddress(const std::string& address, const std::string& mask, const std::string& router,
                                     const std::string& oldRouter) {
  // The values come from a remote command and end in files that run as root at boot.
  RemoteNicRequest values;
  values.lanAddress = address;
  values.lanMask = mask;
  values.lanRouter = router;
  if (CheckNicRequest(values) != RemoteDrop::None || !(oldRouter.empty() || IsUsableAddress(oldRouter))) return false;
  const auto list = adapters_.Adapters();
  const AdapterEntry* lan = FindAdapter(list, true);
  if (lan == nullptr) return false;
  AdapterTcpIpChange change;
  change.ipAddress = address;
  change.defaultGateway = std::string();
  change.subnetMask = mask;
  if (!store_.Update(*lan, change)) return false;

  std::vector<std::pair<std::string, std::string>> pairs{{currentLanAddress_, address}};
  if (!router.empty() && !oldRouter.empty()) pairs.emplace_back(oldRouter, router);
  PatchFile(programFolder_ + "config.txt", pairs);
  const std::vector<std::pair<std::string, std::string>> lanOnly{{currentLanAddress_, address}};
  PatchFile(webFiles_.httpdConf, lanOnly);
  PatchFile(webFiles_.phpIni, lanOnly);
  return true;
}

bool CNicConfigurator::SetWanAddress(const std::string& address, const std::string& mask, const std::string& gateway,
                                     int useDhcp) {
  AdapterTcpIpChange change;
  if (useDhcp != 0) {
    change.enableDhcp = 1;
  } else {
    RemoteNicRequest values;
    values.wanAddress = address;
    values.wanMask = mask;
    values.wanGateway = gateway;
    if (CheckNicRequest(values) != RemoteDrop::None) return false;
    change.ipAddress = address;
    change.defaultGateway = gateway;
    change.subnetMask = mask;
    change.enableDhcp = 0;
  }
  const auto list = adapters_.Adapters();
  const AdapterEntry* wan = FindAdapter(list, false);
  if (wan == nullptr) return false;
  return store_.Update(*wan, change);
}

}  // namespace qor
