#include "console/common/log_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace qor {
namespace {

// A minute of one reason at 1,000 lines a second beside a trickle of another: the flood writes a few
// lines and one count per window, the windows growing to a minute; every line is either written or
// counted; the other reason loses nothing.
TEST(LogLimiter, AFloodWritesAFewLinesAndCountsTheRest) {
  CLogLimiter limiter;
  const std::uint64_t start = 5000000;
  std::uint64_t written = 0;
  std::uint64_t counted = 0;
  std::uint64_t countLines = 0;
  std::uint64_t trickle = 0;
  std::uint64_t longest = 0;
  for (std::uint64_t ms = 0; ms < 60000; ++ms) {
    const std::uint64_t now = start + ms;
    for (const auto& left : limiter.TakeLeftOut(now)) {
      EXPECT_EQ(left.reason, "junk");
      counted += left.count;
      ++countLines;
      longest = std::max(longest, left.windowMs);
    }
    if (limiter.Allow("junk", now)) ++written;
    if (ms % 500 == 0) {
      EXPECT_TRUE(limiter.Allow("other", now)) << ms;
      ++trickle;
    }
  }
  // Once the flood is over, the last window's count falls due at its end.
  const auto due = limiter.NextDueMs();
  ASSERT_TRUE(due.has_value());
  EXPECT_TRUE(limiter.TakeLeftOut(*due - 1).empty());
  for (const auto& left : limiter.TakeLeftOut(*due)) {
    counted += left.count;
    ++countLines;
    longest = std::max(longest, left.windowMs);
  }
  EXPECT_FALSE(limiter.NextDueMs().has_value());
  EXPECT_EQ(written + counted, 60000u);
  // Windows of 1, 2, 4, 8, 16, 32 s, then the rest of the minute in one.
  EXPECT_LE(written, 8u * CLogLimiter::LINES_PER_WINDOW);
  EXPECT_LE(countLines, 8u);
  EXPECT_GE(countLines, 6u);
  EXPECT_EQ(longest, 32000u);
  EXPECT_EQ(trickle, 120u);

  // Quiet for a window's length: the reason starts again with a short window and its full share.
  const std::uint64_t later = start + 200000;
  for (int i = 0; i < CLogLimiter::LINES_PER_WINDOW; ++i) EXPECT_TRUE(limiter.Allow("junk", later));
  EXPECT_FALSE(limiter.Allow("junk", later));
  EXPECT_EQ(limiter.NextDueMs(), later + CLogLimiter::FIRST_WINDOW_MS);
  const auto left = limiter.TakeLeftOut(later + CLogLimiter::FIRST_WINDOW_MS);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].count, 1u);
  EXPECT_EQ(left[0].windowMs, CLogLimiter::FIRST_WINDOW_MS);
}

// Reasons past the table's size share one row: the table stays bounded, their lines still counted.
TEST(LogLimiter, ReasonsPastTheTableShareOneRow) {
  CLogLimiter limiter;
  const std::uint64_t now = 1000;
  std::uint64_t written = 0;
  for (std::size_t i = 0; i < 10 * CLogLimiter::REASONS_MAX; ++i) {
    if (limiter.Allow("reason " + std::to_string(i), now)) ++written;
  }
  EXPECT_EQ(written, CLogLimiter::REASONS_MAX - 1 + CLogLimiter::LINES_PER_WINDOW);
  const auto left = limiter.TakeLeftOut(now + CLogLimiter::FIRST_WINDOW_MS);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].reason, CLogLimiter::OVERFLOW_REASON);
  EXPECT_EQ(left[0].count, 10 * CLogLimiter::REASONS_MAX - written);
}

}  // namespace
}  // namespace qor
