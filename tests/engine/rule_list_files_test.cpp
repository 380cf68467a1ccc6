// The rule-list files, their entry checks and the forms the driver takes.
#include "console/engine/rule_list_files.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "console/common/net_text.h"
#include "console/engine/rule_list_checks.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

const std::string REPLACEMENT = "\xef\xbf\xbd";  // U+FFFD

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(RuleListFiles, WordListsRoundTripAndReadHandMadeFiles) {
  const std::vector<std::string> sites = {"10.0.0.1", "192.168.0.5", "站点"};
  EXPECT_EQ(FormatWordList(sites), "10.0.0.1\r\n192.168.0.5\r\n" + GbkFromUtf8("站点") + "\r\n");
  EXPECT_EQ(ParseWordList(FormatWordList(sites), RULE_LIST_WORD_MAX_BYTES), sites);

  struct Case {
    int line;
    std::string bytes;
    std::vector<std::string> expected;
  };
  const std::string longWord = std::string(98, 'a') + GbkFromUtf8("中") + "zz";  // the character would end at 100
  const Case cases[] = {
      {__LINE__, "", {}},
      {__LINE__, " \r\n\t\r\n", {}},
      {__LINE__, "1.1.1.1 2.2.2.2\n3.3.3.3", {"1.1.1.1", "2.2.2.2", "3.3.3.3"}},
      {__LINE__, "ok\r\n\xff\xfe\r\n", {"ok", REPLACEMENT + REPLACEMENT}},
      {__LINE__, longWord, {std::string(98, 'a')}},
      {__LINE__, std::string(150, 'b'), {std::string(99, 'b')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ParseWordList(c.bytes, RULE_LIST_WORD_MAX_BYTES), c.expected);
  }

  // More entries than the dialog takes are all loaded.
  std::string many;
  for (int i = 1; i <= 25; ++i) many += "10.0.0." + std::to_string(i) + "\r\n";
  EXPECT_EQ(ParseWordList(many, RULE_LIST_WORD_MAX_BYTES).size(), 25u);
}

TEST(RuleListFiles, UserBindingsKeepEmptyValuesAndShortRecords) {
  UserBindings b;
  b.userIds = {"alice", "张三", "bob"};
  b.macs = {"00-1a-2b-3c-4d-5e", "", "00-00-00-00-00-01"};
  b.addresses = {"", "192.168.0.7", "192.168.0.8"};
  const std::string bytes = FormatUserBindings(b);
  EXPECT_EQ(bytes, "alice\r\n00-1a-2b-3c-4d-5e\r\n.\r\n" + GbkFromUtf8("张三") +
                       "\r\n.\r\n192.168.0.7\r\nbob\r\n00-00-00-00-00-01\r\n192.168.0.8\r\n");
  const UserBindings back = ParseUserBindings(bytes);
  EXPECT_EQ(back.userIds, b.userIds);
  EXPECT_EQ(back.macs, b.macs);
  EXPECT_EQ(back.addresses, b.addresses);

  // A word starting with "." is empty; a file ending inside a binding gives empty values.
  const UserBindings hand = ParseUserBindings("u1 .x 10.0.0.1\r\nu2\r\n00-11-22-33-44-55\r\n");
  EXPECT_EQ(hand.userIds, (std::vector<std::string>{"u1", "u2"}));
  EXPECT_EQ(hand.macs, (std::vector<std::string>{"", "00-11-22-33-44-55"}));
  EXPECT_EQ(hand.addresses, (std::vector<std::string>{"10.0.0.1", ""}));
}

TEST(RuleListFiles, PortMappingsDropAShortRecordAndSkipWhatDoesNotParse) {
  const std::vector<PortMapping> mappings = {{"web", "8080", "192.168.0.10", "80", "00-11-22-33-44-55"},
                                             {"邮件", "25", "192.168.0.11", "25", "00-11-22-33-44-66"}};
  const std::string bytes = FormatPortMappings(mappings);
  EXPECT_EQ(ParsePortMappings(bytes), mappings);
  EXPECT_EQ(ParsePortMappings(bytes + "ftp\r\n21\r\n192.168.0.12\r\n21\r\n"), mappings) << "cut short";
  EXPECT_EQ(ParsePortMappings(std::string(600, 'n') + " 1 1.1.1.1 1 m").front().name, std::string(511, 'n'));

  const std::vector<PortMapping> table = {
      {"ok", "8080", "192.168.0.10", "80", "00-11-22-33-44-55"},
      {"zero", "0", "192.168.0.10", "80", "00-11-22-33-44-55"},
      {"big", "70000", "192.168.0.10", "80", "00-11-22-33-44-55"},
      {"server", "81", "192.168.0.10", "65536", "00-11-22-33-44-55"},
      {"address", "82", "192.168.0.256", "80", "00-11-22-33-44-55"},
      {"mac", "83", "192.168.0.10", "80", "00:11:22:33:44:55x"},
      {"short", "84", "192.168.0.10", "80", "00-11-22"},
      {"edge", "65535", "10.0.0.1", "0", "AA-bb-CC-dd-EE-ff"},
  };
  const PortMappingTable t = PortMappingsForDriver(table);
  ASSERT_EQ(t.Rows(), 2u);
  EXPECT_EQ(t.mappedPorts, (std::vector<std::uint16_t>{8080, 65535}));
  EXPECT_EQ(t.serverPorts, (std::vector<std::uint16_t>{80, 0}));
  EXPECT_EQ(t.serverAddresses, (std::vector<std::uint32_t>{*ParseAddress("192.168.0.10"), *ParseAddress("10.0.0.1")}));
  EXPECT_EQ(t.serverMacs,
            (std::vector<std::uint8_t>{0, 0x11, 0x22, 0x33, 0x44, 0x55, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));

  std::vector<PortMapping> many(21, table.front());
  EXPECT_EQ(PortMappingsForDriver(many).Rows(), 20u);
}

TEST(RuleListFiles, DefaultPortsForTheDriver) {
  const std::vector<std::string> ports = {"80", " 8080 ", "080", "65535", "65534", "0", "abc", "80x", "", "1"};
  const std::vector<std::uint16_t> sent = DefaultPortsForDriver(ports);
  EXPECT_EQ(sent, (std::vector<std::uint16_t>{htons(80), htons(8080), htons(80), htons(65534), htons(1)}));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(sent.data());
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x50);
  // Only the first 20 entries count.
  std::vector<std::string> many(20, "abc");
  many.push_back("443");
  EXPECT_TRUE(DefaultPortsForDriver(many).empty());
}

TEST(RuleListFiles, IsValidMacText) {
  struct Case {
    int line;
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {__LINE__, "", 1},
      {__LINE__, "00-1a-2b-3c-4d-5e", 1},
      {__LINE__, "00-1A-2B-3C-4D-5E", 0},
      {__LINE__, "00:1a:2b:3c:4d:5e", 0},
      {__LINE__, "00-1a-2b-3c-4d-5", 0},
      {__LINE__, "00-1a-2b-3c-4d-5e-", 0},
      {__LINE__, "00-1g-2b-3c-4d-5e", 0},
      {__LINE__, "001a-2b-3c-4d-5e-", 0},
      {__LINE__, " 00-1a-2b-3c-4d-5e", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(IsValidMacText(c.text), c.expected);
  }
}

TEST(RuleListChecks, EachDialogsRefusalsInTheirOrder) {
  std::vector<std::string> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back(std::to_string(1000 + i));
  const std::vector<std::string> sites = {"10.0.0.1"};
  struct SiteCase {
    int line;
    const std::vector<std::string>* list;
    int filled;
    const char* text;
    std::string expected;
  };
  const SiteCase siteCases[] = {
      {__LINE__, &sites, 4, "10.0.0.2", ""},
      {__LINE__, &twenty, 4, "10.0.0.2", SITES_FULL_TEXT},
      {__LINE__, &sites, 3, "10.0.0.0", SITE_INVALID_TEXT},
      {__LINE__, &sites, 4, "255.255.255.255", SITE_INVALID_TEXT},
      {__LINE__, &sites, 4, "10.0.0.1", SITE_PRESENT_TEXT},
  };
  for (const SiteCase& c : siteCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CheckNewDefaultSite(*c.list, c.filled, c.text), c.expected);
  }

  const std::vector<std::string> ports = {"80"};
  struct PortCase {
    int line;
    const std::vector<std::string>* list;
    const char* typed;
    std::string expected;
  };
  const PortCase portCases[] = {
      {__LINE__, &ports, "080", ""},  // another text than "80": a second entry
      {__LINE__, &ports, " 443 ", ""},
      {__LINE__, &ports, "65534", ""},
      {__LINE__, &twenty, "443", PORTS_FULL_TEXT},
      {__LINE__, &ports, "65535", PORT_INVALID_TEXT},
      {__LINE__, &ports, "0", PORT_INVALID_TEXT},
      {__LINE__, &ports, "", PORT_INVALID_TEXT},
      {__LINE__, &ports, "8a", PORT_INVALID_TEXT},
      {__LINE__, &ports, "80", PORT_PRESENT_TEXT},
  };
  for (const PortCase& c : portCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CheckNewDefaultPort(*c.list, c.typed), c.expected);
  }

  UserBindings b;
  b.userIds = {"Alice", "bob"};
  b.macs = {"00-1a-2b-3c-4d-5e", ""};
  b.addresses = {"", "10.0.0.9"};
  struct BindCase {
    int line;
    int row;
    std::string user, mac, ip;
    std::string expected;
  };
  const BindCase bindCases[] = {
      {__LINE__, -1, "carol", "00-1a-2b-3c-4d-5f", "", ""},
      {__LINE__, -1, "", "00-1a-2b-3c-4d-5f", "", BINDING_NO_USER_TEXT},
      {__LINE__, -1, "carol", "", "", BINDING_NO_VALUE_TEXT},
      {__LINE__, -1, "ca rol", "", "10.0.0.1", BINDING_WORD_TEXT},
      {__LINE__, -1, "carol", "", "10.0.0.1 x", BINDING_WORD_TEXT},
      {__LINE__, -1, std::string(100, 'c'), "", "10.0.0.1", BINDING_WORD_TEXT},
      // 67 characters, 101 GBK bytes.
      {__LINE__, -1, std::string(33, 'c') + Repeat("长", 34), "", "1", BINDING_WORD_TEXT},
      {__LINE__, -1, "ALICE", "", "10.0.0.1", BINDING_PRESENT_TEXT},
      {__LINE__, 0, "ALICE", "", "10.0.0.1", ""},  // the selected row itself
      {__LINE__, 0, "Bob", "", "10.0.0.1", BINDING_PRESENT_TEXT},
      {__LINE__, -1, "carol", "00:1a:2b:3c:4d:5e", "", MAC_INVALID_TEXT},
      {__LINE__, -1, "carol", "00-1A-2B-3C-4D-5E", "", MAC_INVALID_TEXT},
  };
  for (const BindCase& c : bindCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CheckUserBinding(b, c.row, c.user, c.mac, c.ip), c.expected);
  }

  struct MapCase {
    int line;
    std::size_t rows;
    std::string port, name;
    int filled;
    std::string expected;
  };
  const MapCase mapCases[] = {
      {__LINE__, 19, "8080", "web", 4, ""},
      {__LINE__, 20, "8080", "web", 4, MAPPINGS_FULL_TEXT},
      {__LINE__, 0, "0", "web", 4, MAPPED_PORT_ZERO_TEXT},
      {__LINE__, 0, "", "web", 4, MAPPED_PORT_ZERO_TEXT},
      {__LINE__, 0, "8080", "", 4, MAPPING_NO_NAME_TEXT},
      {__LINE__, 0, "8080", "web", 2, MAPPING_ADDRESS_TEXT},
  };
  for (const MapCase& c : mapCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CheckNewPortMapping(c.rows, c.port, c.name, c.filled), c.expected);
  }
  EXPECT_EQ(RemoveBlanks(" my web\tsite "), "mywebsite");
}

// A rewrite killed half-way leaves the old or the new file whole, never a mixture or a stub.
TEST(RuleListFiles, AKilledRewriteLeavesOneWholeFile) {
  test::TempHome home;
  const std::string path = home.File(DEFAULT_SITES_FILE_NAME);
  std::vector<std::string> a;
  std::vector<std::string> b;
  for (int i = 0; i < 60000; ++i) {
    const std::string low = std::to_string((i / 256) % 256) + "." + std::to_string(i % 256);
    a.push_back("10.0." + low);
    b.push_back("172.16." + low);
  }
  const std::string first = FormatWordList(a);
  const std::string second = FormatWordList(b);
  ASSERT_TRUE(WriteRuleListFile(path, first));
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int k = 0;; ++k) WriteRuleListFile(path, (k % 2) != 0 ? first : second);
    }
    // Long enough for the child to be inside some rewrite; where it is does not matter.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string now = test::ReadFileBytes(path);
    EXPECT_TRUE(now == first || now == second) << "size " << now.size();
  }
}

}  // namespace
}  // namespace qor
