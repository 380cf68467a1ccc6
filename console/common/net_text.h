#pragma once
// Address and MAC texts as the system shows them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor {

using MacAddress = std::array<std::uint8_t, 6>;

// "%d.%d.%d.%d" of an IPv4 address held in network byte order.
std::string AddressText(std::uint32_t networkOrder);
// Strict dotted quad: four decimal parts 0..255, 1 to 3 digits each, nothing else. Network byte order.
std::optional<std::uint32_t> ParseAddress(std::string_view text);

// "%02x-%02x-%02x-%02x-%02x-%02x".
std::string MacText(const MacAddress& mac);
std::string MacText(const std::uint8_t* mac6);
// Strict: six pairs of hex digits separated by "-" (or all by ":"); any case.
std::optional<MacAddress> ParseMac(std::string_view text);

// Conversions between host order values and the network-order form the system stores.
std::uint32_t NetToHost32(std::uint32_t v);
std::uint32_t HostToNet32(std::uint32_t v);

}  // namespace qor
