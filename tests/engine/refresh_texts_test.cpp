#include "console/engine/refresh_texts.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(RefreshTexts, Rates) {
  struct Case {
    int line;
    std::uint32_t rate;
    const char* column;
    const char* total;
  };
  const Case cases[] = {
      {__LINE__, 0, "    ,    ", "    M,    K"},
      {__LINE__, 50, "    ,    ", "    M,    K"},      // 0.48 tenths: blank
      {__LINE__, 103, "    , 0.1", "    M, 0.1K"},
      {__LINE__, 500, "    , 0.4", "    M, 0.4K"},
      {__LINE__, 1023, "    , 0.9", "    M, 0.9K"},
      {__LINE__, 1024, "   0,   1", "   0M,   1K"},
      {__LINE__, 3145728, "   3,   0", "   3M,   0K"},
      {__LINE__, 3146752, "   3,   1", "   3M,   1K"},
      {__LINE__, 0xFFFFFFFFu, "4095,1023", "4095M,1023K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(RateText(c.rate), c.column);
    EXPECT_EQ(TotalRateText(c.rate), c.total);
  }
}

TEST(RefreshTexts, TrafficAndElapsed) {
  EXPECT_EQ(TrafficText(0), " 0,   0,   0");
  EXPECT_EQ(TrafficText(1048576 + 2048 + 5), " 1,   2,   5");
  EXPECT_EQ(TrafficText(100ull * 1048576), "100,   0,   0");
  EXPECT_EQ(ElapsedText(3725), "   1: 2: 5");
  EXPECT_EQ(ElapsedText(0), "   0: 0: 0");
  EXPECT_EQ(ElapsedText(360000 + 59 * 60 + 59), " 100:59:59");
  EXPECT_EQ(ElapsedText(-30), "   0: 0: 0") << "a clock stepped back shows no negative time";
}

}  // namespace
}  // namespace qor
