// The allocators step by step: each step is one request at a time on a fake clock, with the reply and
// both lease tables expected after it.

#include <gtest/gtest.h>

#include <sstream>

#include <QString>
#include <string>
#include <vector>

#include "console/dhcp/dhcp_files.h"
#include "console/dhcp/dhcp_packet.h"
#include "console/dhcp/dhcp_server.h"
#include "tests/dhcp/dhcp_test_util.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

using test::Addr;

constexpr char A[] = "02:00:00:00:00:0a";  // fixed clients
constexpr char B[] = "02:00:00:00:00:0b";
constexpr char C[] = "02:00:00:00:00:0c";
constexpr char X[] = "02:00:00:00:00:e1";  // guests
constexpr char Y[] = "02:00:00:00:00:e2";
constexpr char Z[] = "02:00:00:00:00:e3";
constexpr char W[] = "02:00:00:00:00:e4";

struct Step {
  int line;
  int advance;            // seconds the clock moves before the step
  std::uint8_t type;
  const char* mac;
  const char* ciaddr;
  const char* requested;
  std::vector<int> draws;  // the external draws this step may take
  std::uint8_t reply;      // 0 = none
  const char* address;     // the reply's yiaddr
  const char* internal;    // "address mac-tail@renewal" per row, in order
  const char* external;
};

// "10.77.0.11 0a@100" per row: the address, the MAC's last byte (lower case) and the renewal, seconds after the start.
std::string TableText(const DhcpLeaseTable& table, std::int64_t start) {
  std::ostringstream out;
  for (const DhcpLease& row : table.Rows()) {
    if (out.tellp() > 0) out << ' ';
    out << test::Dotted(row.address) << ' ' << (row.mac.empty() ? std::string("--") : QString::fromStdString(row.mac.substr(15)).toLower().toStdString()) << '@'
        << row.renewed - start;
  }
  return out.str();
}

class DhcpAllocation : public testing::Test {
 protected:
  void Run(CDhcpServerWnd& server, test::ScriptedRand15* generator, std::vector<int>* pending,
           const std::vector<Step>& steps) {
    const std::int64_t start = clock_.now;
    for (const Step& s : steps) {
      SCOPED_TRACE(s.line);
      clock_.Advance(s.advance);
      pending->insert(pending->end(), s.draws.begin(), s.draws.end());
      (void)generator;
      auto packet = test::MakeDhcpRequest({s.type, s.mac, s.ciaddr ? Addr(s.ciaddr) : 0u,
                                           s.requested ? Addr(s.requested) : 0u});
      const std::size_t n = server.HandleRequest(0, 68, packet.data(), packet.size());
      if (s.reply == 0) {
        EXPECT_EQ(n, 0u);
      } else {
        ASSERT_EQ(n, 300u);
        EXPECT_EQ(packet[242], s.reply) << "message type";
        std::uint32_t yiaddr;
        std::memcpy(&yiaddr, &packet[16], 4);
        EXPECT_EQ(test::Dotted(yiaddr), s.address);
      }
      EXPECT_EQ(TableText(server.InternalLeases(), start), s.internal);
      EXPECT_EQ(TableText(server.ExternalLeases(), start), s.external);
    }
  }

  test::FakeClock clock_;
  test::TempHome home_;
};

// Draws handed out one by one from a list the steps extend.
class ListRand15 : public Rand15 {
 public:
  explicit ListRand15(std::vector<int>& list) : list_(list) {}
  void Seed(std::uint32_t) override {}
  int Next() override {
    if (list_.empty()) return 0;
    const int v = list_.front();
    list_.erase(list_.begin());
    return v;
  }

 private:
  std::vector<int>& list_;
};

TEST_F(DhcpAllocation, InternalClients) {
  // The LAN address lies in the range and the stored router too: neither is ever handed out.
  CDhcpServerWnd server(clock_, nullptr);
  server.Create(Addr("10.77.0.10"), "10.77.0.12", home_.Path());
  server.State().config.rangeStart = 10;
  server.State().config.rangeEnd = 14;
  server.State().fixed.Assign({{"pc-a", "02-00-00-00-00-0A", 0},
                               {"pc-b", "02-00-00-00-00-0B", Addr("10.77.0.200")},
                               {"pc-c", "02-00-00-00-00-0C", 0}});
  std::vector<int> none;
  const std::vector<Step> steps = {
      // A remembered address outside the range is offered; nothing is recorded by an offer.
      {__LINE__, 0, 1, B, nullptr, nullptr, {}, 2, "10.77.0.200", "", ""},
      {__LINE__, 0, 3, B, nullptr, "10.77.0.200", {}, 5, "10.77.0.200", "10.77.0.200 0b@0", ""},
      // The first free address skips the LAN address (.10).
      {__LINE__, 0, 1, A, nullptr, nullptr, {}, 2, "10.77.0.11", "10.77.0.200 0b@0", ""},
      {__LINE__, 0, 3, A, nullptr, "10.77.0.11", {}, 5, "10.77.0.11", "10.77.0.200 0b@0 10.77.0.11 0a@0", ""},
      // Its own address again renews it.
      {__LINE__, 100, 3, A, nullptr, "10.77.0.11", {}, 5, "10.77.0.11", "10.77.0.200 0b@0 10.77.0.11 0a@100", ""},
      // Another MAC's, another segment's, the LAN address, the router, .255: NAK.
      {__LINE__, 0, 3, C, nullptr, "10.77.0.11", {}, 6, "0.0.0.0", "10.77.0.200 0b@0 10.77.0.11 0a@100", ""},
      {__LINE__, 0, 3, C, nullptr, "10.77.5.11", {}, 6, "0.0.0.0", "10.77.0.200 0b@0 10.77.0.11 0a@100", ""},
      {__LINE__, 0, 3, C, nullptr, "10.77.0.10", {}, 6, "0.0.0.0", "10.77.0.200 0b@0 10.77.0.11 0a@100", ""},
      {__LINE__, 0, 3, C, nullptr, "10.77.0.12", {}, 6, "0.0.0.0", "10.77.0.200 0b@0 10.77.0.11 0a@100", ""},
      {__LINE__, 0, 3, C, nullptr, "10.77.0.255", {}, 6, "0.0.0.0", "10.77.0.200 0b@0 10.77.0.11 0a@100", ""},
      // Without an address and without a remembered one: the first free one, remembered, no row.
      {__LINE__, 0, 3, C, nullptr, nullptr, {}, 5, "10.77.0.13", "10.77.0.200 0b@0 10.77.0.11 0a@100", ""},
      // Without an address, remembered, no row: the remembered one, no row.
      {__LINE__, 0, 3, C, nullptr, nullptr, {}, 5, "10.77.0.13", "10.77.0.200 0b@0 10.77.0.11 0a@100", ""},
      {__LINE__, 0, 3, C, nullptr, "10.77.0.13", {}, 5, "10.77.0.13",
       "10.77.0.200 0b@0 10.77.0.11 0a@100 10.77.0.13 0c@100", ""},
      // Without an address, remembered, its own row: renewed.
      {__LINE__, 50, 3, C, nullptr, nullptr, {}, 5, "10.77.0.13",
       "10.77.0.200 0b@0 10.77.0.11 0a@100 10.77.0.13 0c@150", ""},
      // RELEASE by another MAC changes nothing; by the owner it frees the row.
      {__LINE__, 0, 7, C, "10.77.0.11", nullptr, {}, 0, nullptr,
       "10.77.0.200 0b@0 10.77.0.11 0a@100 10.77.0.13 0c@150", ""},
      {__LINE__, 0, 7, A, "10.77.0.11", nullptr, {}, 0, nullptr, "10.77.0.200 0b@0 10.77.0.13 0c@150", ""},
      // DECLINE by another MAC changes nothing; the owner's (option 50) keeps the address out of use.
      {__LINE__, 0, 4, C, nullptr, "10.77.0.200", {}, 0, nullptr, "10.77.0.200 0b@0 10.77.0.13 0c@150", ""},
      {__LINE__, 10, 4, B, nullptr, "10.77.0.200", {}, 0, nullptr, "10.77.0.200 --@160 10.77.0.13 0c@150", ""},
      // Offered another: .11 is A's remembered address, .13 leased, so .14.
      {__LINE__, 0, 1, B, nullptr, nullptr, {}, 2, "10.77.0.14", "10.77.0.200 --@160 10.77.0.13 0c@150", ""},
      // INFORM changes nothing and gets no answer.
      {__LINE__, 0, 8, C, "10.77.0.13", nullptr, {}, 0, nullptr, "10.77.0.200 --@160 10.77.0.13 0c@150", ""},
      // Without an address, remembered but held by another (declined): a new one, remembered.
      {__LINE__, 0, 3, B, nullptr, nullptr, {}, 5, "10.77.0.14", "10.77.0.200 --@160 10.77.0.13 0c@150", ""},
      // The declined row expires 8 days after the decline; then .200 is free again.
      {__LINE__, 691199 - 160, 3, C, nullptr, "10.77.0.13", {}, 5, "10.77.0.13",
       "10.77.0.200 --@160 10.77.0.13 0c@691199", ""},
  };
  Run(server, nullptr, &none, steps);
  // fixmacip.txt follows every remembered address.
  std::vector<DhcpFixedClient> file;
  ASSERT_TRUE(ReadDhcpFixedClients(home_.File(DHCP_FIXED_FILE), file));
  ASSERT_EQ(file.size(), 3u);
  EXPECT_EQ(test::Dotted(file[0].remembered), "10.77.0.11");
  EXPECT_EQ(test::Dotted(file[1].remembered), "10.77.0.14");
  EXPECT_EQ(test::Dotted(file[2].remembered), "10.77.0.13");
  clock_.Advance(161);
  server.OnTimer();
  EXPECT_EQ(TableText(server.InternalLeases(), 0).find("10.77.0.200"), std::string::npos);
  EXPECT_EQ(server.InternalLeases().Size(), 1u);
}

TEST_F(DhcpAllocation, ExternalClients) {
  CDhcpServerWnd server(clock_, nullptr);
  server.Create(Addr("10.77.0.1"), "", home_.Path());
  server.State().config.segment = 5;
  std::vector<int> draws;
  server.SetGenerator(std::make_unique<ListRand15>(draws));
  using test::DrawForBlock;
  using test::DrawForHost;
  // Block 9 x 16 + 1: 10.77.9.16/28; hosts 0, 15 and 1 are drawn again, 4 is taken.
  const std::vector<int> block9 = {DrawForBlock(9 * 16 + 1), DrawForHost(0), DrawForHost(15), DrawForHost(1),
                                   DrawForHost(4)};
  std::vector<int> allOutside = {DrawForBlock(7 * 16 + 2)};
  for (int i = 0; i < 16; ++i) allOutside.push_back(DrawForHost(i % 2 == 0 ? 0 : 15));
  const std::vector<Step> steps = {
      {__LINE__, 0, 1, X, nullptr, nullptr, block9, 2, "10.77.9.20", "", ""},
      // A second new client in the same second is offered the same address; its REQUEST gets a NAK.
      {__LINE__, 0, 1, Y, nullptr, nullptr, block9, 2, "10.77.9.20", "", ""},
      {__LINE__, 0, 3, X, nullptr, "10.77.9.20", {}, 5, "10.77.9.20", "", "10.77.9.20 e1@0"},
      {__LINE__, 0, 3, Y, nullptr, "10.77.9.20", {}, 6, "0.0.0.0", "", "10.77.9.20 e1@0"},
      // A REQUEST without an address never gets a held one: the next free host of the /28.
      {__LINE__, 0, 3, Y, nullptr, nullptr, block9, 5, "10.77.9.21", "", "10.77.9.20 e1@0 10.77.9.21 e2@0"},
      // A DISCOVER of a client with a row is offered its row's address.
      {__LINE__, 0, 1, Y, nullptr, nullptr, {}, 2, "10.77.9.21", "", "10.77.9.20 e1@0 10.77.9.21 e2@0"},
      // The LAN's third octet, the segment's and 254 become 253.
      {__LINE__, 0, 3, Z, nullptr, nullptr, {DrawForBlock(0), DrawForHost(4)}, 5, "10.77.253.4", "",
       "10.77.9.20 e1@0 10.77.9.21 e2@0 10.77.253.4 e3@0"},
      {__LINE__, 0, 3, W, nullptr, nullptr, {DrawForBlock(5 * 16 + 3), DrawForHost(6)}, 5, "10.77.253.54", "",
       "10.77.9.20 e1@0 10.77.9.21 e2@0 10.77.253.4 e3@0 10.77.253.54 e4@0"},
      // Host 0, 1 or 15 of a /28, the LAN's, the segment's and 254's third octets: NAK.
      {__LINE__, 0, 3, X, nullptr, "10.77.9.32", {}, 6, "0.0.0.0", "",
       "10.77.9.20 e1@0 10.77.9.21 e2@0 10.77.253.4 e3@0 10.77.253.54 e4@0"},
      {__LINE__, 0, 3, X, nullptr, "10.77.9.33", {}, 6, "0.0.0.0", "",
       "10.77.9.20 e1@0 10.77.9.21 e2@0 10.77.253.4 e3@0 10.77.253.54 e4@0"},
      {__LINE__, 0, 3, X, nullptr, "10.77.9.47", {}, 6, "0.0.0.0", "",
       "10.77.9.20 e1@0 10.77.9.21 e2@0 10.77.253.4 e3@0 10.77.253.54 e4@0"},
      {__LINE__, 0, 1, X, "10.77.9.33", nullptr, {}, 6, "0.0.0.0", "",
       "10.77.9.20 e1@0 10.77.9.21 e2@0 10.77.253.4 e3@0 10.77.253.54 e4@0"},
      {__LINE__, 0, 3, X, nullptr, "10.77.0.50", {}, 6, "0.0.0.0", "",
       "10.77.9.20 e1@0 10.77.9.21 e2@0 10.77.253.4 e3@0 10.77.253.54 e4@0"},
      {__LINE__, 0, 3, X, nullptr, "10.77.5.50", {}, 6, "0.0.0.0", "",
       "10.77.9.20 e1@0 10.77.9.21 e2@0 10.77.253.4 e3@0 10.77.253.54 e4@0"},
      {__LINE__, 0, 3, X, nullptr, "10.77.254.50", {}, 6, "0.0.0.0", "",
       "10.77.9.20 e1@0 10.77.9.21 e2@0 10.77.253.4 e3@0 10.77.253.54 e4@0"},
      // Renewal without an address; RELEASE by another MAC, then by the owner.
      {__LINE__, 30, 3, X, nullptr, nullptr, {}, 5, "10.77.9.20", "",
       "10.77.9.20 e1@30 10.77.9.21 e2@0 10.77.253.4 e3@0 10.77.253.54 e4@0"},
      {__LINE__, 0, 7, Y, "10.77.9.20", nullptr, {}, 0, nullptr, "",
       "10.77.9.20 e1@30 10.77.9.21 e2@0 10.77.253.4 e3@0 10.77.253.54 e4@0"},
      {__LINE__, 0, 7, X, "10.77.9.20", nullptr, {}, 0, nullptr, "",
       "10.77.9.21 e2@0 10.77.253.4 e3@0 10.77.253.54 e4@0"},
      // Sixteen host draws outside 2-14 give host 10.
      {__LINE__, 0, 1, X, nullptr, nullptr, allOutside, 2, "10.77.7.42", "",
       "10.77.9.21 e2@0 10.77.253.4 e3@0 10.77.253.54 e4@0"},
      // 12 h after their renewal the rows expire (checked by the next step's timer run).
      {__LINE__, 43200 - 30 - 1, 3, X, nullptr, "10.77.9.20", {}, 5, "10.77.9.20", "",
       "10.77.9.21 e2@0 10.77.253.4 e3@0 10.77.253.54 e4@0 10.77.9.20 e1@43199"},
  };
  Run(server, nullptr, &draws, steps);
  clock_.Advance(1);
  server.OnTimer();
  EXPECT_EQ(TableText(server.ExternalLeases(), clock_.now - 43200), "10.77.9.20 e1@43199")
      << "rows renewed 43,200 s ago are gone, the one renewed now stays";
}

TEST_F(DhcpAllocation, TheThirdOctetSubstitutes) {
  struct Case {
    int line;
    const char* lan;
    unsigned segment;
    unsigned block;
    const char* expected;
  } cases[] = {
      {__LINE__, "10.77.0.1", 5, 0 * 16 + 1, "10.77.253.20"},     // the LAN's third octet
      {__LINE__, "10.77.0.1", 5, 5 * 16 + 1, "10.77.253.20"},     // the segment's
      {__LINE__, "10.77.0.1", 5, 254 * 16 + 1, "10.77.253.20"},   // 254
      {__LINE__, "10.77.253.1", 5, 254 * 16 + 1, "10.77.252.20"}, // 253 is the LAN's: 252
      {__LINE__, "10.77.0.1", 253, 253 * 16 + 1, "10.77.255.2"},  // 253 is the segment: the next usable /28
      {__LINE__, "10.77.0.1", 5, 255 * 16 + 15, "10.77.255.244"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    DhcpLeaseState state;
    state.config.lanAddress = Addr(c.lan);
    state.config.segment = c.segment;
    test::ScriptedRand15 generator({test::DrawForBlock(c.block), test::DrawForHost(4)});
    const auto drawn = state.DrawExternalAddress(1234, generator);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(test::Dotted(*drawn), c.expected);
    EXPECT_EQ(generator.seeds, std::vector<std::uint32_t>{1234u}) << "seeded with the time at each draw";
  }
}

TEST_F(DhcpAllocation, TwoNewClientsInOneSecondDrawTheSameAddressFromTheClock) {
  DhcpLeaseState state;
  state.config.lanAddress = Addr("10.77.0.1");
  Rand15 generator;
  const auto first = state.DrawExternalAddress(1700000000, generator);
  const auto second = state.DrawExternalAddress(1700000000, generator);
  const auto later = state.DrawExternalAddress(1700000001, generator);
  ASSERT_TRUE(first && second && later);
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE(state.ExternalUsable(*first));
  EXPECT_TRUE(state.ExternalUsable(*later));
}

TEST_F(DhcpAllocation, ExpiryFollowsTheLeaseTimesAndIgnoresAClockSteppedBack) {
  CDhcpServerWnd server(clock_, nullptr);
  server.Create(Addr("10.77.0.1"), "", home_.Path());
  auto& state = server.State();
  state.config.leaseHours = 3;
  const std::int64_t t0 = clock_.now;
  state.internal.Append({Addr("10.77.0.20"), "02-00-00-00-00-0A", t0, t0});
  state.external.Append({Addr("10.77.9.20"), "02-00-00-00-00-E1", t0, t0});
  struct Case {
    int line;
    std::int64_t at;
    std::size_t internal, external;
  } cases[] = {
      {__LINE__, -100000, 1, 1},   // a clock stepped back expires nothing
      {__LINE__, 3 * 3600 - 1, 1, 1},
      {__LINE__, 3 * 3600, 1, 0},
      {__LINE__, 691199, 1, 0},
      {__LINE__, 691200, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    clock_.now = t0 + c.at;
    server.OnTimer();
    EXPECT_EQ(state.internal.Size(), c.internal);
    EXPECT_EQ(state.external.Size(), c.external);
  }
}

TEST_F(DhcpAllocation, AddressesTheServerAndRoutersUseAreNeverHandedOut) {
  struct Case {
    int line;
    unsigned segment;
    const char* requested;
    std::uint8_t reply;
  } cases[] = {
      {__LINE__, 5, "10.77.5.1", 6},    // the router an internal reply names in segment 5
      {__LINE__, 5, "10.77.5.0", 6},
      {__LINE__, 5, "10.77.5.255", 6},
      {__LINE__, 5, "10.77.5.2", 5},
      {__LINE__, 0, "10.77.0.1", 6},    // the LAN address
      {__LINE__, 0, "10.77.0.254", 6},  // the stored router
      {__LINE__, 0, "10.77.0.0", 6},
      {__LINE__, 0, "10.77.0.2", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    DhcpLeaseState state;
    state.config.lanAddress = Addr("10.77.0.1");
    state.config.routerAddress = Addr("10.77.0.254");
    state.config.segment = c.segment;
    state.config.rangeStart = 2;
    state.fixed.Assign({{"pc", "02-00-00-00-00-0A", Addr(c.requested)}});
    EXPECT_EQ(state.AllocateInternal(DHCP_REQUEST, 0, Addr(c.requested), "02-00-00-00-00-0A", 1).reply, c.reply);
    // Remembered, such an address counts as none: the offer is the first usable address.
    const auto offer = state.AllocateInternal(DHCP_DISCOVER, 0, 0, "02-00-00-00-00-0A", 1);
    EXPECT_EQ(offer.reply, 2);
    EXPECT_TRUE(state.InternalUsable(offer.address)) << test::Dotted(offer.address);
  }
}

}  // namespace
}  // namespace qor
