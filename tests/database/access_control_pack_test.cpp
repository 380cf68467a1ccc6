// Packing rule rows into the driver's access control block.
#include "console/database/access_control_pack.h"

#include <gtest/gtest.h>

#include <memory>

#include "console/common/net_text.h"

namespace qor {
namespace {

std::unique_ptr<AccessControlBlock> Pack(const AccessRuleRows& rows) {
  auto block = std::make_unique<AccessControlBlock>();  // zero-filled, as the caller hands it over
  PackAccessControl(rows, *block);
  return block;
}

std::vector<std::uint32_t> Words(const AccessControlBlock& b) {
  return std::vector<std::uint32_t>(b.addressList, b.addressList + b.addressWordCount);
}

std::uint32_t Ip(const char* text) { return *ParseAddress(text); }

std::string List(const char* data, std::uint32_t bytes) { return std::string(data, bytes); }

TEST(PackAccessControl, SitesBecomeAddressWordsOrKeywords) {
  struct Case {
    int line;
    std::string site;
    std::string flag;
    std::vector<std::uint32_t> words;
    std::string list1;  // keyword list 1 bytes, terminators included
    std::string list4;
  } cases[] = {
      {__LINE__, "192.168.*.*", "0", {0, Ip("192.168.255.255")}, "", ""},
      {__LINE__, "10.*.*.*", "", {0, Ip("10.255.255.255")}, "", ""},
      {__LINE__, "10.0.0.1", "9", {Ip("10.0.0.1")}, "", ""},
      {__LINE__, "10.0.0.1(office)", "0", {Ip("10.0.0.1")}, "", ""},
      {__LINE__, " 10.0.0.1 \xa3\xa8\xb0\xec\xb9\xab\xa3\xa9", "0", {Ip("10.0.0.1")}, "", ""},  // （办公）
      {__LINE__, "10.0.0.1 (a\xa3\xa8" "b)", "0", {Ip("10.0.0.1")}, "", ""},  // "(" wins over "（"
      {__LINE__, "www.example.com", "0", {}, "", ""},   // host names are not packed
      {__LINE__, ".*.example.com", "0", {}, "", ""},    // a leading ".*" is no pattern
      {__LINE__, ".*.1.2.3", "0", {}, "", ""},
      {__LINE__, "1.2.3.999", "0", {}, "", ""},
      {__LINE__, "1.2.3", "0", {}, "", ""},
      {__LINE__, "0.0.0.0", "0", {}, "", ""},
      {__LINE__, "255.255.255.255", "0", {}, "", ""},
      {__LINE__, "255.*.*.*", "0", {}, "", ""},        // all ones as a pattern
      {__LINE__, "(comment only)", "0", {}, "", ""},
      {__LINE__, "   ", "1", {}, "", ""},
      {__LINE__, "game(note)", "1", {}, "game", ""},
      {__LINE__, "\xd3\xce\xcf\xb7 ", "4", {}, "", "\xd3\xce\xcf\xb7"},  // GBK keyword, bytes kept
      {__LINE__, "bad\xb0\xa3\xa8\xa1word", "1", {}, "bad\xb0\xa3\xa8\xa1word", ""},  // A3 A8 across two characters
      {__LINE__, "10.0.0.1", "1", {}, "10.0.0.1", ""},  // a keyword flag wins over the address form
      {__LINE__, "x", "11", {}, "", ""},  // an unknown flag makes an address text, and "x" is none
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    AccessRuleRows rows;
    rows.sites.push_back({c.site, c.flag});
    const auto block = Pack(rows);
    EXPECT_EQ(Words(*block), c.words);
    const std::string list1 = c.list1.empty() ? "" : c.list1 + std::string(1, '\0');
    const std::string list4 = c.list4.empty() ? "" : c.list4 + std::string(1, '\0');
    EXPECT_EQ(List(block->siteList1, block->siteList1Bytes), list1);
    EXPECT_EQ(List(block->siteList4, block->siteList4Bytes), list4);
  }
}

TEST(PackAccessControl, SwitchesCountOnlyExactLowerCaseY) {
  AccessRuleRows rows;
  rows.switches = {"2", "y", "Y", "yes", "y", "y", "y", "n", "y", "y", "y", "y", " y"};
  const auto block = Pack(rows);
  EXPECT_EQ(block->mode, 2u);
  EXPECT_EQ(block->icmp, 1u);
  EXPECT_EQ(block->udp, 0u);
  EXPECT_EQ(block->igmp, 0u);
  EXPECT_EQ(block->qq, 1u);
  EXPECT_EQ(block->msn, 1u);
  EXPECT_EQ(block->yahoo, 1u);
  EXPECT_EQ(block->emule, 1u);
  EXPECT_EQ(block->ftp, 1u);
  EXPECT_EQ(block->flashget, 1u);
  EXPECT_EQ(block->proxy, 1u);
  EXPECT_EQ(block->socks, 0u);
  for (const char* mode : {"1", "3", "", "01"}) {
    rows.switches.mode = mode;
    EXPECT_EQ(Pack(rows)->mode, std::string(mode) == "1" ? 1u : 0u) << mode;
  }
}

TEST(PackAccessControl, BuiltInKeywordsComeFirstInTheirLists) {
  AccessRuleRows rows;
  rows.switches.qq = "y";
  rows.switches.bt = "y";
  rows.switches.flashget = "y";
  rows.sites = {{"game", "1"}, {"movie", "3"}};
  const auto block = Pack(rows);
  using namespace std::string_literals;
  EXPECT_EQ(List(block->siteList1, block->siteList1Bytes), "qq\0tencent\0xunlei\0game\0"s);
  EXPECT_EQ(List(block->siteList2, block->siteList2Bytes), ".torrent\0.bt\0"s);
  EXPECT_EQ(List(block->siteList3, block->siteList3Bytes), "info_hash=\0peer_id=\0\nRange:\0movie\0"s);
  EXPECT_EQ(List(block->siteList4, block->siteList4Bytes), ""s);
  EXPECT_EQ(List(block->siteList5, block->siteList5Bytes), "torrent\0"s);
}

TEST(PackAccessControl, PortsInRangeAndOnlyTheFirstThirtyTwo) {
  AccessRuleRows rows;
  rows.ports = {0, 80, 65535, -1, 70000, 65534, 1};
  auto block = Pack(rows);
  ASSERT_EQ(block->portCount, 3u);
  EXPECT_EQ(block->ports[0], 80);
  EXPECT_EQ(block->ports[1], 65534);
  EXPECT_EQ(block->ports[2], 1);
  rows.ports.clear();
  for (int p = 1000; p < 1033; ++p) rows.ports.push_back(p);  // 33 ports
  block = Pack(rows);
  ASSERT_EQ(block->portCount, 32u);
  EXPECT_EQ(block->ports[31], 1031);
}

TEST(PackAccessControl, ListsStopAtTheirSizeCountingGbkBytes) {
  AccessRuleRows rows;
  // List 2 holds 2,048 bytes: twenty 100-byte texts use 2,020; the next 100 bytes would need 2,122.
  for (int i = 0; i < 20; ++i) rows.sites.push_back({std::string(100, static_cast<char>('a' + i)), "2"});
  rows.sites.push_back({std::string(100, 'z'), "2"});
  rows.sites.push_back({"ab", "2"});  // fits, but the list ended at the first text that did not
  // List 5 counts GBK bytes: 1,022 characters are 2,044 bytes and fit; one more character each
  // would not.
  std::string gbk;
  for (int i = 0; i < 1022; ++i) gbk += "\xd3\xc3";
  rows.sites.push_back({gbk, "5"});
  rows.sites.push_back({gbk + "\xd3\xc3", "5"});
  auto block = Pack(rows);
  EXPECT_EQ(block->siteList2Bytes, 2020u);
  EXPECT_EQ(block->siteList2[2019], '\0');
  EXPECT_EQ(block->siteList5Bytes, 2045u);

  // List 1 holds 8,192 bytes: the text that makes used + length + 2 exactly 8,192 still fits.
  rows = {};
  rows.sites.push_back({std::string(8000, 'k'), "1"});
  rows.sites.push_back({std::string(189, 'm'), "1"});  // 8001 + 189 + 2 = 8192
  block = Pack(rows);
  EXPECT_EQ(block->siteList1Bytes, 8191u);
}

TEST(PackAccessControl, AddressWordsNeverPassTheList) {
  auto texts = [](int singles, int patterns) {
    AccessRuleRows rows;
    for (int i = 0; i < singles; ++i) {
      rows.sites.push_back({"10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), "0"});
    }
    for (int i = 0; i < patterns; ++i) rows.sites.push_back({"172.16.*.*", "0"});
    return rows;
  };
  EXPECT_EQ(Pack(texts(0, 1100))->addressWordCount, 2048u);
  EXPECT_EQ(Pack(texts(2046, 5))->addressWordCount, 2048u);
  EXPECT_EQ(Pack(texts(2047, 5))->addressWordCount, 2047u);  // packing stops at 2,047 words
  EXPECT_EQ(Pack(texts(3000, 0))->addressWordCount, 2047u);
  const auto block = Pack(texts(2046, 1));
  EXPECT_EQ(block->addressList[2046], 0u);
  EXPECT_EQ(block->addressList[2047], Ip("172.16.255.255"));
}

}  // namespace
}  // namespace qor
