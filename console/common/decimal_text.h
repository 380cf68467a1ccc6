#pragma once
// Numbers in the texts that peers send (portal replies, login replies, portal commands).

#include <cstdint>
#include <optional>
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

namespace qor {

// A number that is to be taken exactly as written or not at all (an allowance from the portal, a
// setting read back): an optional "+" or "-", then one or more ASCII digits, and nothing else: no
// blank, no second sign, no hex, no exponent. Nothing when the text is anything else or its value
// lies outside lo..hi (twenty digits are out of range, never wrapped or saturated).
inline std::optional<std::int64_t> ParseWholeDecimal(std::string_view text, std::int64_t lo, std::int64_t hi) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // 19 digits can exceed int64; any bound this is used with is far below 10^18.
  constexpr std::uint64_t CAP = 1000000000000000000ULL;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value >= CAP) return std::nullopt;
  }
  const std::int64_t v = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace qor

namespace qor {

// What the web portal pretty-prints around a number (a value on a line of its own, an indented
// one): blanks, tabs, CRs and LFs. Nothing else is trimmed: a form feed, a full-width space or a
// NUL stays and makes the text no number.
inline std::string_view TrimPortalBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// An amount the web portal hands in: a remaining or an added time (seconds) or traffic (kilobytes),
// in a UDP command, a check answer or a queue row. The portal keeps amounts in signed 32-bit
// columns.
struct PortalAmount {
  std::int32_t value = 0;
  // Written with a minus sign, "-0" included. A remaining allowance written so is an account
  // without credit: a portal's rounding prints "-0" for an account just overdrawn, and its value 0
  // would mean "not metered". An added amount written so is taken off ("-0" takes off nothing).
  bool minusSign = false;
};

// Reads an amount: blanks, tabs, CRs and LFs around it are skipped (TrimPortalBlanks), and what
// they enclose is a whole decimal number as ParseWholeDecimal takes it (an optional "+" or "-" and
// digits, nothing else: "36 00", "3600x", "0x10", full-width digits are none) within the 32-bit
// signed range. A "+" means what no sign means. Nothing when the text is no such number.
inline std::optional<PortalAmount> ParsePortalAmount(std::string_view text) {
  text = TrimPortalBlanks(text);
  const auto value = ParseWholeDecimal(text, INT32_MIN, INT32_MAX);
  if (!value) return std::nullopt;
  return PortalAmount{static_cast<std::int32_t>(*value), text.front() == '-'};
}

}  // namespace qor
