#include "console/engine/rule_lists.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "console/common/net_text.h"

namespace qor {

std::uint32_t AddressOrderKey(std::uint32_t networkOrder) {
  std::uint8_t b[4];
  std::memcpy(b, &networkOrder, sizeof b);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void MergeSortedIpList(const std::vector<std::string>& source, std::vector<std::string>& destination) {
  // The keys of the destination, kept beside it so that each merge step is one binary search.
  std::vector<std::uint32_t> keys;
  keys.reserve(destination.size() + source.size());
  for (const std::string& text : destination) {
    const auto address = ParseAddress(text);
    keys.push_back(address ? AddressOrderKey(*address) : 0xFFFFFFFFu);
  }
  for (const std::string& text : source) {
    const auto address = ParseAddress(text);
    if (!address) continue;
    const std::uint32_t key = AddressOrderKey(*address);
    const auto at = std::lower_bound(keys.begin(), keys.end(), key);
    if (at != keys.end() && *at == key) continue;
    const auto offset = std::distance(keys.begin(), at);
    keys.insert(at, key);
    destination.insert(destination.begin() + offset, text);
  }
}

std::optional<std::array<std::uint8_t, 6>> MacBytesOfText(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<std::uint8_t, 6> mac{};
  for (std::size_t k = 0; k < mac.size(); ++k) {
    const int hi = digit(text[k * 3]);
    const int lo = digit(text[k * 3 + 1]);
    if (hi < 0 || lo < 0 || (k > 0 && text[k * 3 - 1] != '-')) return std::nullopt;
    mac[k] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return mac;
}

}  // namespace qor
