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

namespace qor {

// The signed sibling of ReadLeadingDecimal, for numbers a peer may send with a sign (UPnP ports,
// lease times, Content-Length): leading blanks as above, an optional "+" or "-", then the digits up
// to the first non-digit. No digits give 0; a value beyond the int range saturates at its end, so
// "-1" stays negative and twenty digits stay large.
inline int ReadLeadingSignedDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  constexpr std::int64_t LIMIT = 2147483648LL;  // |INT_MIN|
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value >= LIMIT) {
      value = LIMIT;
      break;
    }
  }
  if (negative) return static_cast<int>(-value);
  return static_cast<int>(value >= LIMIT ? LIMIT - 1 : value);
}

}  // namespace qor
