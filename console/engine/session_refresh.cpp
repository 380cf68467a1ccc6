// Timer 1's session refresh: the driver's counters into the online list, time and data charged to
// each session's group, the MAC watch, and the end of every session that reached a limit.
#include "console/engine/qor_monitor_view.h"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "console/engine/driver_api.h"
#include "console/engine/end_session.h"
#include "console/engine/refresh_texts.h"

namespace qor {
namespace {

// Counters are folded into kilobytes before they get near 2^32, so that the 32-bit sums of two ticks
// never wrap.
constexpr std::uint32_t FOLD_THRESHOLD = 0xC0000000u;
// A fixed host ends after at most this long without traffic.
constexpr std::int64_t FIXED_HOST_IDLE_LIMIT = 300;
// A MAC differing in this many refreshes in a row is taken for ARP spoofing.
constexpr std::uint32_t MAC_CHANGE_ROUNDS_LIMIT = 5;

CSessionRecord& HolderOf(CSessionRecord& record) {
  return record.groupHolder != nullptr ? *record.groupHolder : record;
}

// Adds seconds to a group's seconds used, never below 0 (an idle refund after a delayed tick) and
// never past 2^32 - 1.
std::uint32_t AddSeconds(std::uint32_t used, std::int64_t seconds) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(static_cast<std::int64_t>(used) + seconds, 0, 0xFFFFFFFFLL));
}

// One tick over the driver's host table. Sessions that reach a limit are only listed here; they end
// after the walk, so that the walk never meets a freed record.
class CRefreshRound {
 public:
  // now: the wall clock, which names moments; nowMs: the monotonic clock, which measures idleness and bills.
  // tick: the refresh interval; ticks: those since the last refresh, more than 1 when the driver budget
  // left the host table of earlier ticks unread.
  CRefreshRound(CQorMonitorView& view, const DriverHostTable& hosts, const DriverSlotTable* slotTable,
                std::int64_t now, std::uint64_t nowMs, std::int64_t tick, std::int64_t ticks)
      : view_(view), hosts_(hosts), slots_(slotTable), now_(now), nowMs_(nowMs), interval_(tick * ticks),
        tick_(tick),
        idleTimeout_(view.Basic().idleTimeout),
        shortIdleLimit_(std::min<std::int64_t>(view.Basic().idleTimeout, FIXED_HOST_IDLE_LIMIT)) {}

  void Host(std::uint32_t i);
  const std::vector<std::uint32_t>& EndList() const { return endList_; }

 private:
  void CollectDestinations(int slot);
  // True when the session is idle-expired (then ending, with its idle period refunded).
  bool Idle(CSessionRecord& r, std::uint32_t oldBytes);
  void ChargeTime(CSessionRecord& r);
  void ChargeData(CSessionRecord& r, std::uint32_t oldBytes);
  void WatchMac(CSessionRecord& r, std::uint32_t i);
  void WriteTexts(CSessionRecord& r, std::uint32_t oldDown, std::uint32_t oldUp);
  void Fold(CSessionRecord& r);
  void End(CSessionRecord& r);
  void EndGroup(CSessionRecord& holder);

  CQorMonitorView& view_;
  const DriverHostTable& hosts_;
  const DriverSlotTable* slots_;  // with site-visit logging only
  std::int64_t now_;
  std::uint64_t nowMs_;
  std::int64_t interval_;
  std::int64_t tick_;
  std::int64_t idleTimeout_;
  std::int64_t shortIdleLimit_;
  std::vector<std::uint32_t> endList_;
};

void CRefreshRound::Host(std::uint32_t i) {
  const std::uint32_t address = hosts_.address[i];
  // 0 marks a free entry, never a host.
  if (address == 0) return;
  SessionTable& table = view_.Table();
  int slot = table.SlotOf(address);
  if (slot < 0) {
    if (view_.AdmitFixedHost(address, std::span<const std::uint8_t, 7>(hosts_.entry[i].mac, 7)) == 0) return;
    slot = table.SlotOf(address);
    if (slot < 0) return;
  }
  CSessionRecord* record = table.records[static_cast<std::size_t>(slot)].get();
  if (record == nullptr) return;
  CSessionRecord& r = *record;
  // Listed, the guest passes: should it have been waiting to be admitted again, that wait is over.
  r.listedMs = nowMs_;
  r.EndUnpassedWait(nowMs_);
  if (slots_ != nullptr) CollectDestinations(slot);

  const std::uint32_t oldBytes = r.bytes;
  const std::uint32_t oldDown = r.bytesDown;
  const std::uint32_t oldUp = r.bytesUp;
  r.bytesDown = hosts_.bytesDown[i];
  r.bytesUp = hosts_.bytesUp[i];
  r.bytes = r.bytesDown + r.bytesUp;
  if (Idle(r, oldBytes)) return;
  ChargeTime(r);
  if (r.ending != 0) return;
  ChargeData(r, oldBytes);
  if (r.ending != 0) return;
  WatchMac(r, i);
  if (r.ending != 0) return;
  WriteTexts(r, oldDown, oldUp);
  Fold(r);
}

void CRefreshRound::CollectDestinations(int slot) {
  SessionTable& table = view_.Table();
  const auto i = static_cast<std::size_t>(slot);
  CollectedDestinations& last = table.collected[i];
  // The driver shows the same destinations tick after tick: the history holds them already.
  if (last.valid && std::equal(last.destination.begin(), last.destination.end(), slots_->destination[slot]) &&
      std::equal(last.protocol.begin(), last.protocol.end(), slots_->protocol[slot]) &&
      std::equal(last.port.begin(), last.port.end(), slots_->port[slot])) {
    return;
  }
  UrlHistory* history = table.urlHistories[i].get();
  if (history == nullptr) return;
  for (int k = 0; k < 4; ++k) {
    const std::uint32_t destination = slots_->destination[slot][k];
    if (destination == 0) break;
    history->Add(destination, slots_->protocol[slot][k], slots_->port[slot][k]);
  }
  std::copy_n(slots_->destination[slot], 4, last.destination.begin());
  std::copy_n(slots_->protocol[slot], 4, last.protocol.begin());
  std::copy_n(slots_->port[slot], 4, last.port.begin());
  last.valid = true;
}

bool CRefreshRound::Idle(CSessionRecord& r, std::uint32_t oldBytes) {
  // Client-login and PPPoE sessions end through their own services, never by idleness here.
  if (r.clientLogin != 0 || r.pppoe != 0 || r.bytes != oldBytes) {
    r.active = 1;
    r.lastActivity = now_;
    r.lastActivityMonotonicMs = nowMs_;
    return false;
  }
  r.active = 0;
  // On the monotonic clock: a wall clock stepped forward ends nobody as idle, nor does one stepped
  // back keep an idle guest.
  const auto idle = static_cast<std::int64_t>((nowMs_ - std::min(nowMs_, r.lastActivityMonotonicMs)) / 1000);
  if (idle >= (r.fixedHost != 0 ? shortIdleLimit_ : idleTimeout_)) r.idleExpired = 1;
  if (r.idleExpired == 0) return false;
  End(r);
  // The idle period is not billed: this tick is charged only for the time before it began.
  if (r.timeAtLogin != 0) {
    CSessionRecord& holder = HolderOf(r);
    holder.secondsUsed = AddSeconds(holder.secondsUsed, interval_ - idle);
  }
  return true;
}

void CRefreshRound::ChargeTime(CSessionRecord& r) {
  if (r.timeAtLogin == 0) return;
  CSessionRecord& holder = HolderOf(r);
  // A tick is charged whole, as ever; ticks left unread are charged only for the time the session was
  // online and the driver passed it (since its admission again, after a driver that forgot it).
  const std::uint64_t sinceMs = std::max(r.billingStartMs, r.readmittedMs);
  const std::int64_t online = nowMs_ > sinceMs ? static_cast<std::int64_t>((nowMs_ - sinceMs) / 1000u) : 0;
  const std::int64_t seconds = std::min(interval_, std::max(online, tick_));
  holder.secondsUsed = AddSeconds(holder.secondsUsed, seconds);
  if (holder.secondsUsed >= holder.timeAllowance) EndGroup(holder);
}

void CRefreshRound::ChargeData(CSessionRecord& r, std::uint32_t oldBytes) {
  if (r.dataAtLogin == 0) return;
  CSessionRecord& holder = HolderOf(r);
  std::uint64_t used = static_cast<std::uint64_t>(holder.bytesUsed) + TrafficSince(r.bytes, oldBytes);
  if (used > FOLD_THRESHOLD) {
    const std::uint64_t kilobytes = holder.kilobytesUsed + used / 1024;
    holder.kilobytesUsed = static_cast<std::uint32_t>(std::min<std::uint64_t>(kilobytes, 0xFFFFFFFFu));
    used %= 1024;
    if (holder.kilobytesUsed > FOLD_THRESHOLD) EndGroup(holder);
  }
  holder.bytesUsed = static_cast<std::uint32_t>(used);
  if (used / 1024 + holder.kilobytesUsed >= holder.dataAllowance) EndGroup(holder);
}

void CRefreshRound::WatchMac(CSessionRecord& r, std::uint32_t i) {
  const DriverHostEntry& host = hosts_.entry[i];
  if (host.macValid == 0) return;
  MacAddress mac{};
  std::copy_n(host.mac, mac.size(), mac.begin());
  if (r.macKnown == 0) {
    r.mac = mac;
    r.macKnown = host.macValid;
  } else if (view_.Basic().ipMacContinuity != 0) {
    if (mac == r.mac) {
      r.macChangeRounds = 0;
    } else if (++r.macChangeRounds >= MAC_CHANGE_ROUNDS_LIMIT) {
      End(r);
      view_.LogArpSpoofing(r, std::span<const std::uint8_t, 7>(host.mac, 7));
      return;
    }
  }
  // A bound MAC is checked once, at the first refresh that brings a MAC.
  if (r.boundMacPending == 0) return;
  r.boundMacPending = 0;
  if (r.boundMac.find('-', 1) != std::string::npos && MacText(mac) != r.boundMac) End(r);
}

void CRefreshRound::WriteTexts(CSessionRecord& r, std::uint32_t oldDown, std::uint32_t oldUp) {
  COnlineListModel& list = view_.OnlineList();
  int row = r.listRow;
  if (list.RecordAt(row) != &r) row = list.RowOf(&r);
  if (row < 0) return;
  // Numbers, not texts, are compared: a cell is formatted and written only when its number moved.
  list.SetNumberQuietly(row, COnlineListModel::ColTraffic, std::uint64_t{r.bytes / 1024} + r.kilobytes, FormatTraffic);
  // A counter that went down (after a fold) keeps the rate it showed.
  if (r.bytesDown >= oldDown) {
    list.SetNumberQuietly(row, COnlineListModel::ColDownRate, static_cast<std::uint32_t>((r.bytesDown - oldDown) / interval_),
                          FormatRate);
  }
  if (r.bytesUp >= oldUp) {
    list.SetNumberQuietly(row, COnlineListModel::ColUpRate, static_cast<std::uint32_t>((r.bytesUp - oldUp) / interval_),
                          FormatRate);
  }
  list.SetNumberQuietly(row, COnlineListModel::ColElapsed,
                        static_cast<std::uint64_t>(std::max<std::int64_t>(now_ - r.loginTime, 0)), FormatElapsed);
}

void CRefreshRound::Fold(CSessionRecord& r) {
  if (r.bytes <= FOLD_THRESHOLD) return;
  std::uint32_t value = 0;
  // A refused fold is tried again on the next tick.
  if (Dll().DLL_FUNC_19(view_.DriverHandle(), r.address, &value) == 0) return;
  r.kilobytes += value / 1024;
  r.bytes = 0;
}

void CRefreshRound::End(CSessionRecord& r) {
  if (r.ending != 0) return;
  r.ending = 1;
  // Reached here: the ends after the walk, each waiting for those before it, bill no further.
  r.StopBillingAt(now_, nowMs_);
  endList_.push_back(r.address);
}

void CRefreshRound::EndGroup(CSessionRecord& holder) {
  End(holder);
  for (CSessionRecord* member : holder.members) {
    if (member != nullptr) End(*member);
  }
}

}  // namespace

int CQorMonitorView::RefreshInterval() const {
  return std::max(run_ != nullptr ? run_->refreshInterval : basic_.refreshInterval, 1);
}

void CQorMonitorView::RefreshSessions() {
  // The tick's driver work starts here; the rest of the tick goes on from what this leaves.
  DriverTickBudget& budget = driverLink_.budget;
  budget.Begin(QorDriverAnswerTimeoutMs());
  // The next call after a failure until the next tick may open the device afresh once more.
  driverLink_.reopenSpent = false;
  struct Ticking {
    bool& flag;
    ~Ticking() { flag = false; }
  } ticking{driverLink_.ticking = true};
  if (driver_ == nullptr) return;
  // After a failed exchange the library's connection is closed: this tick talks on a fresh one.
  ReopenDriverIfDue();
  // While work waits from earlier ticks, ticks take turns at giving it the first piece of the budget,
  // so that it moves on even when one exchange takes a slow driver's whole budget.
  const bool backlogFirst = DriverBacklogWaiting() && !driverLink_.backlogWentFirst;
  driverLink_.backlogWentFirst = backlogFirst;
  if (backlogFirst) WorkDriverBacklog();
  if (!budget.Allows()) {
    // The table is read on the next tick, which charges this tick's time as well.
    ++driverLink_.tableTicksOwed;
    return;
  }
  ReopenDriverIfDue();
  auto hosts = std::make_unique<DriverHostTable>();
  hosts->count = 0;
  if (budget.Run([&] { return Dll().DLL_FUNC_23(hosts.get(), driver_); }) == 0) {
    // Nothing changes this tick, nor is any tick left unread before it charged: the outage is not
    // billed, however the budget split its ticks. The operator hears of it once until a read succeeds.
    driverLink_.tableTicksOwed = 0;
    DriverStoppedAnswering();
    return;
  }
  if (!driverLink_.answering) DriverAnswersAgain();
  SettleDriverTable(*hosts);
  std::unique_ptr<DriverSlotTable> slotTable;
  if (basic_.siteLogging != 0) {
    slotTable = std::make_unique<DriverSlotTable>();
    // A refused read, or one the budget leaves out, is a tick without destinations.
    if (!budget.Allows() || budget.Run([&] { return Dll().DLL_FUNC_38(slotTable.get(), driver_); }) == 0) {
      slotTable = std::make_unique<DriverSlotTable>();
    }
  }

  const std::int64_t ticks = 1 + std::exchange(driverLink_.tableTicksOwed, 0);
  CRefreshRound round(*this, *hosts, slotTable.get(), clock_.Now(), clock_.MonotonicMs(), RefreshInterval(), ticks);
  const std::uint32_t count = std::min<std::uint32_t>(hosts->count, DRIVER_TABLE_ROWS);
  // Sessions that reached a limit end at once, whatever the budget: an end that waited would be billed.
  budget.Run([&] {
    for (std::uint32_t i = 0; i < count; ++i) round.Host(i);
    for (const std::uint32_t address : round.EndList()) EndSession(address);
  });
  // The list's redraw: one change for the columns the refresh writes.
  model_.ColumnsChanged(COnlineListModel::ColElapsed, COnlineListModel::ColUpRate);
  if (!backlogFirst) WorkDriverBacklog();
}

}  // namespace qor
