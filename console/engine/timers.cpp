// The view's five timers while billing runs: the refresh and its periodic work (1), idle rounds or
// ARP probes (2), plug-and-play (3 and 4) and the half-hourly housekeeping (5).
#include "console/engine/qor_monitor_view.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "console/access/http_redirect.h"
#include "console/engine/driver_api.h"
#include "console/engine/driver_config_record.h"
#include "console/engine/refresh_texts.h"

namespace qor {
namespace {

// The driver's total counter is reset before it gets near 2^32.
constexpr std::uint32_t TOTAL_RESET_THRESHOLD = 0xC0000000u;
// Five probe rounds in a row without traffic end a session.
constexpr std::uint32_t SILENT_PROBE_ROUNDS_LIMIT = 5;
constexpr std::int64_t SECONDS_PER_DAY = 86400;

bool ValidTimer(int id) { return id >= 1 && id <= TIMER_COUNT; }

// Sessions that answer for their own liveness take no part in the probes: fixed hosts, PPPoE, the
// login client's (keep-alives) and RADIUS.
bool TakesPartInProbes(const CSessionRecord& r) {
  return r.fixedHost == 0 && r.pppoe == 0 && r.clientLogin == 0 && r.radius == 0;
}

}  // namespace

void CQorMonitorView::SetViewTimer(int id, int ms) {
  if (!ValidTimer(id)) return;
  timers_[static_cast<std::size_t>(id - 1)].start(std::max(ms, 1));
}

void CQorMonitorView::KillViewTimer(int id) {
  if (!ValidTimer(id)) return;
  timers_[static_cast<std::size_t>(id - 1)].stop();
}

bool CQorMonitorView::TimerActive(int id) const {
  return ValidTimer(id) && timers_[static_cast<std::size_t>(id - 1)].isActive();
}

int CQorMonitorView::TimerInterval(int id) const {
  return TimerActive(id) ? timers_[static_cast<std::size_t>(id - 1)].interval() : 0;
}

void CQorMonitorView::OnTimer(int id) {
  if (billingRunning_ == 0) return;
  // A timer may hold the thread for a slow driver's exchange, and two may come back to back (the
  // refresh, then the idle round): what the login and PPPoE sockets received meanwhile is taken first.
  TakeWaitingDatagrams();
  switch (id) {
    case TIMER_REFRESH:
      OnRefreshTimer();
      break;
    case TIMER_IDLE:
      if (run_ != nullptr && run_->arpProbing) {
        ProbeSessionsByArp();
      } else {
        CountIdleRounds();
      }
      break;
    case TIMER_PLUGPLAY:
      PlugPlayTimer3();
      break;
    case TIMER_PLUGPLAY_SETTLE:
      PlugPlayTimer4();
      break;
    case TIMER_HOUSEKEEPING:
      OnHousekeepingTimer();
      break;
    default:
      break;
  }
}

void CQorMonitorView::OnRefreshTimer() {
  // After an outage: reconnects when due and writes what was journaled meanwhile. Then the next
  // batch of a purge that timer 5 started, so that a large backlog empties without a long statement.
  if (databaseConnected_ != 0) {
    store_.ReplayPending();
    store_.ContinuePurges();
  }
  if (visitLog_.Pending() != 0) visitLog_.Flush();
  // The tick's driver work stays within about one answer time-out (its budget begins with the
  // refresh): what does not fit waits, in the database's queues or the driver link's, for the next ticks.
  RefreshSessions();
  DriverTickBudget& budget = driverLink_.budget;
  if (budget.Allows()) {
    budget.Run([&] { UpdateTotalRate(); });
  } else {
    ++driverLink_.totalTicksOwed;
  }
  // Each step may end billing (a remote stop); the rest of the tick then has nothing to work on.
  const int loginType = run_ != nullptr ? run_->loginType : app_.loginType;
  if (loginType != 0) {
    // The portal's queued logins and reload flags (top-ups among them) wait for the budget one tick
    // at most: a driver slow enough to fill every tick's budget must not keep them out for good. A
    // driver that does not answer at all is not asked again within the tick: that would cost the tick
    // a second time-out, and the work could not be done anyway.
    const bool waited = std::exchange(driverLink_.portalWorkWaited, false);
    auto due = [&] {
      if (budget.Allows() || (waited && driverLink_.answering)) return true;
      driverLink_.portalWorkWaited = true;
      return false;
    };
    if (due()) budget.Run([&] { ProcessPortalLoginQueue(); });
    // Logouts end at once, whatever the budget: a logout that waited would be billed.
    if (billingRunning_ != 0) ProcessPortalLogoutQueue();
    if (billingRunning_ != 0 && due()) budget.Run([&] { ResyncDriverLists(); });
  }
  if (billingRunning_ == 0) return;
  if (redirect_->Listening()) redirect_->RedirectSweepIdle();
  if (basic_.radius != 0) RefreshRadiusSessions();
  if (RemoteServerRunning()) RemotePushStatus();
  if (dnsResend_ != 0 && driver_ != nullptr && budget.Allows()) {
    // The ADSL WAN has dialled by now: the driver learns the DNS server it hands to clients.
    dnsResend_ = 0;
    const DriverConfigRecord record = ToDriverConfigRecord(BuildDnsUpdateRecord(GetHostDnsServer()));
    Dll().DLL_FUNC_21(driver_, &record);
  }
}

void CQorMonitorView::OnHousekeepingTimer() {
  if (basic_.halfHourSave != 0) FlushIpLog();
  if (databaseConnected_ == 0) return;
  if (basic_.logStore == 1 && store_.UrlLogToDatabase() != 0) {
    store_.PurgeUserLog(static_cast<std::int64_t>(std::max(basic_.daysToKeep, 0)) * SECONDS_PER_DAY);
  }
  store_.PurgeContacts();
}

void CQorMonitorView::UpdateTotalRate() {
  if (driver_ == nullptr) return;
  // The counter grew over every tick since it was last read.
  const std::int64_t interval = RefreshInterval() * (1 + std::exchange(driverLink_.totalTicksOwed, 0));
  std::uint32_t value = 0;
  std::string text;
  if (Dll().DLL_FUNC_33(driver_, &value) != 0) {
    const std::uint32_t previous = lastTotal_;
    lastTotal_ = value;
    std::uint32_t reset = 0;
    if (value > TOTAL_RESET_THRESHOLD && Dll().DLL_FUNC_34(driver_, &reset) != 0) lastTotal_ = 0;
    if (value > previous) text = qor::TotalRateText(static_cast<std::uint32_t>((value - previous) / interval));
  } else {
    NoteDriverExchangeFailed();  // the next tick talks on a fresh connection
  }
  totalRateText_ = text;
  frame_.SetStatusText(text);
}

bool CQorMonitorView::ReadActivityTable(HostActivityTable& table) {
  ReopenDriverIfDue();
  if (Dll().DLL_FUNC_36(&table, driver_) != 0) {
    driverLink_.reopenSpent = false;  // the connection works: a later failure may reopen it again
    return true;
  }
  // A driver that does not answer at all is the refresh's to tell and to wait for: the timer goes on.
  if (!DriverAnswers()) {
    NoteDriverExchangeFailed();
    return false;
  }
  // Idle counting and probing stop until billing starts again; the operator hears of it once.
  KillViewTimer(TIMER_IDLE);
  notifier_.Notify(TABLE_READ_FAILURE_TEXT);
  return false;
}

void CQorMonitorView::CountIdleRounds() {
  if (driver_ == nullptr) return;
  auto table = std::make_unique<HostActivityTable>();
  if (!ReadActivityTable(*table)) return;
  const std::uint32_t count = std::min<std::uint32_t>(table->count, DRIVER_TABLE_ROWS);
  for (std::uint32_t i = 0; i < count; ++i) {
    CSessionRecord* r = table_->RecordOf(table->address[i]);
    if (r == nullptr || r->fixedHost != 0 || r->pppoe != 0 || r->radius != 0) continue;
    r->idleRounds = table->active[i] == 0 ? r->idleRounds + 1 : 0;
  }
}

void CQorMonitorView::ProbeSessionsByArp() {
  if (driver_ == nullptr) return;
  auto table = std::make_unique<HostActivityTable>();
  if (!ReadActivityTable(*table)) return;
  std::vector<std::uint32_t> silent;
  const std::uint32_t count = std::min<std::uint32_t>(table->count, DRIVER_TABLE_ROWS);
  for (std::uint32_t i = 0; i < count; ++i) {
    CSessionRecord* r = table_->RecordOf(table->address[i]);
    if (r == nullptr || !TakesPartInProbes(*r) || r->probePending == 0) continue;
    if (r->active == 0 && table->active[i] == 0) {
      if (++r->idleRounds >= SILENT_PROBE_ROUNDS_LIMIT) silent.push_back(r->address);
    } else {
      r->idleRounds = 0;
    }
  }
  table.reset();
  for (const std::uint32_t address : silent) EndSession(address);
  for (int slot = 0; slot < MAX_SESSIONS; ++slot) {
    CSessionRecord* r = table_->records[static_cast<std::size_t>(slot)].get();
    if (r == nullptr || !TakesPartInProbes(*r)) continue;
    r->probePending = r->active == 0 ? 1 : 0;
    if (r->probePending != 0) SendArpQuery(r->address);
  }
}

}  // namespace qor
