#pragma once
// Time under the test's control.

#include <functional>
#include <vector>

#include "console/common/clock.h"

namespace qor::test {

class FakeClock final : public IClock {
 public:
  std::int64_t now = 1700000000;     // wall-clock seconds
  std::uint64_t monotonicMs = 1000000;
  std::uint32_t sinceBoot = 3600;

  // Run at each reading of now or monotonicMs when set: a test whose clock follows real time even
  // within one turn of the loop (a slow driver's exchanges) moves the fields here.
  std::function<void()> onRead;

  std::int64_t Now() const override {
    if (onRead) onRead();
    return now;
  }
  LocalTimeFields Local(std::int64_t seconds) const override { return RealClock().Local(seconds); }
  std::uint64_t MonotonicMs() const override {
    if (onRead) onRead();
    return monotonicMs;
  }
  std::uint32_t SecondsSinceBoot() const override { return sinceBoot; }
  void Advance(std::int64_t seconds) {
    now += seconds;
    monotonicMs += static_cast<std::uint64_t>(seconds) * 1000u;
    sinceBoot += static_cast<std::uint32_t>(seconds);
  }
};

// Returns at once and records each wait; runs onSleep, when set, in the wait's place.
class RecordingSleeper final : public ISleeper {
 public:
  void Sleep(unsigned ms) override {
    waits.push_back(ms);
    if (onSleep) onSleep(ms);
  }
  std::vector<unsigned> waits;
  std::function<void(unsigned)> onSleep;
};

}  // namespace qor::test
