// Per-user rules packed for the driver, bandwidth classes, connection limits and the free and
// forbidden lists, read from rows the portal wrote.
#include <gtest/gtest.h>

#include <cstring>

#include "console/common/net_text.h"
#include "tests/database/store_fixture.h"

namespace qor::test {
namespace {

// The block as the driver reads it, built from its byte offsets rather than from the struct.
class ExpectedBlock {
 public:
  ExpectedBlock() : bytes_(24728, '\0') {}
  void U32(std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void U16(std::size_t offset, std::uint16_t v) {
    bytes_[offset] = static_cast<char>(v & 0xFF);
    bytes_[offset + 1] = static_cast<char>(v >> 8);
  }
  void Bytes(std::size_t offset, const std::string& b) { bytes_.replace(offset, b.size(), b); }
  // A network-order address word: the address bytes in order.
  void Address(std::size_t offset, const char* text) {
    const std::uint32_t a = *ParseAddress(text);
    std::memcpy(&bytes_[offset], &a, 4);
  }
  const std::string& Str() const { return bytes_; }

 private:
  std::string bytes_;
};

using StoreRulesTest = StoreTest;

TEST_F(StoreRulesTest, WholeBlockOfASeededUser) {
  ConnectStore();
  Portal("insert into useracl1 values('u1','1','y','n','y','y','n','y','y','Y','y','y','yes','y');"
         "insert into useracl2(userid,site,flag) values"
         "('u1','192.168.*.*','0'),('u1','10.0.0.1 (gateway)',''),('u1','www.example.com','0'),"
         "('u1','game','1'),('u1','movie\xa3\xa8\xb5\xe7\xd3\xb0\xa3\xa9','2'),('u1','.exe','4'),('u1','chat','5'),('u2','other','1');"
         "insert into useracl3(userid,port) values('u1',80),('u1',0),('u1',65535),('u1',8080),('u2',21);");
  auto block = std::make_unique<AccessControlBlock>();
  block->clientIp = *ParseAddress("192.168.0.20");
  std::uint32_t found = 0;
  ASSERT_EQ(store_->LoadUserRules("u1", "alice", found, *block), 1) << ErrorLog();
  EXPECT_EQ(found, 1u);

  using namespace std::string_literals;
  ExpectedBlock e;
  e.Address(4, "192.168.0.20");
  e.U32(8, 0);
  e.Address(12, "192.168.255.255");
  e.Address(16, "10.0.0.1");
  e.U32(8200, 3);
  const std::string list1 = "qq\0tencent\0xunlei\0game\0"s;
  e.Bytes(8204, list1);
  e.U32(16396, static_cast<std::uint32_t>(list1.size()));
  const std::string list2 = ".torrent\0.bt\0movie\0"s;
  e.Bytes(16400, list2);
  e.U32(18448, static_cast<std::uint32_t>(list2.size()));
  const std::string list3 = "info_hash=\0peer_id=\0\nRange:\0"s;
  e.Bytes(18452, list3);
  e.U32(20500, static_cast<std::uint32_t>(list3.size()));
  e.Bytes(20504, ".exe\0"s);
  e.U32(22552, 5);
  e.Bytes(22556, "torrent\0chat\0"s);
  e.U32(24604, 13);
  e.U16(24608, 80);
  e.U16(24610, 8080);
  e.U32(24672, 2);
  e.U32(24676, 1);  // mode
  // icmp, udp, igmp, socks, qq, msn, yahoo, proxy, emule, ftp, flashget, status
  const std::uint32_t switches[] = {1, 0, 1, 1, 1, 0, 1, 0, 0, 1, 1, 0};  // emule "Y" and proxy "yes" are not set
  for (std::size_t i = 0; i < std::size(switches); ++i) e.U32(24680 + 4 * i, switches[i]);
  const std::string actual(reinterpret_cast<const char*>(block.get()), sizeof(AccessControlBlock));
  ASSERT_EQ(actual.size(), e.Str().size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(static_cast<int>(static_cast<unsigned char>(actual[i])),
              static_cast<int>(static_cast<unsigned char>(e.Str()[i])))
        << "offset " << i;
  }
}

TEST_F(StoreRulesTest, GroupRulesApplyOnlyWithUserIdKeys) {
  struct Case {
    int line;
    bool loginHasMac;
    std::string userId, loginName;
    std::uint32_t found;
    std::uint32_t icmp;
    std::uint32_t port;
  } cases[] = {
      {__LINE__, true, "u1", "alice", 1, 1, 80},    // own rules by user id
      {__LINE__, true, "u2", "bob", 1, 0, 443},     // none of its own: the group's
      {__LINE__, true, "u3", "carol", 0, 0, 0},     // a group without rules
      {__LINE__, true, "u9", "nobody", 0, 0, 0},    // no account row
      {__LINE__, false, "u1", "alice", 0, 0, 0},    // older schema: keyed by login name
      {__LINE__, false, "u2", "bob", 0, 0, 0},      // ... and no group fallback
      {__LINE__, false, "u4", "dave", 1, 1, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    if (!c.loginHasMac) {
      ASSERT_TRUE(db_->Exec("alter table login drop column mac"));
    }
    ConnectStore();
    Portal("insert into users(userid,loginname,gpid,checked) values('u1','alice',7,'n'),('u2','bob',7,'n'),"
           "('u3','carol',8,'n'),('u4','dave',7,'n');"
           "insert into useracl1(userid,icmp) values('u1','y'),('gp_7','n'),('dave','y');"
           "insert into useracl3(userid,port) values('u1',80),('gp_7',443),('dave',25);");
    auto block = std::make_unique<AccessControlBlock>();
    std::uint32_t found = 7;
    ASSERT_EQ(store_->LoadUserRules(c.userId, c.loginName, found, *block), 1);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(block->icmp, c.icmp);
    EXPECT_EQ(block->portCount, c.port != 0 ? 1u : 0u);
    EXPECT_EQ(block->ports[0], c.port);
  }
}

TEST_F(StoreRulesTest, RuleReadingFailuresAndSwitchedOff) {
  Configure(0, 1, 1, 1);
  ASSERT_EQ(store_->Connect(), 1);
  Portal("insert into useracl1(userid,icmp) values('u1','y');insert into useracl2 values('u1','x','1');");
  auto block = std::make_unique<AccessControlBlock>();
  std::uint32_t found = 7;
  EXPECT_EQ(store_->LoadUserRules("u1", "alice", found, *block), 1);
  EXPECT_EQ(found, 0u);  // rules are off: nothing read
  EXPECT_EQ(block->icmp, 0u);

  store_->Close();
  ConnectStore();
  ASSERT_TRUE(db_->Exec("drop table useracl2"));
  EXPECT_EQ(store_->LoadUserRules("u1", "alice", found, *block), 1);  // sites are optional
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(block->icmp, 1u);
  EXPECT_EQ(block->siteList1Bytes, 0u);
  EXPECT_EQ(ErrorLines(), 0);
  ASSERT_TRUE(db_->Exec("drop table useracl1"));
  EXPECT_EQ(store_->LoadUserRules("u1", "alice", found, *block), 0);
  EXPECT_EQ(ErrorLines(), 1);
}

TEST_F(StoreRulesTest, BandwidthFromOwnOrGroupRowsInBytesPerSecond) {
  ConnectStore();
  EXPECT_EQ(store_->BandList(), (std::vector<std::uint32_t>{64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768,
                                                            65538}));
  Portal("insert into users(userid,loginname,gpid,checked) values('u4','dave',5,'n'),('u5','erin',6,'n');"
         "insert into userband values('alice',3,0),('carol',12,1),('gp_5',2,4),('frank',11,10);");
  struct Case {
    int line;
    std::string userId, loginName;
    std::uint32_t initialDown, initialUp;
    std::uint32_t down, up;
  } cases[] = {
      {__LINE__, "u1", "alice", 0, 0, 32768, 0},         // position 3: 256 kbit/s
      {__LINE__, "u2", "carol", 0, 0, 12, 8192},         // 12 is past the list: passed on unchanged
      {__LINE__, "u4", "dave", 0, 0, 16384, 65536},      // the group's row
      {__LINE__, "u5", "erin", 3, 99, 32768, 99},        // no row at all: the caller's values
      {__LINE__, "u9", "frank", 0, 0, 8388608, 4194304}, // 65538 and 32768 kbit/s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::uint32_t down = c.initialDown, up = c.initialUp;
    EXPECT_EQ(store_->GetUserBandwidth(c.userId, c.loginName, down, up), 1);
    EXPECT_EQ(down, c.down);
    EXPECT_EQ(up, c.up);
  }
  // The result tells whether the last statement run succeeded; each failure is logged.
  ASSERT_TRUE(db_->Exec("drop table userband"));
  std::uint32_t down = 0, up = 0;
  EXPECT_EQ(store_->GetUserBandwidth("u4", "dave", down, up), 0);  // own and group rows failed
  EXPECT_EQ(ErrorLines(), 2);
  EXPECT_EQ(store_->GetUserBandwidth("u1", "alice", down, up), 1);  // the account lookup ran last
  EXPECT_EQ(ErrorLines(), 3);
}

TEST_F(StoreRulesTest, BandListSkipsZeroClassesAndIsOffWithoutBandManagement) {
  Portal("insert into bandlist values(3,800),(1,100),(2,0),(4,null)");
  ConnectStore();
  EXPECT_EQ(store_->BandList(), (std::vector<std::uint32_t>{100, 800}));
  Portal("insert into userband values('alice',2,1)");
  std::uint32_t down = 0, up = 0;
  EXPECT_EQ(store_->GetUserBandwidth("u1", "alice", down, up), 1);
  EXPECT_EQ(down, 102400u);
  EXPECT_EQ(up, 12288u);

  store_->Close();
  Configure(1, 0, 1, 1);
  ASSERT_EQ(store_->Connect(), 1);
  down = 5;
  up = 6;
  EXPECT_EQ(store_->GetUserBandwidth("u1", "alice", down, up), 0);
  EXPECT_EQ(down, 0u);
  EXPECT_EQ(up, 0u);
}

TEST_F(StoreRulesTest, ConnectionLimitNeedsOneOrMore) {
  ConnectStore();
  Portal("insert into usersocket values('alice',3),('bob',0),('carl',-2),('dan',null)");
  struct Case {
    int line;
    std::string loginName;
    int result;
    std::int32_t limit;
  } cases[] = {
      {__LINE__, "alice", 1, 3}, {__LINE__, "bob", 0, 0}, {__LINE__, "carl", 0, -2},
      {__LINE__, "dan", 0, 0},   {__LINE__, "eve", 0, 0}, {__LINE__, "al'ice", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::int32_t limit = 77;
    EXPECT_EQ(store_->GetUserSocket("ignored", c.loginName, limit), c.result);
    EXPECT_EQ(limit, c.limit);
  }
  store_->Close();
  ASSERT_TRUE(db_->Exec("alter table usersocket drop column loginname"));
  ConnectStore();
  std::int32_t limit = 77;
  EXPECT_EQ(store_->GetUserSocket("u1", "alice", limit), 0);
  EXPECT_EQ(limit, 0);
  EXPECT_EQ(ErrorLines(), 0);
}

TEST_F(StoreRulesTest, FreeAndForbiddenListsInLowerCase) {
  ConnectStore();
  Portal("insert into freemac values('AA-BB-CC-DD-EE-FF','Printer'),('00-11-22-33-44-55',null),('Bad-Mac','x');"
         "insert into forbidmac values('0A-0B-0C-0D-0E-0F','old'),('aa:bb:cc:dd:ee:ff',null);"
         "insert into freeip values('10.0.0.5','srv',3,12),('10.0.0.6',null,null,1);");
  std::vector<std::string> names{"kept"}, macs{"kept"};
  store_->LoadFreeMacs(names, macs);
  EXPECT_EQ(macs, (std::vector<std::string>{"kept", "aa-bb-cc-dd-ee-ff", "00-11-22-33-44-55", "bad-mac"}));
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "Printer", "", "x"}));
  std::vector<std::string> forbidden;
  store_->LoadForbiddenMacs(forbidden);
  EXPECT_EQ(forbidden, (std::vector<std::string>{"0a-0b-0c-0d-0e-0f", "aa:bb:cc:dd:ee:ff"}));
  std::vector<std::string> ipNames, addresses;
  std::vector<std::uint32_t> down, up;
  store_->LoadFreeIps(ipNames, addresses, down, up);
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
  EXPECT_EQ(ipNames, (std::vector<std::string>{"srv", ""}));
  EXPECT_EQ(down, (std::vector<std::uint32_t>{32768, 0}));
  EXPECT_EQ(up, (std::vector<std::uint32_t>{12, 8192}));

  ASSERT_TRUE(db_->Exec("drop table freemac"));
  ASSERT_TRUE(db_->Exec("drop table forbidmac"));
  store_->LoadFreeMacs(names, macs);
  store_->LoadForbiddenMacs(forbidden);
  EXPECT_EQ(macs.size(), 4u);  // a failure leaves the lists as they were
  EXPECT_EQ(forbidden.size(), 2u);
  EXPECT_EQ(ErrorLines(), 0);
}

}  // namespace
}  // namespace qor::test
