#pragma once
// The DHCP server's two files in the program folder. Addresses are written "%u": the address's four
// bytes in network order read as a little-endian word (192.168.0.10 is 167815360); 0 = none.
//
// dhcpconfig.txt: segment, range start, range end, external lease hours, then 0 to 3 DNS servers,
// one "%u" per CRLF line.
// fixmacip.txt: per fixed client three CRLF lines: computer name (GBK), MAC, remembered address.

#include <cstdint>
#include <string>
#include <vector>

#include "console/dhcp/dhcp_settings.h"

namespace qor {

inline constexpr char DHCP_CONFIG_FILE[] = "dhcpconfig.txt";
inline constexpr char DHCP_FIXED_FILE[] = "fixmacip.txt";

struct DhcpFileSettings {
  unsigned segment = DHCP_DEFAULT_SEGMENT;
  unsigned rangeStart = DHCP_DEFAULT_RANGE_START;
  unsigned rangeEnd = DHCP_DEFAULT_RANGE_END;
  unsigned leaseHours = DHCP_DEFAULT_LEASE_HOURS;
  std::vector<std::uint32_t> dns;  // network byte order, 0 to 3
  bool operator==(const DhcpFileSettings&) const = default;
};

// Reads dhcpconfig.txt over settings: reading stops at the first value that cannot be read (the values
// after it keep theirs); the DNS lines are read only after the lease hours (then they replace the list).
// A value out of its range takes its default; DNS values of 0 and 255.255.255.255 are skipped. False
// when the file cannot be read (settings unchanged).
bool ReadDhcpConfig(const std::string& path, DhcpFileSettings& settings);
bool WriteDhcpConfig(const std::string& path, const DhcpFileSettings& settings);
// Reads fixmacip.txt line by line, three lines per client, up to the first incomplete triple. False when
// the file cannot be read (rows unchanged).
bool ReadDhcpFixedClients(const std::string& path, std::vector<DhcpFixedClient>& rows);
bool WriteDhcpFixedClients(const std::string& path, const std::vector<DhcpFixedClient>& rows);

// "%u" of an address in network byte order, and back.
std::uint32_t DhcpFileWord(std::uint32_t networkOrder);
std::uint32_t DhcpAddressFromWord(std::uint32_t word);

}  // namespace qor
