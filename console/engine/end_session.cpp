#include "console/engine/end_session.h"

#include <algorithm>

#include "console/common/gbk.h"
#include "console/common/write_file_whole.h"
#include "console/engine/access_record.h"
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

}  // namespace qor
