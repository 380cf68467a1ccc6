#include "console/common/clock.h"

#include <cstdio>
#include <ctime>
#include <time.h>

namespace qor {

std::int64_t RealClock::Now() const { return static_cast<std::int64_t>(::time(nullptr)); }

LocalTimeFields RealClock::Local(std::int64_t seconds) const {
  const std::time_t t = static_cast<std::time_t>(seconds);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  LocalTimeFields f;
  f.year = tm.tm_year + 1900;
  f.month = tm.tm_mon + 1;
  f.day = tm.tm_mday;
  f.hour = tm.tm_hour;
  f.minute = tm.tm_min;
  f.second = tm.tm_sec;
  f.weekday = tm.tm_wday;
  return f;
}

std::uint64_t RealClock::MonotonicMs() const {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::uint32_t RealClock::SecondsSinceBoot() const {
  struct timespec ts {};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint32_t>(ts.tv_sec);
}

std::uint64_t RealClock::UptimeSeconds() const {
  struct timespec ts {};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec);
}

void RealSleeper::Sleep(unsigned ms) {
  struct timespec ts {};
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

std::string FormatLocalTime(const LocalTimeFields& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

}  // namespace qor
