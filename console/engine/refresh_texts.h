#pragma once
// The online list's texts that the refresh writes each tick, and the status line's total rate. The
// widths are fixed so that the columns line up in the list's font.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

// A cell's text formatted without the heap: the refresh formats up to four per session and tick.
struct RefreshCellText {
  char data[24];
  std::size_t size = 0;
  std::string_view View() const { return {data, size}; }
};

// Column 5: the session's traffic in kilobytes as "%2d,%4d,%4d" (G, M, K).
void FormatTraffic(std::uint64_t kilobytes, RefreshCellText& out);
std::string TrafficText(std::uint64_t kilobytes);
// Columns 6 and 7: a rate in bytes per second; from 1,024 on "%4d,%4d" (M, K), below it tenths of a
// kilobyte "    , 0.%d", or "    ,    " when that is 0.
void FormatRate(std::uint64_t bytesPerSecond, RefreshCellText& out);
std::string RateText(std::uint32_t bytesPerSecond);
// Column 4: an elapsed time in seconds as "%4d:%2d:%2d"; negative times show as 0.
void FormatElapsed(std::uint64_t seconds, RefreshCellText& out);
std::string ElapsedText(std::int64_t seconds);
// The status line's gateway rate in bytes per second: "%4dM,%4dK", "    M, 0.%dK" or "    M,    K".
std::string TotalRateText(std::uint32_t bytesPerSecond);

}  // namespace qor
