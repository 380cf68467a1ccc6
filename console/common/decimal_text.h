#pragma once
// Numbers in the texts that peers send (portal replies, login replies, portal commands).

#include <cstdint>
#include <string_view>

namespace qor {

// Reads an unsigned decimal number as the peers' texts write it: leading blanks (space, tab, CR, LF,
// VT, FF) are skipped, digits are read up to the first non-digit, and a text that does not then
// start with a digit gives 0. A value above 4294967295 saturates there.
inline std::uint32_t ReadLeadingDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace qor
