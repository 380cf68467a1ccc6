// Which special-time rule a session falls in, and what is charged then.
#include "console/database/special_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace qor {
namespace {

class SpecialTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
  }
  // Seconds of a local time.
  static std::int64_t At(int year, int month, int day, int hour, int minute, int second = 0) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(::mktime(&tm));
  }
};

TEST_F(SpecialTimeTest, RowsAreSortedByKindAndOutOfRangeRowsSkipped) {
  struct Case {
    int line;
    std::int32_t a, b, length, discount;
    std::string flag;
    int list;  // 1 date, 2 weekday, 3 time of day, 0 skipped
  } cases[] = {
      {__LINE__, 2, 30, 1, 50, "1", 1},      // 30 February is a valid rule
      {__LINE__, 12, 31, 1, 1000, "1", 1},
      {__LINE__, 13, 1, 1, 50, "1", 0},
      {__LINE__, 0, 1, 1, 50, "1", 0},
      {__LINE__, 1, 32, 1, 50, "1", 0},
      {__LINE__, 1, 1, 1, 1001, "1", 0},
      {__LINE__, 1, 1, 1, -1, "1", 0},
      {__LINE__, 7, 23, 5, 0, "2", 2},
      {__LINE__, 0, 10, 5, 50, "2", 0},
      {__LINE__, 8, 10, 5, 50, "2", 0},
      {__LINE__, 1, 24, 5, 50, "2", 0},
      {__LINE__, 0, 0, 24, 50, "3", 3},
      {__LINE__, 23, 59, 1, 50, "3x", 3},   // the kind is the flag's first character
      {__LINE__, 24, 0, 1, 50, "3", 0},
      {__LINE__, 1, 60, 1, 50, "3", 0},
      {__LINE__, -1, 0, 1, 50, "3", 0},
      {__LINE__, 1, 1, 1, 50, "4", 0},
      {__LINE__, 1, 1, 1, 50, "", 0},
      {__LINE__, 1, 1, -5, 50, "1", 1},      // the length is not checked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SpecialTimeRules rules;
    EXPECT_EQ(AddSpecialTimeRow(rules, c.a, c.b, c.length, c.discount, c.flag), c.list != 0);
    EXPECT_EQ(rules.dateRules.size(), c.list == 1 ? 1u : 0u);
    EXPECT_EQ(rules.weekdayRules.size(), c.list == 2 ? 1u : 0u);
    EXPECT_EQ(rules.timeOfDayRules.size(), c.list == 3 ? 1u : 0u);
  }
}

TEST_F(SpecialTimeTest, WholeSessionMustLieInsideTheFirstMatchingWindow) {
  // 2024-03-04 is a Monday; 2023 is not a leap year, 2024 is.
  struct Rule {
    std::int32_t a, b, length, discount;
    const char* flag;
  };
  struct Case {
    int line;
    std::vector<Rule> rules;
    std::int64_t start, end;
    char kind;
    std::uint32_t discount;
  } cases[] = {
      {__LINE__, {}, At(2024, 3, 4, 9, 0), At(2024, 3, 4, 10, 0), '0', 100},
      // 30 February is where the calendar puts it: 2 March 2023, 1 March 2024.
      {__LINE__, {{2, 30, 1, 50, "1"}}, At(2023, 3, 2, 10, 0), At(2023, 3, 2, 11, 0), '1', 50},
      {__LINE__, {{2, 30, 1, 50, "1"}}, At(2023, 3, 1, 10, 0), At(2023, 3, 1, 11, 0), '0', 100},
      {__LINE__, {{2, 30, 1, 50, "1"}}, At(2024, 3, 1, 10, 0), At(2024, 3, 1, 11, 0), '1', 50},
      {__LINE__, {{3, 1, 1, 50, "1"}}, At(2024, 3, 1, 23, 0), At(2024, 3, 2, 0, 0, 1), '0', 100},  // ends after
      {__LINE__, {{3, 1, 2, 50, "1"}}, At(2024, 3, 1, 23, 0), At(2024, 3, 2, 1, 0), '1', 50},
      // 23:00 for two hours covers 23:30 to 00:30, but a start after midnight is outside the window.
      {__LINE__, {{23, 0, 2, 30, "3"}}, At(2024, 3, 4, 23, 30), At(2024, 3, 5, 0, 30), '3', 30},
      {__LINE__, {{23, 0, 2, 30, "3"}}, At(2024, 3, 5, 0, 10), At(2024, 3, 5, 0, 40), '0', 100},
      {__LINE__, {{8, 30, 1, 30, "3"}}, At(2024, 3, 4, 8, 29, 59), At(2024, 3, 4, 9, 0), '0', 100},
      // Weekday rules: Monday from 08:00 for 48 hours also covers Tuesday.
      {__LINE__, {{1, 8, 10, 70, "2"}}, At(2024, 3, 4, 9, 0), At(2024, 3, 4, 10, 0), '2', 70},
      {__LINE__, {{1, 8, 48, 70, "2"}}, At(2024, 3, 5, 9, 15, 30), At(2024, 3, 5, 10, 0), '2', 70},
      {__LINE__, {{3, 0, 24, 70, "2"}}, At(2024, 3, 4, 9, 0), At(2024, 3, 4, 10, 0), '0', 100},  // later weekday
      // From Sunday into Monday never matches a weekday rule, however long it is.
      {__LINE__, {{7, 0, 200, 70, "2"}}, At(2024, 3, 10, 22, 0), At(2024, 3, 11, 1, 0), '0', 100},
      {__LINE__, {{1, 0, 200, 70, "2"}}, At(2024, 3, 10, 22, 0), At(2024, 3, 11, 1, 0), '0', 100},
      // Precedence: date before weekday before time of day; within a list the earlier row.
      {__LINE__,
       {{0, 0, 24, 30, "3"}, {1, 0, 24, 20, "2"}, {3, 4, 1, 10, "1"}},
       At(2024, 3, 4, 9, 0),
       At(2024, 3, 4, 10, 0),
       '1',
       10},
      {__LINE__, {{0, 0, 24, 30, "3"}, {1, 0, 24, 20, "2"}}, At(2024, 3, 4, 9, 0), At(2024, 3, 4, 10, 0), '2', 20},
      {__LINE__, {{0, 0, 24, 30, "3"}, {0, 0, 24, 40, "3"}}, At(2024, 3, 4, 9, 0), At(2024, 3, 4, 10, 0), '3', 30},
      {__LINE__, {{0, 0, 24, 0, "3"}}, At(2024, 3, 4, 9, 0), At(2024, 3, 4, 10, 0), '3', 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SpecialTimeRules rules;
    for (const auto& r : c.rules) ASSERT_TRUE(AddSpecialTimeRow(rules, r.a, r.b, r.length, r.discount, r.flag));
    const SpecialTimeMatch match = MatchSpecialTime(rules, c.start, c.end);
    EXPECT_EQ(match.kind, c.kind);
    EXPECT_EQ(match.discount, c.discount);
  }
}

TEST(ChargedAmount, ComputesInSixtyFourBitsAndSaturates) {
  struct Case {
    int line;
    std::uint32_t discount, amount, charged;
  } cases[] = {
      {__LINE__, 100, 3600, 3600},
      {__LINE__, 50, 3601, 1800},
      {__LINE__, 0, 123456, 0},
      {__LINE__, 200, 1000, 2000},
      // 41 GB at full price: 100 times the kilobytes passes 32 bits, the charge must not wrap.
      {__LINE__, 100, 43000000, 43000000},
      {__LINE__, 100, 4294967295u, 4294967295u},
      {__LINE__, 1000, 4294967295u, 4294967295u},
      {__LINE__, 200, 3000000000u, 4294967295u},
      {__LINE__, 50, 4294967295u, 2147483647u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ChargedAmount(c.discount, c.amount), c.charged);
  }
}

}  // namespace
}  // namespace qor
