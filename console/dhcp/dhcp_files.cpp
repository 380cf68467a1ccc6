#include "console/dhcp/dhcp_files.h"

#include <cstring>

#include "console/common/gbk.h"
#include "console/common/settings_file.h"

namespace qor {
namespace {

// Both files are small; anything larger is not ours.
constexpr std::size_t MAX_FILE_BYTES = 4 * 1024 * 1024;

bool InRange(std::uint32_t v, unsigned low, unsigned high) { return v >= low && v <= high; }

}  // namespace

std::uint32_t DhcpFileWord(std::uint32_t networkOrder) {
  std::uint8_t b[4];
  std::memcpy(b, &networkOrder, 4);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint32_t DhcpAddressFromWord(std::uint32_t word) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                             static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
  std::uint32_t address;
  std::memcpy(&address, b, 4);
  return address;
}

bool ReadDhcpConfig(const std::string& path, DhcpFileSettings& s) {
  SettingsReader reader(path, MAX_FILE_BYTES);
  if (!reader.Found()) return false;
  const auto segment = reader.NextUnsigned();
  if (!segment) return true;
  s.segment = *segment <= DHCP_MAX_SEGMENT ? *segment : DHCP_DEFAULT_SEGMENT;
  const auto start = reader.NextUnsigned();
  if (!start) return true;
  s.rangeStart = InRange(*start, DHCP_MIN_RANGE_OCTET, DHCP_MAX_RANGE_OCTET) ? *start : DHCP_DEFAULT_RANGE_START;
  const auto end = reader.NextUnsigned();
  if (!end) return true;
  s.rangeEnd = InRange(*end, DHCP_MIN_RANGE_OCTET, DHCP_MAX_RANGE_OCTET) ? *end : DHCP_DEFAULT_RANGE_END;
  if (s.rangeStart >= s.rangeEnd) {
    s.rangeStart = DHCP_DEFAULT_RANGE_START;
    s.rangeEnd = DHCP_DEFAULT_RANGE_END;
  }
  const auto hours = reader.NextUnsigned();
  if (!hours) return true;
  s.leaseHours = InRange(*hours, DHCP_MIN_LEASE_HOURS, DHCP_MAX_LEASE_HOURS) ? *hours : DHCP_DEFAULT_LEASE_HOURS;
  s.dns.clear();
  for (std::size_t line = 0; line < DHCP_MAX_DNS_SERVERS; ++line) {
    const auto word = reader.NextUnsigned();
    if (!word) break;
    if (*word == 0 || *word == 0xFFFFFFFFu) continue;
    s.dns.push_back(DhcpAddressFromWord(*word));
  }
  return true;
}

bool WriteDhcpConfig(const std::string& path, const DhcpFileSettings& s) {
  SettingsWriter w;
  w.Line(static_cast<long long>(s.segment));
  w.Line(static_cast<long long>(s.rangeStart));
  w.Line(static_cast<long long>(s.rangeEnd));
  w.Line(static_cast<long long>(s.leaseHours));
  for (std::size_t i = 0; i < s.dns.size() && i < DHCP_MAX_DNS_SERVERS; ++i) {
    if (s.dns[i] != 0) w.Line(static_cast<long long>(DhcpFileWord(s.dns[i])));
  }
  return w.Commit(path);
}

bool ReadDhcpFixedClients(const std::string& path, std::vector<DhcpFixedClient>& rows) {
  SettingsReader reader(path, MAX_FILE_BYTES);
  if (!reader.Found()) return false;
  const auto lines = SplitSettingsLines(reader.Bytes());
  std::vector<DhcpFixedClient> read;
  for (std::size_t i = 0; i + 2 < lines.size(); i += 3) {
    const std::string name = TrimBlanks(lines[i]);
    const std::string_view mac = FirstWordOfLine(lines[i + 1]);
    const auto word = ParseUnsignedWord(FirstWordOfLine(lines[i + 2]));
    if (name.empty() || mac.empty() || !word) break;
    read.push_back({Utf8FromGbk(name), std::string(mac), DhcpAddressFromWord(*word)});
  }
  rows = std::move(read);
  return true;
}

bool WriteDhcpFixedClients(const std::string& path, const std::vector<DhcpFixedClient>& rows) {
  SettingsWriter w;
  for (const DhcpFixedClient& row : rows) {
    w.Line(CutAtLineEnd(row.name));
    // The MAC text is kept as the file held it (a hand-made line may hold any bytes), so a save never
    // rewrites it.
    w.Raw(CutAtLineEnd(row.mac));
    w.Raw("\r\n");
    w.Line(static_cast<long long>(DhcpFileWord(row.remembered)));
  }
  return w.Commit(path);
}

}  // namespace qor
