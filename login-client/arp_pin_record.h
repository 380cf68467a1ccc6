#pragma once
// mac.dat in the program folder: the ARP rows of the server and the gateway as the login client
// found them at its first successful login, set back before every later login. The file is up to two
// 10-byte ArpPinRecords back to back, in the order the ARP table listed the rows; older clients read
// and write the same bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "console/common/net_text.h"

namespace qor {

struct ArpPinRecord {
  std::uint32_t address = 0;  // IPv4, network byte order (offset 0, 4 bytes)
  MacAddress mac{};           // offset 4, 6 bytes

  bool operator==(const ArpPinRecord&) const = default;
};

inline constexpr std::size_t ARP_PIN_RECORD_SIZE = 10;
inline constexpr std::size_t MAX_ARP_PIN_RECORDS = 2;
inline constexpr char MAC_DAT_NAME[] = "mac.dat";

// The records in the first 20 bytes of mac.dat. A record cut short counts as address 0, which no
// ARP row has, so it is left out; bytes past the second record are ignored.
std::vector<ArpPinRecord> ParseArpPinRecords(std::span<const std::uint8_t> bytes);

// The file's bytes for the first two records.
std::string SerializeArpPinRecords(const std::vector<ArpPinRecord>& records);

// The records of the file at path; none when it is missing or cannot be read.
std::vector<ArpPinRecord> ReadMacDat(const std::string& path);

// Creates the file at path holding records (mode 0644), only when nothing exists at path and there
// is at least one record: written whole to a temporary file, synced, and linked into place, so a
// file that appears meanwhile is never replaced and no reader sees a part. True when written.
bool CreateMacDat(const std::string& path, const std::vector<ArpPinRecord>& records);

}  // namespace qor
