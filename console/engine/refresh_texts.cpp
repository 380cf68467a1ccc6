#include "console/engine/refresh_texts.h"

#include <algorithm>
#include <cstdio>

namespace qor {
namespace {

constexpr std::uint32_t KIB = 1024;
constexpr std::uint32_t MIB = 1024 * 1024;

}  // namespace

std::string TrafficText(std::uint64_t kilobytes) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%2llu,%4u,%4u", static_cast<unsigned long long>(kilobytes / MIB),
                static_cast<unsigned>((kilobytes / KIB) % KIB), static_cast<unsigned>(kilobytes % KIB));
  return buf;
}

std::string RateText(std::uint32_t r) {
  char buf[32];
  if (r >= KIB) {
    std::snprintf(buf, sizeof buf, "%4u,%4u", r / MIB, (r / KIB) % KIB);
    return buf;
  }
  const std::uint32_t tenths = r * 10 / KIB;
  if (tenths == 0) return "    ,    ";
  std::snprintf(buf, sizeof buf, "    , 0.%u", tenths);
  return buf;
}

std::string ElapsedText(std::int64_t seconds) {
  const std::int64_t e = std::max<std::int64_t>(seconds, 0);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%4lld:%2lld:%2lld", static_cast<long long>(e / 3600),
                static_cast<long long>((e % 3600) / 60), static_cast<long long>(e % 60));
  return buf;
}

std::string TotalRateText(std::uint32_t r) {
  char buf[32];
  if (r >= KIB) {
    std::snprintf(buf, sizeof buf, "%4uM,%4uK", r / MIB, (r / KIB) % KIB);
    return buf;
  }
  const std::uint32_t tenths = r * 10 / KIB;
  if (tenths == 0) return "    M,    K";
  std::snprintf(buf, sizeof buf, "    M, 0.%uK", tenths);
  return buf;
}

}  // namespace qor
