#include "console/common/net_text.h"

#include <arpa/inet.h>
#include <cstdio>

namespace qor {

std::uint32_t NetToHost32(std::uint32_t v) { return ntohl(v); }
std::uint32_t HostToNet32(std::uint32_t v) { return htonl(v); }

std::string AddressText(std::uint32_t networkOrder) {
  const std::uint32_t h = ntohl(networkOrder);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (h >> 24) & 0xFF, (h >> 16) & 0xFF, (h >> 8) & 0xFF, h & 0xFF);
  return buf;
}

std::optional<std::uint32_t> ParseAddress(std::string_view text) {
  std::uint32_t value = 0;
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    unsigned v = 0;
    int digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
      if (++digits > 3) return std::nullopt;
    }
    if (digits == 0 || v > 255) return std::nullopt;
    value = (value << 8) | v;
  }
  if (i != text.size()) return std::nullopt;
  return htonl(value);
}

std::string MacText(const std::uint8_t* m) {
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02x-%02x-%02x-%02x-%02x-%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

std::string MacText(const MacAddress& mac) { return MacText(mac.data()); }

std::optional<MacAddress> ParseMac(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  const char sep = text[2];
  if (sep != '-' && sep != ':') return std::nullopt;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  MacAddress mac{};
  for (int k = 0; k < 6; ++k) {
    const std::size_t p = static_cast<std::size_t>(k) * 3;
    if (k < 5 && text[p + 2] != sep) return std::nullopt;
    const int hi = hex(text[p]);
    const int lo = hex(text[p + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    mac[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return mac;
}

}  // namespace qor
