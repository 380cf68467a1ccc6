// dhcpconfig.txt and fixmacip.txt as the console writes them and as hands edit them, the reset after a
// LAN address change, and the settings dialog's values taken by Configure.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "console/common/gbk.h"
#include "console/dhcp/dhcp_files.h"
#include "console/dhcp/dhcp_server.h"
#include "tests/dhcp/dhcp_test_util.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

using test::Addr;

TEST(DhcpConfigFile, ReadsWhatItWroteAndDefaultsWhatHandsBroke) {
  struct Case {
    int line;
    std::string bytes;
    DhcpFileSettings expected;
  } cases[] = {
      {__LINE__, "3\r\n20\r\n200\r\n8\r\n", {3, 20, 200, 8, {}}},
      {__LINE__, "3\r\n20\r\n200\r\n8\r\n134744072\r\n", {3, 20, 200, 8, {Addr("8.8.8.8")}}},
      // 192.168.0.254 is 4261456064 as "%u", above INT_MAX.
      {__LINE__, "3\r\n20\r\n200\r\n8\r\n134744072\r\n4261456064\r\n16843009\r\n",
       {3, 20, 200, 8, {Addr("8.8.8.8"), Addr("192.168.0.254"), Addr("1.1.1.1")}}},
      // Cut after line 3: the lease hours and DNS servers keep what was there.
      {__LINE__, "3\r\n20\r\n200\r\n", {3, 20, 200, 12, {Addr("9.9.9.9")}}},
      // Out of range: each takes its default.
      {__LINE__, "254\r\n1\r\n255\r\n501\r\n", {0, 10, 254, 12, {}}},
      {__LINE__, "7\r\n100\r\n50\r\n0\r\n", {7, 10, 254, 12, {}}},
      // DNS 0 and 255.255.255.255 are skipped; lines past the third DNS line are ignored.
      {__LINE__, "0\r\n10\r\n254\r\n1\r\n0\r\n4294967295\r\n134744072\r\n16843009\r\n",
       {0, 10, 254, 1, {Addr("8.8.8.8")}}},
      // Reading stops at the first word that is no "%u".
      {__LINE__, "4\r\nx\r\n30\r\n", {4, 10, 254, 12, {Addr("9.9.9.9")}}},
  };
  test::TempHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    home.Write("dhcpconfig.txt", c.bytes);
    DhcpFileSettings read{0, 10, 254, 12, {Addr("9.9.9.9")}};
    ASSERT_TRUE(ReadDhcpConfig(home.File("dhcpconfig.txt"), read));
    EXPECT_EQ(read, c.expected);
    // What the console writes reads back the same.
    ASSERT_TRUE(WriteDhcpConfig(home.File("dhcpconfig.txt"), c.expected));
    DhcpFileSettings again;
    ASSERT_TRUE(ReadDhcpConfig(home.File("dhcpconfig.txt"), again));
    EXPECT_EQ(again, c.expected);
  }
  DhcpFileSettings untouched{1, 11, 111, 11, {}};
  EXPECT_FALSE(ReadDhcpConfig(home.File("missing.txt"), untouched));
  EXPECT_EQ(untouched, (DhcpFileSettings{1, 11, 111, 11, {}}));
}

TEST(DhcpFixedFile, NamesWithBlanksSurviveAndAnIncompleteTripleEndsTheList) {
  test::TempHome home;
  const std::vector<DhcpFixedClient> rows = {
      {"三楼 Room 101", "00-1A-2B-3C-4D-5E", Addr("192.168.0.200")},
      {"pc2", "00-1A-2B-3C-4D-5F", 0},
  };
  ASSERT_TRUE(WriteDhcpFixedClients(home.File(DHCP_FIXED_FILE), rows));
  EXPECT_EQ(home.Read(DHCP_FIXED_FILE), GbkFromUtf8("三楼 Room 101") +
                                            "\r\n00-1A-2B-3C-4D-5E\r\n3355486400\r\npc2\r\n00-1A-2B-3C-4D-5F\r\n0\r\n");
  std::vector<DhcpFixedClient> read;
  ASSERT_TRUE(ReadDhcpFixedClients(home.File(DHCP_FIXED_FILE), read));
  EXPECT_EQ(read, rows);

  // An incomplete last triple, a name that is not GBK, and a MAC line that is no MAC.
  home.Write(DHCP_FIXED_FILE, "a\xFF\r\nnot-a-mac\r\n0\r\npc3\r\n00-1A-2B-3C-4D-60\r\n");
  ASSERT_TRUE(ReadDhcpFixedClients(home.File(DHCP_FIXED_FILE), read));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].name, "a\xEF\xBF\xBD");
  EXPECT_EQ(read[0].mac, "not-a-mac");

  // A MAC line of other bytes (GBK, or no text at all) is written back as the file held it.
  const std::string file = "pc4\r\n\xA3\xC1\xA3\xC2-\xE4\r\n0\r\npc5\r\n00-1A\xFF\r\n167815360\r\n";
  home.Write(DHCP_FIXED_FILE, file);
  ASSERT_TRUE(ReadDhcpFixedClients(home.File(DHCP_FIXED_FILE), read));
  ASSERT_EQ(read.size(), 2u);
  ASSERT_TRUE(WriteDhcpFixedClients(home.File(DHCP_FIXED_FILE), read));
  EXPECT_EQ(home.Read(DHCP_FIXED_FILE), file);
}

class DhcpSettings : public testing::Test {
 protected:
  void SetUp() override {
    server_.Create(Addr("10.77.0.1"), "", home_.Path());
    auto& state = server_.State();
    state.config.segment = 3;
    state.config.dns = {Addr("8.8.8.8")};
    state.fixed.Assign({{"pc-a", "02-00-00-00-00-0A", Addr("10.77.3.20")},
                        {"pc-b", "02-00-00-00-00-0B", Addr("10.77.3.21")}});
    state.internal.Append({Addr("10.77.3.20"), "02-00-00-00-00-0A", 1, 1});
    state.internal.Append({Addr("10.77.3.21"), "02-00-00-00-00-0B", 1, 1});
    state.internal.Append({Addr("10.77.3.22"), "", 1, 1});
    state.external.Append({Addr("10.77.9.20"), "02-00-00-00-00-E1", 1, 1});
  }
  std::vector<std::uint32_t> Remembered() const {
    std::vector<std::uint32_t> out;
    for (const auto& row : server_.FixedTable().Rows()) out.push_back(row.remembered);
    return out;
  }
  test::FakeClock clock_;
  test::TempHome home_;
  std::vector<std::string> notices_;
  CDhcpServerWnd server_{clock_, [this](const std::string& text) { notices_.push_back(text); }};
};

TEST_F(DhcpSettings, TheDialogGetsCopiesAndCancelChangesNothing) {
  DhcpSettingsValues seen;
  server_.Configure(true, [&](DhcpSettingsValues& v) {
    seen = v;
    v.leaseHours = 99;
    v.fixedClients.clear();
    return false;
  });
  EXPECT_EQ(seen.lanAddress, Addr("10.77.0.1"));
  EXPECT_EQ(seen.segment, 3u);
  EXPECT_EQ(seen.dns1, Addr("8.8.8.8"));
  EXPECT_EQ(seen.dns2, 0u);
  EXPECT_FALSE(seen.editable);
  EXPECT_EQ(seen.fixedClients.size(), 2u);
  EXPECT_EQ(server_.Config().leaseHours, 12u);
  EXPECT_EQ(server_.FixedTable().Size(), 2u);
  EXPECT_FALSE(home_.Exists(DHCP_CONFIG_FILE));
}

TEST_F(DhcpSettings, OkTakesTheValuesAndResetsWhatTheyInvalidate) {
  // Only the hours while billing runs: every client's lease and remembered address stays; the
  // declined row belongs to no client and goes.
  server_.Configure(true, [](DhcpSettingsValues& v) {
    v.leaseHours = 24;
    return true;
  });
  EXPECT_EQ(server_.Config().leaseHours, 24u);
  EXPECT_EQ(server_.InternalLeases().Size(), 2u);
  EXPECT_EQ(server_.ExternalLeases().Size(), 1u);
  EXPECT_EQ(Remembered(), (std::vector<std::uint32_t>{Addr("10.77.3.20"), Addr("10.77.3.21")}));
  DhcpFileSettings file;
  ASSERT_TRUE(ReadDhcpConfig(home_.File(DHCP_CONFIG_FILE), file));
  EXPECT_EQ(file, (DhcpFileSettings{3, 10, 254, 24, {Addr("8.8.8.8")}}));

  // Removing a client drops its lease.
  server_.Configure(false, [](DhcpSettingsValues& v) {
    v.fixedClients.erase(v.fixedClients.begin() + 1);
    return true;
  });
  ASSERT_EQ(server_.InternalLeases().Size(), 1u);
  EXPECT_EQ(server_.InternalLeases().Rows().front().address, Addr("10.77.3.20"));
  std::vector<DhcpFixedClient> fixed;
  ASSERT_TRUE(ReadDhcpFixedClients(home_.File(DHCP_FIXED_FILE), fixed));
  EXPECT_EQ(fixed.size(), 1u);

  // A new range start empties the internal table and forgets every remembered address; the DNS
  // list takes the non-zero servers in order.
  server_.Configure(false, [](DhcpSettingsValues& v) {
    v.rangeStart = 20;
    v.dns1 = Addr("1.1.1.1");
    v.dns2 = 0;
    v.dns3 = Addr("9.9.9.9");
    return true;
  });
  EXPECT_EQ(server_.InternalLeases().Size(), 0u);
  EXPECT_EQ(server_.ExternalLeases().Size(), 1u);
  EXPECT_EQ(Remembered(), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(server_.Config().dns, (std::vector<std::uint32_t>{Addr("1.1.1.1"), Addr("9.9.9.9")}));
  EXPECT_TRUE(notices_.empty());
}

TEST_F(DhcpSettings, AFileThatCannotBeWrittenIsReportedAndTheValuesStay) {
  ASSERT_EQ(::mkdir(home_.File(DHCP_CONFIG_FILE).c_str(), 0755), 0);
  server_.Configure(false, [](DhcpSettingsValues& v) {
    v.segment = 9;
    return true;
  });
  EXPECT_EQ(notices_, std::vector<std::string>{DHCP_SAVE_FAILED_TEXT});
  EXPECT_EQ(server_.Segment(), 9u);
  EXPECT_TRUE(home_.Exists(DHCP_FIXED_FILE)) << "the other file was written";
}

TEST_F(DhcpSettings, ALanAddressChangeResetsTheSettingsAndTheRememberedAddresses) {
  server_.ResetForLanAddress(Addr("192.168.5.1"));
  server_.ResetLeases();
  EXPECT_EQ(home_.Read(DHCP_CONFIG_FILE), "0\r\n10\r\n254\r\n1\r\n");
  EXPECT_EQ(server_.LanAddress(), Addr("192.168.5.1"));
  EXPECT_EQ(server_.InternalLeases().Size(), 0u);
  EXPECT_EQ(Remembered(), (std::vector<std::uint32_t>{0, 0}));
  std::vector<DhcpFixedClient> fixed;
  ASSERT_TRUE(ReadDhcpFixedClients(home_.File(DHCP_FIXED_FILE), fixed));
  EXPECT_EQ(fixed.size(), 2u);
  EXPECT_EQ(fixed[0].remembered, 0u);
  // The server reads both files back at its next start-up.
  test::FakeClock clock;
  CDhcpServerWnd again(clock, nullptr);
  again.Create(Addr("192.168.5.1"), "", home_.Path());
  EXPECT_EQ(again.Config().leaseHours, 1u);
  EXPECT_EQ(again.FixedTable().Rows(), server_.FixedTable().Rows());
}

}  // namespace
}  // namespace qor
