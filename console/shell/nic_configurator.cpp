#include "console/shell/nic_configurator.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/common/net_text.h"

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

std::vector<CNicConfigurator::FilePatch> CNicConfigurator::LanPatches(const RemoteNicRequest& request,
                                                                      const std::string& oldRouter) const {
  std::vector<std::pair<std::string, std::string>> pairs{{currentLanAddress_, request.lanAddress}};
  const std::vector<std::pair<std::string, std::string>> lanOnly = pairs;
  if (!request.lanRouter.empty() && !oldRouter.empty()) pairs.emplace_back(oldRouter, request.lanRouter);
  std::vector<FilePatch> patches;
  auto plan = [&](const std::string& path, const std::vector<std::pair<std::string, std::string>>& replace) {
    // A symbolic link keeps pointing at the rewritten file; a file that cannot be read is left alone.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return;
    struct stat st {};
    if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::string text;
    if (!ReadWhole(resolved, text, MAX_PATCHED_BYTES)) return;
    std::string patched = ReplaceWholeAddresses(text, replace);
    if (patched != text) patches.push_back({resolved, std::move(patched), st.st_mode & 07777});
  };
  plan(programFolder_ + "config.txt", pairs);
  plan(webFiles_.httpdConf, lanOnly);
  plan(webFiles_.phpIni, lanOnly);
  return patches;
}

RemoteDrop CNicConfigurator::Prepare(const RemoteNicRequest& request, const std::string& oldRouter, Plan& plan,
                                     std::string& failure) const {
  failure.clear();
  // The values come from a remote command and end in files that run as root at boot.
  const RemoteDrop values = CheckNicRequest(request);
  // The old router is only replaced by a new one; in gateway mode config.txt may keep a text typed in
  // bridge mode that is no address, which must not stand in the way of any other change.
  const bool replacesRouter = request.ChangesLan() && !request.lanRouter.empty() && !oldRouter.empty();
  if (values != RemoteDrop::None || (replacesRouter && !IsUsableAddress(oldRouter))) {
    const RemoteDrop reason = values != RemoteDrop::None ? values : RemoteDrop::BadAddress;
    failure = std::string(NIC_VALUES_REFUSED_TEXT) + RemoteDropTag(reason);
    return reason;
  }
  const auto list = adapters_.Adapters();
  plan.lan.reset();
  plan.wan.reset();
  if (const AdapterEntry* a = request.ChangesLan() ? FindAdapter(list, true) : nullptr) plan.lan = *a;
  if (const AdapterEntry* a = request.ChangesWan() ? FindAdapter(list, false) : nullptr) plan.wan = *a;
  plan.lanChange = {};
  plan.lanChange.ipAddress = request.lanAddress;
  plan.lanChange.defaultGateway = std::string();
  plan.lanChange.subnetMask = request.lanMask;
  plan.wanChange = {};
  plan.wanChange.enableDhcp = request.wanDhcp ? 1 : 0;
  if (!request.wanDhcp) {
    plan.wanChange.ipAddress = request.wanAddress;
    plan.wanChange.defaultGateway = request.wanGateway;
    plan.wanChange.subnetMask = request.wanMask;
  }
  plan.patches.clear();
  if (request.ChangesLan()) {
    if (!plan.lan) {
      failure = std::string(NIC_LAN_PART_TEXT) + NIC_LAN_MISSING_TEXT + currentLanAddress_;
      return RemoteDrop::AdapterMissing;
    }
    if (!store_.CheckUpdate(*plan.lan, plan.lanChange)) {
      failure = NIC_LAN_PART_TEXT + AdapterStoreFailureText(plan.lan->name, store_.LastFailure());
      return RemoteDrop::AdapterRefused;
    }
    plan.patches = LanPatches(request, oldRouter);
    for (const FilePatch& patch : plan.patches) {
      if (!CanReplaceFile(patch.path)) {
        failure = std::string(NIC_LAN_PART_TEXT) + WRITE_FAILED_TEXT + patch.path;
        return RemoteDrop::AdapterRefused;
      }
    }
  }
  if (request.ChangesWan()) {
    if (!plan.wan) {
      failure = std::string(NIC_WAN_PART_TEXT) + NIC_WAN_MISSING_TEXT;
      return RemoteDrop::AdapterMissing;
    }
    if (!store_.CheckUpdate(*plan.wan, plan.wanChange)) {
      failure = NIC_WAN_PART_TEXT + AdapterStoreFailureText(plan.wan->name, store_.LastFailure());
      return RemoteDrop::AdapterRefused;
    }
  }
  return RemoteDrop::None;
}

RemoteDrop CNicConfigurator::CheckRequest(const RemoteNicRequest& request, const std::string& oldRouter,
                                          std::string* failure) const {
  Plan plan;
  std::string text;
  const RemoteDrop reason = Prepare(request, oldRouter, plan, text);
  if (failure != nullptr) *failure = std::move(text);
  return reason;
}

bool CNicConfigurator::ChangeAddresses(const RemoteNicRequest& request, const std::string& oldRouter,
                                       std::string& failure) {
  // Every check before the first write.
  Plan plan;
  if (Prepare(request, oldRouter, plan, failure) != RemoteDrop::None) return false;

  // The writes; whatever fails puts back every file written before it.
  AdapterFileEdits edits;
  bool ok = true;
  if (plan.lan) {
    ok = store_.Update(*plan.lan, plan.lanChange, edits);
    if (!ok) failure = NIC_LAN_PART_TEXT + AdapterStoreFailureText(plan.lan->name, store_.LastFailure());
    for (std::size_t i = 0; ok && i < plan.patches.size(); ++i) {
      const FilePatch& patch = plan.patches[i];
      ok = edits.Write(patch.path, patch.bytes, patch.mode);
      if (!ok) failure = std::string(NIC_LAN_PART_TEXT) + WRITE_FAILED_TEXT + patch.path;
    }
  }
  if (ok && plan.wan) {
    ok = store_.Update(*plan.wan, plan.wanChange, edits);
    if (!ok) failure = NIC_WAN_PART_TEXT + AdapterStoreFailureText(plan.wan->name, store_.LastFailure());
  }
  if (ok) return true;
  edits.Undo();
  // Only the files that are in fact not as they were are named.
  if (!edits.undoFailed.empty()) failure += NIC_UNDO_FAILED_TEXT + edits.undoFailed;
  return false;
}

bool CNicConfigurator::SetLanAddress(const std::string& address, const std::string& mask, const std::string& router,
                                     const std::string& oldRouter) {
  RemoteNicRequest request;
  request.lanAddress = address;
  request.lanMask = mask;
  request.lanRouter = router;
  std::string failure;
  return ChangeAddresses(request, oldRouter, failure);
}

bool CNicConfigurator::SetWanAddress(const std::string& address, const std::string& mask, const std::string& gateway,
                                     int useDhcp) {
  RemoteNicRequest request;
  request.wanDhcp = useDhcp != 0;
  if (!request.wanDhcp) {
    request.wanAddress = address;
    request.wanMask = mask;
    request.wanGateway = gateway;
  }
  std::string failure;
  return ChangeAddresses(request, {}, failure);
}

}  // namespace qor
