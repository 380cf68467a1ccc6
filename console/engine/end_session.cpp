#include "console/engine/end_session.h"

#include <algorithm>

#include "console/access/pc_server.h"
#include "console/common/gbk.h"
#include "console/common/write_file_whole.h"
#include "console/engine/access_record.h"
#include "console/engine/driver_api.h"
#include "console/engine/qor_monitor_view.h"

namespace qor {

void HandOverSessionGroup(CSessionRecord& record, std::uint32_t d) {
  if (CSessionRecord* holder = record.groupHolder) {
    if (holder->dataAtLogin != 0) holder->bytesUsed += d;
    holder->groupSize -= 1;
    auto& m = holder->members;
    if (auto it = std::find(m.begin(), m.end(), &record); it != m.end()) m.erase(it);
    record.groupHolder = nullptr;
    return;
  }
  if (record.groupSize <= 1 || record.members.empty()) return;
  if (record.dataAtLogin != 0) record.bytesUsed += d;
  record.groupSize -= 1;
  CSessionRecord* next = record.members.front();
  next->groupHolder = nullptr;
  next->groupSize = record.groupSize;
  next->timeAllowance = record.timeAllowance;
  next->dataAllowance = record.dataAllowance;
  next->bytesUsed = record.bytesUsed;
  next->kilobytesUsed = record.kilobytesUsed;
  next->secondsUsed = record.secondsUsed;
  if (next->groupSize > 1) {
    for (std::size_t i = 1; i < record.members.size(); ++i) {
      CSessionRecord* member = record.members[i];
      member->groupHolder = next;
      next->members.push_back(member);
    }
  }
  record.members.clear();
  record.groupSize = 1;
}

void CQorMonitorView::LogArpSpoofing(const CSessionRecord& record, std::span<const std::uint8_t, 7> hostEntry) {
  MacAddress newMac{};
  std::copy_n(hostEntry.begin(), newMac.size(), newMac.begin());
  std::string suspected = "未知";
  for (const auto& other : table_->records) {
    if (other == nullptr || other.get() == &record) continue;
    if (other->mac == newMac) {
      suspected = other->loginName;
      break;
    }
  }
  // One line per event, appended; an unwritable file loses the line without a message.
  AppendToFile(programFolder_ + "异常ARP病毒日志.txt",
               GbkFromUtf8(ArpSpoofingLine(record.loginName, record.mac, newMac, suspected)));
}


void CQorMonitorView::EndSession(std::uint32_t address) {
  const int slot = table_->SlotOf(address);
  if (slot < 0) return;
  CSessionRecord* record = table_->records[static_cast<std::size_t>(slot)].get();
  if (record == nullptr) return;
  // What the later steps need is copied now: the record is gone before they run.
  const std::string addressText = record->addressText;
  const std::string userId = record->userId;
  const std::string loginTimeText = FormatLocalTime(clock_.Local(record->loginTime));
  int row = record->listRow;
  if (model_.RecordAt(row) != record) row = model_.RowOf(record);
  const bool clientLogin = record->clientLogin != 0;
  const bool pppoe = record->pppoe != 0;
  // The end is decided here (or earlier, where its logout was read): the exchanges before the history
  // is written, and those of ends before it, are not billed.
  record->StopBillingAt(clock_.Now(), clock_.MonotonicMs());

  // Each exchange may take a slow driver's whole time-out, and ends come in runs (the logouts of a
  // flood's aftermath, a tick's limits) or after other driver work: the login and PPPoE sockets are
  // taken before, between and after them.
  TakeWaitingDatagrams();
  // The final count: the traffic since the last refresh.
  std::uint32_t d = 0;
  std::uint32_t value = 0;
  ReopenDriverIfDue();
  if (driver_ != nullptr && Dll().DLL_FUNC_18(driver_, address, &value) != 0) {
    d = TrafficSince(value, record->bytes);
    record->bytes = value;
    driverLink_.reopenSpent = false;  // the connection works: a later failure may reopen it again
  } else if (driver_ != nullptr) {
    // The history keeps the traffic of the last refresh; the driver is looked at again next tick.
    NoteDriverExchangeFailed();
  }
  TakeWaitingDatagrams();
  WriteAccessRecord(slot);
  HandOverSessionGroup(*record, d);
  RemoveFromDriver(address);
  TakeWaitingDatagrams();
  // The row goes before the record it points to, so that nothing reading the list (views, sort proxies,
  // the row-removal signals) meets a freed record.
  if (row >= 0) {
    model_.RemoveRow(row);
    if (!endingAll_) RenumberListRows();
  }
  RemoveSessionSlot(slot);
  frame_.SetCountText(std::to_string(model_.RowCount()));
  // The row of this session (and rows left at the address from earlier ones), never one that a later
  // session of the address writes before a journaled removal reaches the server.
  if (databaseConnected_ != 0) store_.DeleteLogin(addressText, userId, loginTimeText);
  if (clientLogin) TellLoginServerEnded(address);
  if (pppoe) TellPppoeEnded(address);
  if (basic_.mode == 0 && basic_.upnp != 0) TellUpnpOffline(address);
}

void CQorMonitorView::EndAllSessions() {
  model_.BeginBatch();
  // The rows are renumbered once at the end rather than after each removal: each round takes row 0,
  // which EndSession finds at once, so the whole stop stays linear in the number of sessions.
  endingAll_ = true;
  // Every session's end is decided here: none is billed for the driver exchanges of the ends before it.
  const std::int64_t now = clock_.Now();
  const std::uint64_t nowMs = clock_.MonotonicMs();
  for (int row = 0; row < model_.RowCount(); ++row) {
    if (CSessionRecord* record = model_.RecordAt(row)) record->StopBillingAt(now, nowMs);
  }
  // Each round removes row 0; a row whose session is neither in the table nor a RADIUS session would
  // stay, so every round makes sure its row leaves, and there are no more rounds than rows.
  const int rounds = model_.RowCount();
  for (int i = 0; i < rounds && model_.RowCount() > 0; ++i) {
    CSessionRecord* record = model_.RecordAt(0);
    if (record != nullptr && record->radius == 0 && table_->RecordOf(record->address) == record) {
      EndSession(record->address);
      continue;
    }
    if (record != nullptr && record->radius != 0) {
      EndSessionRecord(record);  // takes its row with it
      continue;
    }
    // A row that lost its session is removed and its record deleted.
    model_.RemoveRow(0);
    delete record;
    frame_.SetCountText(std::to_string(model_.RowCount()));
  }
  endingAll_ = false;
  RenumberListRows();
  model_.EndBatch();
}

bool CQorMonitorView::CanEndSelectedSession(int row) const {
  const CSessionRecord* record = model_.RecordAt(row);
  return record != nullptr && record->radius == 0;
}

void CQorMonitorView::EndSelectedSession(int row) {
  if (!CanEndSelectedSession(row)) return;
  EndSession(model_.RecordAt(row)->address);
}

std::uint32_t CQorMonitorView::SessionsWithLoginRow(const std::string& addressText, const std::string& userId,
                                                    const CSessionRecord* except,
                                                    const std::int64_t* loginTime) const {
  return CountSessions([&](const CSessionRecord& r) {
    return &r != except && r.addressText == addressText && r.userId == userId &&
           (loginTime == nullptr || r.loginTime == *loginTime);
  });
}

std::uint32_t CQorMonitorView::SessionsHoldingLoginRow(const std::string& addressText, const std::string& userId,
                                                       const std::string* loginTimeText) const {
  return CountSessions([&](const CSessionRecord& r) {
    return r.addressText == addressText && r.userId == userId &&
           (loginTimeText == nullptr || FormatLocalTime(clock_.Local(r.loginTime)) == *loginTimeText);
  });
}

std::uint32_t CQorMonitorView::CountSessions(const std::function<bool(const CSessionRecord&)>& match) const {
  std::uint32_t count = 0;
  for (const auto& r : table_->records) count += r != nullptr && match(*r) ? 1 : 0;
  for (const auto& r : radiusRecords_) count += r != nullptr && match(*r) ? 1 : 0;
  return count;
}

void CQorMonitorView::TellLoginServerEnded(std::uint32_t address) { loginServer_->RemoveClient(address); }

void CQorMonitorView::TakeWaitingDatagrams() {
  loginServer_->TakeDatagrams();
  pppoe_->TakeDatagrams();
}

}  // namespace qor
