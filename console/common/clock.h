#pragma once
// Time as the console sees it, behind interfaces so that tests control it.

#include <cstdint>
#include <ctime>
#include <string>

namespace qor {

// Local-time fields of a wall-clock second.
struct LocalTimeFields {
  int year = 1970, month = 1, day = 1;  // month 1..12
  int hour = 0, minute = 0, second = 0;
  int weekday = 4;  // 0 = Sunday
};

class IClock {
 public:
  virtual ~IClock() = default;
  // Seconds since the epoch.
  virtual std::int64_t Now() const = 0;
  // Local-time fields of a wall-clock second.
  virtual LocalTimeFields Local(std::int64_t seconds) const = 0;
  // Monotonic milliseconds (never goes back).
  virtual std::uint64_t MonotonicMs() const = 0;
  // Seconds since the machine booted.
  virtual std::uint32_t SecondsSinceBoot() const = 0;
  // Seconds since the machine booted, in 64 bits: the driver stamps its URL entries with this uptime,
  // and a 32-bit millisecond tick would wrap after 49.7 days. Clocks that only count in 32 bits
  // answer SecondsSinceBoot().
  virtual std::uint64_t UptimeSeconds() const { return SecondsSinceBoot(); }
};

// Blocks the calling thread for the waits the console makes (start-up, billing start and stop).
class ISleeper {
 public:
  virtual ~ISleeper() = default;
  virtual void Sleep(unsigned ms) = 0;
};

class RealClock final : public IClock {
 public:
  std::int64_t Now() const override;
  LocalTimeFields Local(std::int64_t seconds) const override;
  std::uint64_t MonotonicMs() const override;
  std::uint32_t SecondsSinceBoot() const override;
  std::uint64_t UptimeSeconds() const override;  // CLOCK_BOOTTIME
};

// Blocks the thread; no nested event loop runs meanwhile.
class RealSleeper final : public ISleeper {
 public:
  void Sleep(unsigned ms) override;
};

// "%d-%02d-%02d %02d:%02d:%02d" of local-time fields.
std::string FormatLocalTime(const LocalTimeFields& t);

}  // namespace qor
