#pragma once
// The fixed-pass hosts: the addresses of the `freeip` table that pass the driver without a login,
// with the name and the bandwidth pair of the row that gave each one.

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The expanded `freeip` rows in the driver's order (AddressOrderKey). A table of a few thousand ranges
// gives a quarter of a million addresses, so rows are gathered as they come and put in order by one
// sort when the list is next read: O(n log n), with the result of adding them one by one.
class CFixedHostList {
 public:
  void Clear();

  // Adds one `freeip` row. A text with a "-" after its first character is a range: the prefix is the
  // start up to its last ".", the numbers run from the start's last octet to the end's last part (the
  // whole end text when it has no "."); each address gets an empty name and the row's pair unless the
  // list holds it already. A reversed range adds nothing, and an end beyond 255 is read as 255 (no
  // larger octet forms an address), so a huge end costs nothing. Any other text is one address, which
  // is added or, when present, takes the row's name and pair. Texts that are not dotted IPv4, and the
  // addresses 0 and 255.255.255.255, are skipped.
  void AddRow(std::string_view addressText, const std::string& name, std::uint32_t down, std::uint32_t up);

  // The entry of an address, nothing when the list does not hold it.
  std::optional<FixedHostEntry> Find(std::uint32_t address) const;
  // The first max addresses in the driver's order.
  std::vector<std::uint32_t> Addresses(std::size_t max) const;
  std::size_t Count() const;
  // Every entry in the driver's order.
  std::vector<FixedHostEntry> Entries() const;

 private:
  struct Slot {
    std::uint32_t key;      // AddressOrderKey of the address
    std::uint32_t address;  // network byte order
    std::uint32_t name;     // index into names_; 0 is the empty name
    std::uint32_t down;
    std::uint32_t up;
    bool single;            // from a single-address row: it replaces an entry already there
  };
  void Put(std::uint32_t address, std::uint32_t name, std::uint32_t down, std::uint32_t up, bool single);
  // Merges the rows added since the last read into the ordered entries.
  void Settle() const;
  FixedHostEntry EntryOf(const Slot& slot) const;

  std::vector<std::string> names_{std::string()};
  mutable std::vector<Slot> entries_;  // ascending keys, one entry per key
  mutable std::vector<Slot> pending_;  // in the order of their rows
};

}  // namespace qor
