#pragma once
// The table of online sessions: MAX_SESSIONS slots of parallel arrays (address key, record, visited
// destinations) with the online count and the address index.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "console/common/session_record.h"
#include "console/engine/ip_index.h"

namespace qor {

constexpr int MAX_SESSIONS = 2048;

// The driver's four destination entries of a slot as the refresh last took them into the slot's URL
// history, kept beside the table: a tick passes over a slot whose entries are unchanged without
// reading its history.
struct CollectedDestinations {
  std::array<std::uint32_t, 4> destination{};
  std::array<std::uint8_t, 4> protocol{};
  std::array<std::uint16_t, 4> port{};
  bool valid = false;  // cleared whenever the slot's history is made or freed
};

struct SessionTable {
  std::array<std::uint32_t, MAX_SESSIONS> keys{};  // network-order address; 0 = free slot
  std::array<std::unique_ptr<CSessionRecord>, MAX_SESSIONS> records;
  std::array<std::unique_ptr<UrlHistory>, MAX_SESSIONS> urlHistories;
  std::array<CollectedDestinations, MAX_SESSIONS> collected;
  int onlineCount = 0;
  CIpIndex index;
  // The occupied slots by their record's user id (set before a record enters and never changed while
  // it is in): the group step looks at a user's few sessions rather than at every slot.
  std::unordered_multimap<std::string, int> slotsOfUser;

  // Empties every slot (records are released, not deleted: none exist when billing starts) and
  // initialises the index with MAX_SESSIONS buckets and slots.
  void Reset();

  // Puts an admitted record into the lowest free slot. Refuses (-1, the record stays with the
  // caller) when listRows has reached MAX_SESSIONS, no slot is free, or the address is 0 (the key of
  // a free slot). With urlLogging a fresh URL history is created for the slot.
  int AddSessionSlot(std::unique_ptr<CSessionRecord>& record, int listRows, bool urlLogging);

  // Deletes the slot's record and URL history and frees the slot. Nothing for a slot outside
  // 0..MAX_SESSIONS-1 or a free slot.
  void RemoveSessionSlot(int slot);

  // The slot of an address, -1 when absent.
  int SlotOf(std::uint32_t address) const { return index.Find(address) - 1; }
  CSessionRecord* RecordOf(std::uint32_t address) const;
};

// The group step of admission, on a new record whose time and data at login are set and which is not
// yet in the table. Only a record with time or data takes part: it joins the first recorded,
// non-member record of the table (slot order) with the same user id (exact comparison) that itself
// takes part, else it starts its own group with its allowances at login.
void JoinSessionGroup(const SessionTable& table, CSessionRecord& record);

// 1-based position of value in an ascending array, 0 when absent or count < 1.
std::uint32_t FindSortedAddress(const std::uint32_t* array, int count, std::uint32_t value);

}  // namespace qor
