// The channel to the filter driver after a fault, and the agreement between the driver's admitted
// clients and the console's sessions. A failed exchange closes the library's connection (a late answer
// would put it out of step), so the console opens the device afresh before its next call, whether a
// login's or the tick's.
// - Every address the console asked the driver to pass and no session bills (a session that ended, an
//   admission that was refused or whose answer was lost) is removed; a removal the driver does not
//   confirm waits in the pending list and is sent again each tick, so the driver never goes on passing
//   a guest that nobody bills.
// - Whenever an answer may have been lost, and whenever the driver answers again, the tick's host table
//   is compared with the sessions: a guest that is billed but no longer passed is admitted again, or
//   ended with its history; a driver that no longer filters first gets billing's set-up back.
// - That work is done a piece at a time within the tick's driver budget (about one answer time-out):
//   what does not fit waits for the next ticks, in order, and the sessions are kept meanwhile, so a
//   slow driver never holds logins and the other services for longer than about one time-out a tick.
#include "console/engine/qor_monitor_view.h"

#include <algorithm>
#include <unordered_set>

#include "console/common/gbk.h"
#include "console/common/write_file_whole.h"
#include "console/engine/driver_api.h"

namespace qor {
namespace {

// The steps of giving a driver loaded afresh billing's set-up back, each one piece of a tick's budget:
// whether it still filters, the bridge mode's request, the filtering start, then billing's lists one
// step at a time (the last step sends the URL-log extensions as well).
constexpr int RESTORE_CHECK = 1;
constexpr int RESTORE_MODE = 2;
constexpr int RESTORE_START = 3;
constexpr int RESTORE_LISTS = 4;

// The addresses a host table lists.
std::unordered_set<std::uint32_t> ListedAddresses(const DriverHostTable& hosts) {
  const std::uint32_t count = std::min<std::uint32_t>(hosts.count, DRIVER_TABLE_ROWS);
  std::unordered_set<std::uint32_t> listed;
  listed.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (hosts.address[i] != 0) listed.insert(hosts.address[i]);
  }
  return listed;
}

}  // namespace

void CQorMonitorView::LogDriverLink(const std::string& text, bool failure) {
  if (failure) {
    notifier_.Notify(text);
  } else {
    notifier_.Inform(text);
  }
  const std::string line = FormatLocalTime(clock_.Local(clock_.Now())) + " " + text;
  AppendToFile(programFolder_ + DRIVER_LOG_FILE, GbkFromUtf8(line) + "\r\n");
}

void CQorMonitorView::NoteDriverExchangeFailed() {
  driverLink_.reopenDue = true;
  driverLink_.reconcileDue = true;
}

bool CQorMonitorView::ReopenFilterDriver() {
  // The old connection stays until a new one opens: a driver that is gone leaves the view a handle on
  // which every call fails at once, never a null one.
  DriverAdapter* fresh = Dll().DLL_FUNC_03(DRIVER_DEVICE_NAME);
  if (fresh == nullptr) return false;
  if (driver_ != nullptr) Dll().DLL_FUNC_11(driver_);
  driver_ = fresh;
  driverOpen_ = 1;
  driverLink_.reopenDue = false;
  // From here on the channel may reach a driver loaded afresh, without its table.
  driverLink_.reopenedMs = clock_.MonotonicMs();
  return true;
}

bool CQorMonitorView::DriverAnswers() {
  // The total counter: a read that any driver carries out and that changes nothing.
  std::uint32_t total = 0;
  return driver_ != nullptr && Dll().DLL_FUNC_33(driver_, &total) != 0;
}

void CQorMonitorView::ReopenDriverIfDue() {
  if (!driverLink_.reopenDue || driver_ == nullptr) return;
  if (!driverLink_.ticking) {
    if (driverLink_.reopenSpent) return;  // calls fail at once until the tick or an answer
    driverLink_.reopenSpent = true;
  }
  ReopenFilterDriver();
}

void CQorMonitorView::DriverStoppedAnswering() {
  driverLink_.reopenDue = true;
  if (!driverLink_.answering) return;
  driverLink_.answering = false;
  LogDriverLink(TABLE_READ_FAILURE_TEXT);
}

void CQorMonitorView::DriverAnswersAgain() {
  driverLink_.answering = true;
  driverLink_.reconcileDue = true;
  driverLink_.restoreStep = RESTORE_CHECK;
  LogDriverLink(DRIVER_BACK_TEXT, false);
}

bool CQorMonitorView::RestoreDriverSetupStep() {
  int& step = driverLink_.restoreStep;
  // Only a run of billing that started filtering has a set-up to give back.
  if (run_ == nullptr || !run_->filtering) {
    step = 0;
    return true;
  }
  if (step == RESTORE_CHECK) {
    if (Dll().DLL_FUNC_15(driver_) != 0) {
      if (run_->timer3) ResumePlugPlayTimer();
      step = 0;
      return true;
    }
    // A driver loaded afresh does not filter and has forgotten its configuration and lists: billing's
    // start is repeated for it from the filtering on, with the run's own event.
    step = basic_.mode != 0 ? RESTORE_MODE : RESTORE_START;
    return true;
  }
  if (step == RESTORE_MODE) {
    if (Dll().DLL_FUNC_43(driver_) == 0) return false;
    sleeper_.Sleep(300);
    step = RESTORE_START;
    return true;
  }
  if (step == RESTORE_START) {
    if (Dll().DLL_FUNC_14(driver_, 1, run_->eventFd >= 0 ? run_->eventFd : 0) == 0) return false;
    // Filtering starts afresh, and so does plug-and-play: the driver has no translation left.
    if (run_->timer3) StartPlugPlayAfresh();
    step = RESTORE_LISTS;
    return true;
  }
  const int next = SendDriverListStep(step - RESTORE_LISTS);
  if (next >= 0) {
    step = RESTORE_LISTS + next;
    return true;
  }
  if (basic_.urlLogging != 0) SendUrlLogExtensionsToDriver();
  step = 0;
  return true;
}

void CQorMonitorView::RemoveFromDriver(std::uint32_t address) {
  if (driver_ == nullptr) return;
  ReopenDriverIfDue();
  if (Dll().DLL_FUNC_17(driver_, address) != 0) {
    driverLink_.pendingRemovals.erase(address);
    driverLink_.reopenSpent = false;  // the connection works: a later failure may reopen it again
    return;
  }
  // Unconfirmed: the guest may still pass, unbilled. Retried each tick until the driver confirms it or
  // no longer lists the address.
  driverLink_.pendingRemovals.insert(address);
  NoteDriverExchangeFailed();
}

void CQorMonitorView::ForgetPendingRemoval(std::uint32_t address) { driverLink_.pendingRemovals.erase(address); }

void CQorMonitorView::SettleDriverTable(DriverHostTable& hosts) {
  const std::unordered_set<std::uint32_t> listed = ListedAddresses(hosts);
  const std::set<std::uint32_t> pending = driverLink_.pendingRemovals;
  for (const std::uint32_t address : pending) {
    // A driver that no longer lists the address has forgotten it: nothing is left to remove.
    if (listed.count(address) == 0) driverLink_.pendingRemovals.erase(address);
  }
  // This tick's table still lists them: the walk must not take them for hosts passed without a login.
  const std::uint32_t count = std::min<std::uint32_t>(hosts.count, DRIVER_TABLE_ROWS);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (pending.count(hosts.address[i]) != 0 && table_->SlotOf(hosts.address[i]) < 0) hosts.address[i] = 0;
  }
  if (driverLink_.reconcileDue) {
    ReconcileWithDriver(listed);
    return;
  }
  // Guests the driver passes again (admitted anew meanwhile) wait for nothing, unless it is their own
  // admission whose rules and notices are still to follow.
  auto& queue = driverLink_.readmissions;
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [&](const PendingReadmission& p) { return p.stage == 0 && listed.count(p.address) != 0; }),
              queue.end());
}

void CQorMonitorView::ReconcileWithDriver(const std::unordered_set<std::uint32_t>& listed) {
  driverLink_.reconcileDue = false;
  // A lost answer may have been a driver loaded afresh: whether it still filters is looked at first.
  if (driverLink_.restoreStep == 0) driverLink_.restoreStep = RESTORE_CHECK;
  // A session whose guest the driver no longer passes (a driver loaded afresh) is admitted again; one
  // the driver refuses is ended with its history. Fixed hosts pass by the lists the set-up sent.
  // Admissions whose rules and notices are still to follow stay first.
  auto& queue = driverLink_.readmissions;
  queue.erase(std::remove_if(queue.begin(), queue.end(), [](const PendingReadmission& p) { return p.stage == 0; }),
              queue.end());
  const std::uint64_t nowMs = clock_.MonotonicMs();
  for (const auto& slot : table_->records) {
    CSessionRecord* r = slot.get();
    if (r != nullptr && r->fixedHost == 0 && r->radius == 0 && r->ending == 0 && listed.count(r->address) == 0) {
      queue.push_back({r->address, r->loginTime, 0});
      // It is not billed from when the console can know the driver lost it until the driver takes it
      // back: from the reopen of the channel, when that came after the guest was last seen passing,
      // else from this read. Before that the old driver may have passed it, however late it answered.
      // A wait already counting goes on.
      const std::uint64_t seen = std::max({r->billingStartMs, r->readmittedMs, r->listedMs});
      const std::uint64_t reopened = driverLink_.reopenedMs;
      if (r->unpassedSinceMs == 0) r->unpassedSinceMs = reopened > seen && reopened <= nowMs ? reopened : nowMs;
    }
  }
}

bool CQorMonitorView::DriverBacklogWaiting() const {
  return !driverLink_.pendingRemovals.empty() || driverLink_.restoreStep != 0 || !driverLink_.readmissions.empty();
}

void CQorMonitorView::WorkDriverBacklog() {
  DriverTickBudget& budget = driverLink_.budget;
  // Removals first: a guest nobody bills must not go on passing. A removal the driver does not confirm
  // stays pending.
  const std::set<std::uint32_t> pending = driverLink_.pendingRemovals;
  for (const std::uint32_t address : pending) {
    if (!budget.Allows()) return;
    budget.Run([&] { RemoveFromDriver(address); });
  }
  while (driverLink_.restoreStep != 0) {
    if (!budget.Allows()) return;
    if (!budget.Run([&] {
          ReopenDriverIfDue();
          return RestoreDriverSetupStep();
        })) {
      NoteDriverExchangeFailed();  // the step is tried again on the next tick
      return;
    }
  }
  while (!driverLink_.readmissions.empty()) {
    if (!budget.Allows()) return;
    if (!budget.Run([&] { return ReadmitNext(); })) return;
  }
}

bool CQorMonitorView::ReadmitNext() {
  PendingReadmission& next = driverLink_.readmissions.front();
  CSessionRecord* r = table_->RecordOf(next.address);
  // Ended meanwhile, or a later session at the address that the driver admitted itself.
  if (r == nullptr || r->loginTime != next.loginTime || r->ending != 0) {
    driverLink_.readmissions.pop_front();
    return true;
  }
  ReopenDriverIfDue();
  // One driver request a piece: the admission, then the guest's rules, then the gateway's notices.
  if (next.stage == 1) {
    A13SendRules(*r);
    next.stage = 2;
    return true;
  }
  if (next.stage == 2) {
    A15GatewayNotices(*r);
    driverLink_.readmissions.pop_front();
    return true;
  }
  if (ReadmitSession(*r)) {
    next.stage = 1;
    return true;
  }
  if (!DriverAnswers()) {
    // No answer at all: the guests keep their sessions and are looked at again once it answers.
    NoteDriverExchangeFailed();
    return false;
  }
  const std::uint32_t address = next.address;
  driverLink_.readmissions.pop_front();
  EndSession(address);
  return true;
}

bool CQorMonitorView::ReadmitSession(CSessionRecord& record) {
  std::uint32_t down = 0;
  std::uint32_t up = 0;
  A9LookUpBandwidth(record, down, up);
  if (Dll().DLL_FUNC_16(driver_, record.address, down, up, 0) == 0) return false;
  // The driver counts from 0 again: what it had counted goes on in the session's kilobytes, so the
  // list, the data allowance and the history carry on from the console's figures.
  record.kilobytes += record.bytes / 1024;
  record.bytes = 0;
  record.bytesDown = 0;
  record.bytesUp = 0;
  // It passed nothing while forgotten: time is charged, and idleness counted, from here on.
  record.readmittedMs = clock_.MonotonicMs();
  record.lastActivity = clock_.Now();
  record.lastActivityMonotonicMs = record.readmittedMs;
  record.EndUnpassedWait(record.readmittedMs);
  return true;
}

bool CQorMonitorView::StopFilteringInDriver() {
  if (Dll().DLL_FUNC_14(driver_, 0, 0) != 0) return true;
  // A driver that answers has refused: billing goes on, as the caller tells the operator.
  if (DriverAnswers()) return false;
  // A lost answer: once more on a fresh connection, which a driver that came back answers.
  if (ReopenFilterDriver() && Dll().DLL_FUNC_14(driver_, 0, 0) != 0) return true;
  if (DriverAnswers()) return false;
  // The driver is gone: it filters nobody, and the console's side stops so that every session is
  // recorded and a later start begins clean.
  NoteDriverExchangeFailed();
  LogDriverLink(DRIVER_GONE_AT_STOP_TEXT);
  return true;
}

void CQorMonitorView::ClearDriverClients() {
  // Billing starts or stops here: an outage of the driver is told anew in the next run, no session is
  // left to admit again and a start gives its own set-up.
  driverLink_.answering = true;
  driverLink_.readmissions.clear();
  driverLink_.restoreStep = 0;
  driverLink_.tableTicksOwed = 0;
  driverLink_.totalTicksOwed = 0;
  if (driverLink_.reopenDue) ReopenFilterDriver();
  bool cleared = Dll().DLL_FUNC_20(driver_) != 0;
  if (!cleared && !DriverAnswers() && ReopenFilterDriver()) cleared = Dll().DLL_FUNC_20(driver_) != 0;
  if (!cleared) return;
  // Nobody is admitted any more: nothing waits to be removed and nothing is to be compared.
  driverLink_.pendingRemovals.clear();
  driverLink_.reconcileDue = false;
}

}  // namespace qor
