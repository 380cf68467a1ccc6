#include "console/engine/rule_lists.h"

#include <gtest/gtest.h>

#include "console/common/net_text.h"
#include "console/engine/fixed_hosts.h"

namespace qor {
namespace {

std::uint32_t Ip(const char* text) { return *ParseAddress(text); }

std::vector<std::string> Texts(const std::vector<std::uint32_t>& addresses) {
  std::vector<std::string> out;
  for (std::uint32_t a : addresses) out.push_back(AddressText(a));
  return out;
}

TEST(AddressOrderKey, FourthOctetWeighsMost) {
  EXPECT_EQ(AddressOrderKey(Ip("192.168.0.1")), 0x0100A8C0u);
  EXPECT_LT(AddressOrderKey(Ip("192.168.0.1")), AddressOrderKey(Ip("10.0.0.2")));
  EXPECT_LT(AddressOrderKey(Ip("2.0.0.1")), AddressOrderKey(Ip("1.0.0.2")));
}

TEST(MergeSortedIpList, SortsDropsDuplicatesAndLeavesOutNonAddresses) {
  struct Case {
    int line;
    std::vector<std::string> source;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {__LINE__, {}, {}},
      {__LINE__, {"1.0.0.2", "2.0.0.1"}, {"2.0.0.1", "1.0.0.2"}},
      {__LINE__, {"10.0.0.2", "192.168.0.1"}, {"192.168.0.1", "10.0.0.2"}},
      {__LINE__, {"10.0.0.1", "10.0.0.1", "10.0.0.1"}, {"10.0.0.1"}},
      // Texts the driver would have received as 255.255.255.255.
      {__LINE__, {"abc", "10.0.0.1", "", "1.2.3", "1.2.3.256", " 1.2.3.4"}, {"10.0.0.1"}},
      {__LINE__, {"0.0.0.3", "0.0.0.1", "0.0.0.2"}, {"0.0.0.1", "0.0.0.2", "0.0.0.3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> out;
    MergeSortedIpList(c.source, out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(MergeSortedIpList, MergesIntoASortedList) {
  std::vector<std::string> out = {"1.0.0.1", "1.0.0.3"};
  MergeSortedIpList({"1.0.0.2", "1.0.0.3", "1.0.0.4"}, out);
  EXPECT_EQ(out, (std::vector<std::string>{"1.0.0.1", "1.0.0.2", "1.0.0.3", "1.0.0.4"}));
}

TEST(MergeSortedIpList, TwentyFiveSitesKeepTheirOrderForTheFirstTwenty) {
  std::vector<std::string> sites;
  for (int i = 25; i >= 1; --i) sites.push_back("172.16." + std::to_string(i) + ".9");
  std::vector<std::string> out;
  MergeSortedIpList(sites, out);
  ASSERT_EQ(out.size(), 25u);
  EXPECT_EQ(out.front(), "172.16.1.9");
  EXPECT_EQ(out[19], "172.16.20.9");
}

TEST(SaturatingAdd, StopsAtTheTop) {
  EXPECT_EQ(SaturatingAdd(1, 2), 3u);
  EXPECT_EQ(SaturatingAdd(0xFFFFFFF0u, 0x0Fu), 0xFFFFFFFFu);
  EXPECT_EQ(SaturatingAdd(0xFFFFFFF0u, 0x10u), 0xFFFFFFFFu);
  EXPECT_EQ(SaturatingAdd(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

std::vector<std::string> Expand(const std::vector<std::string>& rows) {
  CFixedHostList list;
  for (const std::string& r : rows) list.AddRow(r, "", 0, 0);
  return Texts(list.Addresses(MAX_FIXED_HOSTS_SENT));
}

TEST(CFixedHostList, ExpandsRows) {
  struct Case {
    int line;
    std::vector<std::string> rows;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {__LINE__, {"192.168.1.10-192.168.1.12"}, {"192.168.1.10", "192.168.1.11", "192.168.1.12"}},
      {__LINE__, {"192.168.1.10-12"}, {"192.168.1.10", "192.168.1.11", "192.168.1.12"}},
      {__LINE__, {"192.168.1.12-10"}, {}},
      {__LINE__, {"192.168.1.12-192.168.1.10"}, {}},
      {__LINE__, {"10.0.0.254-4000000000"}, {"10.0.0.254", "10.0.0.255"}},
      {__LINE__, {"10.0.0.300-4000000000"}, {}},
      {__LINE__, {"10.0.0.1--5"}, {}},
      {__LINE__, {"10.0.0.x-2"}, {"10.0.0.0", "10.0.0.1", "10.0.0.2"}},  // no number reads as 0
      {__LINE__, {"0.0.0.0-1"}, {"0.0.0.1"}},                          // 0 is never a host
      {__LINE__, {"255.255.255.254-255"}, {"255.255.255.254"}},        // nor broadcast
      {__LINE__, {"5-9"}, {}},
      {__LINE__, {"-10.0.0.1"}, {}},
      {__LINE__, {"0.0.0.0", "255.255.255.255", "x", "", "1.2.3"}, {}},
      {__LINE__, {"10.0.0.2", "192.168.0.1"}, {"192.168.0.1", "10.0.0.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Expand(c.rows), c.expected);
  }
}

TEST(CFixedHostList, SingleRowRenamesARangeAddressAndRangesKeepTheFirst) {
  CFixedHostList list;
  list.AddRow("192.168.1.10-12", "", 100, 200);
  list.AddRow("192.168.1.11", "前台", 300, 400);
  list.AddRow("192.168.1.11-13", "", 500, 600);
  list.AddRow("192.168.1.12", "", 0, 0);
  const auto e = list.Find(Ip("192.168.1.11"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "前台");
  EXPECT_EQ(e->down, 300u);
  EXPECT_EQ(e->up, 400u);
  ASSERT_TRUE(list.Find(Ip("192.168.1.10")));
  EXPECT_EQ(list.Find(Ip("192.168.1.10"))->down, 100u);
  EXPECT_EQ(list.Find(Ip("192.168.1.12"))->down, 0u);   // the single row replaces
  EXPECT_EQ(list.Find(Ip("192.168.1.13"))->down, 500u);  // the second range only adds
  EXPECT_FALSE(list.Find(Ip("192.168.1.14")));
  EXPECT_EQ(list.Count(), 4u);
}

TEST(CFixedHostList, SendsTheFirst4096InOrder) {
  CFixedHostList list;
  // 17 ranges of 241 addresses: 4,097 in all.
  for (int b = 16; b >= 0; --b) list.AddRow("10.1." + std::to_string(b) + ".1-241", "", 0, 0);
  ASSERT_EQ(list.Count(), 4097u);
  const auto sent = list.Addresses(MAX_FIXED_HOSTS_SENT);
  ASSERT_EQ(sent.size(), 4096u);
  for (std::size_t i = 1; i < sent.size(); ++i) ASSERT_LT(AddressOrderKey(sent[i - 1]), AddressOrderKey(sent[i]));
  // The greatest key is left out: the last octet weighs most.
  EXPECT_EQ(AddressText(sent.back()), "10.1.15.241");
}

}  // namespace
}  // namespace qor
