#pragma once
// Base64 of RFC 4648 section 4: the standard alphabet, "=" padding, no line breaks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qor {

// The Base64 text of the bytes: 4 * ceil(size / 3) characters; empty for no bytes.
std::string Base64Encode(std::span<const std::uint8_t> bytes);
std::string Base64Encode(std::string_view bytes);

}  // namespace qor
