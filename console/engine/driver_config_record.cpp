#include "console/engine/driver_config_record.h"

#include <algorithm>
#include <cstring>

#include "console/common/byte_reader.h"

namespace qor {
namespace {

// Bytes per second of one Mbps.
constexpr std::int64_t BYTES_PER_SECOND_PER_MBPS = (1 << 20) / 8;

std::uint32_t Flag(int value) { return static_cast<std::uint32_t>(value); }

// An address keeps its network-order bytes: the in-memory value written little-endian on the
// little-endian machines the driver's blocks are laid out for.
void Address(ByteWriter& w, std::uint32_t networkOrder) { w.u32le(networkOrder); }

DriverConfigBytes ToArray(const std::string& bytes) {
  DriverConfigBytes out{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
  return out;
}

}  // namespace

std::uint32_t DriverRateOfMbps(int mbps) {
  if (mbps <= 0) return 0;
  const std::int64_t rate = static_cast<std::int64_t>(mbps) * BYTES_PER_SECOND_PER_MBPS;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(rate, 0xFFFFFFFFLL));
}

DriverConfigBytes BuildDriverConfigRecord(const DriverConfigInputs& in) {
  const BasicConfig& b = in.basic;
  const bool bridge = b.mode != 0;
  const bool gateway = !bridge;
  const bool nat = gateway && b.nat != 0;
  const bool pppoe = nat && b.clientPppoe != 0;
  const bool plugPlay = b.plugPlay != 0;
  int bandwidthMode = 0;
  if (b.bandwidthManagement != 0) bandwidthMode = (b.perUserBandwidth == 0 && b.wanDownstream >= 1) ? 2 : 1;

  std::uint32_t dns = gateway ? in.hostDns : 0;
  // A gateway that cannot forward DNS leaves plug-and-play clients with the address they were given.
  if (plugPlay && in.gatewayForwardsDns == 0) dns = in.plugPlayDns;

  ByteWriter w;
  Address(w, in.lanAddress);                                      // 0
  w.bytes(in.lanMac.data(), in.lanMac.size());                    // 4
  w.zeros(26);                                                    // 10
  w.u32le(Flag(b.webLogin));                                      // 36
  w.zeros(4);                                                     // 40
  w.u32le(Flag(b.accessRules));                                   // 44
  w.u32le(Flag(b.siteLogging));                                   // 48
  w.u32le(Flag(b.urlLogging));                                    // 52
  w.u32le(bridge ? Flag(b.mode) : 0);                             // 56
  Address(w, bridge ? ParseAddress(b.routerAddress).value_or(0) : 0);  // 60
  w.u32le(Flag(b.clientIsolation));                               // 64
  w.zeros(16);                                                    // 68 to 83
  w.u8(b.clientIsolation != 0 ? in.isolationSegment : 0);         // 84
  w.zeros(3);                                                     // 85
  w.u32le(Flag(b.plugPlay));                                      // 88
  w.u32le(plugPlay ? Flag(in.gatewayForwardsDns) : 0);            // 92
  Address(w, dns);                                                // 96
  w.u32le(Flag(b.dnsTakeover));                                   // 100
  w.u32le(static_cast<std::uint32_t>(bandwidthMode));            // 104
  w.u32le(bandwidthMode == 2 ? DriverRateOfMbps(b.wanDownstream) : 0);  // 108
  w.u32le(bandwidthMode == 2 ? DriverRateOfMbps(b.wanUpstream) : 0);    // 112
  w.u32le(Flag(b.arpVirusProtection));                            // 116
  w.u32le(b.arpProbing == 0 ? 1 : 0);                             // 120
  w.u32le(gateway ? Flag(b.nat) : 0);                             // 124
  w.u32le(nat && b.clientPppoe == 0 ? Flag(b.upnp) : 0);          // 128
  w.u32le(nat ? Flag(b.clientPppoe) : 0);                         // 132
  Address(w, pppoe ? in.pppoeDns1 : 0);                           // 136
  Address(w, pppoe ? in.pppoeDns2 : 0);                           // 140
  w.u32le(gateway ? Flag(in.properties.fragement) : 0);           // 144
  w.u32le(nat ? Flag(in.properties.natType) : 0);                 // 148
  w.u32le(nat ? Flag(in.properties.manageSocket) : 0);            // 152
  w.u32le(gateway ? Flag(b.wanSegmentHosts) : 0);                 // 156
  w.u32le(gateway ? DriverRateOfMbps(b.wanSegmentMax) : 0);       // 160
  return ToArray(w.data());
}

DriverConfigBytes BuildDnsUpdateRecord(std::uint32_t dnsServer) {
  DriverConfigBytes out{};
  ByteWriter w;
  Address(w, dnsServer);
  std::copy_n(w.data().begin(), 4, out.begin() + offsetof(DriverConfigRecord, dnsServer));
  return out;
}

DriverConfigRecord ToDriverConfigRecord(const DriverConfigBytes& bytes) {
  static_assert(sizeof(DriverConfigRecord) == DRIVER_CONFIG_RECORD_BYTES);
  DriverConfigRecord record;
  std::memcpy(&record, bytes.data(), bytes.size());
  return record;
}

}  // namespace qor
