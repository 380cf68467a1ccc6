#include "console/engine/refresh_texts.h"

#include <algorithm>

namespace qor {
namespace {

constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t MIB = 1024 * 1024;

// Appends value in decimal, right-aligned in width characters ("%*u"). The caller keeps the total
// within the buffer: every field here is bounded by its unit.
void Append(RefreshCellText& out, std::uint64_t value, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (; n < width; --width) out.data[out.size++] = ' ';
  while (n > 0) out.data[out.size++] = digits[--n];
}

void Append(RefreshCellText& out, std::string_view text) {
  std::copy(text.begin(), text.end(), out.data + out.size);
  out.size += text.size();
}

std::string ToString(const RefreshCellText& t) { return std::string(t.View()); }

std::string Formatted(void (*format)(std::uint64_t, RefreshCellText&), std::uint64_t value) {
  RefreshCellText t;
  format(value, t);
  return ToString(t);
}

}  // namespace

void FormatTraffic(std::uint64_t kilobytes, RefreshCellText& out) {
  out.size = 0;
  // The gigabyte field holds at most 2^64 / 2^20 (14 digits): the text stays within the buffer.
  Append(out, kilobytes / MIB, 2);
  Append(out, ",");
  Append(out, (kilobytes / KIB) % KIB, 4);
  Append(out, ",");
  Append(out, kilobytes % KIB, 4);
}

std::string TrafficText(std::uint64_t kilobytes) { return Formatted(FormatTraffic, kilobytes); }

void FormatRate(std::uint64_t r, RefreshCellText& out) {
  out.size = 0;
  r = std::min<std::uint64_t>(r, 0xFFFFFFFFu);
  if (r >= KIB) {
    Append(out, r / MIB, 4);
    Append(out, ",");
    Append(out, (r / KIB) % KIB, 4);
    return;
  }
  const std::uint64_t tenths = r * 10 / KIB;
  if (tenths == 0) {
    Append(out, "    ,    ");
    return;
  }
  Append(out, "    , 0.");
  Append(out, tenths, 1);
}

std::string RateText(std::uint32_t bytesPerSecond) { return Formatted(FormatRate, bytesPerSecond); }

void FormatElapsed(std::uint64_t e, RefreshCellText& out) {
  out.size = 0;
  Append(out, e / 3600, 4);
  Append(out, ":");
  Append(out, (e % 3600) / 60, 2);
  Append(out, ":");
  Append(out, e % 60, 2);
}

std::string ElapsedText(std::int64_t seconds) {
  return Formatted(FormatElapsed, static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0)));
}

std::string TotalRateText(std::uint32_t r) {
  RefreshCellText t;
  if (r >= KIB) {
    Append(t, r / MIB, 4);
    Append(t, "M,");
    Append(t, (r / KIB) % KIB, 4);
    Append(t, "K");
    return ToString(t);
  }
  const std::uint32_t tenths = static_cast<std::uint32_t>(r * 10 / KIB);
  if (tenths == 0) return "    M,    K";
  Append(t, "    M, 0.");
  Append(t, tenths, 1);
  Append(t, "K");
  return ToString(t);
}

}  // namespace qor
