// RADIUS sessions in the engine: admitted at the NAS's accounting start, ended at its stop or at
// billing's stop. They are accounted only: no address, slot, group or driver call; the RADIUS server
// holds pointers to their records, which the view owns.
#include "console/engine/qor_monitor_view.h"

#include <algorithm>
#include <array>

#include "console/engine/access_record.h"
#include "console/engine/dialog_runner.h"
#include "console/engine/refresh_texts.h"
#include "console/radius/radius_server.h"

namespace qor {

bool CQorMonitorView::StartRadiusServer(const CBillingRun& run) {
  radius_->Start(run.lanAddress, 0, store_, portal_.get());
  // Started even when a port could not be bound: the challenge timer runs, and the stop closes what
  // the start opened.
  return true;
}

void CQorMonitorView::StopRadiusServer() { radius_->Stop(0); }

CSessionRecord* CQorMonitorView::AdmitSessionFromRadius(const std::string& station, const std::string& loginName,
                                                        const std::string& userId, const std::string& userType,
                                                        std::uint32_t remainSeconds,
                                                        std::uint32_t startedSecondsAgo) {
  if (!A1ListHasRoom()) return nullptr;
  auto owned = std::make_unique<CSessionRecord>();
  CSessionRecord* record = owned.get();
  record->radius = 1;
  // The NAS's bytes may hold anything: the list, the login row and the history see one escaped text.
  record->addressText = EscapeClientText(station);
  record->userId = userId;
  record->loginName = loginName;
  record->userType = userType;
  record->timeAtLogin = remainSeconds;
  std::string loginTimeText = A7StampLoginTime(*record);
  if (startedSecondsAgo != 0) {
    // Its Start was heard before the database could record it: the session is billed from then.
    record->loginTime -= startedSecondsAgo;
    record->lastActivity = record->loginTime;
    const std::uint64_t agoMs = std::min<std::uint64_t>(std::uint64_t{startedSecondsAgo} * 1000u, record->billingStartMs);
    record->billingStartMs -= agoMs;
    record->lastActivityMonotonicMs = record->billingStartMs;
    loginTimeText = FormatLocalTime(clock_.Local(record->loginTime));
  }
  std::array<std::string, COnlineListModel::NUM_COLUMNS> texts;
  texts[COnlineListModel::ColAddress] = record->addressText;
  texts[COnlineListModel::ColLoginName] = record->loginName;
  texts[COnlineListModel::ColUserType] = record->userType;
  texts[COnlineListModel::ColStartTime] = loginTimeText;
  radiusRecords_.push_back(std::move(owned));
  model_.AppendRow(texts, record);
  RenumberListRows();
  A14WriteLoginRow(*record, loginTimeText);
  A16ShowCount();
  return record;
}

void CQorMonitorView::EndSessionRecord(CSessionRecord* record) {
  if (record == nullptr) return;
  int row = record->listRow;
  if (model_.RecordAt(row) != record) row = model_.RowOf(record);
  if (row >= 0) {
    model_.RemoveRow(row);
    RenumberListRows();
    if (databaseConnected_ != 0) {
      const CSessionRecord::BillEnd billEnd = record->BilledEnd(clock_.Now(), clock_.MonotonicMs());
      const std::int64_t end = billEnd.time;
      const std::string start = FormatLocalTime(clock_.Local(record->loginTime));
      const std::uint32_t seconds = SessionBilledSeconds(*record, billEnd.ms, basic_.minusOneMinute != 0);
      const std::uint32_t kilobytes = KilobytesUsed(*record);
      if (record->historyWritten != 0) {
        store_.UpdateHistory(record->addressText, *record, end, seconds, kilobytes);
      } else if (store_.InsertHistory(record->addressText, *record, seconds, kilobytes) != 0) {
        record->historyWritten = 1;
      }
      // Only this session's row: another NAS may have admitted the same station, and its session
      // stays online with its own row.
      store_.DeleteLoginRow(record->addressText, record->userId, start,
                            SessionsWithLoginRow(record->addressText, record->userId, record, &record->loginTime));
    }
    frame_.SetCountText(std::to_string(model_.RowCount()));
  }
  // No row of the server may point to the record once it is freed.
  radius_->ForgetSessionRecord(record);
  const auto it = std::find_if(radiusRecords_.begin(), radiusRecords_.end(),
                               [record](const auto& owned) { return owned.get() == record; });
  if (it != radiusRecords_.end()) radiusRecords_.erase(it);
}

void CQorMonitorView::RefreshRadiusSessions() {
  const std::int64_t now = clock_.Now();
  bool changed = false;
  for (int row = 0; row < model_.RowCount(); ++row) {
    const CSessionRecord* record = model_.RecordAt(row);
    if (record == nullptr || record->radius == 0) continue;
    // The NAS meters the traffic; the list shows the blank patterns in its place.
    model_.SetTextQuietly(row, COnlineListModel::ColElapsed, ElapsedText(now - record->loginTime));
    model_.SetTextQuietly(row, COnlineListModel::ColTraffic, "  ,    ,    ");
    model_.SetTextQuietly(row, COnlineListModel::ColDownRate, "    ,    ");
    changed = true;
  }
  if (changed) model_.ColumnsChanged(COnlineListModel::ColElapsed, COnlineListModel::ColDownRate);
}

void CQorMonitorView::OnRadiusSettings() {
  if (dialogs_ == nullptr) return;
  if (!dialogs_->RunRadiusSettings(programFolder_, billingRunning_ != 0)) return;
  // The server runs with billing whenever RADIUS is on; new ports wait for the next start.
  if (billingRunning_ != 0 && basic_.radius != 0) radius_->LoadConfig();
}

}  // namespace qor
