#pragma once
// Address lists as the filter driver takes them: ordered by the network-order address read as a
// little-endian number, so that the fourth octet weighs most (192.168.0.1 comes before 10.0.0.2).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// The driver's order key of an IPv4 address held in network byte order: its four bytes, first octet
// least significant.
std::uint32_t AddressOrderKey(std::uint32_t networkOrder);

// Merges the dotted IPv4 texts of source into destination, which must be in ascending order of
// AddressOrderKey (an empty list is). Each text goes before the first entry of a greater address; a
// text whose address is already there is dropped. A text that is not a dotted IPv4 address is left
// out, so that it never reaches the driver as 255.255.255.255. Afterwards destination holds the
// distinct addresses in ascending order.
void MergeSortedIpList(const std::vector<std::string>& source, std::vector<std::string>& destination);

// The user bindings of usermac.txt: three parallel lists, one entry per binding. The MAC text is
// empty or "xx-xx-xx-xx-xx-xx"; MAC and address are not both empty.
struct UserBindings {
  std::vector<std::string> userIds;
  std::vector<std::string> macs;
  std::vector<std::string> addresses;
};

// The MACs that pass without a login (`freemac`): parallel MAC texts (lower case) and names.
struct FreeMacList {
  std::vector<std::string> macs;
  std::vector<std::string> names;
};

// The driver's form of a MAC text "xx-xx-xx-xx-xx-xx" (hexadecimal digits of either case): the pairs
// at positions 0, 3, 6, 9, 12 and 15. Nothing for any other text.
std::optional<std::array<std::uint8_t, 6>> MacBytesOfText(std::string_view text);

// Adds b to a, stopping at 4,294,967,295 instead of wrapping (a top-up never shrinks an allowance).
constexpr std::uint32_t SaturatingAdd(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t sum = a + b;
  return sum < a ? 0xFFFFFFFFu : sum;
}

}  // namespace qor
