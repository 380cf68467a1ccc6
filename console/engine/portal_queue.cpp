// The web portal's database queues, worked through on each tick of timer 1: queued logins, queued
// logouts, and the refresh requests with their top-ups.
#include "console/engine/qor_monitor_view.h"

#include <algorithm>

#include "console/database/queued_address.h"
#include "console/engine/top_ups.h"

namespace qor {

void CQorMonitorView::DiscardQueuedLogin(const CSessionRecord& record) {
  // The portal counts `login` rows against the account's concurrent logins and shows them as online:
  // the row of a queued login that never became a session must go, but only that row, never the
  // row of a session online at the address.
  if (databaseConnected_ == 0) return;
  store_.DeleteQueuedLogin(record.addressText, record.userId,
                           SessionsWithLoginRow(record.addressText, record.userId, &record, nullptr));
}

bool CQorMonitorView::AdmitQueuedLogin(std::unique_ptr<CSessionRecord> record, std::int64_t batchTime,
                                       std::uint64_t batchMs, const std::string& batchTimeText) {
  CSessionRecord& r = *record;
  if (r.address == 0 || r.address == 0xFFFFFFFFu) {
    DiscardQueuedLogin(r);
    return false;
  }
  // An address queued as a plain number is not compared with the bindings' dotted texts.
  if (!A5ApplyUserBinding(r, r.addressText.find('.', 1) != std::string::npos)) {
    DiscardQueuedLogin(r);
    return false;
  }
  if (A2AddressIsOnline(r.address)) {
    DiscardQueuedLogin(r);
    return false;
  }
  A8JoinGroup(r);
  std::uint32_t down = 0;
  std::uint32_t up = 0;
  A9LookUpBandwidth(r, down, up);
  r.bytes = 0;
  r.loginTime = batchTime;
  r.lastActivity = batchTime;
  r.billingStartMs = r.lastActivityMonotonicMs = batchMs;
  const std::string addressText = r.addressText;
  const std::string userId = r.userId;
  CSessionRecord* session = A10A11EnterSession(std::move(record), batchTimeText);
  if (session == nullptr || !A12AdmitInDriver(session, down, up)) {
    if (databaseConnected_ != 0) {
      store_.DeleteQueuedLogin(addressText, userId, SessionsWithLoginRow(addressText, userId, nullptr, nullptr));
    }
    return false;
  }
  A13SendRules(*session);
  A15GatewayNotices(*session);
  return true;
}

void CQorMonitorView::ProcessPortalLoginQueue() {
  if (databaseConnected_ == 0) return;
  std::vector<std::unique_ptr<CSessionRecord>> records;
  if (store_.FetchPendingLogins(records) != 1 || records.empty()) return;
  const std::int64_t batchTime = clock_.Now();
  const std::uint64_t batchMs = clock_.MonotonicMs();
  const std::string batchTimeText = FormatLocalTime(clock_.Local(batchTime));
  // Taken once and counted up: a batch may hold thousands of rows.
  int rows = model_.RowCount();
  model_.BeginBatch();
  for (auto& record : records) {
    // A full list discards the rest of the batch, without a moreuser.txt line.
    if (rows >= MAX_SESSIONS) {
      DiscardQueuedLogin(*record);
      continue;
    }
    if (AdmitQueuedLogin(std::move(record), batchTime, batchMs, batchTimeText)) ++rows;
  }
  model_.EndBatch();
  A16ShowCount();
}

void CQorMonitorView::ProcessPortalLogoutQueue() {
  if (databaseConnected_ == 0) return;
  std::vector<std::string> addresses;
  std::vector<std::uint32_t> flags;
  if (store_.FetchLogoutRequests(addresses, flags) != 1 || addresses.empty()) return;
  // The batch was read now: every session it ends is billed to here, however long the ends before
  // it hold the driver.
  const std::int64_t readTime = clock_.Now();
  const std::uint64_t readMs = clock_.MonotonicMs();
  std::vector<std::uint32_t> ending;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto address = QueuedAddress(addresses[i]);
    if (!address) continue;
    CSessionRecord* record = table_->RecordOf(*address);
    if (record == nullptr) continue;
    const std::uint32_t flag = i < flags.size() ? flags[i] : 0;
    if (flag == 1) {
      // A flag-1 logout is the portal's guess that the client left: only an idle web-portal session
      // is ended by it (every other kind has a watch of its own).
      if (record->fixedHost != 0 || record->pppoe != 0 || record->clientLogin != 0 || record->radius != 0) continue;
      if (basic_.arpProbing == 0 && record->idleRounds < 12) continue;
    }
    record->StopBillingAt(readTime, readMs);
    ending.push_back(*address);
  }
  model_.BeginBatch();
  for (const std::uint32_t address : ending) EndSession(address);
  model_.EndBatch();
}

void CQorMonitorView::ResyncDriverLists() {
  if (databaseConnected_ == 0) return;
  std::vector<std::uint32_t> codes;
  if (store_.FetchRefreshFlags(codes) != 1) return;
  for (const std::uint32_t code : codes) {
    switch (code) {
      case 1:
        ApplyTopUps();
        break;
      case 9:
        SendFreeMacsToDriver();
        break;
      case 10:
        SendFixedHostsToDriver();
        break;
      case 11:
        SendForbiddenMacsToDriver();
        break;
      default:
        break;  // codes of later portals: nothing to do here
    }
  }
}

void CQorMonitorView::ApplyTopUps() {
  if (databaseConnected_ == 0) return;
  std::vector<std::string> userIds;
  std::vector<std::int32_t> seconds;
  std::vector<std::int32_t> kilobytes;
  if (store_.FetchTopUps(userIds, seconds, kilobytes) != 1) return;
  // One change per account: clamped row by row, the order of a deduction and a top-up would decide
  // the allowance.
  for (const TopUpTotal& total : SumTopUpsPerAccount(userIds, seconds, kilobytes)) {
    AddTimeAndFlow(total.userId, total.seconds, total.kilobytes);
  }
}

}  // namespace qor
