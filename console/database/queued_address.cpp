#include "console/database/queued_address.h"

#include <cstring>
#include <string>

#include "console/common/net_text.h"

namespace qor {

std::optional<std::uint32_t> QueuedAddress(std::string_view text) {
  std::optional<std::uint32_t> address;
  if (text.find('.', 1) != std::string_view::npos) {
    address = ParseAddress(text);
  } else if (!text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string_view::npos) {
    const std::uint64_t number = std::stoull(std::string(text));
    if (number <= 0xFFFFFFFFull) {
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                                     static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
      std::uint32_t stored = 0;
      std::memcpy(&stored, bytes, sizeof stored);
      address = stored;
    }
  }
  if (!address || *address == 0 || *address == 0xFFFFFFFFu) return std::nullopt;
  return address;
}

}  // namespace qor
