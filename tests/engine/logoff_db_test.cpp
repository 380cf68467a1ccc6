// Logoffs by address (the login server, the portal command, PPPoE) and by the portal's logout queue,
// and the top-ups of online users.
#include <gtest/gtest.h>

#include "tests/engine/admission_fixture.h"

namespace qor {
namespace {

using test::AdmissionTest;
using test::Ip;

enum class Kind { ClientLogin, Portal, Pppoe, FixedHost };

struct LogoffCase {
  std::uint32_t flag;
  Kind kind;
  std::uint32_t idleRounds;
  std::string address;
};

constexpr std::uint8_t HOST_ENTRY[7] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66, 1};

class LogoffTest : public AdmissionTest {
 protected:
  // Every combination of flag, kind and idle rounds, each admitted at an address of its own.
  std::vector<LogoffCase> AdmitAll(int round) {
    std::vector<LogoffCase> cases;
    int n = 0;
    for (std::uint32_t flag : {0u, 1u}) {
      for (Kind kind : {Kind::ClientLogin, Kind::Portal, Kind::Pppoe, Kind::FixedHost}) {
        for (std::uint32_t idle : {11u, 12u}) {
          const std::string address = "10.8." + std::to_string(round) + "." + std::to_string(++n);
          switch (kind) {
            case Kind::ClientLogin:
              EXPECT_EQ(view_->AdmitSessionFromClientLogin(Ip(address), "a", "u", "t", 0, 0, ""), 0);
              break;
            case Kind::Portal:
            case Kind::Pppoe:
              view_->AdmitSessionFromManageClient(address, "a", "u", "t", 0, 0, "");
              break;
            case Kind::FixedHost:
              EXPECT_EQ(view_->AdmitFixedHost(Ip(address), std::span<const std::uint8_t, 7>(HOST_ENTRY)), 1);
              break;
          }
          CSessionRecord* r = view_->Table().RecordOf(Ip(address));
          EXPECT_NE(r, nullptr) << address;
          if (r == nullptr) continue;
          if (kind == Kind::Pppoe) r->pppoe = 1;
          r->idleRounds = idle;
          cases.push_back({flag, kind, idle, address});
        }
      }
    }
    return cases;
  }
};

TEST_F(LogoffTest, LogoffByIpAndTheLogoutQueue) {
  StartBilling();
  int round = 0;
  for (int arp : {0, 1}) {
    view_->Basic().arpProbing = arp;
    // LogoffByIp: flag 1 keeps only a client-login session the driver saw lately, without ARP probing.
    for (const LogoffCase& c : AdmitAll(++round)) {
      SCOPED_TRACE(testing::Message() << c.address << " flag " << c.flag << " kind " << static_cast<int>(c.kind)
                                      << " idle " << c.idleRounds << " arp " << arp);
      const bool kept = c.flag == 1 && c.kind == Kind::ClientLogin && arp == 0 && c.idleRounds < 12;
      EXPECT_EQ(view_->LogoffByIp(Ip(c.address), static_cast<int>(c.flag)), kept ? 0 : 1);
      EXPECT_EQ(view_->Table().RecordOf(Ip(c.address)) != nullptr, kept);
      EXPECT_EQ(SimAdmitted(c.address), kept);
      view_->EndSession(Ip(c.address));
    }
    ExpectConsistent();

    // The queue: flag 1 ends only web-portal sessions, and only idle ones without ARP probing.
    const std::vector<LogoffCase> cases = AdmitAll(++round);
    std::string values;
    for (const LogoffCase& c : cases) {
      values += (values.empty() ? "" : ",") + ("('" + c.address + "'," + std::to_string(c.flag) + ")");
    }
    Portal("insert into logout(ipaddr,flag) values" + values + ",('garbage',0),('',0),('0',0),('10.99.0.1',0)");
    view_->ProcessPortalLogoutQueue();
    for (const LogoffCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.address << " flag " << c.flag << " kind " << static_cast<int>(c.kind)
                                      << " idle " << c.idleRounds << " arp " << arp);
      const bool kept = c.flag == 1 && (c.kind != Kind::Portal || (arp == 0 && c.idleRounds < 12));
      EXPECT_EQ(view_->Table().RecordOf(Ip(c.address)) != nullptr, kept);
      EXPECT_EQ(LoginRows(c.address), kept && c.kind != Kind::Portal && c.kind != Kind::Pppoe ? 1 : 0);
      view_->EndSession(Ip(c.address));
    }
    EXPECT_EQ(PortalRows("select count(*) from logout"), "0");
    ExpectConsistent();
  }
  EXPECT_EQ(view_->LogoffByIp(Ip("10.99.0.2"), 1), 1);  // no session: nothing to keep
  EXPECT_EQ(view_->OnlineList().RowCount(), 0);
}

TEST_F(AdmissionTest, TopUpsGoToTheGroupHolderAndSaturate) {
  StartBilling();
  AddUser("staffpc", "u-staff");
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.9.0.1"), "a", "u-a", "t", 600, 100, ""), 0);
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.9.0.2"), "a", "u-a", "t", 300, 0, ""), 0);
  CSessionRecord* holder = view_->Table().RecordOf(Ip("10.9.0.1"));
  CSessionRecord* member = view_->Table().RecordOf(Ip("10.9.0.2"));
  ASSERT_TRUE(holder && member && member->groupHolder == holder);
  // A fixed host carrying an account is no target for its top-ups.
  view_->FreeMacs() = {{"00-11-22-33-44-77"}, {"staffpc"}};
  const std::uint8_t entry[7] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x77, 1};
  ASSERT_EQ(view_->AdmitFixedHost(Ip("10.9.0.3"), std::span<const std::uint8_t, 7>(entry)), 1);
  CSessionRecord* staff = view_->Table().RecordOf(Ip("10.9.0.3"));
  ASSERT_TRUE(staff && staff->recorded == 1 && staff->userId == "u-staff");

  struct Case {
    int line;
    std::string userId;
    std::int64_t seconds, kilobytes;
    std::uint32_t holderTime, holderData;
  };
  const Case cases[] = {
      {__LINE__, "u-a", 100, 10, 700, 110},
      {__LINE__, "U-A", 100, 10, 700, 110},  // user ids compare exactly
      {__LINE__, "u-staff", 100, 10, 700, 110},
      {__LINE__, "u-a", 0xFFFFFFFFu, 5, 0xFFFFFFFFu, 115},
      {__LINE__, "u-a", 1, 0xFFFFFFF0u, 0xFFFFFFFFu, 0xFFFFFFFFu},
      // Negative amounts deduct, and an allowance never goes below 0 nor wraps.
      {__LINE__, "u-a", -4294967000LL, -4294967295LL, 295, 0},
      {__LINE__, "u-a", -300, 10, 0, 10},
      {__LINE__, "u-a", 50, -20, 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    view_->AddTimeAndFlow(c.userId, c.seconds, c.kilobytes);
    EXPECT_EQ(holder->timeAllowance, c.holderTime);
    EXPECT_EQ(holder->dataAllowance, c.holderData);
    EXPECT_EQ(member->timeAllowance, 0u);
    EXPECT_EQ(member->dataAllowance, 0u);
    EXPECT_EQ(staff->timeAllowance, 0u);
  }
}

}  // namespace
}  // namespace qor
