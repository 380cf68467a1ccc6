#pragma once
// The operator's special-time discounts (table `specialtime`) and which of them a session falls in.

#include <cstdint>
#include <string_view>
#include <vector>

namespace qor {

// One row of `specialtime`. The meaning of first and second depends on the list that holds it:
// date rules: month 1..12, day 1..31, length in days; weekday rules: weekday 1 (Monday)..7 (Sunday),
// start hour 0..23, length in hours; time-of-day rules: start hour 0..23, start minute 0..59, length
// in hours. discount is the percentage charged (100 full price, 0 free, 200 double), 0..1000.
struct SpecialTimeRule {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::uint32_t length = 0;
  std::uint32_t discount = 100;
};

struct SpecialTimeRules {
  std::vector<SpecialTimeRule> dateRules;       // flag "1"
  std::vector<SpecialTimeRule> weekdayRules;    // flag "2"
  std::vector<SpecialTimeRule> timeOfDayRules;  // flag "3"

  void Clear();
};

// Adds one `specialtime` row to the list its flag selects (by the flag's first character). A row of
// an unknown kind or with a value out of range is skipped; false then. The length is not checked.
bool AddSpecialTimeRow(SpecialTimeRules& rules, std::int32_t starttime1, std::int32_t starttime2,
                       std::int32_t timelength, std::int32_t discount, std::string_view flag);

struct SpecialTimeMatch {
  char kind = '0';              // '0' no rule, '1' date, '2' weekday, '3' time of day
  std::uint32_t discount = 100;
};

// The first rule whose window holds the whole session from start to end (seconds since the epoch,
// read in the process's local time zone): date rules in order, then weekday rules, then time-of-day
// rules. No match gives kind '0' and discount 100.
SpecialTimeMatch MatchSpecialTime(const SpecialTimeRules& rules, std::int64_t start, std::int64_t end);

// discount percent of amount, computed in 64 bits and saturated at 4,294,967,295.
std::uint32_t ChargedAmount(std::uint32_t discount, std::uint32_t amount);

}  // namespace qor
