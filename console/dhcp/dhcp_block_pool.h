#pragma once
// The guests' /28s. Every guest gets a /28 of its own, so that guests cannot reach each other
// directly; this pool knows which /28s of the LAN's /16 are held (by a lease row, or by an offer's
// reservation) and keeps the free ones in a set, so that drawing one costs the same however full the
// pool is.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace qor {

// The /28s of a /16: third octet x 16 + last octet / 16.
inline constexpr unsigned DHCP_BLOCK_COUNT = 4096;
// An offer holds its /28 for its MAC this long, so that the client's REQUEST finds it still free.
inline constexpr std::int64_t DHCP_RESERVATION_SECONDS = 60;

// The /28 of an address (network byte order), 0 to 4095 within its /16.
unsigned DhcpBlockOf(std::uint32_t address);

// Uniform draws for the allocator.
class IDhcpRandom {
 public:
  virtual ~IDhcpRandom() = default;
  // A value in [0, bound); bound is at least 1.
  virtual std::uint32_t Below(std::uint32_t bound) = 0;
};

// The server's generator: seeded once from the kernel's random source (getrandom), so that guests
// arriving in the same instant still draw independent /28s.
class CDhcpRandom final : public IDhcpRandom {
 public:
  CDhcpRandom();
  std::uint32_t Below(std::uint32_t bound) override;

 private:
  std::mt19937_64 engine_;
};

// A lease table's listener: told of every row that comes and goes, whichever way it goes.
class IDhcpRowListener {
 public:
  virtual void RowAdded(std::uint32_t address) = 0;
  virtual void RowRemoved(std::uint32_t address) = 0;
  virtual void RowsCleared() = 0;

 protected:
  ~IDhcpRowListener() = default;
};

// An offer's hold on its /28.
struct DhcpReservation {
  std::string mac;
  std::uint32_t address = 0;  // the offered address, network byte order
  std::int64_t expires = 0;   // seconds since 1970
};

// Which /28s are held and which are free. Lease rows are counted per /28 through RowAdded and
// RowRemoved (the external lease table reports them); reservations live here, at most one per MAC and
// one per /28, so the table is bounded by the number of /28s.
class CDhcpBlockPool final : public IDhcpRowListener {
 public:
  CDhcpBlockPool();

  // The /28s whose third octet is the LAN's, the internal segment's or 254 are never handed out.
  // Rebuilds the free set only when these change.
  void Configure(unsigned lanThirdOctet, unsigned segment);

  void RowAdded(std::uint32_t address) override;
  void RowRemoved(std::uint32_t address) override;
  void RowsCleared() override;
  // Lease rows lying in the /28.
  unsigned Rows(unsigned block) const { return rows_[block]; }

  // The MAC's reservation, or null.
  const DhcpReservation* ReservationOf(const std::string& mac) const;
  // The reservation of the /28, or null.
  const DhcpReservation* ReservationIn(unsigned block) const;
  // Reserves the address's /28 for the MAC until now + 60 s, ending the MAC's earlier reservation; a
  // repeated offer of the same address restarts the time. False (nothing changes) when another MAC
  // holds a reservation of that /28.
  bool Reserve(const std::string& mac, std::uint32_t address, std::int64_t now);
  void EndReservation(const std::string& mac);
  // Ends the reservations whose time has come. They are kept in the order they were made, so this
  // costs one step per ended reservation.
  void ExpireReservations(std::int64_t now);
  void ClearReservations();
  // Every reservation, oldest first.
  const std::list<DhcpReservation>& Reservations() const { return reservations_; }

  // A /28 that may be handed out and that nothing holds.
  bool Free(unsigned block) const { return freeIndex_[block] != NOT_FREE; }
  std::size_t FreeCount() const { return free_.size(); }
  // A free /28 drawn uniformly; nothing when none is free.
  std::optional<unsigned> DrawFree(IDhcpRandom& random) const;

 private:
  static constexpr std::uint16_t NOT_FREE = 0xFFFF;
  void Update(unsigned block);
  void RebuildFree();
  void Drop(std::list<DhcpReservation>::iterator it);

  std::array<bool, DHCP_BLOCK_COUNT> valid_{};
  std::array<std::uint16_t, DHCP_BLOCK_COUNT> rows_{};
  // The free /28s in any order, and each /28's place in that list (NOT_FREE when held or invalid).
  std::vector<std::uint16_t> free_;
  std::array<std::uint16_t, DHCP_BLOCK_COUNT> freeIndex_{};
  // In the order they were made, which is the order they end in.
  std::list<DhcpReservation> reservations_;
  std::unordered_map<std::string, std::list<DhcpReservation>::iterator> byMac_;
  std::unordered_map<unsigned, std::list<DhcpReservation>::iterator> byBlock_;
  bool configured_ = false;
  unsigned lanThird_ = 0;
  unsigned segment_ = 0;
};

}  // namespace qor
