// The PPPoE client table and its address pool, and pppoe.txt.
#include <algorithm>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "console/common/net_text.h"
#include "console/pppoe/pppoe_server.h"
#include "console/pppoe/pppoe_session_table.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

std::uint32_t Ip(const std::string& text) { return ParseAddress(text).value_or(0); }

const auto NOBODY_ONLINE = [](std::uint32_t) { return false; };

// Takes addresses from the pool until it is empty, as the service hands them out.
std::vector<std::string> Drain(PppoeSessionTable& table, const std::string& start, const std::string& end,
                               const std::string& lan = "10.99.0.1") {
  std::vector<std::string> given;
  for (int i = 0; i < 1000; ++i) {
    const std::uint32_t a = table.AllocateIp(Ip(start), Ip(end), Ip(lan), NOBODY_ONLINE);
    if (a == 0) break;
    given.push_back(AddressText(a));
    table.Insert("mac" + std::to_string(i), a, 0);
  }
  return given;
}

TEST(PppoePool, WalksTheRangeSkippingWhatIsNotAClient) {
  PppoeSessionTable table;
  EXPECT_EQ(Drain(table, "192.168.1.250", "192.168.2.5"),
            (std::vector<std::string>{"192.168.1.250", "192.168.1.251", "192.168.1.252", "192.168.1.253",
                                      "192.168.1.254", "192.168.2.1", "192.168.2.2", "192.168.2.3",
                                      "192.168.2.4", "192.168.2.5"}));
  // Full: 0, and the same once more.
  EXPECT_EQ(table.AllocateIp(Ip("192.168.1.250"), Ip("192.168.2.5"), 0, NOBODY_ONLINE), 0u);

  PppoeSessionTable empty;
  EXPECT_EQ(empty.AllocateIp(Ip("192.168.0.20"), Ip("192.168.0.10"), 0, NOBODY_ONLINE), 0u) << "start above end";
  EXPECT_EQ(empty.AllocateIp(Ip("192.168.0.10"), Ip("192.168.0.10"), 0, NOBODY_ONLINE), Ip("192.168.0.10"));
  // The third octet 255 is never handed out, so a range that ends at 255.255.255.255 ends with 0.
  EXPECT_EQ(empty.AllocateIp(Ip("255.255.255.0"), Ip("255.255.255.255"), 0, NOBODY_ONLINE), 0u);
  EXPECT_EQ(Drain(empty, "255.255.254.253", "255.255.255.255"),
            (std::vector<std::string>{"255.255.254.253", "255.255.254.254"}));
  // A /8 is walked from its start.
  PppoeSessionTable wide;
  EXPECT_EQ(wide.AllocateIp(Ip("10.0.0.0"), Ip("10.255.255.255"), 0, NOBODY_ONLINE), Ip("10.0.0.1"));
}

TEST(PppoePool, NeverHandsOutTheLanAddressOrAnAddressOnlineElsewhere) {
  PppoeSessionTable table;
  for (int i = 10; i <= 99; ++i) table.Insert("m" + std::to_string(i), Ip("192.168.77." + std::to_string(i)), 0);
  EXPECT_EQ(table.AllocateIp(Ip("192.168.77.10"), Ip("192.168.77.250"), Ip("192.168.77.100"), NOBODY_ONLINE),
            Ip("192.168.77.101"));
  // Online through another path (a client login, the portal, a fixed host).
  std::set<std::uint32_t> online{Ip("192.168.77.101"), Ip("192.168.77.102")};
  const auto isOnline = [&](std::uint32_t a) { return online.count(a) != 0; };
  EXPECT_EQ(table.AllocateIp(Ip("192.168.77.10"), Ip("192.168.77.250"), Ip("192.168.77.100"), isOnline),
            Ip("192.168.77.103"));
  EXPECT_EQ(table.AllocateIp(Ip("192.168.77.100"), Ip("192.168.77.102"), Ip("192.168.77.100"), isOnline), 0u);
}

TEST(PppoePool, FindSessionAgreesWithALinearSearch) {
  std::mt19937 random(16);
  for (int round = 0; round < 20; ++round) {
    PppoeSessionTable table;
    std::vector<std::uint32_t> addresses;
    const int rows = static_cast<int>(random() % 300);
    for (int i = 0; i < rows; ++i) {
      // Last octets of 128 and more give keys with the top bit set.
      const std::uint32_t a = Ip("10." + std::to_string(random() % 4) + "." + std::to_string(random() % 256) + "." +
                                 std::to_string(random() % 256));
      if (std::find(addresses.begin(), addresses.end(), a) != addresses.end()) continue;
      addresses.push_back(a);
      table.Insert("m", a, 0);
    }
    ASSERT_TRUE(std::is_sorted(table.Rows().begin(), table.Rows().end(), [](const auto& x, const auto& y) {
      return PppoeAddressKey(x.address) < PppoeAddressKey(y.address);
    }));
    for (int probe = 0; probe < 200; ++probe) {
      const std::uint32_t a = probe < static_cast<int>(addresses.size())
                                  ? addresses[static_cast<std::size_t>(probe)]
                                  : Ip("10." + std::to_string(random() % 4) + "." + std::to_string(random() % 256) +
                                       "." + std::to_string(random() % 256));
      std::size_t linear = 0;
      for (std::size_t i = 0; i < table.Size(); ++i) {
        if (table.Rows()[i].address == a) linear = i + 1;
      }
      ASSERT_EQ(table.FindSession(a), linear) << AddressText(a);
    }
  }
}

TEST(PppoePool, SilentRowsAndTheKeyOfAnAddress) {
  EXPECT_EQ(PppoeAddressKey(Ip("192.168.0.10")), 167815360u);
  EXPECT_EQ(PppoeAddressFromKey(167815360u), Ip("192.168.0.10"));
  EXPECT_EQ(PppoeAddressKey(Ip("10.0.0.200")), 0xC800000Au);
  PppoeSessionTable table;
  constexpr std::uint64_t WRAP_MS = 1ull << 32;
  table.Insert("a", Ip("10.0.0.1"), WRAP_MS - 4096);  // heard 4096 ms before the low 32 bits wrap
  table.Insert("b", Ip("10.0.0.2"), WRAP_MS + 100);
  EXPECT_EQ(table.Silent(WRAP_MS - 4096 + 59999), (std::vector<std::uint32_t>{}));
  EXPECT_EQ(table.Silent(WRAP_MS - 4096 + 60000), (std::vector<std::uint32_t>{Ip("10.0.0.1")}));
  EXPECT_EQ(table.Silent(WRAP_MS + 60100), (std::vector<std::uint32_t>{Ip("10.0.0.1"), Ip("10.0.0.2")}));
  EXPECT_EQ(table.FindMac("b"), 2u);
  EXPECT_TRUE(table.Remove(Ip("10.0.0.2")));
  EXPECT_FALSE(table.Remove(Ip("10.0.0.2")));
  EXPECT_EQ(table.FindMac("b"), 0u);
}

// A client quiet for a spell of any length is silent, across the wrap of the low 32 bits too; one
// heard a second before is not.
TEST(PppoePool, AClientQuietForAnySpellIsSilent) {
  constexpr std::uint64_t DAY_MS = 86400000;
  constexpr std::uint64_t WRAP_MS = 1ull << 32;
  struct Case {
    int line;
    std::uint64_t heard;
    std::uint64_t spell;
  } cases[] = {
      {__LINE__, 1000000, 10 * DAY_MS},      {__LINE__, 1000000, 25 * DAY_MS},
      {__LINE__, 1000000, 49 * DAY_MS},      {__LINE__, 1000000, WRAP_MS},
      {__LINE__, WRAP_MS - 60000, 60000},    {__LINE__, WRAP_MS - 60000, 30 * DAY_MS},
      {__LINE__, WRAP_MS - 60000, WRAP_MS},  {__LINE__, WRAP_MS - 60000, WRAP_MS + 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    PppoeSessionTable table;
    table.Insert("a", Ip("10.0.0.1"), c.heard);
    table.Insert("b", Ip("10.0.0.2"), c.heard + c.spell - 1000);
    EXPECT_EQ(table.Silent(c.heard + c.spell), (std::vector<std::uint32_t>{Ip("10.0.0.1")}));
  }
}

TEST(PppoeConfig, FourUnsignedWordsReadUpToTheFirstThatIsNot) {
  test::TempHome home;
  test::FakeClock clock;
  const PppoeSettings before{Ip("10.1.1.1"), Ip("10.1.1.2"), Ip("10.1.1.3"), Ip("10.1.1.4")};
  struct Case {
    int line;
    std::optional<std::string> file;  // nothing: no file
    PppoeSettings after;
  } cases[] = {
      {__LINE__, "167815360\r\n4194347200\r\n16885952\r\n33663168\r\n",
       {Ip("192.168.0.10"), Ip("192.168.0.250"), Ip("192.168.1.1"), Ip("192.168.1.2")}},
      {__LINE__, "167815360\r\n4194347200\r\n", {Ip("192.168.0.10"), Ip("192.168.0.250"), before.dns1, before.dns2}},
      {__LINE__, "167815360 4194347200 8.8.8.8 16885952",
       {Ip("192.168.0.10"), Ip("192.168.0.250"), before.dns1, before.dns2}},
      {__LINE__, "-1\r\n4194347200\r\n", before},
      {__LINE__, "4294967296\r\n4194347200\r\n", before},
      {__LINE__, "0\r\n4294967295\r\n", {0, Ip("255.255.255.255"), before.dns1, before.dns2}},
      {__LINE__, "", before},
      {__LINE__, std::nullopt, before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    ::unlink(home.File("pppoe.txt").c_str());
    if (c.file) home.Write("pppoe.txt", *c.file);
    CPppoeServerWnd server(clock, nullptr);
    server.Settings() = before;
    EXPECT_TRUE(server.Create(home.Path()));
    EXPECT_EQ(server.LoadConfig(), c.file.has_value());
    EXPECT_EQ(server.Settings().rangeStart, c.after.rangeStart);
    EXPECT_EQ(server.Settings().rangeEnd, c.after.rangeEnd);
    EXPECT_EQ(server.Settings().dns1, c.after.dns1);
    EXPECT_EQ(server.Settings().dns2, c.after.dns2);
  }
  // Written back as four "%u" lines, and read again as written.
  CPppoeServerWnd server(clock, nullptr);
  server.Create(home.Path());
  server.Settings() = {Ip("192.168.0.20"), Ip("192.168.0.10"), 0, Ip("8.8.8.8")};
  ASSERT_TRUE(server.SaveConfig());
  EXPECT_EQ(home.Read("pppoe.txt"), "335587520\r\n167815360\r\n0\r\n134744072\r\n");
  CPppoeServerWnd again(clock, nullptr);
  again.Create(home.Path());
  EXPECT_EQ(again.Settings().rangeStart, Ip("192.168.0.20"));
  EXPECT_EQ(again.Settings().rangeEnd, Ip("192.168.0.10"));
  EXPECT_EQ(again.Settings().dns2, Ip("8.8.8.8"));
}

}  // namespace
}  // namespace qor
