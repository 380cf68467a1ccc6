#pragma once
// The address of a row of the portal's queue tables (`login`, `logout`).

#include <cstdint>
#include <optional>
#include <string_view>

namespace qor {

// The portal writes a dotted text or, in older pages, the stored 32-bit value as a decimal number
// (the network-order address read as a little-endian number: 167880896 is 192.168.1.10). A text with
// a "." after its first character is dotted, any other is decimal. Network byte order; nothing for a
// text that converts to no address, to 0 (the key of a free session slot) or to 255.255.255.255.
std::optional<std::uint32_t> QueuedAddress(std::string_view text);

}  // namespace qor
