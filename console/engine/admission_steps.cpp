// The steps every admission path is made of, one routine each: capacity, address, user binding,
// login time, group, bandwidth, slot and list row, driver admission, rules, login row, the gateway's
// notices and the online count. The paths call them in their own order (admission_paths.cpp,
// portal_queue.cpp, fixed_host_admission.cpp).
#include "console/engine/qor_monitor_view.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "console/common/write_file_whole.h"
#include "console/engine/driver_api.h"
#include "console/engine/rule_list_checks.h"

namespace qor {

void CQorMonitorView::LogTooManyUsers() {
  // ASCII, appended in binary: one line per refused admission, a few a window while logins and
  // portal commands keep coming at a full list, then the count of those left out (with the next line
  // once the window has ended). An unopenable file loses the line.
  constexpr std::string_view LINE = "Online user numbers is too large!";
  const std::uint64_t now = clock_.MonotonicMs();
  std::string bytes;
  for (const auto& left : tooManyUsersLog_.TakeLeftOut(now)) {
    bytes += std::string(LINE) + " (" + std::to_string(left.count) + " more in " + std::to_string(left.windowMs / 1000) +
             " s)\r\n";
  }
  if (tooManyUsersLog_.Allow(LINE, now)) bytes += std::string(LINE) + "\r\n";
  if (!bytes.empty()) AppendToFile(programFolder_ + "moreuser.txt", bytes);
}

void CQorMonitorView::NotifyDriverRefusal(DriverNotice kind) {
  // Admission, the queues and the resync run inside socket and timer handlers: a notice must never
  // block them, and a driver that keeps refusing must not open one box per login.
  if ((driverNoticesGiven_ & kind) != 0) return;
  driverNoticesGiven_ |= kind;
  switch (kind) {
    case NOTICE_ADMISSION:
      notifier_.Notify("驱动程序拒绝放行新登录的客户机，该用户未能上线!");
      break;
    case NOTICE_RULES:
      notifier_.Notify("驱动程序拒绝接收用户的访问控制规则!");
      break;
    case NOTICE_DEFAULT_SITES:
      notifier_.Notify("驱动程序拒绝接收默认放开网站列表!");
      break;
    case NOTICE_FIXED_HOSTS:
      notifier_.Notify("驱动程序拒绝接收固定通过主机列表!");
      break;
    case NOTICE_FREE_MACS:
      notifier_.Notify("驱动程序拒绝接收免费通过MAC地址列表!");
      break;
    case NOTICE_FORBIDDEN_MACS:
      notifier_.Notify("驱动程序拒绝接收禁止MAC地址列表!");
      break;
  }
}

bool CQorMonitorView::A1ListHasRoom() {
  // RADIUS rows count too: the list holds every session, the table only those the driver passes.
  if (model_.RowCount() < MAX_SESSIONS) return true;
  LogTooManyUsers();
  return false;
}

bool CQorMonitorView::A2AddressIsOnline(std::uint32_t address) const { return table_->SlotOf(address) >= 0; }

bool CQorMonitorView::A5ApplyUserBinding(CSessionRecord& record, bool compareAddress) {
  // The login name is the account's as stored. A binding names the account as the users table's
  // collation matches names (ASCII letters in any case, trailing blanks ignored; a binding's name
  // holds no blank), so it holds however the operator or the guest spelled the name.
  std::string_view name = record.loginName;
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  const int found = FindBindingRow(bindings_, std::string(name));
  if (found < 0) return true;
  const auto i = static_cast<std::size_t>(found);
  const std::string& address = i < bindings_.addresses.size() ? bindings_.addresses[i] : std::string();
  const std::string& mac = i < bindings_.macs.size() ? bindings_.macs[i] : std::string();
  // An address binding decides alone: a match binds no MAC, whatever the MAC text says.
  if (!address.empty()) return !compareAddress || address == record.addressText;
  if (!mac.empty() && record.boundMac.empty()) {
    record.boundMac = mac;
    record.boundMacPending = 1;
  }
  return true;
}

std::string CQorMonitorView::A7StampLoginTime(CSessionRecord& record) {
  const std::int64_t now = clock_.Now();
  record.loginTime = now;
  record.lastActivity = now;
  record.billingStartMs = record.lastActivityMonotonicMs = clock_.MonotonicMs();
  return FormatLocalTime(clock_.Local(now));
}

void CQorMonitorView::A8JoinGroup(CSessionRecord& record) { JoinSessionGroup(record); }

void CQorMonitorView::A9LookUpBandwidth(CSessionRecord& record, std::uint32_t& down, std::uint32_t& up) {
  down = 0;
  up = 0;
  if (basic_.bandwidthManagement == 0 || databaseConnected_ == 0) return;
  std::uint32_t d = 0;
  std::uint32_t u = 0;
  if (store_.GetUserBandwidth(record.userId, record.loginName, d, u) != 1) return;
  down = d;
  up = u;
  record.bandwidth = d;
}

CSessionRecord* CQorMonitorView::A10A11EnterSession(std::unique_ptr<CSessionRecord> record,
                                                    const std::string& loginTimeText) {
  CSessionRecord* session = record.get();
  if (AddSessionSlot(record) < 0) {
    // Not reached after the capacity and address checks; a record that found no slot must not stay
    // in its holder's members when it is deleted here.
    if (CSessionRecord* holder = session->groupHolder) {
      auto& m = holder->members;
      m.erase(std::remove(m.begin(), m.end(), session), m.end());
      holder->groupSize -= 1;
    }
    return nullptr;
  }
  std::array<std::string, COnlineListModel::NUM_COLUMNS> texts;
  texts[COnlineListModel::ColAddress] = session->addressText;
  texts[COnlineListModel::ColLoginName] = session->loginName;
  texts[COnlineListModel::ColUserType] = session->userType;
  texts[COnlineListModel::ColStartTime] = loginTimeText;
  // A row at the end moves no other row: only its own record learns its index.
  session->listRow = model_.AppendRow(texts, session);
  return session;
}

void CQorMonitorView::UndoAdmission(CSessionRecord* record, bool driverSilent) {
  const std::uint32_t address = record->address;
  const int row = model_.RowOf(record);
  if (row >= 0) {
    model_.RemoveRow(row);
    RenumberListRows();
  }
  // The newest session has no members yet: only its own membership is taken back.
  if (CSessionRecord* holder = record->groupHolder) {
    auto& m = holder->members;
    m.erase(std::remove(m.begin(), m.end(), record), m.end());
    holder->groupSize -= 1;
    record->groupHolder = nullptr;
  }
  RemoveSessionSlot(table_->SlotOf(address));
  // The driver may hold part of the client, or all of it when its answer was lost: it is taken off,
  // and a removal it does not confirm is retried each tick. After a silent driver the removal is the
  // next tick's, so that the guest's refusal does not wait for a second time-out.
  if (driverSilent) {
    driverLink_.pendingRemovals.insert(address);
  } else {
    RemoveFromDriver(address);
  }
}

bool CQorMonitorView::A12AdmitInDriver(CSessionRecord* record, std::uint32_t down, std::uint32_t up) {
  // After a failed exchange the admission asks the driver on a fresh connection.
  const bool reopened = driverLink_.reopenDue;
  ReopenDriverIfDue();
  // A client the driver did not admit cannot pass traffic: it must not be listed, billed or greeted.
  bool silent = false;
  auto admit = [&] {
    const auto start = std::chrono::steady_clock::now();
    if (Dll().DLL_FUNC_16(driver_, record->address, down, up, 0) != 0) return true;
    // The library's wait ends within a millisecond of the time-out; a tenth is kept for that.
    silent = std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(QorDriverAnswerTimeoutMs() * 9 / 10);
    return false;
  };
  bool admitted = admit();
  // A connection that an earlier lost answer closed (or a driver loaded afresh) fails at once: the
  // driver is asked once more on a fresh one, and the next tick compares its clients with the
  // sessions. A driver that let the time-out pass is not waited for twice.
  if (!admitted && !silent && !reopened && driver_ != nullptr) {
    NoteDriverExchangeFailed();
    if (ReopenFilterDriver()) admitted = admit();
  }
  if (admitted) {
    driverLink_.reopenSpent = false;  // the connection works: a later failure may reopen it again
    ForgetPendingRemoval(record->address);  // an older removal must not take the new guest off
    return true;
  }
  NoteDriverExchangeFailed();  // the refusal may be a lost answer: the next tick compares
  UndoAdmission(record, silent);
  NotifyDriverRefusal(NOTICE_ADMISSION);
  return false;
}

void CQorMonitorView::A13SendRules(const CSessionRecord& record) {
  if (basic_.accessRules != 0) SendAccessControlToDriver(record.userId, record.loginName, record.addressText);
}

void CQorMonitorView::A14WriteLoginRow(const CSessionRecord& record, const std::string& loginTimeText) {
  if (databaseConnected_ == 0) return;
  // The row's columns are signed: an allowance beyond their range is written as their largest value
  // rather than as a negative one.
  auto column = [](std::uint32_t v) { return static_cast<std::int32_t>(std::min<std::uint32_t>(v, 0x7FFFFFFFu)); };
  // Rows equal to this one that other sessions own (two NAS reporting one station in one second):
  // a journaled row written again after a replay was cut short must not pass for one of theirs.
  store_.InsertLogin(record.addressText, record.userId, record.userType, column(record.timeAtLogin),
                     column(record.dataAtLogin), loginTimeText,
                     SessionsWithLoginRow(record.addressText, record.userId, &record, &record.loginTime));
}

void CQorMonitorView::A15GatewayNotices(const CSessionRecord& record) {
  if (basic_.mode != 0) return;
  if (basic_.upnp != 0 && upnp_ != nullptr) upnp_->AllowClient(record.address);
  if (databaseConnected_ == 0) return;
  std::int32_t limit = 0;
  if (store_.GetUserSocket(record.userId, record.loginName, limit) == 1 && limit >= 1) {
    // Only the connection limit: the driver keeps a stored value wherever this call holds 0.
    Dll().DLL_FUNC_54(driver_, record.address, 0, 0, static_cast<std::uint32_t>(limit));
  }
}

void CQorMonitorView::A16ShowCount() { frame_.SetCountText(std::to_string(model_.RowCount())); }

}  // namespace qor
