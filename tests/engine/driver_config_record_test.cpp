#include "console/engine/driver_config_record.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <string>

namespace qor {
namespace {

// The golden record: 164 zero bytes with the listed fields written by hand.
struct Golden {
  DriverConfigBytes bytes{};
  // A little-endian word.
  Golden& Le(std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return *this;
  }
  // Bytes in order: addresses in their dotted order, MACs, single bytes.
  Golden& Raw(std::size_t offset, std::initializer_list<int> values) {
    for (int v : values) bytes[offset++] = static_cast<std::uint8_t>(v);
    return *this;
  }
};

std::uint32_t Ip(const char* text) { return ParseAddress(text).value(); }

std::string Diff(const DriverConfigBytes& got, const DriverConfigBytes& want) {
  std::string out;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      out += "offset " + std::to_string(i) + ": " + std::to_string(got[i]) + " != " + std::to_string(want[i]) + "\n";
    }
  }
  return out;
}

DriverConfigInputs Common() {
  DriverConfigInputs in;
  in.basic.lanAddress = "192.168.0.1";
  in.lanAddress = Ip("192.168.0.1");
  in.lanMac = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
  in.hostDns = Ip("8.8.4.4");
  in.pppoeDns1 = Ip("10.9.0.1");
  in.pppoeDns2 = Ip("10.9.0.2");
  in.plugPlayDns = Ip("10.0.0.53");
  in.isolationSegment = 7;
  return in;
}

Golden CommonGolden() {
  Golden g;
  g.Raw(0, {192, 168, 0, 1}).Raw(4, {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc});
  return g;
}

TEST(DriverConfigRecord, GatewayWithEveryRoutingOption) {
  DriverConfigInputs in = Common();
  BasicConfig& b = in.basic;
  b.webLogin = 1;
  b.accessRules = 1;
  b.siteLogging = 1;
  b.urlLogging = 1;
  b.routerAddress = "192.168.0.254";  // a bridge's setting: not sent in gateway mode
  b.clientIsolation = 1;
  b.dnsTakeover = 1;
  b.arpVirusProtection = 1;
  b.nat = 1;
  b.upnp = 1;
  b.wanSegmentHosts = 1;
  b.wanSegmentMax = 3;
  in.properties = {1, 1, 0};
  Golden want = CommonGolden();
  want.Le(36, 1).Le(44, 1).Le(48, 1).Le(52, 1).Le(64, 1).Raw(84, {7}).Raw(96, {8, 8, 4, 4}).Le(100, 1);
  want.Le(116, 1).Le(120, 1).Le(124, 1).Le(128, 1).Le(144, 1).Le(148, 1).Le(156, 1).Le(160, 393216);
  const DriverConfigBytes got = BuildDriverConfigRecord(in);
  EXPECT_EQ(got, want.bytes) << Diff(got, want.bytes);
}

TEST(DriverConfigRecord, BridgeLeavesEveryRoutingFieldZero) {
  DriverConfigInputs in = Common();
  BasicConfig& b = in.basic;
  b.mode = 1;
  b.routerAddress = "192.168.0.254";
  b.arpProbing = 1;
  b.nat = 1;
  b.upnp = 1;
  b.clientPppoe = 1;
  b.wanSegmentHosts = 1;
  b.wanSegmentMax = 5;
  in.properties = {1, 1, 1};
  Golden want = CommonGolden();
  want.Le(56, 1).Raw(60, {192, 168, 0, 254});
  const DriverConfigBytes got = BuildDriverConfigRecord(in);
  EXPECT_EQ(got, want.bytes) << Diff(got, want.bytes);

  // A router text that is no address sends none.
  in.basic.routerAddress = "router";
  Golden noRouter = CommonGolden();
  noRouter.Le(56, 1);
  EXPECT_EQ(BuildDriverConfigRecord(in), noRouter.bytes);
}

TEST(DriverConfigRecord, ClientPppoeWithNat) {
  DriverConfigInputs in = Common();
  BasicConfig& b = in.basic;
  b.nat = 1;
  b.upnp = 1;  // UPnP is not offered to PPPoE clients
  b.clientPppoe = 1;
  in.properties = {0, 1, 1};
  Golden want = CommonGolden();
  want.Raw(96, {8, 8, 4, 4}).Le(120, 1).Le(124, 1).Le(132, 1).Raw(136, {10, 9, 0, 1}).Raw(140, {10, 9, 0, 2});
  want.Le(148, 1).Le(152, 1);
  const DriverConfigBytes got = BuildDriverConfigRecord(in);
  EXPECT_EQ(got, want.bytes) << Diff(got, want.bytes);

  // Without NAT neither PPPoE nor its DNS servers nor the NAT options reach the driver.
  in.basic.nat = 0;
  Golden noNat = CommonGolden();
  noNat.Raw(96, {8, 8, 4, 4}).Le(120, 1);
  EXPECT_EQ(BuildDriverConfigRecord(in), noNat.bytes) << Diff(BuildDriverConfigRecord(in), noNat.bytes);
}

TEST(DriverConfigRecord, PlugPlayDnsServer) {
  struct Case {
    int line;
    int mode;
    int forwards;
    std::initializer_list<int> dns;
  };
  const Case cases[] = {
      {__LINE__, 0, 0, {10, 0, 0, 53}},  // the gateway cannot forward: clients keep the configured DNS
      {__LINE__, 1, 0, {10, 0, 0, 53}},  // in a bridge too
      {__LINE__, 0, 1, {8, 8, 4, 4}},    // the gateway forwards: the host's DNS server
      {__LINE__, 1, 1, {0, 0, 0, 0}},    // a bridge forwarding DNS: none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DriverConfigInputs in = Common();
    in.basic.plugPlay = 1;
    in.basic.mode = c.mode;
    in.gatewayForwardsDns = c.forwards;
    Golden want = CommonGolden();
    want.Le(88, 1).Le(92, static_cast<std::uint32_t>(c.forwards)).Raw(96, c.dns).Le(120, 1);
    if (c.mode != 0) want.Le(56, 1);
    const DriverConfigBytes got = BuildDriverConfigRecord(in);
    EXPECT_EQ(got, want.bytes) << Diff(got, want.bytes);
  }
}

TEST(DriverConfigRecord, BandwidthModesAndRates) {
  struct Case {
    int line;
    int management;
    int perUser;
    int down;
    int up;
    std::uint32_t mode;
    std::uint32_t downRate;
    std::uint32_t upRate;
  };
  const Case cases[] = {
      {__LINE__, 1, 0, 10, 2, 2, 1310720, 262144},     // equal share
      {__LINE__, 1, 1, 10, 2, 1, 0, 0},                // per user
      {__LINE__, 1, 0, 0, 2, 1, 0, 0},                 // no WAN bandwidth to share
      {__LINE__, 0, 0, 10, 2, 0, 0, 0},                // management off
      {__LINE__, 1, 0, 4000, -5, 2, 524288000, 0},     // beyond the dialog's range; negative is 0
      {__LINE__, 1, 0, 40000, 2047, 2, 0xFFFFFFFFu, 268304384},  // capped, not wrapped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DriverConfigInputs in = Common();
    in.basic.bandwidthManagement = c.management;
    in.basic.perUserBandwidth = c.perUser;
    in.basic.wanDownstream = c.down;
    in.basic.wanUpstream = c.up;
    const DriverConfigRecord r = ToDriverConfigRecord(BuildDriverConfigRecord(in));
    EXPECT_EQ(r.bandwidthMode, c.mode);
    EXPECT_EQ(r.wanDownRate, c.downRate);
    EXPECT_EQ(r.wanUpRate, c.upRate);
  }
}

TEST(DriverConfigRecord, RateOfMbps) {
  struct Case {
    int line;
    int mbps;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {__LINE__, 0, 0},           {__LINE__, 1, 131072},          {__LINE__, 2047, 268304384},
      {__LINE__, 2048, 268435456}, {__LINE__, 32767, 4294836224u}, {__LINE__, 32768, 0xFFFFFFFFu},
      {__LINE__, INT_MAX, 0xFFFFFFFFu}, {__LINE__, -5, 0},        {__LINE__, INT_MIN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DriverRateOfMbps(c.mbps), c.rate);
  }
}

TEST(DriverConfigRecord, DnsUpdateCarriesOnlyTheDnsServer) {
  Golden want;
  want.Raw(96, {192, 168, 1, 53});
  EXPECT_EQ(BuildDnsUpdateRecord(Ip("192.168.1.53")), want.bytes);
  const DriverConfigRecord r = ToDriverConfigRecord(want.bytes);
  EXPECT_EQ(r.dnsServer, Ip("192.168.1.53"));
  EXPECT_EQ(r.lanAddress, 0u);
}

}  // namespace
}  // namespace qor
