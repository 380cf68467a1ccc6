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
  if (listener_ != nullptr) listener_->RowAdded(lease.address);
  return true;
}

std::vector<const DhcpLease*> DhcpLeaseTable::RowsOf(const std::string& mac) const {
  std::vector<const DhcpLease*> out;
  if (mac.empty()) return out;
  const auto it = byMac_.find(mac);
  if (it == byMac_.end()) return out;
  for (const Iter& row : it->second) out.push_back(&*row);
  return out;
}

std::size_t DhcpLeaseTable::RemoveOthersOf(const std::string& mac, std::uint32_t keep) {
  std::vector<std::uint32_t> others;
  for (const DhcpLease* row : RowsOf(mac)) {
    if (row->address != keep) others.push_back(row->address);
  }
  for (const std::uint32_t address : others) Remove(address);
  return others.size();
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
  if (listener_ != nullptr) listener_->RowsCleared();
}

std::size_t DhcpLeaseTable::Expire(std::int64_t now, std::int64_t lifetime) {
  return RemoveUnless([&](const DhcpLease& lease) { return std::max<std::int64_t>(now - lease.renewed, 0) < lifetime; });
}

DhcpLeaseTable::Iter DhcpLeaseTable::Erase(Iter it) {
  const std::uint32_t address = it->address;
  byAddress_.erase(address);
  UnindexMac(it);
  const Iter next = rows_.erase(it);
  if (listener_ != nullptr) listener_->RowRemoved(address);
  return next;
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

void DhcpLeaseState::SyncBlocks(std::int64_t now) {
  blocks_.Configure(Octet(config.lanAddress, 2), config.segment);
  blocks_.ExpireReservations(now);
}

const CDhcpBlockPool& DhcpLeaseState::Blocks(std::int64_t now) {
  SyncBlocks(now);
  return blocks_;
}

void DhcpLeaseState::ResetExternal() {
  external.Clear();
  blocks_.ClearReservations();
}

bool DhcpLeaseState::HeldByOther(std::uint32_t address, const std::string& mac) const {
  const unsigned block = DhcpBlockOf(address);
  unsigned own = 0;
  for (const DhcpLease* row : external.RowsOf(mac)) {
    if (DhcpBlockOf(row->address) == block) ++own;
  }
  if (blocks_.Rows(block) > own) return true;
  const DhcpReservation* reservation = blocks_.ReservationIn(block);
  return reservation != nullptr && reservation->mac != mac;
}

std::optional<std::uint32_t> DhcpLeaseState::DrawExternalAddress(std::int64_t now, IDhcpRandom& random) {
  SyncBlocks(now);
  const auto block = blocks_.DrawFree(random);
  if (!block) return std::nullopt;
  unsigned host = 2 + random.Below(13);
  const auto make = [&](unsigned h) {
    return MakeAddress(Octet(config.lanAddress, 0), Octet(config.lanAddress, 1), *block / 16, (*block % 16) * 16 + h);
  };
  // Only the stored router can be a reserved address in a free /28: its neighbour is not.
  if (Reserved(make(host))) host = host == 14 ? 2 : host + 1;
  return make(host);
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
      // One internal row per computer: its earlier addresses go when it is given one, so that one MAC
      // (or a forged copy of it) cannot hold the segment.
      const auto ack = [&](std::uint32_t address, bool fixedChanged) {
        internal.RemoveOthersOf(mac, address);
        return DhcpDecision{DHCP_ACK, address, fixedChanged};
      };
      const std::uint32_t wanted = ciaddr != 0 ? ciaddr : requested;
      if (wanted != 0) {
        if (!InternalUsable(wanted)) return {DHCP_NAK, 0, false};
        const DhcpLease* row = internal.Find(wanted);
        if (row != nullptr) {
          if (row->mac != mac) return {DHCP_NAK, 0, false};
          internal.Renew(wanted, now);
          return ack(wanted, false);
        }
        internal.Append({wanted, mac, now, now});
        return ack(wanted, fixed.Remember(mac, wanted));
      }
      if (remembered != 0) {
        const DhcpLease* row = internal.Find(remembered);
        if (row == nullptr) return ack(remembered, false);
        if (row->mac == mac) {
          internal.Renew(remembered, now);
          return ack(remembered, false);
        }
      }
      const auto free = FindFreeInternalAddress();
      if (!free) return d;
      return ack(*free, fixed.Remember(mac, *free));
    }
    default:
      ReleaseOrDecline(internal, type, ciaddr, requested, mac, now);
      return d;
  }
}

DhcpDecision DhcpLeaseState::AllocateExternal(std::uint8_t type, std::uint32_t ciaddr, std::uint32_t requested,
                                              const std::string& mac, std::int64_t now, IDhcpRandom& random) {
  SyncBlocks(now);
  DhcpDecision d;
  switch (type) {
    case DHCP_DISCOVER: {
      std::uint32_t offer = 0;
      const DhcpLease* own = external.FindByMac(mac);
      if (ciaddr != 0 && (own == nullptr || DhcpBlockOf(own->address) == DhcpBlockOf(ciaddr))) {
        if (!ExternalUsable(ciaddr) || HeldByOther(ciaddr, mac)) return {DHCP_NAK, 0, false};
        offer = ciaddr;
      } else if (own != nullptr) {
        // A guest that leases a /28 is offered its own address, whatever other one it names.
        offer = own->address;
      } else if (const DhcpReservation* reserved = blocks_.ReservationOf(mac)) {
        offer = reserved->address;
      } else {
        const auto drawn = DrawExternalAddress(now, random);
        if (!drawn) return d;  // every /28 is held: the client asks again later
        offer = *drawn;
      }
      // Until the client's REQUEST no row holds the offered /28: the reservation keeps it from
      // being offered to anyone else meanwhile. A /28 the MAC already leases needs none.
      const unsigned block = DhcpBlockOf(offer);
      bool leased = false;
      for (const DhcpLease* row : external.RowsOf(mac)) leased = leased || DhcpBlockOf(row->address) == block;
      if (!leased) blocks_.Reserve(mac, offer, now);
      return {DHCP_OFFER, offer, false};
    }
    case DHCP_REQUEST: {
      // The client has chosen: its reservation ends here, whatever the answer.
      const DhcpReservation* reservation = blocks_.ReservationOf(mac);
      const std::uint32_t reserved = reservation != nullptr ? reservation->address : 0;
      blocks_.EndReservation(mac);
      const std::uint32_t wanted = ciaddr != 0 ? ciaddr : requested;
      if (wanted != 0) {
        if (!ExternalUsable(wanted)) return {DHCP_NAK, 0, false};
        // One /28 per guest: a MAC that leases one is held to it until the lease ends or the client
        // releases it, so that one MAC asking for a host of every /28 cannot take them all. The NAK
        // sends the client back to DISCOVER, which offers its own address. Moving the lease instead
        // would let a forged copy of a guest's MAC hand the guest's /28, still in use, to another.
        const DhcpLease* own = external.FindByMac(mac);
        if (own != nullptr && DhcpBlockOf(own->address) != DhcpBlockOf(wanted)) return {DHCP_NAK, 0, false};
        const DhcpLease* row = external.Find(wanted);
        if (row != nullptr) {
          if (row->mac != mac) return {DHCP_NAK, 0, false};
          external.Renew(wanted, now);
        } else {
          if (HeldByOther(wanted, mac)) return {DHCP_NAK, 0, false};
          external.Append({wanted, mac, now, now});
        }
        // Within its own /28 the guest moves: one row per MAC.
        external.RemoveOthersOf(mac, wanted);
        return {DHCP_ACK, wanted, false};
      }
      if (const DhcpLease* own = external.FindByMac(mac)) {
        const std::uint32_t address = own->address;
        external.Renew(address, now);
        return {DHCP_ACK, address, false};
      }
      std::uint32_t address = reserved;
      if (address == 0) {
        const auto drawn = DrawExternalAddress(now, random);
        if (!drawn) return d;
        address = *drawn;
      }
      external.Append({address, mac, now, now});
      return {DHCP_ACK, address, false};
    }
    default:
      ReleaseOrDecline(external, type, ciaddr, requested, mac, now);
      return d;
  }
}

void DhcpLeaseState::Expire(std::int64_t now) {
  internal.Expire(now, DHCP_INTERNAL_LEASE_SECONDS);
  external.Expire(now, static_cast<std::int64_t>(ExternalLeaseSeconds()));
  blocks_.ExpireReservations(now);
}

}  // namespace qor
