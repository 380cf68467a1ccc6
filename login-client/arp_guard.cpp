#include "login-client/arp_guard.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "console/common/net_text.h"

namespace qor {
namespace {

std::array<std::uint8_t, 4> Octets(std::uint32_t networkOrder) {
  std::array<std::uint8_t, 4> octets{};
  std::memcpy(octets.data(), &networkOrder, octets.size());
  return octets;
}

bool SameFirstTwoOctets(std::uint32_t a, std::uint32_t b) {
  const auto x = Octets(a), y = Octets(b);
  return x[0] == y[0] && x[1] == y[1];
}

// Rows in these states carry a resolved MAC; the others (incomplete, failed, noarp) are never touched.
bool IsResolved(const NeighbourRow& row) {
  return row.hasMac && (row.type == NEIGHBOUR_TYPE_DYNAMIC || row.type == NEIGHBOUR_TYPE_STATIC);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

bool IsUsableAddress(std::uint32_t address) {
  const auto o = Octets(address);
  if (std::find(o.begin(), o.end(), 255) != o.end()) return false;
  return o[0] != 0 && o[0] != 127 && o[0] != 224;
}

CArpGuard::CArpGuard(ILoginAdapterSource& adapters, INeighbourTable& table, std::string programFolder)
    : adapters_(adapters), table_(table), programFolder_(std::move(programFolder)) {}

std::string CArpGuard::GetAdapterMac() {
  const auto adapters = adapters_.ReadAdapters();
  if (!adapters) return {};
  for (const LoginAdapter& adapter : *adapters) {
    const std::uint8_t gatewayFirst = Octets(adapter.gateway)[0];
    if (!IsUsableAddress(adapter.address)) continue;
    if (gatewayFirst == 0 || gatewayFirst == 127 || gatewayFirst == 224 || gatewayFirst == 255) continue;
    return MacText(adapter.mac);
  }
  return {};
}

int CArpGuard::CheckBehindRouter(std::string_view ip1) {
  // An adapter without an address shows 0.0.0.0, which the server never sees a request come from.
  const std::uint32_t seen = ParseAddress(ip1).value_or(0);
  if (seen == 0) return 1;
  const auto adapters = adapters_.ReadAdapters();
  if (!adapters) return 1;
  // The request may have left from any address of an adapter, not only its first.
  const bool own = std::any_of(adapters->begin(), adapters->end(), [&](const LoginAdapter& adapter) {
    return adapter.address == seen || std::any_of(adapter.addresses.begin(), adapter.addresses.end(),
                                                   [&](const AdapterAddress& a) { return a.address == seen; });
  });
  return own ? 0 : 1;
}

int CArpGuard::CheckSingleAdapter() {
  const auto adapters = adapters_.ReadAdapters();
  if (!adapters) return 0;
  const auto active = std::count_if(adapters->begin(), adapters->end(), [](const LoginAdapter& adapter) {
    const std::uint8_t first = Octets(adapter.address)[0];
    return first != 0 && first != 127;
  });
  return active > 1 ? 1 : 0;
}

void CArpGuard::PinArpEntries(std::string_view serverAddress) {
  pinnedGateway_ = 0;
  pinnedDhcpServer_ = 0;
  if (const auto adapters = adapters_.ReadAdapters()) {
    for (const LoginAdapter& adapter : *adapters) {
      if (!IsUsableAddress(adapter.address)) continue;
      if (SameFirstTwoOctets(adapter.gateway, adapter.address)) pinnedGateway_ = adapter.gateway;
      if (SameFirstTwoOctets(adapter.dhcpServer, adapter.address)) pinnedDhcpServer_ = adapter.dhcpServer;
    }
  }
  if (pinnedGateway_ == 0) return;

  const std::string macDat = MacDatPath();
  const bool record = !Exists(macDat);
  const auto rows = table_.Read();
  if (!rows) return;
  const std::uint32_t server = ParseAddress(serverAddress).value_or(0);
  std::vector<ArpPinRecord> records;
  for (const NeighbourRow& row : *rows) {
    if (row.address == 0) continue;
    const bool serverOrGateway = row.address == server || row.address == pinnedGateway_;
    if (!serverOrGateway && row.address != pinnedDhcpServer_) continue;
    if (row.type == NEIGHBOUR_TYPE_DYNAMIC && row.hasMac) table_.SetStatic(row.ifindex, row.address, row.mac);
    // Only a resolved MAC is worth recording: a zero MAC set back later would cut the path.
    if (record && serverOrGateway && IsResolved(row) && records.size() < MAX_ARP_PIN_RECORDS) {
      records.push_back({row.address, row.mac});
    }
  }
  // The file is written only once something was recorded: an empty mac.dat would stay for good and
  // leave every later login unprotected.
  if (record) CreateMacDat(macDat, records);
}

void CArpGuard::RestoreArpEntries() {
  const auto records = ReadMacDat(MacDatPath());
  if (records.empty()) return;
  const auto rows = table_.Read();
  if (!rows) return;
  for (const NeighbourRow& row : *rows) {
    if (row.address == 0 || !IsResolved(row)) continue;
    for (const ArpPinRecord& pinned : records) {
      if (pinned.address == row.address && pinned.mac != row.mac) {
        table_.SetStatic(row.ifindex, row.address, pinned.mac);
        break;
      }
    }
  }
}

void CArpGuard::RemoveBlockedArpEntries() {
  const auto rows = table_.Read();
  if (!rows) return;
  for (const NeighbourRow& row : *rows) {
    if (row.type != NEIGHBOUR_TYPE_STATIC || !row.hasMac) continue;
    if (std::all_of(row.mac.begin() + 1, row.mac.end(), [](std::uint8_t b) { return b == 0x01; })) {
      table_.Delete(row.ifindex, row.address);
    }
  }
}

}  // namespace qor
