// The admissions of the login client, of the PPPoE service and of the portal's UDP login command,
// the logoff they share, and the portal's top-up.
#include "console/engine/qor_monitor_view.h"

#include <algorithm>

#include "console/common/net_text.h"
#include "console/engine/top_ups.h"

namespace qor {
namespace {

// 0 marks a free slot of the session table and 255.255.255.255 is broadcast (and what a failed
// conversion gives): neither is a client.
bool UsableClientAddress(std::uint32_t address) { return address != 0 && address != 0xFFFFFFFFu; }

}  // namespace

int CQorMonitorView::AdmitSessionFromClientLogin(std::uint32_t address, const std::string& loginName,
                                                 const std::string& userId, const std::string& userType,
                                                 std::uint32_t remainSeconds, std::uint32_t remainKilobytes,
                                                 const std::string& boundMac) {
  if (!UsableClientAddress(address)) return ADMIT_NOT_PASSED;
  if (!A1ListHasRoom()) return ADMIT_LIST_FULL;
  if (A2AddressIsOnline(address)) return ADMIT_ONLINE;
  auto record = std::make_unique<CSessionRecord>();
  record->loginName = loginName;
  record->addressText = AddressText(address);
  if (!A5ApplyUserBinding(*record, true)) return ADMIT_BOUND_ELSEWHERE;
  // A6: the fields of this path.
  record->clientLogin = 1;
  record->address = address;
  record->userId = userId;
  record->userType = userType;
  record->timeAtLogin = remainSeconds;
  record->dataAtLogin = remainKilobytes;
  if (record->boundMac.empty() && !boundMac.empty()) {
    record->boundMac = boundMac;
    record->boundMacPending = 1;
  }
  const std::string loginTimeText = A7StampLoginTime(*record);
  A8JoinGroup(*record);
  std::uint32_t down = 0;
  std::uint32_t up = 0;
  A9LookUpBandwidth(*record, down, up);
  CSessionRecord* session = A10A11EnterSession(std::move(record), loginTimeText);
  if (session == nullptr || !A12AdmitInDriver(session, down, up)) return ADMIT_NOT_PASSED;
  A13SendRules(*session);
  A14WriteLoginRow(*session, loginTimeText);
  A15GatewayNotices(*session);
  A16ShowCount();
  return ADMIT_OK;
}

int CQorMonitorView::AdmitSessionFromPppoe(std::uint32_t address, const std::string& loginName,
                                           const std::string& userId, const std::string& userType,
                                           std::uint32_t remainSeconds, std::uint32_t remainKilobytes) {
  if (!UsableClientAddress(address)) return ADMIT_NOT_PASSED;
  if (!A1ListHasRoom()) return ADMIT_LIST_FULL;
  if (A2AddressIsOnline(address)) return ADMIT_ONLINE;
  // No user bindings: the PPPoE service handed out the address itself, and it checked the portal's
  // MAC binding against the client's MAC.
  auto record = std::make_unique<CSessionRecord>();
  record->loginName = loginName;
  record->addressText = AddressText(address);
  record->pppoe = 1;
  record->address = address;
  record->userId = userId;
  record->userType = userType;
  record->timeAtLogin = remainSeconds;
  record->dataAtLogin = remainKilobytes;
  const std::string loginTimeText = A7StampLoginTime(*record);
  A8JoinGroup(*record);
  std::uint32_t down = 0;
  std::uint32_t up = 0;
  A9LookUpBandwidth(*record, down, up);
  CSessionRecord* session = A10A11EnterSession(std::move(record), loginTimeText);
  if (session == nullptr || !A12AdmitInDriver(session, down, up)) return ADMIT_NOT_PASSED;
  A13SendRules(*session);
  A14WriteLoginRow(*session, loginTimeText);
  A15GatewayNotices(*session);
  A16ShowCount();
  return ADMIT_OK;
}

int CQorMonitorView::AdmitSessionFromManageClient(const std::string& addressText, const std::string& loginName,
                                                  const std::string& userId, const std::string& userType,
                                                  std::uint32_t remainSeconds, std::uint32_t remainKilobytes,
                                                  const std::string& boundMac) {
  const auto address = ParseAddress(addressText);
  if (!address || !UsableClientAddress(*address)) return ADMIT_NOT_PASSED;
  if (!A1ListHasRoom()) return ADMIT_LIST_FULL;
  if (A2AddressIsOnline(*address)) {
    // The session stays whose it is; the portal's repeat of the same login is no refusal.
    const CSessionRecord* online = table_->RecordOf(*address);
    return online != nullptr && online->userId == userId ? ADMIT_ALREADY_IN : ADMIT_ONLINE;
  }
  auto record = std::make_unique<CSessionRecord>();
  record->loginName = loginName;
  record->addressText = addressText;
  if (!A5ApplyUserBinding(*record, true)) return ADMIT_BOUND_ELSEWHERE;
  // A6 without a kind flag: a web-portal session, which the refresh may end when it goes idle.
  record->address = *address;
  record->userId = userId;
  record->userType = userType;
  record->timeAtLogin = remainSeconds;
  record->dataAtLogin = remainKilobytes;
  if (record->boundMac.empty() && !boundMac.empty()) {
    record->boundMac = boundMac;
    record->boundMacPending = 1;
  }
  const std::string loginTimeText = A7StampLoginTime(*record);
  A8JoinGroup(*record);
  std::uint32_t down = 0;
  std::uint32_t up = 0;
  A9LookUpBandwidth(*record, down, up);
  CSessionRecord* session = A10A11EnterSession(std::move(record), loginTimeText);
  if (session == nullptr || !A12AdmitInDriver(session, down, up)) return ADMIT_NOT_PASSED;
  A13SendRules(*session);
  // No login row: the portal wrote its own.
  A15GatewayNotices(*session);
  A16ShowCount();
  return ADMIT_OK;
}

int CQorMonitorView::LogoffByIp(std::uint32_t address, int keepAliveFlag) {
  const CSessionRecord* record = table_->RecordOf(address);
  if (record == nullptr) return 1;
  // A client whose keep-alives stopped but whose traffic the driver saw within the last 12 idle
  // rounds is still there; the login server asks again on its next tick.
  if (basic_.arpProbing == 0 && keepAliveFlag != 0 && record->clientLogin != 0 && record->idleRounds < 12) return 0;
  EndSession(address);
  return 1;
}

void CQorMonitorView::StopBillingAtLogout(std::uint32_t address) {
  if (CSessionRecord* record = table_->RecordOf(address)) record->StopBillingAt(clock_.Now(), clock_.MonotonicMs());
}

bool CQorMonitorView::IsPppoeSession(std::uint32_t address) const {
  const CSessionRecord* record = table_->RecordOf(address);
  return record != nullptr && record->pppoe != 0;
}

std::string CQorMonitorView::PppoeSessionUserId(std::uint32_t address) const {
  const CSessionRecord* record = table_->RecordOf(address);
  return record != nullptr && record->pppoe != 0 ? record->userId : std::string();
}

CSessionRecord* CQorMonitorView::TopUpTarget(const std::string& userId) {
  for (const auto& slot : table_->records) {
    CSessionRecord* r = slot.get();
    if (r == nullptr || r->recorded == 0 || r->fixedHost != 0 || r->userId != userId) continue;
    return r->groupHolder != nullptr ? r->groupHolder : r;
  }
  return nullptr;
}

void CQorMonitorView::AddTimeAndFlow(const std::string& userId, std::int64_t seconds, std::int64_t kilobytes) {
  CSessionRecord* target = TopUpTarget(userId);
  if (target == nullptr) return;  // the portal keeps the account's own balance
  // A wrapped sum would turn a deduction into years of credit, or shrink a top-up to nothing; an
  // allowance taken below what was used ends the session at the next refresh.
  target->timeAllowance = AllowancePlus(target->timeAllowance, seconds);
  target->dataAllowance = AllowancePlus(target->dataAllowance, kilobytes);
}

}  // namespace qor
