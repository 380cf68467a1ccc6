// firewall.txt and the rule sets taken from it.
#include "console/engine/firewall_config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "console/common/net_text.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

std::uint32_t Ip(const char* text) { return *ParseAddress(text); }

FirewallConfig Full() {
  FirewallConfig c;
  c.lanOn = 1;
  c.lanDropIcmp = 1;
  c.lanCheckPorts = 1;
  c.lanPorts = "1433,443,1812";
  c.lanPairs = "192.168.0.5->1433,192.168.0.6->1812";
  c.lanClients = "192.168.0.21,192.168.0.32,192.168.0.50";
  c.wanOn = 1;
  c.wanForbidAll = 0;
  c.wanDropUdp = 1;
  c.wanDropTcp = 1;
  c.wanCheckPorts = 1;
  c.wanPorts = "80";
  return c;
}

TEST(FirewallConfig, FileRoundTripAndHandMadeValues) {
  const FirewallConfig c = Full();
  const std::string bytes = FormatFirewallConfig(c);
  EXPECT_EQ(bytes,
            "1\r\n1\r\n0\r\n0\r\n1\r\n1433,443,1812\r\n192.168.0.5->1433,192.168.0.6->1812\r\n"
            "192.168.0.21,192.168.0.32,192.168.0.50\r\n1\r\n0\r\n0\r\n1\r\n0\r\n1\r\n1\r\n80\r\naaaa\r\naaaa\r\n");
  FirewallConfig back;
  ParseFirewallConfig(bytes, back);
  EXPECT_EQ(back, c);

  // Words where numbers belong read as 0; a short file leaves the rest as it was; GBK that is not
  // valid decodes with replacement characters; a list is cut to 1,023 bytes.
  FirewallConfig hand;
  hand.wanOn = 7;
  ParseFirewallConfig("abc 1 x 1\r\n-2\r\naaaa\r\n\xff\r\n" + std::string(2000, '9') + "\r\n1\r\n", hand);
  EXPECT_EQ(hand.lanOn, 0);
  EXPECT_EQ(hand.lanDropIcmp, 1);
  EXPECT_EQ(hand.lanDropUdp, 0);
  EXPECT_EQ(hand.lanDropIgmp, 1);
  EXPECT_EQ(hand.lanCheckPorts, -2);
  EXPECT_EQ(hand.lanPorts, "");
  EXPECT_EQ(hand.lanPairs, "\xef\xbf\xbd");
  EXPECT_EQ(hand.lanClients, std::string(1023, '9'));
  EXPECT_EQ(hand.wanOn, 1);
  EXPECT_EQ(hand.wanForbidAll, 0);

  test::TempHome home;
  FirewallConfig loaded;
  EXPECT_FALSE(LoadFirewallConfig(home.Path(), loaded));
  EXPECT_EQ(loaded, FirewallConfig{});
  ASSERT_TRUE(SaveFirewallConfig(home.Path(), c));
  ASSERT_TRUE(LoadFirewallConfig(home.Path(), loaded));
  EXPECT_EQ(loaded, c);
  // A folder in the file's place: the save fails and leaves nothing behind.
  ASSERT_EQ(::remove(home.File(FIREWALL_FILE_NAME).c_str()), 0);
  ASSERT_EQ(::mkdir(home.File(FIREWALL_FILE_NAME).c_str(), 0755), 0);
  EXPECT_FALSE(SaveFirewallConfig(home.Path(), c));
}

TEST(FirewallConfig, ListsAreNormalisedToOneWord) {
  struct Case {
    int line;
    std::string typed;
    std::string stored;
  };
  const Case cases[] = {
      {__LINE__, "1433，443", "1433,443"},
      {__LINE__, "  1433, 443 ,\t1812  ", "1433,443,1812"},
      {__LINE__, "192.168.0.5 -> 1433", "192.168.0.5->1433"},
      {__LINE__, "", ""},
      // Blanks, tabs and line ends of every style separate elements: two values never join into one.
      {__LINE__, "a\r\nb", "a,b"},
      {__LINE__, "1433\r\n443\r\n", "1433,443"},
      {__LINE__, "1433\n443\r80\r\n\r\n8080", "1433,443,80,8080"},
      {__LINE__, "1433 443", "1433,443"},
      {__LINE__, "1433  443", "1433,443"},
      {__LINE__, "1433\t443\v80\f81", "1433,443,80,81"},
      {__LINE__, "10.94.0.2 10.94.0.3", "10.94.0.2,10.94.0.3"},
      {__LINE__, "1433　443，，80", "1433,443,80"},
      {__LINE__, ",,1433,,443,", "1433,443"},
      {__LINE__, " \r\n ", ""},
      // Blanks beside "->" stay within the pair.
      {__LINE__, "192.168.0.5 ->1433 192.168.0.6->  1812\r\n", "192.168.0.5->1433,192.168.0.6->1812"},
      {__LINE__, "1.1.1.1 - > 22", "1.1.1.1,-,>,22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(NormaliseFirewallList(c.typed), c.stored);
  }
}

TEST(FirewallConfig, InvalidElementsAreNamedInOrder) {
  using K = FirewallListKind;
  struct Case {
    int line;
    K kind;
    std::string list;
    std::vector<std::string> invalid;
  };
  const Case cases[] = {
      {__LINE__, K::Ports, "", {}},
      {__LINE__, K::Ports, "1433,443,1,65535,080", {}},
      {__LINE__, K::Ports, "0,65536,80x,-80,+80,1433443443,abc", {"0", "65536", "80x", "-80", "+80", "1433443443", "abc"}},
      {__LINE__, K::Ports, "1433,,443", {}},
      {__LINE__, K::Clients, "192.168.0.21,10.94.0.2", {}},
      {__LINE__, K::Clients, "10.94.0.210.94.0.3,1.2.3,255.255.255.255,1.2.3.4", {"10.94.0.210.94.0.3", "1.2.3", "255.255.255.255"}},
      {__LINE__, K::Pairs, "192.168.0.5->1433,192.168.0.6->1812", {}},
      {__LINE__, K::Pairs, "192.168.0.6,->80,1.2.3.4->0,1.1.1.2->22->33,bad->1,1.1.1.1->70000",
       {"192.168.0.6", "->80", "1.2.3.4->0", "1.1.1.2->22->33", "bad->1", "1.1.1.1->70000"}},
      {__LINE__, K::Ports, "门,\xf0\x9f\x98\x80", {"门", "\xf0\x9f\x98\x80"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(InvalidFirewallElements(c.kind, c.list), c.invalid);
  }
}

TEST(FirewallConfig, ElementParsers) {
  struct PortCase {
    int line;
    const char* list;
    std::vector<std::uint16_t> ports;
  };
  const PortCase ports[] = {
      {__LINE__, "1433,443,,0,70000,abc", {1433, 443}},
      {__LINE__, ",,1,", {1}},
      {__LINE__, "65535,65536,99999999999999999999", {65535}},
      {__LINE__, "80x,-80,+80", {80}},
      {__LINE__, "1,2,3,4,5,6,7,8,9,10,11,12", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const PortCase& c : ports) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ParseFirewallPorts(c.list), c.ports);
  }

  EXPECT_EQ(ParseFirewallClients("192.168.0.21,192.168.0.32,192.168.0.50"),
            (std::vector<std::uint32_t>{Ip("192.168.0.21"), Ip("192.168.0.32"), Ip("192.168.0.50")}));
  EXPECT_EQ(ParseFirewallClients("1.2.3,255.255.255.255,x,1.2.3.4"), (std::vector<std::uint32_t>{Ip("1.2.3.4")}));

  struct PairCase {
    int line;
    const char* list;
    std::vector<std::uint32_t> addresses;
    std::vector<std::uint16_t> ports;
  };
  const PairCase pairs[] = {
      {__LINE__, "192.168.0.5->1433,192.168.0.6,->80,1.2.3.4->0", {Ip("192.168.0.5")}, {1433}},
      {__LINE__, "1.1.1.1->70000,1.1.1.2->22->33,bad->1", {Ip("1.1.1.2")}, {22}},
      {__LINE__, "", {}, {}},
  };
  for (const PairCase& c : pairs) {
    SCOPED_TRACE(c.line);
    std::vector<std::uint32_t> a{99};
    std::vector<std::uint16_t> p{99};
    ParseFirewallPairs(c.list, a, p);
    EXPECT_EQ(a, c.addresses);
    EXPECT_EQ(p, c.ports);
  }

  const FirewallRuleSet lan = LanRuleSet(Full());
  EXPECT_EQ(lan.ports, (std::vector<std::uint16_t>{1433, 443, 1812}));
  EXPECT_EQ(lan.pairPorts, (std::vector<std::uint16_t>{1433, 1812}));
  EXPECT_EQ(WanRuleSet(Full()).ports, (std::vector<std::uint16_t>{80}));
  EXPECT_TRUE(WanRuleSet(Full()).clients.empty());
}

}  // namespace
}  // namespace qor
