// The allocators step by step: each step is one request at a time on a fake clock, with the reply and
// both lease tables expected after it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QString>

#include "console/common/net_text.h"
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
  void Run(CDhcpServerWnd& server, const std::vector<Step>& steps) {
    const std::int64_t start = clock_.now;
    for (const Step& s : steps) {
      SCOPED_TRACE(s.line);
      clock_.Advance(s.advance);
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

TEST_F(DhcpAllocation, InternalClients) {
  // The LAN address lies in the range and the stored router too: neither is ever handed out.
  CDhcpServerWnd server(clock_, nullptr);
  server.Create(Addr("10.77.0.10"), "10.77.0.12", home_.Path());
  server.State().config.rangeStart = 10;
  server.State().config.rangeEnd = 14;
  server.State().fixed.Assign({{"pc-a", "02-00-00-00-00-0A", 0},
                               {"pc-b", "02-00-00-00-00-0B", Addr("10.77.0.200")},
                               {"pc-c", "02-00-00-00-00-0C", 0}});
  const std::vector<Step> steps = {
      // A remembered address outside the range is offered; nothing is recorded by an offer.
      {__LINE__, 0, 1, B, nullptr, nullptr, 2, "10.77.0.200", "", ""},
      {__LINE__, 0, 3, B, nullptr, "10.77.0.200", 5, "10.77.0.200", "10.77.0.200 0b@0", ""},
      // The first free address skips the LAN address (.10).
      {__LINE__, 0, 1, A, nullptr, nullptr, 2, "10.77.0.11", "10.77.0.200 0b@0", ""},
      {__LINE__, 0, 3, A, nullptr, "10.77.0.11", 5, "10.77.0.11", "10.77.0.200 0b@0 10.77.0.11 0a@0", ""},
      // Its own address again renews it.
      {__LINE__, 100, 3, A, nullptr, "10.77.0.11", 5, "10.77.0.11", "10.77.0.200 0b@0 10.77.0.11 0a@100", ""},
      // Another MAC's, another segment's, the LAN address, the router, .255: NAK.
      {__LINE__, 0, 3, C, nullptr, "10.77.0.11", 6, "0.0.0.0", "10.77.0.200 0b@0 10.77.0.11 0a@100", ""},
      {__LINE__, 0, 3, C, nullptr, "10.77.5.11", 6, "0.0.0.0", "10.77.0.200 0b@0 10.77.0.11 0a@100", ""},
      {__LINE__, 0, 3, C, nullptr, "10.77.0.10", 6, "0.0.0.0", "10.77.0.200 0b@0 10.77.0.11 0a@100", ""},
      {__LINE__, 0, 3, C, nullptr, "10.77.0.12", 6, "0.0.0.0", "10.77.0.200 0b@0 10.77.0.11 0a@100", ""},
      {__LINE__, 0, 3, C, nullptr, "10.77.0.255", 6, "0.0.0.0", "10.77.0.200 0b@0 10.77.0.11 0a@100", ""},
      // Without an address and without a remembered one: the first free one, remembered, no row.
      {__LINE__, 0, 3, C, nullptr, nullptr, 5, "10.77.0.13", "10.77.0.200 0b@0 10.77.0.11 0a@100", ""},
      // Without an address, remembered, no row: the remembered one, no row.
      {__LINE__, 0, 3, C, nullptr, nullptr, 5, "10.77.0.13", "10.77.0.200 0b@0 10.77.0.11 0a@100", ""},
      {__LINE__, 0, 3, C, nullptr, "10.77.0.13", 5, "10.77.0.13",
       "10.77.0.200 0b@0 10.77.0.11 0a@100 10.77.0.13 0c@100", ""},
      // Without an address, remembered, its own row: renewed.
      {__LINE__, 50, 3, C, nullptr, nullptr, 5, "10.77.0.13",
       "10.77.0.200 0b@0 10.77.0.11 0a@100 10.77.0.13 0c@150", ""},
      // RELEASE by another MAC changes nothing; by the owner it frees the row.
      {__LINE__, 0, 7, C, "10.77.0.11", nullptr, 0, nullptr,
       "10.77.0.200 0b@0 10.77.0.11 0a@100 10.77.0.13 0c@150", ""},
      {__LINE__, 0, 7, A, "10.77.0.11", nullptr, 0, nullptr, "10.77.0.200 0b@0 10.77.0.13 0c@150", ""},
      // DECLINE by another MAC changes nothing; the owner's (option 50) keeps the address out of use.
      {__LINE__, 0, 4, C, nullptr, "10.77.0.200", 0, nullptr, "10.77.0.200 0b@0 10.77.0.13 0c@150", ""},
      {__LINE__, 10, 4, B, nullptr, "10.77.0.200", 0, nullptr, "10.77.0.200 --@160 10.77.0.13 0c@150", ""},
      // Offered another: .11 is A's remembered address, .13 leased, so .14.
      {__LINE__, 0, 1, B, nullptr, nullptr, 2, "10.77.0.14", "10.77.0.200 --@160 10.77.0.13 0c@150", ""},
      // INFORM changes nothing and gets no answer.
      {__LINE__, 0, 8, C, "10.77.0.13", nullptr, 0, nullptr, "10.77.0.200 --@160 10.77.0.13 0c@150", ""},
      // Without an address, remembered but held by another (declined): a new one, remembered.
      {__LINE__, 0, 3, B, nullptr, nullptr, 5, "10.77.0.14", "10.77.0.200 --@160 10.77.0.13 0c@150", ""},
      // The declined row expires 8 days after the decline; then .200 is free again.
      {__LINE__, 691199 - 160, 3, C, nullptr, "10.77.0.13", 5, "10.77.0.13",
       "10.77.0.200 --@160 10.77.0.13 0c@691199", ""},
  };
  Run(server, steps);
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

// One internal row per computer: a fixed client's earlier address is free again once it is given
// another, so that a forged copy of its MAC cannot hold the segment; declined rows stay.
TEST_F(DhcpAllocation, AFixedClientHoldsOneInternalRow) {
  CDhcpServerWnd server(clock_, nullptr);
  server.Create(Addr("10.77.0.1"), "", home_.Path());
  server.State().config.rangeStart = 50;
  server.State().config.rangeEnd = 60;
  server.State().fixed.Assign({{"pc-a", "02-00-00-00-00-0A", 0}, {"pc-b", "02-00-00-00-00-0B", 0}});
  const std::vector<Step> steps = {
      {__LINE__, 0, 3, A, nullptr, "10.77.0.50", 5, "10.77.0.50", "10.77.0.50 0a@0", ""},
      {__LINE__, 0, 3, A, nullptr, "10.77.0.51", 5, "10.77.0.51", "10.77.0.51 0a@0", ""},
      {__LINE__, 0, 1, B, nullptr, nullptr, 2, "10.77.0.50", "10.77.0.51 0a@0", ""},
      {__LINE__, 0, 3, B, nullptr, "10.77.0.50", 5, "10.77.0.50", "10.77.0.51 0a@0 10.77.0.50 0b@0", ""},
      // A declines .51; its next address leaves the declined row in place.
      {__LINE__, 5, 4, A, nullptr, "10.77.0.51", 0, nullptr, "10.77.0.51 --@5 10.77.0.50 0b@0", ""},
      {__LINE__, 0, 3, A, nullptr, "10.77.0.52", 5, "10.77.0.52", "10.77.0.51 --@5 10.77.0.50 0b@0 10.77.0.52 0a@5", ""},
      // Without an address: the remembered one, its own row renewed; no other row appears.
      {__LINE__, 5, 3, A, nullptr, nullptr, 5, "10.77.0.52", "10.77.0.51 --@5 10.77.0.50 0b@0 10.77.0.52 0a@10", ""},
  };
  Run(server, steps);
  // A's MAC asking for every address of the segment ends with one row; B keeps its own.
  for (unsigned k = 2; k <= 254; ++k) {
    auto request = test::MakeDhcpRequest({DHCP_REQUEST, A, 0, HostToNet32((10u << 24) | (77u << 16) | k)});
    server.HandleRequest(0, 68, request.data(), request.size());
  }
  std::size_t rowsOfA = 0;
  for (const DhcpLease& row : server.InternalLeases().Rows()) rowsOfA += row.mac == "02-00-00-00-00-0A" ? 1 : 0;
  EXPECT_EQ(rowsOfA, 1u);
  EXPECT_EQ(server.InternalLeases().Size(), 3u) << "A's row, B's row and the declined one";
  auto discover = test::MakeDhcpRequest({DHCP_DISCOVER, B});
  ASSERT_EQ(server.HandleRequest(0, 68, discover.data(), discover.size()), 300u);
  std::uint32_t offered;
  std::memcpy(&offered, &discover[16], 4);
  EXPECT_EQ(test::Dotted(offered), "10.77.0.50");
}

TEST_F(DhcpAllocation, ExternalClients) {
  CDhcpServerWnd server(clock_, nullptr);
  server.Create(Addr("10.77.0.1"), "", home_.Path());
  server.State().config.segment = 5;
  const char* x1 = "10.77.9.20 e1@0";
  const char* x1y = "10.77.9.20 e1@0 10.77.9.34 e2@0";
  const std::vector<Step> steps = {
      // INIT-REBOOT: a REQUEST for a free /28's host is granted.
      {__LINE__, 0, 3, X, nullptr, "10.77.9.20", 5, "10.77.9.20", "", x1},
      // The same address, another host of X's /28, by option 50, by ciaddr, in a DISCOVER: NAK.
      {__LINE__, 0, 3, Y, nullptr, "10.77.9.20", 6, "0.0.0.0", "", x1},
      {__LINE__, 0, 3, Y, nullptr, "10.77.9.21", 6, "0.0.0.0", "", x1},
      {__LINE__, 0, 3, Y, "10.77.9.30", nullptr, 6, "0.0.0.0", "", x1},
      {__LINE__, 0, 1, Y, "10.77.9.30", nullptr, 6, "0.0.0.0", "", x1},
      // The next /28 is Y's to take.
      {__LINE__, 0, 3, Y, nullptr, "10.77.9.34", 5, "10.77.9.34", "", x1y},
      // A DISCOVER of a client with a row is offered its row's address.
      {__LINE__, 0, 1, Y, nullptr, nullptr, 2, "10.77.9.34", "", x1y},
      // Host 0, 1 or 15 of a /28, the LAN's, the segment's and 254's third octets: NAK.
      {__LINE__, 0, 3, Z, nullptr, "10.77.10.32", 6, "0.0.0.0", "", x1y},
      {__LINE__, 0, 3, Z, nullptr, "10.77.10.33", 6, "0.0.0.0", "", x1y},
      {__LINE__, 0, 3, Z, nullptr, "10.77.10.47", 6, "0.0.0.0", "", x1y},
      {__LINE__, 0, 1, Z, "10.77.10.33", nullptr, 6, "0.0.0.0", "", x1y},
      {__LINE__, 0, 3, Z, nullptr, "10.77.0.50", 6, "0.0.0.0", "", x1y},
      {__LINE__, 0, 3, Z, nullptr, "10.77.5.50", 6, "0.0.0.0", "", x1y},
      {__LINE__, 0, 3, Z, nullptr, "10.77.254.50", 6, "0.0.0.0", "", x1y},
      // Renewal without an address; RELEASE by another MAC, then by the owner.
      {__LINE__, 30, 3, X, nullptr, nullptr, 5, "10.77.9.20", "", "10.77.9.20 e1@30 10.77.9.34 e2@0"},
      {__LINE__, 0, 7, Y, "10.77.9.20", nullptr, 0, nullptr, "", "10.77.9.20 e1@30 10.77.9.34 e2@0"},
      {__LINE__, 0, 7, X, "10.77.9.20", nullptr, 0, nullptr, "", "10.77.9.34 e2@0"},
      // Released, X's /28 is anyone's: Z takes a host of it.
      {__LINE__, 0, 3, Z, nullptr, "10.77.9.25", 5, "10.77.9.25", "", "10.77.9.34 e2@0 10.77.9.25 e3@30"},
      // A declined address keeps its /28 from everyone, its decliner included, until the row expires.
      {__LINE__, 0, 4, Z, nullptr, "10.77.9.25", 0, nullptr, "", "10.77.9.34 e2@0 10.77.9.25 --@30"},
      {__LINE__, 0, 3, Z, nullptr, "10.77.9.26", 6, "0.0.0.0", "", "10.77.9.34 e2@0 10.77.9.25 --@30"},
      {__LINE__, 0, 3, W, nullptr, "10.77.9.26", 6, "0.0.0.0", "", "10.77.9.34 e2@0 10.77.9.25 --@30"},
      // 12 h after its renewal Y's row expires (checked by the timer run below).
      {__LINE__, 43200 - 30 - 1, 3, X, nullptr, "10.77.11.20", 5, "10.77.11.20", "",
       "10.77.9.34 e2@0 10.77.9.25 --@30 10.77.11.20 e1@43199"},
  };
  Run(server, steps);
  clock_.Advance(1);
  server.OnTimer();
  EXPECT_EQ(TableText(server.ExternalLeases(), clock_.now - 43200), "10.77.9.25 --@30 10.77.11.20 e1@43199")
      << "the row renewed 43,200 s ago is gone, the younger ones stay";
}

// One /28 per guest: a MAC that leases one is refused every other, by option 50 or by ciaddr, so that
// one MAC cannot take the pool from the guests after it; within its /28 it moves, once released it
// may take another.
TEST_F(DhcpAllocation, AGuestHoldsOneSlash28) {
  CDhcpServerWnd server(clock_, nullptr);
  server.Create(Addr("10.77.0.1"), "", home_.Path());
  server.State().config.segment = 5;
  const std::vector<Step> steps = {
      {__LINE__, 0, 3, X, nullptr, "10.77.9.20", 5, "10.77.9.20", "", "10.77.9.20 e1@0"},
      {__LINE__, 0, 3, X, nullptr, "10.77.9.50", 6, "0.0.0.0", "", "10.77.9.20 e1@0"},
      {__LINE__, 0, 3, X, "10.77.12.20", nullptr, 6, "0.0.0.0", "", "10.77.9.20 e1@0"},
      // A DISCOVER naming another /28 is offered the guest's own address.
      {__LINE__, 0, 1, X, "10.77.12.20", nullptr, 2, "10.77.9.20", "", "10.77.9.20 e1@0"},
      {__LINE__, 5, 3, X, nullptr, "10.77.9.21", 5, "10.77.9.21", "", "10.77.9.21 e1@5"},
      {__LINE__, 0, 7, X, "10.77.9.21", nullptr, 0, nullptr, "", ""},
      {__LINE__, 0, 3, X, nullptr, "10.77.12.20", 5, "10.77.12.20", "", "10.77.12.20 e1@5"},
  };
  Run(server, steps);

  // One MAC asking for a host of every /28 gets one; a new MAC is still offered a /28 of its own.
  auto& state = server.State();
  const std::size_t freeBefore = state.Blocks(clock_.now).FreeCount();
  int acks = 0;
  for (unsigned block = 0; block < DHCP_BLOCK_COUNT; ++block) {
    const std::uint32_t address = HostToNet32((10u << 24) | (77u << 16) | (block << 4) | (2 + block % 13));
    auto request = test::MakeDhcpRequest({DHCP_REQUEST, "02:00:00:05:00:01", block % 2 ? address : 0u, block % 2 ? 0u : address});
    if (server.HandleRequest(0, 68, request.data(), request.size()) == 300 && request[242] == DHCP_ACK) ++acks;
  }
  EXPECT_EQ(acks, 1);
  EXPECT_EQ(state.external.RowsOf("02-00-00-05-00-01").size(), 1u);
  EXPECT_EQ(state.Blocks(clock_.now).FreeCount(), freeBefore - 1);
  for (std::uint8_t type : {DHCP_DISCOVER, DHCP_REQUEST}) {
    auto packet = test::MakeDhcpRequest({type, "02:00:00:05:00:02"});
    ASSERT_EQ(server.HandleRequest(0, 68, packet.data(), packet.size()), 300u);
    EXPECT_EQ(packet[242], type == DHCP_DISCOVER ? DHCP_OFFER : DHCP_ACK);
    std::uint32_t yiaddr;
    std::memcpy(&yiaddr, &packet[16], 4);
    EXPECT_TRUE(state.ExternalUsable(yiaddr)) << test::Dotted(yiaddr);
  }
  EXPECT_EQ(state.external.Size(), 3u);
}

// Every new MAC of a burst in one second gets a /28 that no other MAC holds, and its router is host 1.
TEST_F(DhcpAllocation, NewGuestsInOneSecondEachGetASlash28OfTheirOwn) {
  CDhcpServerWnd server(clock_, nullptr);
  server.Create(Addr("10.77.0.1"), "", home_.Path());
  std::set<unsigned> blocks;
  for (int i = 0; i < 500; ++i) {
    SCOPED_TRACE(i);
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:00:00:01:%02x:%02x", i >> 8, i & 0xFF);
    auto discover = test::MakeDhcpRequest({DHCP_DISCOVER, mac});
    ASSERT_EQ(server.HandleRequest(0, 68, discover.data(), discover.size()), 300u);
    ASSERT_EQ(discover[242], DHCP_OFFER);
    std::uint32_t offered;
    std::memcpy(&offered, &discover[16], 4);
    auto request = test::MakeDhcpRequest({DHCP_REQUEST, mac, 0, offered});
    ASSERT_EQ(server.HandleRequest(0, 68, request.data(), request.size()), 300u);
    ASSERT_EQ(request[242], DHCP_ACK) << test::Dotted(offered);
    EXPECT_TRUE(server.State().ExternalUsable(offered)) << test::Dotted(offered);
    EXPECT_TRUE(blocks.insert(DhcpBlockOf(offered)).second) << test::Dotted(offered) << " shares a /28";
  }
  EXPECT_EQ(server.ExternalLeases().Size(), 500u);
}

// The pool is every /28 of the LAN's /16 but those of the LAN's third octet, the segment's and 254.
TEST_F(DhcpAllocation, DrawsCoverEveryValidSlash28OnceAndThenGiveNothing) {
  struct Case {
    int line;
    const char* lan;
    unsigned segment;
    std::set<unsigned> excluded;
  } cases[] = {
      {__LINE__, "10.77.0.1", 5, {0, 5, 254}},
      {__LINE__, "10.77.253.1", 253, {253, 254}},
      {__LINE__, "10.77.254.1", 0, {0, 254}},
  };
  CDhcpRandom random;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    DhcpLeaseState state;
    state.config.lanAddress = Addr(c.lan);
    state.config.segment = c.segment;
    std::set<unsigned> seen;
    for (std::size_t i = 0;; ++i) {
      const auto drawn = state.DrawExternalAddress(1000, random);
      if (!drawn) break;
      ASSERT_TRUE(state.ExternalUsable(*drawn)) << test::Dotted(*drawn);
      ASSERT_EQ(c.excluded.count(DhcpBlockOf(*drawn) / 16), 0u) << test::Dotted(*drawn);
      ASSERT_TRUE(seen.insert(DhcpBlockOf(*drawn)).second) << test::Dotted(*drawn);
      state.external.Append({*drawn, "02-00-00-00-00-01", 1000, 1000});
      ASSERT_LT(i, DHCP_BLOCK_COUNT);
    }
    EXPECT_EQ(seen.size(), (256 - c.excluded.size()) * 16);
  }
}

TEST_F(DhcpAllocation, TheStoredRouterIsNeverDrawn) {
  // Only one /28 is free and the random source names the router's host: the next host is taken.
  DhcpLeaseState state;
  state.config.lanAddress = Addr("10.77.0.1");
  state.config.routerAddress = Addr("10.77.9.20");
  for (unsigned block = 0; block < DHCP_BLOCK_COUNT; ++block) {
    if (block != 9 * 16 + 1) state.external.Append({HostToNet32((10u << 24) | (77u << 16) | (block << 4) | 2u), "", 1, 1});
  }
  test::ScriptedRandom random({0, 20 - 16 - 2});
  const auto drawn = state.DrawExternalAddress(1, random);
  ASSERT_TRUE(drawn.has_value());
  EXPECT_EQ(test::Dotted(*drawn), "10.77.9.21");
}

// An OFFER holds its /28 for its MAC for 60 s: the MAC is offered it again, no other MAC gets it, and
// the MAC's REQUEST ends the hold.
TEST_F(DhcpAllocation, AnOfferReservesItsSlash28ForSixtySeconds) {
  CDhcpServerWnd server(clock_, nullptr);
  server.Create(Addr("10.77.0.1"), "", home_.Path());
  auto& state = server.State();
  CDhcpRandom random;
  const auto discover = [&](const char* mac) { return state.AllocateExternal(DHCP_DISCOVER, 0, 0, mac, clock_.now, random); };
  const auto request = [&](const char* mac, std::uint32_t address) {
    return state.AllocateExternal(DHCP_REQUEST, 0, address, mac, clock_.now, random);
  };
  const std::uint32_t offered = discover(X).address;
  const std::uint32_t host = NetToHost32(offered);
  const std::uint32_t neighbour = HostToNet32((host & 0xFu) == 14 ? host - 1 : host + 1);
  ASSERT_TRUE(state.ExternalUsable(offered));
  EXPECT_EQ(request(Y, neighbour).reply, DHCP_NAK) << "Y may not enter X's reserved /28";
  clock_.Advance(59);
  EXPECT_EQ(discover(X).address, offered) << "offered again, and held 60 s from now";
  clock_.Advance(59);
  EXPECT_EQ(request(Y, neighbour).reply, DHCP_NAK);
  EXPECT_EQ(state.Blocks(clock_.now).Reservations().size(), 1u);
  clock_.Advance(1);
  EXPECT_TRUE(state.Blocks(clock_.now).Reservations().empty()) << "ended at its time";
  EXPECT_EQ(request(Y, neighbour).reply, DHCP_ACK) << "the /28 is free again";
  // X is offered another /28 now; its REQUEST for it ends the reservation, the row holds the /28.
  const auto second = discover(X);
  ASSERT_EQ(second.reply, DHCP_OFFER);
  EXPECT_NE(DhcpBlockOf(second.address), DhcpBlockOf(offered));
  EXPECT_EQ(request(X, second.address).reply, DHCP_ACK);
  EXPECT_TRUE(state.Blocks(clock_.now).Reservations().empty());
  EXPECT_EQ(state.AllocateExternal(DHCP_DISCOVER, 0, 0, Z, clock_.now, random).reply, DHCP_OFFER);
  EXPECT_NE(DhcpBlockOf(state.Blocks(clock_.now).Reservations().front().address), DhcpBlockOf(second.address));
  // A REQUEST that names another server's /28 ends the hold too (the client chose elsewhere).
  EXPECT_EQ(request(Z, Addr("10.77.0.50")).reply, DHCP_NAK);
  EXPECT_TRUE(state.Blocks(clock_.now).Reservations().empty());
}

TEST_F(DhcpAllocation, ARequestWithoutAnAddressTakesTheOfferOrADraw) {
  DhcpLeaseState state;
  state.config.lanAddress = Addr("10.77.0.1");
  CDhcpRandom random;
  const auto offer = state.AllocateExternal(DHCP_DISCOVER, 0, 0, X, 100, random);
  ASSERT_EQ(offer.reply, DHCP_OFFER);
  const auto acked = state.AllocateExternal(DHCP_REQUEST, 0, 0, X, 100, random);
  EXPECT_EQ(acked.reply, DHCP_ACK);
  EXPECT_EQ(acked.address, offer.address) << "the reserved address";
  // Without an offer: a drawn address, recorded.
  const auto drawn = state.AllocateExternal(DHCP_REQUEST, 0, 0, Y, 100, random);
  ASSERT_EQ(drawn.reply, DHCP_ACK);
  EXPECT_TRUE(state.ExternalUsable(drawn.address));
  EXPECT_NE(DhcpBlockOf(drawn.address), DhcpBlockOf(offer.address));
  ASSERT_NE(state.external.Find(drawn.address), nullptr);
  EXPECT_EQ(state.external.Find(drawn.address)->mac, Y);
  // Again: the row's address, renewed.
  EXPECT_EQ(state.AllocateExternal(DHCP_REQUEST, 0, 0, Y, 200, random).address, drawn.address);
  EXPECT_EQ(state.external.Find(drawn.address)->renewed, 200);
}

// A full pool answers new MACs with nothing, at once, and keeps serving the MACs that hold a /28; a
// /28 freed by a release, an expiry or a reset is drawn again.
TEST_F(DhcpAllocation, AFullPoolAnswersNothingUntilASlash28IsFree) {
  CDhcpServerWnd server(clock_, nullptr);
  server.Create(Addr("10.77.0.1"), "", home_.Path());
  auto& state = server.State();
  state.config.segment = 5;
  const auto blockAddress = [](unsigned block, unsigned host) { return HostToNet32((10u << 24) | (77u << 16) | (block << 4) | host); };
  std::size_t rows = 0;
  for (unsigned block = 0; block < DHCP_BLOCK_COUNT; ++block) {
    const unsigned third = block / 16;
    if (third == 0 || third == 5 || third == 254) continue;
    char mac[18];
    std::snprintf(mac, sizeof mac, "02-00-00-01-%02X-%02X", block >> 8, block & 0xFF);
    state.external.Append({blockAddress(block, 2), mac, clock_.now, clock_.now});
    ++rows;
  }
  ASSERT_EQ(rows, 4048u);
  ASSERT_EQ(state.Blocks(clock_.now).FreeCount(), 0u);
  const std::string released = "02-00-00-01-07-77";  // block 0x777
  struct Case {
    int line;
    std::function<void()> free;  // frees block 0x777
  } cases[] = {
      {__LINE__, [&] { EXPECT_TRUE(server.StopLease(false, blockAddress(0x777, 2))); }},
      {__LINE__, [&] {
         auto release = test::MakeDhcpRequest({DHCP_RELEASE, "02:00:00:01:07:77", blockAddress(0x777, 2)});
         EXPECT_EQ(server.HandleRequest(0, 68, release.data(), release.size()), 0u);
       }},
      {__LINE__, [&] {
         clock_.Advance(3600);
         state.external.Renew(blockAddress(0x777, 2), clock_.now - 43200);
         for (const DhcpLease& row : state.external.Rows()) {
           if (row.address != blockAddress(0x777, 2)) state.external.Renew(row.address, clock_.now);
         }
         server.OnTimer();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    for (const char* mac : {"02:00:00:02:00:01", "02:00:00:02:00:02"}) {
      auto discover = test::MakeDhcpRequest({DHCP_DISCOVER, mac});
      EXPECT_EQ(server.HandleRequest(0, 68, discover.data(), discover.size()), 0u) << "full: no OFFER";
      auto request = test::MakeDhcpRequest({DHCP_REQUEST, mac});
      EXPECT_EQ(server.HandleRequest(0, 68, request.data(), request.size()), 0u) << "full: no ACK";
    }
    auto holder = test::MakeDhcpRequest({DHCP_DISCOVER, "02:00:00:01:01:23"});
    ASSERT_EQ(server.HandleRequest(0, 68, holder.data(), holder.size()), 300u) << "a MAC with a row is served";
    EXPECT_EQ(holder[242], DHCP_OFFER);
    c.free();
    ASSERT_EQ(state.Blocks(clock_.now).FreeCount(), 1u);
    auto next = test::MakeDhcpRequest({DHCP_REQUEST, "02:00:00:03:00:01"});
    ASSERT_EQ(server.HandleRequest(0, 68, next.data(), next.size()), 300u);
    std::uint32_t yiaddr;
    std::memcpy(&yiaddr, &next[16], 4);
    EXPECT_EQ(DhcpBlockOf(yiaddr), 0x777u) << test::Dotted(yiaddr);
    // Back to full for the next case: the newcomer's row goes, the old one returns.
    state.external.Remove(yiaddr);
    state.external.Append({blockAddress(0x777, 2), released, clock_.now, clock_.now});
  }
  // A reset (billing start) frees everything.
  state.ResetExternal();
  EXPECT_EQ(state.Blocks(clock_.now).FreeCount(), 4048u);
}

// The free set against a count from scratch after every step of a random run of requests, releases,
// declines, expiries, stops and resets in a pool kept nearly full.
TEST_F(DhcpAllocation, TheFreeSetMatchesABruteForceCount) {
  CDhcpServerWnd server(clock_, nullptr);
  server.Create(Addr("10.77.0.1"), "", home_.Path());
  auto& state = server.State();
  state.config.leaseHours = 1;
  server.SetRandom(std::make_unique<CDhcpRandom>());
  std::mt19937 rng(20261217);
  const auto fill = [&] {
    // Every /28 but those of third octets 1 to 3 held by declined rows.
    for (unsigned block = 4 * 16; block < DHCP_BLOCK_COUNT; ++block) {
      if (block / 16 == 254) continue;
      state.external.Append({HostToNet32((10u << 24) | (77u << 16) | (block << 4) | 3u), "", clock_.now, clock_.now});
    }
  };
  fill();
  const auto bruteForce = [&] {
    // Each /28's holders: whether anything holds it, and the first MAC seen there ("" is a declined row).
    std::vector<bool> held(DHCP_BLOCK_COUNT, false);
    std::vector<const std::string*> holder(DHCP_BLOCK_COUNT, nullptr);
    std::size_t shared = 0;
    const auto hold = [&](std::uint32_t address, const std::string& mac) {
      const unsigned block = DhcpBlockOf(address);
      held[block] = true;
      if (mac.empty()) return;
      if (holder[block] == nullptr) {
        holder[block] = &mac;
      } else if (*holder[block] != mac) {
        ++shared;
      }
    };
    for (const DhcpLease& row : state.external.Rows()) hold(row.address, row.mac);
    const CDhcpBlockPool& pool = state.Blocks(clock_.now);
    for (const DhcpReservation& r : pool.Reservations()) {
      EXPECT_GT(r.expires, clock_.now);
      hold(r.address, r.mac);
    }
    std::size_t free = 0, misjudged = 0;
    for (unsigned block = 0; block < DHCP_BLOCK_COUNT; ++block) {
      const unsigned third = block / 16;
      const bool isFree = third != 0 && third != state.config.segment && third != 254 && !held[block];
      if (isFree) ++free;
      if (pool.Free(block) != isFree) ++misjudged;
    }
    EXPECT_EQ(shared, 0u) << "/28s held by two MACs";
    EXPECT_EQ(misjudged, 0u) << "/28s the pool judges wrongly";
    return free;
  };
  const auto macOf = [](unsigned i) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:00:00:04:%02x:%02x", (i >> 8) & 0xFFu, i & 0xFFu);
    return std::string(mac);
  };
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const std::string mac = macOf(rng() % 80);
    const std::string key = DhcpMacKey(test::MakeDhcpRequest({1, mac}).data());
    const unsigned what = rng() % 100;
    const DhcpLease* own = state.external.FindByMac(key);
    const std::uint32_t ownAddress = own != nullptr ? own->address : 0;
    std::uint8_t type = DHCP_DISCOVER;
    std::uint32_t ciaddr = 0, requested = 0;
    if (what < 35) {
      type = DHCP_DISCOVER;
    } else if (what < 55) {
      type = DHCP_REQUEST;
      const auto& reservations = state.Blocks(clock_.now).Reservations();
      for (const DhcpReservation& r : reservations) {
        if (r.mac == key) requested = r.address;
      }
    } else if (what < 65) {
      type = DHCP_REQUEST;  // a host of a random /28 of the first octets
      requested = HostToNet32((10u << 24) | (77u << 16) | ((rng() % 80) << 4) | (2 + rng() % 13));
    } else if (what < 72) {
      type = DHCP_REQUEST;
    } else if (what < 80) {
      type = DHCP_RELEASE;
      ciaddr = ownAddress;
    } else if (what < 84) {
      type = DHCP_DECLINE;
      ciaddr = ownAddress;
    } else if (what < 93) {
      clock_.Advance(rng() % 40);
      server.OnTimer();
      EXPECT_EQ(state.Blocks(clock_.now).FreeCount(), bruteForce());
      continue;
    } else if (what < 96) {
      if (ownAddress != 0) server.StopLease(false, ownAddress);
      EXPECT_EQ(state.Blocks(clock_.now).FreeCount(), bruteForce());
      continue;
    } else if (what < 98) {
      state.config.segment = rng() % 4;  // the segment moves among the first octets
      EXPECT_EQ(state.Blocks(clock_.now).FreeCount(), bruteForce());
      continue;
    } else {
      state.ResetExternal();
      fill();
      EXPECT_EQ(state.Blocks(clock_.now).FreeCount(), bruteForce());
      continue;
    }
    auto packet = test::MakeDhcpRequest({type, mac, ciaddr, requested});
    server.HandleRequest(0, 68, packet.data(), packet.size());
    ASSERT_EQ(state.Blocks(clock_.now).FreeCount(), bruteForce());
  }
}

// A lease ages by the time that passed on the monotonic clock: the wall clock stepped 13 h forward or
// 3 h back ends no lease early and keeps none past its time.
TEST_F(DhcpAllocation, ExpiryFollowsTheLeaseTimesWhateverTheWallClockDoes) {
  CDhcpServerWnd server(clock_, nullptr);
  server.Create(Addr("10.77.0.1"), "", home_.Path());
  auto& state = server.State();
  state.config.leaseHours = 3;
  const std::int64_t t0 = server.LeaseNow();
  const std::int64_t wall0 = clock_.now;
  const std::uint64_t ms0 = clock_.monotonicMs;
  state.internal.Append({Addr("10.77.0.20"), "02-00-00-00-00-0A", t0, t0});
  state.external.Append({Addr("10.77.9.20"), "02-00-00-00-00-E1", t0, t0});
  constexpr std::int64_t HOUR = 3600;
  struct Case {
    int line;
    std::int64_t at;        // seconds on the monotonic clock
    std::int64_t wallStep;  // how far the wall clock was stepped meanwhile
    std::size_t internal, external;
  } cases[] = {
      {__LINE__, 60, -3 * HOUR, 1, 1},
      {__LINE__, 90, 13 * HOUR, 1, 1},
      {__LINE__, 3 * HOUR - 1, 13 * HOUR, 1, 1},
      {__LINE__, 3 * HOUR, -3 * HOUR, 1, 0},
      {__LINE__, 691199, 13 * HOUR, 1, 0},
      {__LINE__, 691200, -3 * HOUR, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    clock_.monotonicMs = ms0 + static_cast<std::uint64_t>(c.at) * 1000u;
    clock_.now = wall0 + c.at + c.wallStep;
    server.OnTimer();
    EXPECT_EQ(state.internal.Size(), c.internal);
    EXPECT_EQ(state.external.Size(), c.external);
  }
}

// A guest's lease of 12 h taken 90 s before the wall clock is stepped 13 h forward is still its own:
// another MAC's request for the address is refused until the lease has aged 12 h on the monotonic
// clock, however the wall clock was stepped back meanwhile. The operator sees the moment of the
// allocation on the wall clock as it reads now.
TEST_F(DhcpAllocation, AWallClockStepKeepsALeaseHeldForItsTime) {
  CDhcpServerWnd server(clock_, nullptr);
  server.Create(Addr("10.77.0.1"), "", home_.Path());
  server.State().config.leaseHours = 12;
  auto request = [&](const char* mac, const char* address) {
    auto packet = test::MakeDhcpRequest({DHCP_REQUEST, mac, 0, Addr(address)});
    EXPECT_EQ(server.HandleRequest(0, 68, packet.data(), packet.size()), 300u);
    return packet[242];
  };
  ASSERT_EQ(request(X, "10.77.9.20"), DHCP_ACK);
  const std::int64_t allocatedAt = clock_.now;
  clock_.Advance(90);
  clock_.now += 13 * 3600;
  server.OnTimer();
  EXPECT_EQ(request(Y, "10.77.9.20"), DHCP_NAK);
  ASSERT_EQ(server.ExternalLeases().Size(), 1u);
  EXPECT_EQ(server.WallTimeOf(server.ExternalLeases().Rows().front().allocated), allocatedAt + 13 * 3600);
  clock_.now -= 3 * 3600;
  clock_.Advance(43200 - 90 - 1);
  server.OnTimer();
  EXPECT_EQ(request(Y, "10.77.9.20"), DHCP_NAK);
  clock_.Advance(1);
  server.OnTimer();
  EXPECT_EQ(request(Y, "10.77.9.20"), DHCP_ACK) << "the lease ended at its time";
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
