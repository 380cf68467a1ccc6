#include "console/engine/session_table.h"

namespace qor {

void SessionTable::Reset() {
  // Stopping billing ended every session, so the slots hold nothing to free; dropping whatever is
  // still there keeps the table's invariants even if that ever changed.
  for (int s = 0; s < MAX_SESSIONS; ++s) {
    keys[static_cast<std::size_t>(s)] = 0;
    records[static_cast<std::size_t>(s)].reset();
    urlHistories[static_cast<std::size_t>(s)].reset();
    collected[static_cast<std::size_t>(s)] = CollectedDestinations();
  }
  onlineCount = 0;
  index.Init(MAX_SESSIONS, MAX_SESSIONS);
  slotsOfUser.clear();
}

int SessionTable::AddSessionSlot(std::unique_ptr<CSessionRecord>& record, int listRows, bool urlLogging) {
  if (!record || listRows >= MAX_SESSIONS) return -1;
  // Address 0 marks a free slot; storing it would let the next admission overwrite this record.
  if (record->address == 0) return -1;
  int slot = -1;
  for (int s = 0; s < MAX_SESSIONS; ++s) {
    if (keys[static_cast<std::size_t>(s)] == 0) {
      slot = s;
      break;
    }
  }
  if (slot < 0) return -1;
  const auto i = static_cast<std::size_t>(slot);
  keys[i] = record->address;
  records[i] = std::move(record);
  urlHistories[i] = urlLogging ? std::make_unique<UrlHistory>() : nullptr;
  collected[i] = CollectedDestinations();
  ++onlineCount;
  index.Insert(keys[i], slot);
  slotsOfUser.emplace(records[i]->userId, slot);
  return slot;
}

void SessionTable::RemoveSessionSlot(int slot) {
  if (slot < 0 || slot >= MAX_SESSIONS) return;
  const auto i = static_cast<std::size_t>(slot);
  if (keys[i] == 0) return;
  const std::uint32_t key = keys[i];
  if (records[i]) {
    auto [first, last] = slotsOfUser.equal_range(records[i]->userId);
    for (auto it = first; it != last; ++it) {
      if (it->second == slot) {
        slotsOfUser.erase(it);
        break;
      }
    }
  }
  records[i].reset();
  // Freed whatever the logging setting is now: it may have changed while the session ran.
  urlHistories[i].reset();
  collected[i] = CollectedDestinations();
  keys[i] = 0;
  --onlineCount;
  index.Remove(key);
}

CSessionRecord* SessionTable::RecordOf(std::uint32_t address) const {
  const int slot = SlotOf(address);
  return slot >= 0 ? records[static_cast<std::size_t>(slot)].get() : nullptr;
}

void JoinSessionGroup(const SessionTable& table, CSessionRecord& record) {
  if (record.timeAtLogin == 0 && record.dataAtLogin == 0) return;
  // The first in slot order of the user's sessions that can hold the group.
  CSessionRecord* holder = nullptr;
  int holderSlot = MAX_SESSIONS;
  auto [first, last] = table.slotsOfUser.equal_range(record.userId);
  for (auto it = first; it != last; ++it) {
    if (it->second >= holderSlot) continue;
    CSessionRecord* r = table.records[static_cast<std::size_t>(it->second)].get();
    if (r == nullptr || r == &record || !r->recorded || r->groupHolder != nullptr) continue;
    // A record with neither time nor data holds no group: its allowances are 0, and a metered
    // session joining it would be ended by the next refresh.
    if (r->timeAtLogin == 0 && r->dataAtLogin == 0) continue;
    holder = r;
    holderSlot = it->second;
  }
  if (holder != nullptr) {
    record.groupHolder = holder;
    holder->groupSize += 1;
    holder->members.push_back(&record);
    return;
  }
  record.timeAllowance = record.timeAtLogin;
  record.dataAllowance = record.dataAtLogin;
}

std::uint32_t FindSortedAddress(const std::uint32_t* array, int count, std::uint32_t value) {
  if (array == nullptr || count < 1) return 0;
  // 1-based positions; hi may drop to lo - 1 (or 0) when the value is absent.
  std::int64_t lo = 1;
  std::int64_t hi = count;
  while (lo < hi) {
    const std::int64_t mid = (lo + hi) / 2;
    const std::uint32_t e = array[mid - 1];
    if (e < value) {
      lo = mid + 1;
    } else if (e == value) {
      return static_cast<std::uint32_t>(mid);
    } else {
      hi = mid - 1;
    }
  }
  if (lo == hi && hi >= 1 && array[hi - 1] == value) return static_cast<std::uint32_t>(hi);
  return 0;
}

}  // namespace qor
