// The channel to the filter driver after a fault, and the agreement between the driver's admitted
// clients and the console's sessions. A failed exchange closes the library's connection (a late answer
// would put it out of step), so the console opens the device afresh before its next tick; each tick
// then makes at most one exchange wait for a silent driver.
// - Every address the console asked the driver to pass and no session bills (a session that ended, an
//   admission that was refused or whose answer was lost) is removed; a removal the driver does not
//   confirm waits in the pending list and is sent again each tick, so the driver never goes on passing
//   a guest that nobody bills.
// - Whenever an answer may have been lost, and whenever the driver answers again, the tick's host table
//   is compared with the sessions: a guest that is billed but no longer passed is admitted again, or
//   ended with its history.
#include "console/engine/qor_monitor_view.h"

#include <algorithm>
#include <unordered_set>

#include "console/common/gbk.h"
#include "console/common/write_file_whole.h"
#include "console/engine/driver_api.h"

namespace qor {
namespace {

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
  return true;
}

bool CQorMonitorView::DriverAnswers() {
  // The total counter: a read that any driver carries out and that changes nothing.
  std::uint32_t total = 0;
  return driver_ != nullptr && Dll().DLL_FUNC_33(driver_, &total) != 0;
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
  LogDriverLink(DRIVER_BACK_TEXT, false);
  if (!RestoreDriverSetup()) NoteDriverExchangeFailed();
}

bool CQorMonitorView::RestoreDriverSetup() {
  // Only a run of billing that started filtering has a set-up to give back.
  if (run_ == nullptr || !run_->filtering) return true;
  if (Dll().DLL_FUNC_15(driver_) != 0) return true;
  // A driver loaded afresh does not filter and has forgotten its configuration and lists: billing's
  // start is repeated for it from the filtering on, with the run's own event.
  if (basic_.mode != 0) {
    if (Dll().DLL_FUNC_43(driver_) == 0) return false;
    sleeper_.Sleep(300);
  }
  if (Dll().DLL_FUNC_14(driver_, 1, run_->eventFd >= 0 ? run_->eventFd : 0) == 0) return false;
  SendDriverLists();
  if (basic_.urlLogging != 0) SendUrlLogExtensionsToDriver();
  return true;
}

void CQorMonitorView::RemoveFromDriver(std::uint32_t address) {
  if (driver_ == nullptr) return;
  if (Dll().DLL_FUNC_17(driver_, address) != 0) {
    driverLink_.pendingRemovals.erase(address);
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
    if (listed.count(address) == 0) {
      driverLink_.pendingRemovals.erase(address);
      continue;
    }
    if (Dll().DLL_FUNC_17(driver_, address) == 0) {
      NoteDriverExchangeFailed();
      break;  // the rest waits for the next tick rather than for more silent answers
    }
    driverLink_.pendingRemovals.erase(address);
  }
  // This tick's table still lists them: the walk must not take them for hosts passed without a login.
  const std::uint32_t count = std::min<std::uint32_t>(hosts.count, DRIVER_TABLE_ROWS);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (pending.count(hosts.address[i]) != 0 && table_->SlotOf(hosts.address[i]) < 0) hosts.address[i] = 0;
  }
  if (driverLink_.reconcileDue) ReconcileWithDriver(listed);
}

void CQorMonitorView::ReconcileWithDriver(const std::unordered_set<std::uint32_t>& listed) {
  driverLink_.reconcileDue = false;
  // A session whose guest the driver no longer passes (a driver loaded afresh) is admitted again; one
  // the driver refuses is ended with its history. Fixed hosts pass by the lists the set-up sent.
  std::vector<std::uint32_t> missing;
  for (const auto& slot : table_->records) {
    const CSessionRecord* r = slot.get();
    if (r != nullptr && r->fixedHost == 0 && r->radius == 0 && r->ending == 0 && listed.count(r->address) == 0) {
      missing.push_back(r->address);
    }
  }
  for (const std::uint32_t address : missing) {
    CSessionRecord* r = table_->RecordOf(address);
    if (r == nullptr || ReadmitSession(*r)) continue;
    if (!DriverAnswers()) {
      // No answer at all: the guests keep their sessions and are looked at again once it answers.
      NoteDriverExchangeFailed();
      return;
    }
    EndSession(address);
  }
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
  A13SendRules(record);
  A15GatewayNotices(record);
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
  // Billing starts or stops here: an outage of the driver is told anew in the next run.
  driverLink_.answering = true;
  if (driverLink_.reopenDue) ReopenFilterDriver();
  bool cleared = Dll().DLL_FUNC_20(driver_) != 0;
  if (!cleared && !DriverAnswers() && ReopenFilterDriver()) cleared = Dll().DLL_FUNC_20(driver_) != 0;
  if (!cleared) return;
  // Nobody is admitted any more: nothing waits to be removed and nothing is to be compared.
  driverLink_.pendingRemovals.clear();
  driverLink_.reconcileDue = false;
}

}  // namespace qor
