#include "console/dhcp/dhcp_tables.h"

#include <algorithm>
#include <unordered_set>

#include "console/common/net_text.h"

namespace qor {
namespace {

unsigned Octet(std::uint32_t address, int index) {
  return (NetToHost32(address) >> (24 - 8 * index)) & 0xFFu;
}

std::uint32_t MakeAddress(unsigned a, unsigned b, unsigned c, unsigned d) {
  return HostToNet32((a << 24) | (b << 16) | ((c & 0xFFu) << 8) | (d & 0xFFu));
}

// A RELEASE frees ciaddr's row and a DECLINE (ciaddr, or option 50 without one) marks it declined, each
// only when the row is the sender's; INFORM and every other type change nothing.
void ReleaseOrDecline(DhcpLeaseTable& table, std::uint8_t type, std::uint32_t ciaddr, std::uint32_t requested,
                      const std::string& mac, std::int64_t now) {
  if (type != DHCP_RELEASE && type != DHCP_DECLINE) return;
  const std::uint32_t address = type == DHCP_DECLINE && ciaddr == 0 ? requested : ciaddr;
  const DhcpLease* row = table.Find(address);
  if (address == 0 || row == nullptr || row->mac != mac) return;
  if (type == DHCP_RELEASE) {
    table.Remove(address);
  } else {
    table.Decline(address, now);
  }
}

bool SameSixteen(std::uint32_t a, std::uint32_t b) { return Octet(a, 0) == Octet(b, 0) && Octet(a, 1) == Octet(b, 1); }

}  // namespace

// --- DhcpLeaseTable ------------------------------------------------------------------------------

DhcpLeaseTable& DhcpLeaseTable::operator=(const DhcpLeaseTable& other) {
  if (this == &other) return *this;
  Clear();
  for (const DhcpLease& lease : other.rows_) Append(lease);
  return *this;
}

const DhcpLease* DhcpLeaseTable::Find(std::uint32_t address) const {
  const auto it = byAddress_.find(address);
  return it == byAddress_.end() ? nullptr : &*it->second;
}

const DhcpLease* DhcpLeaseTable::FindByMac(const std::string& mac) const {
  if (mac.empty()) return nullptr;
  const auto it = byMac_.find(mac);
  return it == byMac_.end() || it->second.empty() ? nullptr : &*it->second.front();
}

bool DhcpLeaseTable::Append(const DhcpLease& lease) {
  if (byAddress_.count(lease.address) != 0) return false;
  rows_.push_back(lease);
  const Iter it = std::prev(rows_.end());
  byAddress_.emplace(lease.address, it);
  IndexMac(it);
  return true;
}

bool DhcpLeaseTable::Renew(std::uint32_t address, std::int64_t now) {
  const auto it = byAddress_.find(address);
  if (it == byAddress_.end()) return false;
  it->second->renewed = now;
  return true;
}

bool DhcpLeaseTable::Decline(std::uint32_t address, std::int64_t now) {
  const auto it = byAddress_.find(address);
  if (it == byAddress_.end()) return false;
  UnindexMac(it->second);
  it->second->mac.clear();
  it->second->renewed = now;
  it->second->allocated = now;
  return true;
}

bool DhcpLeaseTable::Remove(std::uint32_t address) {
  const auto it = byAddress_.find(address);
  if (it == byAddress_.end()) return false;
  Erase(it->second);
  return true;
}

void DhcpLeaseTable::Clear() {
  rows_.clear();
  byAddress_.clear();
  byMac_.clear();
}

std::size_t DhcpLeaseTable::Expire(std::int64_t now, std::int64_t lifetime) {
  return RemoveUnless([&](const DhcpLease& lease) { return std::max<std::int64_t>(now - lease.renewed, 0) < lifetime; });
}

DhcpLeaseTable::Iter DhcpLeaseTable::Erase(Iter it) {
  byAddress_.erase(it->address);
  UnindexMac(it);
  return rows_.erase(it);
}

void DhcpLeaseTable::IndexMac(Iter it) {
  if (!it->mac.empty()) byMac_[it->mac].push_back(it);
}

void DhcpLeaseTable::UnindexMac(Iter it) {
  if (it->mac.empty()) return;
  const auto found = byMac_.find(it->mac);
  if (found == byMac_.end()) return;
  auto& rows = found->second;
  rows.erase(std::remove(rows.begin(), rows.end(), it), rows.end());
  if (rows.empty()) byMac_.erase(found);
}

// --- DhcpFixedTable --------------------------------------------------------------------------------

void DhcpFixedTable::Assign(std::vector<DhcpFixedClient> rows) {
  rows_ = std::move(rows);
  byMac_.clear();
  for (std::size_t i = 0; i < rows_.size(); ++i) byMac_.emplace(rows_[i].mac, i);
}

const DhcpFixedClient* DhcpFixedTable::Find(const std::string& mac) const {
  const auto it = byMac_.find(mac);
  return it == byMac_.end() ? nullptr : &rows_[it->second];
}

bool DhcpFixedTable::Remember(const std::string& mac, std::uint32_t address) {
  const auto it = byMac_.find(mac);
  if (it == byMac_.end() || rows_[it->second].remembered == address) return false;
  rows_[it->second].remembered = address;
  return true;
}

void DhcpFixedTable::ForgetAll() {
  for (DhcpFixedClient& row : rows_) row.remembered = 0;
}

// --- DhcpLeaseState --------------------------------------------------------------------------------

bool DhcpLeaseState::Reserved(std::uint32_t address) const {
  const unsigned last = Octet(address, 3);
  return address == config.lanAddress || (config.routerAddress != 0 && address == config.routerAddress) ||
         last == 0 || last == 255;
}

bool DhcpLeaseState::InternalUsable(std::uint32_t address) const {
  if (!SameSixteen(address, config.lanAddress) || Octet(address, 2) != config.segment) return false;
  if (Reserved(address)) return false;
  // The router an internal reply names in a segment of its own is host 1 of that segment.
  return !(Octet(address, 2) != Octet(config.lanAddress, 2) && Octet(address, 3) == 1);
}

bool DhcpLeaseState::ExternalUsable(std::uint32_t address) const {
  if (!SameSixteen(address, config.lanAddress)) return false;
  const unsigned third = Octet(address, 2);
  if (third == Octet(config.lanAddress, 2) || third == config.segment || third == 254) return false;
  const unsigned host = Octet(address, 3) & 0x0Fu;
  return host >= 2 && host <= 14 && !Reserved(address);
}

std::uint32_t DhcpLeaseState::RouterFor(bool internal, std::uint32_t address) const {
  if (!internal) return MakeAddress(Octet(address, 0), Octet(address, 1), Octet(address, 2), (Octet(address, 3) & 0xF0u) | 1u);
  if (Octet(address, 2) != Octet(config.lanAddress, 2)) {
    return MakeAddress(Octet(address, 0), Octet(address, 1), Octet(address, 2), 1);
  }
  return config.routerAddress != 0 ? config.routerAddress : config.lanAddress;
}

std::optional<std::uint32_t> DhcpLeaseState::FindFreeInternalAddress() const {
  if (config.rangeEnd < config.rangeStart) return std::nullopt;
  const std::size_t rangeSize = config.rangeEnd - config.rangeStart + 1;
  if (internal.Size() >= rangeSize) return std::nullopt;
  std::unordered_set<std::uint32_t> remembered;
  for (const DhcpFixedClient& row : fixed.Rows()) {
    if (row.remembered != 0) remembered.insert(row.remembered);
  }
  const unsigned a = Octet(config.lanAddress, 0), b = Octet(config.lanAddress, 1);
  auto first = [&](bool skipRemembered) -> std::optional<std::uint32_t> {
    for (unsigned k = config.rangeStart; k <= config.rangeEnd; ++k) {
      const std::uint32_t candidate = MakeAddress(a, b, config.segment, k);
      if (!InternalUsable(candidate) || internal.Find(candidate) != nullptr) continue;
      if (skipRemembered && remembered.count(candidate) != 0) continue;
      return candidate;
    }
    return std::nullopt;
  };
  if (remembered.size() < rangeSize) {
    if (auto found = first(true)) return found;
  }
  return first(false);
}

std::optional<std::uint32_t> DhcpLeaseState::DrawExternalAddress(std::int64_t now, Rand15& generator) const {
  generator.Seed(static_cast<std::uint32_t>(now));
  const unsigned n = static_cast<unsigned>(generator.Next()) * 4095u / 32767u;
  const unsigned lanThird = Octet(config.lanAddress, 2);
  unsigned third = n / 16;
  const unsigned base = (n % 16) * 16;
  if (third == lanThird || third == config.segment || third == 254) third = lanThird == 253 ? 252 : 253;
  unsigned host = 10;
  for (int i = 0; i < 16; ++i) {
    const unsigned h = static_cast<unsigned>(generator.Next()) * 16u / 32767u;
    if (h >= 2 && h <= 14) {
      host = h;
      break;
    }
  }
  const unsigned a = Octet(config.lanAddress, 0), b = Octet(config.lanAddress, 1);
  // The drawn host first, then the next hosts of its /28, then the following /28s of the /16.
  const unsigned start = third * 16 + base / 16;
  for (unsigned step = 0; step < 4096; ++step) {
    const unsigned block = (start + step) % 4096;
    for (unsigned h = (step == 0 ? host : 2); h <= 14; ++h) {
      const std::uint32_t candidate = MakeAddress(a, b, block / 16, (block % 16) * 16 + h);
      if (ExternalUsable(candidate) && external.Find(candidate) == nullptr) return candidate;
    }
  }
  // The drawn /28's hosts below the drawn one are the last candidates.
  for (unsigned h = 2; h < host; ++h) {
    const std::uint32_t candidate = MakeAddress(a, b, start / 16, (start % 16) * 16 + h);
    if (ExternalUsable(candidate) && external.Find(candidate) == nullptr) return candidate;
  }
  return std::nullopt;
}

DhcpDecision DhcpLeaseState::AllocateInternal(std::uint8_t type, std::uint32_t ciaddr, std::uint32_t requested,
                                              const std::string& mac, std::int64_t now) {
  DhcpDecision d;
  const DhcpFixedClient* client = fixed.Find(mac);
  const std::uint32_t remembered = client != nullptr && RememberedUsable(client->remembered) ? client->remembered : 0;
  switch (type) {
    case DHCP_DISCOVER: {
      if (ciaddr != 0) return {DHCP_NAK, 0, false};
      std::uint32_t candidate = 0;
      if (remembered != 0) {
        const DhcpLease* row = internal.Find(remembered);
        if (row == nullptr || row->mac == mac) candidate = remembered;
      }
      if (candidate == 0) {
        const auto free = FindFreeInternalAddress();
        if (!free) return d;
        candidate = *free;
      }
      return {DHCP_OFFER, candidate, false};
    }
    case DHCP_REQUEST: {
      const std::uint32_t wanted = ciaddr != 0 ? ciaddr : requested;
      if (wanted != 0) {
        if (!InternalUsable(wanted)) return {DHCP_NAK, 0, false};
        const DhcpLease* row = internal.Find(wanted);
        if (row != nullptr) {
          if (row->mac != mac) return {DHCP_NAK, 0, false};
          internal.Renew(wanted, now);
        } else {
          internal.Append({wanted, mac, now, now});
          d.fixedChanged = fixed.Remember(mac, wanted);
        }
        d.reply = DHCP_ACK;
        d.address = wanted;
        return d;
      }
      if (remembered != 0) {
        const DhcpLease* row = internal.Find(remembered);
        if (row == nullptr) return {DHCP_ACK, remembered, false};
        if (row->mac == mac) {
          internal.Renew(remembered, now);
          return {DHCP_ACK, remembered, false};
        }
      }
      const auto free = FindFreeInternalAddress();
      if (!free) return d;
      return {DHCP_ACK, *free, fixed.Remember(mac, *free)};
    }
    default:
      ReleaseOrDecline(internal, type, ciaddr, requested, mac, now);
      return d;
  }
}

DhcpDecision DhcpLeaseState::AllocateExternal(std::uint8_t type, std::uint32_t ciaddr, std::uint32_t requested,
                                              const std::string& mac, std::int64_t now, Rand15& generator) {
  DhcpDecision d;
  switch (type) {
    case DHCP_DISCOVER: {
      if (ciaddr != 0) {
        const DhcpLease* row = external.Find(ciaddr);
        if (!ExternalUsable(ciaddr) || (row != nullptr && row->mac != mac)) return {DHCP_NAK, 0, false};
        return {DHCP_OFFER, ciaddr, false};
      }
      if (const DhcpLease* own = external.FindByMac(mac)) return {DHCP_OFFER, own->address, false};
      const auto drawn = DrawExternalAddress(now, generator);
      if (!drawn) return d;
      return {DHCP_OFFER, *drawn, false};
    }
    case DHCP_REQUEST: {
      const std::uint32_t wanted = ciaddr != 0 ? ciaddr : requested;
      if (wanted != 0) {
        if (!ExternalUsable(wanted)) return {DHCP_NAK, 0, false};
        const DhcpLease* row = external.Find(wanted);
        if (row != nullptr) {
          if (row->mac != mac) return {DHCP_NAK, 0, false};
          external.Renew(wanted, now);
        } else {
          external.Append({wanted, mac, now, now});
        }
        return {DHCP_ACK, wanted, false};
      }
      if (const DhcpLease* own = external.FindByMac(mac)) {
        const std::uint32_t address = own->address;
        external.Renew(address, now);
        return {DHCP_ACK, address, false};
      }
      const auto drawn = DrawExternalAddress(now, generator);
      if (!drawn) return d;
      external.Append({*drawn, mac, now, now});
      return {DHCP_ACK, *drawn, false};
    }
    default:
      ReleaseOrDecline(external, type, ciaddr, requested, mac, now);
      return d;
  }
}

void DhcpLeaseState::Expire(std::int64_t now) {
  internal.Expire(now, DHCP_INTERNAL_LEASE_SECONDS);
  external.Expire(now, static_cast<std::int64_t>(ExternalLeaseSeconds()));
}

}  // namespace qor
