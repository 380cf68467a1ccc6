#pragma once
// The PPPoE service's clients: one row per client MAC with the address handed to it and the time it
// was last heard from, kept in ascending order of PppoeAddressKey so that an address is found by
// halving. Also the address pool, which hands out what no row, the console and no other session holds.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qor {

class PppoeSessionTable {
 public:
  // A client is logged off when silent this long.
  static constexpr std::uint32_t SILENCE_MS = 60000;

  struct Row {
    std::string mac;            // "%02x-%02x-%02x-%02x-%02x-%02x"
    std::uint32_t address = 0;  // network byte order
    std::uint64_t lastSeen = 0; // console's monotonic ms
  };

  // The row of the address + 1, or 0 when no row holds it.
  std::size_t FindSession(std::uint32_t address) const;
  // The row of the MAC text + 1, or 0.
  std::size_t FindMac(const std::string& mac) const;
  // Inserts a row before the first row with a greater key (appends when there is none). A MAC has one
  // row: the service looks it up first.
  void Insert(std::string mac, std::uint32_t address, std::uint64_t now);
  // Removes the row of the address; false when there is none.
  bool Remove(std::uint32_t address);
  // The addresses of the rows not heard from for SILENCE_MS or more at now (monotonic ms), in row
  // order.
  std::vector<std::uint32_t> Silent(std::uint64_t now) const;

  // The first address from start to end (network byte order, walked in host order, inclusive) whose
  // third octet is not 255, whose last octet is neither 0 nor 255, and which is neither held by a row,
  // nor lanAddress, nor online by isOnline; 0 when start lies above end or nothing is free.
  std::uint32_t AllocateIp(std::uint32_t start, std::uint32_t end, std::uint32_t lanAddress,
                           const std::function<bool(std::uint32_t)>& isOnline) const;

  const std::vector<Row>& Rows() const { return rows_; }
  const Row& At(std::size_t row) const { return rows_[row]; }
  // The row (0-based) was heard from at now.
  void Touch(std::size_t row, std::uint64_t now) { rows_[row].lastSeen = now; }
  std::size_t Size() const { return rows_.size(); }
  bool Empty() const { return rows_.empty(); }
  void Clear() {
    rows_.clear();
    keys_.clear();
    byMac_.clear();
  }

 private:
  std::vector<Row> rows_;
  std::vector<std::uint32_t> keys_;  // PppoeAddressKey of each row, for the search by halving
  std::unordered_map<std::string, std::uint32_t> byMac_;  // the address of each row's MAC
};

}  // namespace qor
