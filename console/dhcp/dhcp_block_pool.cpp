#include "console/dhcp/dhcp_block_pool.h"

#include <sys/random.h>

#include <cerrno>

#include "console/common/net_text.h"

namespace qor {

unsigned DhcpBlockOf(std::uint32_t address) { return (NetToHost32(address) >> 4) & (DHCP_BLOCK_COUNT - 1); }

// --- CDhcpRandom ---------------------------------------------------------------------------------

CDhcpRandom::CDhcpRandom() {
  std::array<std::uint32_t, 8> words{};
  auto* bytes = reinterpret_cast<unsigned char*>(words.data());
  std::size_t got = 0;
  while (got < sizeof words) {
    const ssize_t n = ::getrandom(bytes + got, sizeof words - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got < sizeof words) {
    // Without getrandom the library's source still differs from run to run and from guest to guest.
    std::random_device device;
    for (auto& word : words) word ^= device();
  }
  std::seed_seq seed(words.begin(), words.end());
  engine_.seed(seed);
}

std::uint32_t CDhcpRandom::Below(std::uint32_t bound) {
  if (bound <= 1) return 0;
  return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(engine_);
}

// --- CDhcpBlockPool ------------------------------------------------------------------------------

CDhcpBlockPool::CDhcpBlockPool() {
  freeIndex_.fill(NOT_FREE);
  free_.reserve(DHCP_BLOCK_COUNT);
}

void CDhcpBlockPool::Configure(unsigned lanThirdOctet, unsigned segment) {
  if (configured_ && lanThirdOctet == lanThird_ && segment == segment_) return;
  configured_ = true;
  lanThird_ = lanThirdOctet;
  segment_ = segment;
  for (unsigned block = 0; block < DHCP_BLOCK_COUNT; ++block) {
    const unsigned third = block / 16;
    valid_[block] = third != lanThirdOctet && third != segment && third != 254;
  }
  RebuildFree();
}

void CDhcpBlockPool::RebuildFree() {
  free_.clear();
  freeIndex_.fill(NOT_FREE);
  for (unsigned block = 0; block < DHCP_BLOCK_COUNT; ++block) Update(block);
}

void CDhcpBlockPool::Update(unsigned block) {
  const bool free = valid_[block] && rows_[block] == 0 && byBlock_.count(block) == 0;
  const std::uint16_t at = freeIndex_[block];
  if (free && at == NOT_FREE) {
    freeIndex_[block] = static_cast<std::uint16_t>(free_.size());
    free_.push_back(static_cast<std::uint16_t>(block));
  } else if (!free && at != NOT_FREE) {
    // Swap with the last free /28 so that removal costs one step.
    const std::uint16_t last = free_.back();
    free_[at] = last;
    freeIndex_[last] = at;
    free_.pop_back();
    freeIndex_[block] = NOT_FREE;
  }
}

void CDhcpBlockPool::RowAdded(std::uint32_t address) {
  const unsigned block = DhcpBlockOf(address);
  ++rows_[block];
  Update(block);
}

void CDhcpBlockPool::RowRemoved(std::uint32_t address) {
  const unsigned block = DhcpBlockOf(address);
  if (rows_[block] > 0) --rows_[block];
  Update(block);
}

void CDhcpBlockPool::RowsCleared() {
  rows_.fill(0);
  RebuildFree();
}

const DhcpReservation* CDhcpBlockPool::ReservationOf(const std::string& mac) const {
  const auto it = byMac_.find(mac);
  return it == byMac_.end() ? nullptr : &*it->second;
}

const DhcpReservation* CDhcpBlockPool::ReservationIn(unsigned block) const {
  const auto it = byBlock_.find(block);
  return it == byBlock_.end() ? nullptr : &*it->second;
}

bool CDhcpBlockPool::Reserve(const std::string& mac, std::uint32_t address, std::int64_t now) {
  const unsigned block = DhcpBlockOf(address);
  const DhcpReservation* there = ReservationIn(block);
  if (there != nullptr && there->mac != mac) return false;
  EndReservation(mac);
  reservations_.push_back({mac, address, now + DHCP_RESERVATION_SECONDS});
  const auto it = std::prev(reservations_.end());
  byMac_[mac] = it;
  byBlock_[block] = it;
  Update(block);
  return true;
}

void CDhcpBlockPool::Drop(std::list<DhcpReservation>::iterator it) {
  const unsigned block = DhcpBlockOf(it->address);
  byMac_.erase(it->mac);
  byBlock_.erase(block);
  reservations_.erase(it);
  Update(block);
}

void CDhcpBlockPool::EndReservation(const std::string& mac) {
  const auto it = byMac_.find(mac);
  if (it != byMac_.end()) Drop(it->second);
}

void CDhcpBlockPool::ExpireReservations(std::int64_t now) {
  while (!reservations_.empty() && reservations_.front().expires <= now) Drop(reservations_.begin());
}

void CDhcpBlockPool::ClearReservations() {
  while (!reservations_.empty()) Drop(reservations_.begin());
}

std::optional<unsigned> CDhcpBlockPool::DrawFree(IDhcpRandom& random) const {
  if (free_.empty()) return std::nullopt;
  return free_[random.Below(static_cast<std::uint32_t>(free_.size()))];
}

}  // namespace qor
