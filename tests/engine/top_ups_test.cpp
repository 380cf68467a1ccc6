// The portal's top-ups of one tick: summed per account before the allowance is held to its range, so
// their order never changes the result.

#include "console/engine/top_ups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace qor {
namespace {

struct Row {
  std::string userId;
  std::int32_t seconds;
  std::int32_t kilobytes;
};

// The allowances each account ends with when the rows are applied as the console applies them.
std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> Apply(
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> allowances, const std::vector<Row>& rows) {
  std::vector<std::string> ids;
  std::vector<std::int32_t> seconds, kilobytes;
  for (const Row& r : rows) {
    ids.push_back(r.userId);
    seconds.push_back(r.seconds);
    kilobytes.push_back(r.kilobytes);
  }
  for (const TopUpTotal& t : SumTopUpsPerAccount(ids, seconds, kilobytes)) {
    auto& a = allowances[t.userId];
    a.first = AllowancePlus(a.first, t.seconds);
    a.second = AllowancePlus(a.second, t.kilobytes);
  }
  return allowances;
}

TEST(TopUpOrder, EveryOrderOfOneTicksRowsGivesTheSameAllowances) {
  constexpr std::int32_t MAX = 0x7FFFFFFF;
  constexpr std::int32_t MIN = -0x7FFFFFFF - 1;
  struct Case {
    int line;
    std::uint32_t time, data;  // the allowances of "a" before the tick ("b" starts at 0, 0)
    std::vector<Row> rows;
    std::uint32_t timeAfter, dataAfter;  // of "a"
    std::uint32_t bTimeAfter, bDataAfter;
  };
  const Case cases[] = {
      // A deduction and a top-up that cancel leave the allowance as it was, whichever comes first.
      {__LINE__, 600, 0, {{"a", -1000, 0}, {"a", 1000, 0}}, 600, 0, 0, 0},
      {__LINE__, 600, 50, {{"a", -1000, -80}, {"a", 1000, 80}, {"a", 5, 0}}, 605, 50, 0, 0},
      // A deduction larger than the whole sum still stops at 0.
      {__LINE__, 600, 10, {{"a", -1000, -5}, {"a", 300, -10}, {"a", 50, 1}}, 0, 0, 0, 0},
      // Rows of another account, in between, change nothing for this one; its own rows add up too.
      {__LINE__, 600, 0, {{"a", -1000, 0}, {"b", -7, 30}, {"a", 1000, 0}, {"b", 20, -10}}, 600, 0, 13, 20},
      // User ids compare byte for byte, as sessions keep them.
      {__LINE__, 600, 0, {{"a", -1000, 0}, {"A", 1000, 0}}, 0, 0, 0, 0},
      // Near the top of the range: the sum is held once, never wrapped.
      {__LINE__, 0xFFFFFF00u, 0, {{"a", MAX, 0}, {"a", MAX, 0}, {"a", MIN, 0}}, 0xFFFFFFFFu, 0, 0, 0},
      {__LINE__, 0xFFFFFF00u, 0, {{"a", 0x200, 0}, {"a", -0x200, 0}}, 0xFFFFFF00u, 0, 0, 0},
      {__LINE__, 100, 100, {{"a", MIN, MIN}, {"a", MAX, MAX}, {"a", 1, 1}}, 100, 100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::size_t> order(c.rows.size());
    std::iota(order.begin(), order.end(), 0);
    do {
      std::vector<Row> rows;
      for (const std::size_t i : order) rows.push_back(c.rows[i]);
      auto after = Apply({{"a", {c.time, c.data}}, {"b", {0, 0}}}, rows);
      EXPECT_EQ(after["a"].first, c.timeAfter);
      EXPECT_EQ(after["a"].second, c.dataAfter);
      EXPECT_EQ(after["b"].first, c.bTimeAfter);
      EXPECT_EQ(after["b"].second, c.bDataAfter);
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

TEST(TopUpOrder, SumsKeepFirstAppearanceAndLeaveOutAccountsWhoseRowsCancel) {
  const std::vector<std::string> ids = {"b", "a", "b", "c", "c", "a"};
  const std::vector<std::int32_t> seconds = {1, 2, 3, 5, -5, 4};
  // The shortest list decides how many rows there are: the last user id has no kilobytes.
  const std::vector<std::int32_t> kilobytes = {10, 0, 0, 7, -7};
  const auto totals = SumTopUpsPerAccount(ids, seconds, kilobytes);
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[0].userId, "b");
  EXPECT_EQ(totals[0].seconds, 4);
  EXPECT_EQ(totals[0].kilobytes, 10);
  EXPECT_EQ(totals[1].userId, "a");
  EXPECT_EQ(totals[1].seconds, 2);
  EXPECT_EQ(totals[1].kilobytes, 0);
}

}  // namespace
}  // namespace qor
