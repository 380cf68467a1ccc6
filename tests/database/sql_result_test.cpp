// The one number conversion for values the portal wrote.
#include "console/database/sql_result.h"

#include <gtest/gtest.h>

#include <limits>

namespace qor {
namespace {

TEST(AtoiSaturating, FollowsAtoiAndSaturatesInsteadOfOverflowing) {
  constexpr std::int64_t MIN32 = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t MAX32 = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t MIN64 = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t MAX64 = std::numeric_limits<std::int64_t>::max();
  struct Case {
    int line;
    std::string text;
    std::int64_t lo, hi;
    std::int64_t value;
  } cases[] = {
      {__LINE__, "42", MIN32, MAX32, 42},
      {__LINE__, "  \t-17abc", MIN32, MAX32, -17},
      {__LINE__, "+8", MIN32, MAX32, 8},
      {__LINE__, "abc", MIN32, MAX32, 0},
      {__LINE__, "", MIN32, MAX32, 0},
      {__LINE__, "-", MIN32, MAX32, 0},
      {__LINE__, "1e9", MIN32, MAX32, 1},
      {__LINE__, "2147483648", MIN32, MAX32, MAX32},
      {__LINE__, "-2147483649", MIN32, MAX32, MIN32},
      {__LINE__, "99999999999999999999999999", MIN32, MAX32, MAX32},
      {__LINE__, "99999999999999999999999999", MIN64, MAX64, MAX64},
      {__LINE__, "-99999999999999999999999999", MIN64, MAX64, MIN64},
      {__LINE__, "-9223372036854775808", MIN64, MAX64, MIN64},
      {__LINE__, "4294967295", MIN64, MAX64, 4294967295},
      {__LINE__, std::string("12\0" "34", 5), MIN32, MAX32, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(AtoiSaturating(c.text, c.lo, c.hi), c.value);
  }
}

TEST(SqlResult, NullResultHasNoRowsAndReadsEmpty) {
  SqlResult result(nullptr);
  EXPECT_EQ(result.RowCount(), 0u);
  EXPECT_FALSE(result.Next());
  EXPECT_TRUE(result.IsNull(0));
  EXPECT_EQ(result.Text(3), "");
  EXPECT_EQ(result.Int(2), 0);
}

}  // namespace
}  // namespace qor
