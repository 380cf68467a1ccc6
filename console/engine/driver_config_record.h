#pragma once
// The 164-byte DriverConfigRecord that tells the filter driver the network's layout and the options
// at each start of billing, built byte by byte from the settings and the host's network values.

#include <array>
#include <cstddef>
#include <cstdint>

#include "console/common/basic_config.h"
#include "console/common/net_text.h"
#include "console/common/network_settings_files.h"
#include "dll/include/qormonitor32_layouts.h"

namespace qor {

inline constexpr std::size_t DRIVER_CONFIG_RECORD_BYTES = 164;
using DriverConfigBytes = std::array<std::uint8_t, DRIVER_CONFIG_RECORD_BYTES>;

// Everything the record is made of besides config.txt. Addresses are IPv4 in network byte order.
struct DriverConfigInputs {
  BasicConfig basic;
  DriverProperties properties;     // property.txt
  std::uint32_t lanAddress = 0;    // config.txt line 1, converted
  MacAddress lanMac{};             // the LAN adapter's MAC
  std::uint32_t hostDns = 0;       // the server's first DNS server
  int gatewayForwardsDns = 0;      // plug-and-play: the gateway forwards DNS
  std::uint32_t plugPlayDns = 0;   // plug-and-play: the DNS address to hand out
  std::uint8_t isolationSegment = 0;  // the DHCP server's segment number
  std::uint32_t pppoeDns1 = 0;     // the PPPoE service's DNS servers
  std::uint32_t pppoeDns2 = 0;
};

// A rate setting in Mbps (2^20 bits per second) as the driver's bytes per second: Mbps x 131,072 in
// 64 bits, a negative setting 0, capped at 0xFFFFFFFF (config.txt takes any integer).
std::uint32_t DriverRateOfMbps(int mbps);

// The record's bytes: addresses as their network-order bytes, every other word little-endian, fields
// that the settings leave unset 0. Bridge mode (line 12 non-zero) zeroes every routing field.
DriverConfigBytes BuildDriverConfigRecord(const DriverConfigInputs& inputs);

// The DNS update that follows an ADSL WAN set-up: every field 0 but the DNS server.
DriverConfigBytes BuildDnsUpdateRecord(std::uint32_t dnsServer);

// The bytes in the driver library's record storage, as DLL_FUNC_21 takes it.
DriverConfigRecord ToDriverConfigRecord(const DriverConfigBytes& bytes);

}  // namespace qor
