#pragma once
// The DHCP server's tables and its two allocators: pure state over an injected clock and random source,
// no sockets, so that every allocation can be replayed step by step.

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "console/dhcp/dhcp_block_pool.h"
#include "console/dhcp/dhcp_settings.h"

namespace qor {

class IClock;

// Lease time of the internal clients, seconds (8 days).
inline constexpr std::uint32_t DHCP_INTERNAL_LEASE_SECONDS = 691200;

// One lease row. A declined address keeps its row with an empty MAC, so it stays out of use until the
// row expires.
struct DhcpLease {
  std::uint32_t address = 0;   // network byte order
  std::string mac;             // "%02X-…" upper case; empty for a declined address
  std::int64_t renewed = 0;    // the last renewal, seconds since 1970
  std::int64_t allocated = 0;  // the first allocation, seconds since 1970
  bool operator==(const DhcpLease&) const = default;
};

// Lease rows in arrival order, one per address, indexed by address and by MAC.
class DhcpLeaseTable {
 public:
  DhcpLeaseTable() = default;
  DhcpLeaseTable(const DhcpLeaseTable& other) { *this = other; }
  DhcpLeaseTable& operator=(const DhcpLeaseTable& other);

  std::size_t Size() const { return rows_.size(); }
  bool Empty() const { return rows_.empty(); }
  const std::list<DhcpLease>& Rows() const { return rows_; }
  std::vector<DhcpLease> Snapshot() const { return {rows_.begin(), rows_.end()}; }

  // The listener (not copied with the rows); null for none.
  void SetListener(IDhcpRowListener* listener) { listener_ = listener; }

  const DhcpLease* Find(std::uint32_t address) const;
  // The MAC's first row in arrival order; null when it has none.
  const DhcpLease* FindByMac(const std::string& mac) const;
  // The MAC's rows in arrival order.
  std::vector<const DhcpLease*> RowsOf(const std::string& mac) const;
  // Appends a row; false (nothing changes) when the address has one already.
  bool Append(const DhcpLease& lease);
  // Sets the row's last renewal; false when the address has no row.
  bool Renew(std::uint32_t address, std::int64_t now);
  // Turns the row into a declined one (empty MAC, both times now); false when there is none.
  bool Decline(std::uint32_t address, std::int64_t now);
  bool Remove(std::uint32_t address);
  // Removes the MAC's rows of any address other than keep; returns how many went.
  std::size_t RemoveOthersOf(const std::string& mac, std::uint32_t keep);
  void Clear();
  // Removes the rows renewed lifetime seconds or more before now (a renewal in the future counts as
  // now); returns how many went.
  std::size_t Expire(std::int64_t now, std::int64_t lifetime);
  // Removes the rows whose MAC keep() refuses; returns how many went.
  template <class Keep>
  std::size_t RemoveUnless(Keep keep) {
    std::size_t removed = 0;
    for (auto it = rows_.begin(); it != rows_.end();) {
      if (keep(*it)) {
        ++it;
      } else {
        it = Erase(it);
        ++removed;
      }
    }
    return removed;
  }

 private:
  using Iter = std::list<DhcpLease>::iterator;
  Iter Erase(Iter it);
  void IndexMac(Iter it);
  void UnindexMac(Iter it);

  std::list<DhcpLease> rows_;
  std::unordered_map<std::uint32_t, Iter> byAddress_;
  // Each MAC's rows in arrival order (a MAC rarely has more than one).
  std::unordered_map<std::string, std::vector<Iter>> byMac_;
  IDhcpRowListener* listener_ = nullptr;
};

// The fixed clients in the order of fixmacip.txt, indexed by MAC (the first row of a MAC counts).
class DhcpFixedTable {
 public:
  const std::vector<DhcpFixedClient>& Rows() const { return rows_; }
  std::size_t Size() const { return rows_.size(); }
  void Assign(std::vector<DhcpFixedClient> rows);
  // The row of the MAC, or null.
  const DhcpFixedClient* Find(const std::string& mac) const;
  // Sets the MAC's remembered address; false when the MAC is not in the table or it is unchanged.
  bool Remember(const std::string& mac, std::uint32_t address);
  // Sets every remembered address to 0.
  void ForgetAll();

 private:
  std::vector<DhcpFixedClient> rows_;
  std::unordered_map<std::string, std::size_t> byMac_;
};

// The settings the allocators work with.
struct DhcpServerConfig {
  std::uint32_t lanAddress = 0;     // network byte order
  std::uint32_t routerAddress = 0;  // the stored router, network byte order; 0 = none
  unsigned segment = DHCP_DEFAULT_SEGMENT;
  unsigned rangeStart = DHCP_DEFAULT_RANGE_START;
  unsigned rangeEnd = DHCP_DEFAULT_RANGE_END;
  unsigned leaseHours = DHCP_DEFAULT_LEASE_HOURS;
  std::vector<std::uint32_t> dns;   // 0 to 3, network byte order
};

// DHCP message types.
enum DhcpMessageType : std::uint8_t {
  DHCP_DISCOVER = 1,
  DHCP_OFFER = 2,
  DHCP_REQUEST = 3,
  DHCP_DECLINE = 4,
  DHCP_ACK = 5,
  DHCP_NAK = 6,
  DHCP_RELEASE = 7,
  DHCP_INFORM = 8,
};

// What an allocator decided: the reply's type (0 = no reply) and address.
struct DhcpDecision {
  std::uint8_t reply = 0;
  std::uint32_t address = 0;     // network byte order; 0 in a NAK
  bool fixedChanged = false;     // a remembered address changed: fixmacip.txt is due
};

// The server's state: settings, fixed clients, both lease tables and the allocators.
class DhcpLeaseState {
 public:
  DhcpLeaseState() { external.SetListener(&blocks_); }
  // The pool counts the rows of this object's external table.
  DhcpLeaseState(const DhcpLeaseState&) = delete;
  DhcpLeaseState& operator=(const DhcpLeaseState&) = delete;

  DhcpServerConfig config;
  DhcpFixedTable fixed;
  DhcpLeaseTable internal;
  DhcpLeaseTable external;

  // A request of a fixed client. ciaddr and requested (option 50) in network byte order, 0 = none.
  DhcpDecision AllocateInternal(std::uint8_t type, std::uint32_t ciaddr, std::uint32_t requested,
                                const std::string& mac, std::int64_t now);
  // A request of any other MAC. Each MAC gets a /28 that no other MAC holds (by a lease row or an
  // offer's reservation), and holds one row at most: a REQUEST for another /28 than the one it leases
  // is refused. A new /28 is drawn with random.
  DhcpDecision AllocateExternal(std::uint8_t type, std::uint32_t ciaddr, std::uint32_t requested,
                                const std::string& mac, std::int64_t now, IDhcpRandom& random);
  // The first free address of the internal range, nothing when the range is used up.
  std::optional<std::uint32_t> FindFreeInternalAddress() const;
  // A new external address: a /28 drawn uniformly among those that nothing holds, and a host drawn
  // among 2-14; nothing when every /28 is held. Costs the same however full the pool is.
  std::optional<std::uint32_t> DrawExternalAddress(std::int64_t now, IDhcpRandom& random);
  // Empties the external table and ends every reservation.
  void ResetExternal();
  // The /28s: free ones and reservations (brought up to date with the settings and now).
  const CDhcpBlockPool& Blocks(std::int64_t now);
  // The router a reply names for the address.
  std::uint32_t RouterFor(bool internal, std::uint32_t address) const;
  // The external lease time, seconds.
  std::uint32_t ExternalLeaseSeconds() const { return config.leaseHours * 3600u; }
  // Removes the expired rows of both tables and the reservations whose time has come.
  void Expire(std::int64_t now);

  // Addresses never handed out: the LAN address, the stored router, a last octet of 0 or 255.
  bool Reserved(std::uint32_t address) const;
  // An address of the internal segment that may be handed out (the segment's router included).
  bool InternalUsable(std::uint32_t address) const;
  // An external address a client may hold: LAN /16, a third octet other than the LAN's, the
  // segment's and 254, host 2-14 of its /28, not reserved.
  bool ExternalUsable(std::uint32_t address) const;
  // A remembered address the allocator may offer.
  bool RememberedUsable(std::uint32_t address) const { return address != 0 && InternalUsable(address); }

 private:
  // The pool as the settings and the time now have it.
  void SyncBlocks(std::int64_t now);
  // Another MAC holds the address's /28: a row of another MAC (or a declined one), or a reservation.
  bool HeldByOther(std::uint32_t address, const std::string& mac) const;

  CDhcpBlockPool blocks_;
};

}  // namespace qor
