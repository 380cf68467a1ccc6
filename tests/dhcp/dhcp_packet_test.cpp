// The replies byte for byte: every drop, the options of internal and external offers, the NAK and the
// header a reply keeps from its request.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "console/dhcp/dhcp_packet.h"
#include "console/dhcp/dhcp_server.h"
#include "tests/dhcp/dhcp_test_util.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

using test::Addr;
using Bytes = std::vector<std::uint8_t>;

constexpr char LAN[] = "10.77.0.1";
constexpr char FIXED_MAC[] = "02:00:00:00:00:0a";
constexpr char GUEST_MAC[] = "02:00:00:00:00:e1";

struct ServerSetup {
  unsigned segment = 5;
  const char* router = "";
  std::vector<const char*> dns;
  const char* remembered = "10.77.5.20";
};

struct Row {
  int line;
  ServerSetup setup;
  test::DhcpRequest request;
  std::vector<std::pair<std::size_t, std::uint8_t>> patch;  // bytes changed after the request is built
  std::uint16_t port;
  const char* yiaddr;  // nullptr: no reply
  Bytes options;       // from byte 240 on
};

// The reply the request must get: its first 236 bytes with op 2, ciaddr 0, yiaddr, siaddr the LAN
// address and giaddr 0, then the cookie and the options, zero up to 300 bytes.
Bytes ExpectedReply(const Bytes& request, std::uint32_t yiaddr, const Bytes& options) {
  Bytes reply(request.begin(), request.begin() + 236);
  reply.resize(300, 0);
  reply[0] = 2;
  std::memset(&reply[12], 0, 4);
  std::memcpy(&reply[16], &yiaddr, 4);
  const std::uint32_t lan = Addr(LAN);
  std::memcpy(&reply[20], &lan, 4);
  std::memset(&reply[24], 0, 4);
  const std::uint8_t cookie[4] = {99, 130, 83, 99};
  std::memcpy(&reply[236], cookie, 4);
  std::copy(options.begin(), options.end(), reply.begin() + 240);
  return reply;
}

// Options of the common replies, as literal bytes.
Bytes Internal(std::uint8_t type, std::vector<std::uint8_t> router) {
  Bytes o = {53, 1, type, 1, 4, 255, 255, 255, 0, 58, 4, 0, 5, 70, 0, 59, 4, 0, 9, 58, 128,
             51, 4, 0, 10, 140, 0, 54, 4, 10, 77, 0, 1, 3, 4};
  o.insert(o.end(), router.begin(), router.end());
  o.insert(o.end(), {6, 0, 255});
  return o;
}
Bytes External12h(std::uint8_t type, std::vector<std::uint8_t> router, Bytes dns = {6, 0}) {
  Bytes o = {53, 1, type, 1, 4, 255, 255, 255, 240, 58, 4, 0, 0, 84, 96, 59, 4, 0, 0, 147, 168,
             51, 4, 0, 0, 168, 192, 54, 4, 10, 77, 0, 1, 3, 4};
  o.insert(o.end(), router.begin(), router.end());
  o.insert(o.end(), dns.begin(), dns.end());
  o.push_back(255);
  return o;
}
const Bytes NAK = {53, 1, 6, 54, 4, 10, 77, 0, 1, 255};
constexpr std::uint32_t XID = 0x12345678;

class DhcpGolden : public testing::Test {
 protected:
  std::unique_ptr<CDhcpServerWnd> MakeServer(const ServerSetup& s) {
    auto server = std::make_unique<CDhcpServerWnd>(clock_, nullptr);
    server->Create(Addr(LAN), s.router, home_.Path());
    auto& state = server->State();
    state.config.segment = s.segment;
    for (const char* d : s.dns) state.config.dns.push_back(Addr(d));
    state.fixed.Assign({{"pc1", "02-00-00-00-00-0A", Addr(s.remembered)}});
    return server;
  }
  test::FakeClock clock_;
  test::TempHome home_;
};

TEST_F(DhcpGolden, EachRequestGetsExactlyItsReply) {
  using R = test::DhcpRequest;
  const R guestDiscover{1, GUEST_MAC, Addr("10.77.9.18")};
  const R fixedDiscover{1, FIXED_MAC};
  const Row rows[] = {
      // Drops.
      {__LINE__, {}, {1, GUEST_MAC, 0, 0, 1, 299}, {}, 68, nullptr, {}},
      {__LINE__, {}, fixedDiscover, {}, 67, nullptr, {}},
      {__LINE__, {}, fixedDiscover, {{0, 2}}, 68, nullptr, {}},
      {__LINE__, {}, fixedDiscover, {{1, 6}}, 68, nullptr, {}},
      {__LINE__, {}, fixedDiscover, {{2, 16}}, 68, nullptr, {}},
      {__LINE__, {}, {1, "00:00:00:00:00:00"}, {}, 68, nullptr, {}},
      {__LINE__, {}, fixedDiscover, {{20, 10}, {21, 77}, {22, 0}, {23, 9}}, 68, nullptr, {}},
      {__LINE__, {}, fixedDiscover, {{236, 0}}, 68, nullptr, {}},
      // An option running past the data before option 53; option 53 of length 0.
      {__LINE__, {}, fixedDiscover, {{240, 12}, {241, 250}}, 68, nullptr, {}},
      {__LINE__, {}, fixedDiscover, {{241, 0}}, 68, nullptr, {}},
      // RELEASE, DECLINE and INFORM are never answered.
      {__LINE__, {}, {7, FIXED_MAC, Addr("10.77.5.20")}, {}, 68, nullptr, {}},
      {__LINE__, {}, {4, FIXED_MAC, 0, Addr("10.77.5.20")}, {}, 68, nullptr, {}},
      {__LINE__, {}, {8, FIXED_MAC, Addr("10.77.5.20")}, {}, 68, nullptr, {}},
      // Internal offers: /24, 8 days, and the three routers.
      {__LINE__, {}, fixedDiscover, {}, 68, "10.77.5.20", Internal(2, {10, 77, 5, 1})},
      {__LINE__, {0, "10.77.0.254", {}, "10.77.0.20"}, fixedDiscover, {}, 68, "10.77.0.20",
       Internal(2, {10, 77, 0, 254})},
      {__LINE__, {0, "", {}, "10.77.0.20"}, fixedDiscover, {}, 68, "10.77.0.20", Internal(2, {10, 77, 0, 1})},
      // An option 50 of length 3, or starting at byte 296, is no requested address: the remembered one.
      {__LINE__, {}, {3, FIXED_MAC, 0, Addr("10.77.5.30")}, {{244, 3}}, 68, "10.77.5.20",
       Internal(5, {10, 77, 5, 1})},
      {__LINE__, {}, {3, FIXED_MAC, 0, 0, 1, 302}, {{243, 0}, {296, 50}, {297, 4}, {298, 10}, {299, 77}, {300, 5}, {301, 30}},
       68, "10.77.5.20", Internal(5, {10, 77, 5, 1})},
      {__LINE__, {}, {3, FIXED_MAC, 0, 0, 1, 302}, {{243, 0}, {295, 50}, {296, 4}, {297, 10}, {298, 77}, {299, 5}, {300, 30}},
       68, "10.77.5.30", Internal(5, {10, 77, 5, 1})},
      // External: /28, 12 h, router base + 1; DNS with none and with three servers.
      {__LINE__, {}, guestDiscover, {}, 68, "10.77.9.18", External12h(2, {10, 77, 9, 17})},
      {__LINE__, {5, "", {"8.8.8.8", "192.168.0.254", "1.1.1.1"}}, guestDiscover, {}, 68, "10.77.9.18",
       External12h(2, {10, 77, 9, 17}, {6, 12, 8, 8, 8, 8, 192, 168, 0, 254, 1, 1, 1, 1})},
      {__LINE__, {}, {3, GUEST_MAC, 0, Addr("10.77.9.30")}, {}, 68, "10.77.9.30", External12h(5, {10, 77, 9, 17})},
      // NAKs: 53, 54 and the end, yiaddr 0.
      {__LINE__, {}, {3, GUEST_MAC, 0, Addr("10.77.9.16")}, {}, 68, "0.0.0.0", NAK},
      {__LINE__, {}, {3, FIXED_MAC, 0, Addr("10.77.6.20")}, {}, 68, "0.0.0.0", NAK},
      {__LINE__, {}, {1, FIXED_MAC, Addr("10.77.5.20")}, {}, 68, "0.0.0.0", NAK},
      // Option 54 in a REQUEST: another server's (the client chose it) or 0.0.0.0 gets no answer and
      // changes nothing; the LAN address is served. A length other than 4 is malformed in any request.
      {__LINE__, {}, {3, GUEST_MAC, 0, Addr("10.77.9.30"), XID, 300, {10, 77, 0, 2}}, {}, 68, nullptr, {}},
      {__LINE__, {}, {3, GUEST_MAC, 0, Addr("10.77.9.30"), XID, 300, {0, 0, 0, 0}}, {}, 68, nullptr, {}},
      {__LINE__, {}, {3, FIXED_MAC, 0, Addr("10.77.5.30"), XID, 300, {192, 168, 1, 1}}, {}, 68, nullptr, {}},
      {__LINE__, {}, {3, GUEST_MAC, 0, Addr("10.77.9.30"), XID, 300, {10, 77, 0, 1}}, {}, 68, "10.77.9.30",
       External12h(5, {10, 77, 9, 17})},
      {__LINE__, {}, {3, FIXED_MAC, 0, Addr("10.77.5.30"), XID, 300, {10, 77, 0, 1}}, {}, 68, "10.77.5.30",
       Internal(5, {10, 77, 5, 1})},
      {__LINE__, {}, {3, GUEST_MAC, 0, Addr("10.77.9.30"), XID, 300, {10, 77, 0}}, {}, 68, nullptr, {}},
      {__LINE__, {}, {3, GUEST_MAC, 0, Addr("10.77.9.30"), XID, 300, {10, 77, 0, 1, 0}}, {}, 68, nullptr, {}},
      {__LINE__, {}, {1, GUEST_MAC, Addr("10.77.9.18"), 0, XID, 300, {10, 77, 0}}, {}, 68, nullptr, {}},
      {__LINE__, {}, {1, GUEST_MAC, Addr("10.77.9.18"), 0, XID, 300, {10, 77, 0, 2}}, {}, 68, "10.77.9.18",
       External12h(2, {10, 77, 9, 17})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    auto server = MakeServer(row.setup);
    Bytes packet = test::MakeDhcpRequest(row.request);
    for (const auto& [at, value] : row.patch) packet[at] = value;
    const Bytes request = packet;
    packet.resize(std::max<std::size_t>(packet.size(), 300));
    const std::size_t n = server->HandleRequest(0, row.port, packet.data(), request.size());
    if (row.yiaddr == nullptr) {
      EXPECT_EQ(n, 0u);
      EXPECT_TRUE(server->InternalLeases().Empty());
      EXPECT_TRUE(server->ExternalLeases().Empty());
      EXPECT_TRUE(server->State().Blocks(clock_.now).Reservations().empty());
      EXPECT_EQ(server->FixedTable().Rows()[0].remembered, Addr(row.setup.remembered));
      continue;
    }
    ASSERT_EQ(n, 300u);
    packet.resize(300);
    EXPECT_EQ(packet, ExpectedReply(request, Addr(row.yiaddr), row.options));
  }
}

TEST_F(DhcpGolden, TheReplyKeepsTheClientsHeaderFields) {
  auto server = MakeServer({});
  Bytes packet = test::MakeDhcpRequest({1, GUEST_MAC, Addr("10.77.9.18"), 0, 0xA1B2C3D4});
  packet[8] = 0x01;  // secs
  packet[9] = 0x02;
  packet[10] = 0x80;  // broadcast flag
  for (std::size_t i = 24; i < 28; ++i) packet[i] = 0x0B;  // giaddr
  std::memcpy(&packet[44], "bootserver", 10);
  std::memcpy(&packet[108], "pxelinux.0", 10);
  const Bytes request = packet;
  ASSERT_EQ(server->HandleRequest(Addr("10.77.9.18"), 68, packet.data(), packet.size()), 300u);
  EXPECT_EQ(packet[0], 2);
  EXPECT_TRUE(std::equal(&packet[1], &packet[12], &request[1])) << "htype, hlen, hops, xid, secs, flags";
  EXPECT_EQ(Bytes(&packet[12], &packet[16]), Bytes(4, 0)) << "ciaddr";
  EXPECT_EQ(Bytes(&packet[16], &packet[20]), (Bytes{10, 77, 9, 18})) << "yiaddr";
  EXPECT_EQ(Bytes(&packet[20], &packet[24]), (Bytes{10, 77, 0, 1})) << "siaddr";
  EXPECT_EQ(Bytes(&packet[24], &packet[28]), Bytes(4, 0)) << "giaddr";
  EXPECT_TRUE(std::equal(&packet[28], &packet[236], &request[28])) << "chaddr, sname, file";
}

TEST(DhcpOptions, WalksStopAtTheDataAndTheRequestedAddressLimit) {
  struct Case {
    int line;
    std::vector<std::pair<std::size_t, std::uint8_t>> patch;
    std::size_t length;
    std::uint8_t type;
    std::uint32_t requested;
  } cases[] = {
      {__LINE__, {}, 300, 3, Addr("10.77.5.30")},
      {__LINE__, {}, 299, 0, Addr("10.77.5.30")},
      {__LINE__, {{245 + 4, 0}}, 300, 3, Addr("10.77.5.30")},   // no end option: pads to the end
      {__LINE__, {{244, 5}}, 300, 3, 0},                        // option 50 of length 5
      {__LINE__, {{240, 0}, {241, 0}, {242, 0}}, 300, 0, Addr("10.77.5.30")},  // no option 53
      {__LINE__, {{249, 53}, {250, 1}, {251, 4}, {252, 255}}, 300, 3, Addr("10.77.5.30")},  // the first 53 counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Bytes p = test::MakeDhcpRequest({3, FIXED_MAC, 0, Addr("10.77.5.30")});
    p.resize(300);
    for (const auto& [at, value] : c.patch) p[at] = value;
    EXPECT_EQ(GetDhcpMessageType(p.data(), c.length), c.type);
    EXPECT_EQ(GetRequestedAddress(p.data(), c.length), c.requested);
  }
}

}  // namespace
}  // namespace qor
