#pragma once
// The fixed-pass hosts: the addresses of the `freeip` table that pass the driver without a login,
// with the name and the bandwidth pair of the row that gave each one.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// The driver's fixed-pass host table holds this many addresses; the rest are not sent.
inline constexpr std::size_t MAX_FIXED_HOSTS_SENT = 4096;

struct FixedHostEntry {
  std::uint32_t address = 0;  // network byte order
  std::string name;           // empty for an address from a range row
  std::uint32_t down = 0;     // bytes per second
  std::uint32_t up = 0;
};

// The expanded `freeip` rows, kept in the driver's order (AddressOrderKey) in an ordered map, so that a
// large table expands in O(n log n).
class CFixedHostList {
 public:
  void Clear() { entries_.clear(); }

  // Adds one `freeip` row. A text with a "-" after its first character is a range: the prefix is the
  // start up to its last ".", the numbers run from the start's last octet to the end's last part (the
  // whole end text when it has no "."); each address gets an empty name and the row's pair unless the
  // list holds it already. A reversed range adds nothing, and an end beyond 255 is read as 255 (no
  // larger octet forms an address), so a huge end costs nothing. Any other text is one address, which
  // is added or, when present, takes the row's name and pair. Texts that are not dotted IPv4, and the
  // addresses 0 and 255.255.255.255, are skipped.
  void AddRow(std::string_view addressText, const std::string& name, std::uint32_t down, std::uint32_t up);

  // The entry of an address, null when the list does not hold it.
  const FixedHostEntry* Find(std::uint32_t address) const;
  // The first max addresses in the driver's order.
  std::vector<std::uint32_t> Addresses(std::size_t max) const;
  std::size_t Count() const { return entries_.size(); }
  // Every entry in the driver's order.
  std::vector<FixedHostEntry> Entries() const;

 private:
  // Inserts or, with replace, overwrites; nothing for an unusable address.
  void Put(std::uint32_t address, const std::string& name, std::uint32_t down, std::uint32_t up, bool replace);

  std::map<std::uint32_t, FixedHostEntry> entries_;  // keyed by AddressOrderKey
};

}  // namespace qor
