#include "console/engine/refresh_texts.h"

#include <algorithm>

namespace qor {
namespace {

constexpr std::uint32_t KIB = 1024;
constexpr std::uint32_t MIB = 1024 * 1024;

// Appends value in decimal, right-aligned in width characters ("%*u"): the refresh writes four of
// these per session and tick, so they are formatted by hand rather than through printf.
void Append(std::string& out, std::uint64_t value, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (n < width) out.append(static_cast<std::size_t>(width - n), ' ');
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

std::string TrafficText(std::uint64_t kilobytes) {
  std::string out;
  Append(out, kilobytes / MIB, 2);
  out.push_back(',');
  Append(out, (kilobytes / KIB) % KIB, 4);
  out.push_back(',');
  Append(out, kilobytes % KIB, 4);
  return out;
}

std::string RateText(std::uint32_t r) {
  if (r >= KIB) {
    std::string out;
    Append(out, r / MIB, 4);
    out.push_back(',');
    Append(out, (r / KIB) % KIB, 4);
    return out;
  }
  const std::uint32_t tenths = r * 10 / KIB;
  if (tenths == 0) return "    ,    ";
  std::string out = "    , 0.";
  Append(out, tenths, 1);
  return out;
}

std::string ElapsedText(std::int64_t seconds) {
  const auto e = static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0));
  std::string out;
  Append(out, e / 3600, 4);
  out.push_back(':');
  Append(out, (e % 3600) / 60, 2);
  out.push_back(':');
  Append(out, e % 60, 2);
  return out;
}

std::string TotalRateText(std::uint32_t r) {
  if (r >= KIB) {
    std::string out;
    Append(out, r / MIB, 4);
    out += "M,";
    Append(out, (r / KIB) % KIB, 4);
    out.push_back('K');
    return out;
  }
  const std::uint32_t tenths = r * 10 / KIB;
  if (tenths == 0) return "    M,    K";
  std::string out = "    M, 0.";
  Append(out, tenths, 1);
  out.push_back('K');
  return out;
}

}  // namespace qor
