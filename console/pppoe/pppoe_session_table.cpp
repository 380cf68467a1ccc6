#include "console/pppoe/pppoe_session_table.h"

#include <algorithm>

#include "console/common/net_text.h"
#include "console/pppoe/pppoe_relay.h"
#include "console/pppoe/pppoe_settings.h"

namespace qor {

std::size_t PppoeSessionTable::FindSession(std::uint32_t address) const {
  const auto it = std::lower_bound(keys_.begin(), keys_.end(), PppoeAddressKey(address));
  const auto row = static_cast<std::size_t>(it - keys_.begin());
  if (row == rows_.size() || rows_[row].address != address) return 0;
  return row + 1;
}

std::size_t PppoeSessionTable::FindMac(const std::string& mac) const {
  const auto it = byMac_.find(mac);
  return it == byMac_.end() ? 0 : FindSession(it->second);
}

void PppoeSessionTable::Insert(std::string mac, std::uint32_t address, std::uint64_t now) {
  const std::uint32_t key = PppoeAddressKey(address);
  const auto it = std::upper_bound(keys_.begin(), keys_.end(), key);
  const auto at = it - keys_.begin();
  keys_.insert(it, key);
  byMac_[mac] = address;
  rows_.insert(rows_.begin() + at, Row{std::move(mac), address, now});
}

bool PppoeSessionTable::Remove(std::uint32_t address) {
  const std::size_t row = FindSession(address);
  if (row == 0) return false;
  const auto mac = byMac_.find(rows_[row - 1].mac);
  if (mac != byMac_.end() && mac->second == address) byMac_.erase(mac);
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row - 1));
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(row - 1));
  return true;
}

std::vector<std::uint32_t> PppoeSessionTable::Silent(std::uint64_t now) const {
  std::vector<std::uint32_t> silent;
  for (const Row& row : rows_) {
    if (now >= row.lastSeen + SILENCE_MS) silent.push_back(row.address);
  }
  return silent;
}

std::uint32_t PppoeSessionTable::AllocateIp(std::uint32_t start, std::uint32_t end, std::uint32_t lanAddress,
                                            const std::function<bool(std::uint32_t)>& isOnline) const {
  // A 64-bit counter, so that a range ending at 255.255.255.255 ends.
  const std::uint64_t last = NetToHost32(end);
  for (std::uint64_t host = NetToHost32(start); host <= last; ++host) {
    const auto h = static_cast<std::uint32_t>(host);
    if (!PppoePoolHost(h)) continue;
    const std::uint32_t address = HostToNet32(h);
    if (address == lanAddress || FindSession(address) != 0) continue;
    if (isOnline && isOnline(address)) continue;
    return address;
  }
  return 0;
}

}  // namespace qor
