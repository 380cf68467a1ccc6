#include "console/database/special_time.h"

#include <ctime>
#include <time.h>

namespace qor {
namespace {

struct tm LocalFields(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  return tm;
}

// Monday 1 .. Sunday 7.
std::int64_t IsoWeekday(const struct tm& tm) { return tm.tm_wday == 0 ? 7 : tm.tm_wday; }

bool Within(std::int64_t start, std::int64_t end, std::int64_t windowStart, std::int64_t windowEnd) {
  return start >= windowStart && end <= windowEnd;
}

bool DateRuleMatches(const SpecialTimeRule& r, std::int64_t start, std::int64_t end, const struct tm& s) {
  // Local midnight of the rule's day in the year of the session's start; mktime carries a day the
  // month does not have into the next month (30 February is 1 or 2 March), as the calendar does.
  struct tm w {};
  w.tm_year = s.tm_year;
  w.tm_mon = static_cast<int>(r.first) - 1;
  w.tm_mday = static_cast<int>(r.second);
  w.tm_isdst = -1;
  const std::int64_t windowStart = static_cast<std::int64_t>(::mktime(&w));
  return Within(start, end, windowStart, windowStart + static_cast<std::int64_t>(r.length) * 86400);
}

bool WeekdayRuleMatches(const SpecialTimeRule& r, std::int64_t start, std::int64_t end, const struct tm& s) {
  const std::int64_t startDay = IsoWeekday(s);
  if (static_cast<std::int64_t>(r.first) > startDay) return false;
  const std::int64_t windowStart =
      start + ((static_cast<std::int64_t>(r.first) - startDay) * 24 - s.tm_hour + static_cast<std::int64_t>(r.second)) *
                  3600 -
      static_cast<std::int64_t>(s.tm_min) * 60 - s.tm_sec;
  return Within(start, end, windowStart, windowStart + static_cast<std::int64_t>(r.length) * 3600);
}

bool TimeOfDayRuleMatches(const SpecialTimeRule& r, std::int64_t start, std::int64_t end, const struct tm& s) {
  // Measured from the start's own midnight, so a window that passes midnight covers only sessions
  // that start before it.
  const std::int64_t secondOfDay = static_cast<std::int64_t>(s.tm_hour) * 3600 + s.tm_min * 60 + s.tm_sec;
  const std::int64_t from = static_cast<std::int64_t>(r.first) * 3600 + static_cast<std::int64_t>(r.second) * 60;
  return secondOfDay >= from && secondOfDay + (end - start) <= from + static_cast<std::int64_t>(r.length) * 3600;
}

}  // namespace

void SpecialTimeRules::Clear() {
  dateRules.clear();
  weekdayRules.clear();
  timeOfDayRules.clear();
}

bool AddSpecialTimeRow(SpecialTimeRules& rules, std::int32_t starttime1, std::int32_t starttime2,
                       std::int32_t timelength, std::int32_t discount, std::string_view flag) {
  if (flag.empty() || discount < 0 || discount > 1000) return false;
  const SpecialTimeRule rule{static_cast<std::uint32_t>(starttime1), static_cast<std::uint32_t>(starttime2),
                             static_cast<std::uint32_t>(timelength), static_cast<std::uint32_t>(discount)};
  switch (flag[0]) {
    case '1':
      if (starttime1 < 1 || starttime1 > 12 || starttime2 < 1 || starttime2 > 31) return false;
      rules.dateRules.push_back(rule);
      return true;
    case '2':
      if (starttime1 < 1 || starttime1 > 7 || starttime2 < 0 || starttime2 > 23) return false;
      rules.weekdayRules.push_back(rule);
      return true;
    case '3':
      if (starttime1 < 0 || starttime1 > 23 || starttime2 < 0 || starttime2 > 59) return false;
      rules.timeOfDayRules.push_back(rule);
      return true;
    default:
      return false;
  }
}

SpecialTimeMatch MatchSpecialTime(const SpecialTimeRules& rules, std::int64_t start, std::int64_t end) {
  const struct tm s = LocalFields(start);
  for (const auto& r : rules.dateRules) {
    if (DateRuleMatches(r, start, end, s)) return {'1', r.discount};
  }
  // A session that runs from late in the week into the next one (Sunday into Monday) never matches
  // a weekday rule.
  if (IsoWeekday(LocalFields(end)) >= IsoWeekday(s)) {
    for (const auto& r : rules.weekdayRules) {
      if (WeekdayRuleMatches(r, start, end, s)) return {'2', r.discount};
    }
  }
  for (const auto& r : rules.timeOfDayRules) {
    if (TimeOfDayRuleMatches(r, start, end, s)) return {'3', r.discount};
  }
  return {};
}

std::uint32_t ChargedAmount(std::uint32_t discount, std::uint32_t amount) {
  const std::uint64_t charged = static_cast<std::uint64_t>(discount) * amount / 100u;
  return charged > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(charged);
}

}  // namespace qor
