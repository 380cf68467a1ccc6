// CArpGuard's rules over a fake neighbour table: the kernel's table needs root to change, so these run
// everywhere; arp_guard_namespace_test.cpp runs the main paths against the real table.
#include "login-client/arp_guard.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/login-client/login_fakes.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

using test::Adapter;
using test::FakeAdapterSource;
using test::FakeNeighbourTable;
using test::Ip;
using test::Mac;

class ArpGuardTest : public testing::Test {
 protected:
  std::string MacDat() const { return home_.Read("mac.dat"); }
  bool HasMacDat() const { return home_.Exists("mac.dat"); }
  test::TempHome home_;
  FakeAdapterSource adapters_;
  FakeNeighbourTable table_;
  CArpGuard guard_{adapters_, table_, home_.Path()};
};

TEST(ArpGuardRules, UsableAddresses) {
  for (const char* usable : {"192.168.1.2", "10.0.0.1", "225.1.1.1", "1.2.3.4", "223.254.254.254"}) {
    EXPECT_TRUE(IsUsableAddress(Ip(usable))) << usable;
  }
  for (const char* unusable : {"0.0.0.0", "0.1.2.3", "127.0.0.1", "224.0.0.1", "255.1.1.1", "10.255.0.1",
                               "10.0.255.1", "10.0.0.255"}) {
    EXPECT_FALSE(IsUsableAddress(Ip(unusable))) << unusable;
  }
}

TEST_F(ArpGuardTest, AdapterMacOfTheFirstAdapterWithAUsableAddressAndGateway) {
  adapters_.adapters = {Adapter("0.0.0.0", "10.0.0.1", "0.0.0.0", "02-00-00-00-00-01"),
                        Adapter("10.0.0.255", "10.0.0.1", "0.0.0.0", "02-00-00-00-00-02"),
                        Adapter("10.0.0.2", "0.0.0.0", "0.0.0.0", "02-00-00-00-00-03"),
                        Adapter("10.0.0.2", "127.0.0.1", "0.0.0.0", "02-00-00-00-00-04"),
                        Adapter("10.0.0.2", "224.0.0.1", "0.0.0.0", "02-00-00-00-00-05"),
                        Adapter("10.0.0.2", "255.0.0.1", "0.0.0.0", "02-00-00-00-00-06"),
                        Adapter("10.0.0.2", "10.0.0.1", "0.0.0.0", "0A-1B-2C-3D-4E-5F"),
                        Adapter("10.0.0.3", "10.0.0.1", "0.0.0.0", "02-00-00-00-00-08")};
  EXPECT_EQ(guard_.GetAdapterMac(), "0a-1b-2c-3d-4e-5f");
  adapters_.adapters->resize(6);
  EXPECT_EQ(guard_.GetAdapterMac(), "");
  adapters_.adapters.reset();
  EXPECT_EQ(guard_.GetAdapterMac(), "");
}

TEST_F(ArpGuardTest, RouterAndSingleAdapterTests) {
  adapters_.adapters = {Adapter("0.0.0.0", "0.0.0.0"), Adapter("10.77.0.2", "10.77.0.1")};
  // The active adapter's other address counts as its own too.
  adapters_.adapters->back().addresses = {{Ip("10.77.0.2"), Ip("255.255.255.0")}, {Ip("10.77.0.5"), Ip("255.255.255.0")}};
  const struct {
    int line;
    const char* ip1;
    int expected;
  } router[] = {
      {__LINE__, "10.77.0.2", 0},  {__LINE__, "10.77.0.5", 0}, {__LINE__, "10.77.0.9", 1}, {__LINE__, "0.0.0.0", 1},
      {__LINE__, "", 1},           {__LINE__, "a.b.c.d", 1},   {__LINE__, "10.77.0.2 ", 1},
      {__LINE__, "10.77.0.2.5", 1},
  };
  for (const auto& c : router) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << " ip1 " << c.ip1);
    EXPECT_EQ(guard_.CheckBehindRouter(c.ip1), c.expected);
  }

  const struct {
    int line;
    std::optional<std::vector<LoginAdapter>> adapters;
    int expected;
  } single[] = {
      {__LINE__, std::vector<LoginAdapter>{}, 0},
      {__LINE__, std::vector{Adapter("10.77.0.2", "0.0.0.0")}, 0},
      {__LINE__, std::vector{Adapter("10.77.0.2", "0.0.0.0"), Adapter("0.0.0.0", "0.0.0.0")}, 0},
      {__LINE__, std::vector{Adapter("10.77.0.2", "0.0.0.0"), Adapter("0.1.2.3", "0.0.0.0")}, 0},
      {__LINE__, std::vector{Adapter("10.77.0.2", "0.0.0.0"), Adapter("127.0.0.1", "0.0.0.0")}, 0},
      {__LINE__, std::vector{Adapter("10.77.0.2", "0.0.0.0"), Adapter("192.168.9.9", "0.0.0.0")}, 1},
      {__LINE__, std::nullopt, 0},  // an unreadable list passes
  };
  for (const auto& c : single) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    adapters_.adapters = c.adapters;
    EXPECT_EQ(guard_.CheckSingleAdapter(), c.expected);
  }
  EXPECT_EQ(guard_.CheckBehindRouter("10.77.0.2"), 1);  // the list cannot be read: refuse
}

TEST_F(ArpGuardTest, PinMakesDynamicRowsStaticAndRecordsServerAndGateway) {
  adapters_.adapters = {Adapter("10.77.0.2", "10.77.0.1", "10.77.0.254")};
  table_.Add("10.77.0.5", "02-00-00-00-00-05", NEIGHBOUR_TYPE_DYNAMIC);   // the server
  table_.Add("10.77.0.9", "02-00-00-00-00-09", NEIGHBOUR_TYPE_DYNAMIC);   // another host
  table_.Add("10.77.0.254", "02-00-00-00-00-fe", NEIGHBOUR_TYPE_DYNAMIC); // the DHCP server
  table_.Add("10.77.0.1", "02-00-00-00-00-01", NEIGHBOUR_TYPE_STATIC);    // the gateway, already static
  guard_.PinArpEntries("10.77.0.5");

  EXPECT_EQ(guard_.PinnedGateway(), Ip("10.77.0.1"));
  EXPECT_EQ(guard_.PinnedDhcpServer(), Ip("10.77.0.254"));
  EXPECT_EQ(table_.setStatic, (std::vector<ArpPinRecord>{{Ip("10.77.0.5"), Mac("02-00-00-00-00-05")},
                                                         {Ip("10.77.0.254"), Mac("02-00-00-00-00-fe")}}));
  EXPECT_EQ(table_.rows[1].type, NEIGHBOUR_TYPE_DYNAMIC);
  // In table order, the DHCP server not among them.
  EXPECT_EQ(ReadMacDat(guard_.MacDatPath()), (std::vector<ArpPinRecord>{{Ip("10.77.0.5"), Mac("02-00-00-00-00-05")},
                                                                         {Ip("10.77.0.1"), Mac("02-00-00-00-00-01")}}));

  // An existing mac.dat is never rewritten; the rows are still pinned.
  const std::string before = MacDat();
  table_.rows.clear();
  table_.setStatic.clear();
  table_.Add("10.77.0.1", "02-00-00-00-00-99", NEIGHBOUR_TYPE_DYNAMIC);
  guard_.PinArpEntries("10.77.0.5");
  EXPECT_EQ(table_.setStatic.size(), 1u);
  EXPECT_EQ(MacDat(), before);
}

TEST_F(ArpGuardTest, PinRecordsAtMostTwoRowsAndOnlyResolvedOnes) {
  adapters_.adapters = {Adapter("10.77.0.2", "10.77.0.1")};
  table_.Add("10.77.0.5", nullptr, NEIGHBOUR_TYPE_INVALID);  // incomplete: neither pinned nor recorded
  table_.Add("10.77.0.1", "02-00-00-00-00-01", NEIGHBOUR_TYPE_DYNAMIC, 2);
  table_.Add("10.77.0.1", "02-00-00-00-00-02", NEIGHBOUR_TYPE_DYNAMIC, 3);
  table_.Add("10.77.0.5", "02-00-00-00-00-05", NEIGHBOUR_TYPE_OTHER, 3);  // noarp: left alone
  table_.Add("10.77.0.1", "02-00-00-00-00-03", NEIGHBOUR_TYPE_DYNAMIC, 4);
  guard_.PinArpEntries("10.77.0.5");
  EXPECT_EQ(table_.setStatic.size(), 3u);
  EXPECT_EQ(ReadMacDat(guard_.MacDatPath()), (std::vector<ArpPinRecord>{{Ip("10.77.0.1"), Mac("02-00-00-00-00-01")},
                                                                         {Ip("10.77.0.1"), Mac("02-00-00-00-00-02")}}));
}

// Whenever nothing is recorded, no mac.dat is left that would stop a later login from recording.
TEST_F(ArpGuardTest, PinWithoutGatewayOrRowsLeavesNoFile) {
  const struct {
    int line;
    std::optional<std::vector<LoginAdapter>> adapters;
    bool tableFails;
    std::uint32_t gateway;
    int tableReads;
  } cases[] = {
      {__LINE__, std::vector{Adapter("10.77.0.2", "10.78.0.1")}, false, 0, 0},  // gateway in another /16
      {__LINE__, std::vector{Adapter("10.255.0.2", "10.255.0.1")}, false, 0, 0},  // unusable address
      {__LINE__, std::nullopt, false, 0, 0},                                      // no adapter list
      {__LINE__, std::vector{Adapter("10.77.0.2", "10.77.0.1")}, true, Ip("10.77.0.1"), 1},  // no table
      {__LINE__, std::vector{Adapter("10.77.0.2", "10.77.0.1")}, false, Ip("10.77.0.1"), 1},  // no rows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    adapters_.adapters = c.adapters;
    table_.readFails = c.tableFails;
    table_.reads = 0;
    table_.rows.clear();
    table_.Add("10.77.0.9", "02-00-00-00-00-09", NEIGHBOUR_TYPE_DYNAMIC);
    table_.Add("10.78.0.1", "02-00-00-00-00-01", NEIGHBOUR_TYPE_DYNAMIC);
    guard_.PinArpEntries("10.77.0.5");
    EXPECT_EQ(guard_.PinnedGateway(), c.gateway);
    EXPECT_EQ(table_.reads, c.tableReads);
    EXPECT_TRUE(table_.setStatic.empty());
    EXPECT_FALSE(HasMacDat());
  }
}

TEST_F(ArpGuardTest, PinnedGatewayAndDhcpServerOfTheLastQualifyingAdapter) {
  adapters_.adapters = {Adapter("10.77.0.2", "10.77.0.1", "10.77.0.254"),
                        Adapter("192.168.1.2", "192.168.1.1", "10.0.0.1"),  // DHCP server outside its /16
                        Adapter("172.16.0.2", "172.17.0.1", "172.16.0.254")};  // gateway outside its /16
  table_.readFails = true;
  guard_.PinArpEntries("");
  EXPECT_EQ(guard_.PinnedGateway(), Ip("192.168.1.1"));
  EXPECT_EQ(guard_.PinnedDhcpServer(), Ip("172.16.0.254"));
}

TEST_F(ArpGuardTest, RestoreSetsRecordedMacsBack) {
  ASSERT_TRUE(CreateMacDat(guard_.MacDatPath(), {{Ip("10.77.0.1"), Mac("02-00-00-00-00-01")},
                                                 {Ip("10.77.0.5"), Mac("02-00-00-00-00-05")}}));
  table_.Add("10.77.0.1", "02-66-66-66-66-66", NEIGHBOUR_TYPE_DYNAMIC);  // forged: set back, static
  table_.Add("10.77.0.5", "02-00-00-00-00-05", NEIGHBOUR_TYPE_DYNAMIC);  // same MAC: left alone
  table_.Add("10.77.0.1", nullptr, NEIGHBOUR_TYPE_INVALID, 3);           // unresolved: never touched
  table_.Add("10.77.0.5", "02-77-77-77-77-77", NEIGHBOUR_TYPE_STATIC, 3);  // static with another MAC
  guard_.RestoreArpEntries();
  EXPECT_EQ(table_.setStatic, (std::vector<ArpPinRecord>{{Ip("10.77.0.1"), Mac("02-00-00-00-00-01")},
                                                         {Ip("10.77.0.5"), Mac("02-00-00-00-00-05")}}));
  EXPECT_EQ(table_.rows[0].type, NEIGHBOUR_TYPE_STATIC);

  // A cut second record is address 0 and matches nothing; no file means no table read at all.
  home_.Write("mac.dat", home_.Read("mac.dat").substr(0, 15));
  table_.setStatic.clear();
  table_.rows[0].mac = Mac("02-66-66-66-66-66");
  table_.rows[3].mac = Mac("02-77-77-77-77-77");
  guard_.RestoreArpEntries();
  EXPECT_EQ(table_.setStatic, (std::vector<ArpPinRecord>{{Ip("10.77.0.1"), Mac("02-00-00-00-00-01")}}));
  std::filesystem::remove(guard_.MacDatPath());
  table_.reads = 0;
  guard_.RestoreArpEntries();
  EXPECT_EQ(table_.reads, 0);
}

TEST_F(ArpGuardTest, RemoveBlockedDeletesStaticRowsWithTheBlockMark) {
  table_.Add("10.77.0.11", "00-01-01-01-01-01", NEIGHBOUR_TYPE_STATIC);
  table_.Add("10.77.0.12", "02-01-01-01-01-01", NEIGHBOUR_TYPE_STATIC);  // byte 0 is not examined
  table_.Add("10.77.0.13", "02-01-01-01-01-02", NEIGHBOUR_TYPE_STATIC);
  table_.Add("10.77.0.14", "00-01-01-01-01-01", NEIGHBOUR_TYPE_DYNAMIC);
  table_.Add("10.77.0.15", nullptr, NEIGHBOUR_TYPE_INVALID);
  guard_.RemoveBlockedArpEntries();
  EXPECT_EQ(table_.deleted, (std::vector<std::uint32_t>{Ip("10.77.0.11"), Ip("10.77.0.12")}));
  table_.readFails = true;
  table_.deleted.clear();
  guard_.RemoveBlockedArpEntries();
  EXPECT_TRUE(table_.deleted.empty());
}

}  // namespace
}  // namespace qor
