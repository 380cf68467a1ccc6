#pragma once
// What the console keeps about its channel to the filter driver between exchanges: whether the driver
// answers, whether the device is to be opened afresh, whether the driver's admitted clients are to be
// checked against the sessions, the driver work that waits for later ticks (removals the driver has
// not confirmed, a set-up to give back, sessions to admit again) and the tick's time on the driver.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <utility>

namespace qor {

// Told once when the driver answers the refresh again after it stopped answering.
inline constexpr const char* DRIVER_BACK_TEXT = "过滤驱动程序恢复响应，在线用户已与驱动程序重新核对!";
// Told when billing stops while the driver does not answer: the console's side stops all the same.
inline constexpr const char* DRIVER_GONE_AT_STOP_TEXT =
    "过滤驱动程序没有响应，监视计费器已停止，所有在线用户已记录并断开!";
// The log of the driver's outages in the program folder (GBK, one time-stamped line each).
inline constexpr const char* DRIVER_LOG_FILE = "drivererror.txt";

// The driver's share of one tick: about one exchange time-out. Each piece of driver work (mostly one
// request) is timed; a piece starts only while the time spent so far and the slowest piece yet fit in
// the budget (with a tenth to spare, so that two pieces of half a time-out share a tick), so that a
// slow driver holds the console about one time-out a tick whatever the work waiting. The first piece
// of a tick always runs. After each piece, untimed, the between-pieces work runs (the login server
// and the PPPoE service take what their sockets received), so that the tick never keeps datagrams waiting for longer than
// one piece: a flood fills the kernel's queue in a tenth of a second.
class DriverTickBudget {
 public:
  void Begin(int limitMs) {
    limit_ = std::chrono::milliseconds(limitMs);
    spent_ = slowest_ = Duration::zero();
    pieces_ = 0;
  }
  bool Allows() const { return pieces_ == 0 || spent_ + slowest_ <= limit_ + limit_ / 10; }
  template <class F>
  decltype(auto) Run(F&& piece) {
    struct Timing {
      DriverTickBudget& budget;
      Clock::time_point start = Clock::now();
      ~Timing() {
        budget.Spend(Clock::now() - start);
        if (budget.betweenPieces_) budget.betweenPieces_();
      }
    } timing{*this};
    return piece();
  }
  // Set once by the view; it must not run driver work of its own.
  void SetBetweenPieces(std::function<void()> work) { betweenPieces_ = std::move(work); }

 private:
  using Clock = std::chrono::steady_clock;
  using Duration = Clock::duration;
  void Spend(Duration d) {
    spent_ += d;
    slowest_ = std::max(slowest_, d);
    ++pieces_;
  }
  Duration limit_{std::chrono::seconds(5)};
  Duration spent_{};
  Duration slowest_{};
  int pieces_ = 0;
  std::function<void()> betweenPieces_;
};

// A session the driver no longer passes, to be admitted again: the login time tells it from a later
// session at the same address. Stage 0: to be admitted; 1: its access rules to send; 2: the gateway's
// notices (UPnP, connection limit) to give.
struct PendingReadmission {
  std::uint32_t address = 0;
  std::int64_t loginTime = 0;
  int stage = 0;
};

struct DriverLinkState {
  bool answering = true;      // false from a failed host-table read until a read succeeds again
  bool reopenDue = false;     // an exchange failed: the device is opened afresh before the next one
  std::uint64_t reopenedMs = 0;  // IClock::MonotonicMs of the last opening afresh; 0 none
  // Between two ticks only the first call after a failed exchange opens the device afresh (until a
  // call is answered again): a driver silent on the fresh connection too would otherwise hold each
  // logout and login for a time-out or two. The tick's own work opens it as its budget allows.
  bool reopenSpent = false;
  bool ticking = false;       // within the tick's refresh
  bool reconcileDue = false;  // an answer may have been lost: compare the driver's clients and sessions
  // Addresses whose removal the driver has not confirmed; retried each tick until it does, or until
  // its host table no longer lists them. Each is an address the console itself admitted or tried to
  // admit, so the list holds at most one entry per client of the LAN.
  std::set<std::uint32_t> pendingRemovals;
  // The next step of giving a driver loaded afresh billing's set-up back; 0 when nothing is to give.
  int restoreStep = 0;
  // Sessions to admit again, in table order; they keep their sessions meanwhile.
  std::deque<PendingReadmission> readmissions;
  DriverTickBudget budget;
  // While work waits, ticks take turns at giving it the first piece of the budget.
  bool backlogWentFirst = false;
  // The portal's queues (logins, reload flags) were left for the budget last tick: this tick takes them.
  bool portalWorkWaited = false;
  // Ticks whose host table or total counter was left for a later tick: that tick charges their time.
  int tableTicksOwed = 0;
  int totalTicksOwed = 0;
};

}  // namespace qor
