#pragma once
// What the DHCP settings dialog edits: the server's settings and a copy of its fixed clients.

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

// One fixed client: a computer whose MAC gets a stable address in the internal segment.
struct DhcpFixedClient {
  std::string name;              // computer name, UTF-8
  std::string mac;               // "%02X-%02X-%02X-%02X-%02X-%02X", upper case
  std::uint32_t remembered = 0;  // the address last handed out (network byte order), 0 = none yet
  bool operator==(const DhcpFixedClient&) const = default;
};

// The settings' defaults and limits.
inline constexpr unsigned DHCP_DEFAULT_SEGMENT = 0;
inline constexpr unsigned DHCP_MAX_SEGMENT = 253;
inline constexpr unsigned DHCP_DEFAULT_RANGE_START = 10;
inline constexpr unsigned DHCP_DEFAULT_RANGE_END = 254;
inline constexpr unsigned DHCP_MIN_RANGE_OCTET = 2;
inline constexpr unsigned DHCP_MAX_RANGE_OCTET = 254;
inline constexpr unsigned DHCP_DEFAULT_LEASE_HOURS = 12;
inline constexpr unsigned DHCP_MIN_LEASE_HOURS = 1;
inline constexpr unsigned DHCP_MAX_LEASE_HOURS = 500;
inline constexpr std::size_t DHCP_MAX_DNS_SERVERS = 3;

struct DhcpSettingsValues {
  std::uint32_t lanAddress = 0;   // network byte order, 0 when not known
  unsigned segment = DHCP_DEFAULT_SEGMENT;
  unsigned rangeStart = DHCP_DEFAULT_RANGE_START;
  unsigned rangeEnd = DHCP_DEFAULT_RANGE_END;
  unsigned leaseHours = DHCP_DEFAULT_LEASE_HOURS;
  std::uint32_t dns1 = 0, dns2 = 0, dns3 = 0;  // network byte order, 0 = none
  std::vector<DhcpFixedClient> fixedClients;
  bool editable = true;  // false while billing runs: segment, range and DNS stay as they are
};

}  // namespace qor
