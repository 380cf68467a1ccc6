// The admission paths against qorfiltersim and the private MariaDB: the common refusals over the
// client login, the portal command, the database queue and the fixed host; the driver's refusal;
// refused rules; and what admission gives the driver.
#include <gtest/gtest.h>

#include "tests/engine/admission_fixture.h"

namespace qor {
namespace {

using test::AdmissionTest;
using test::Ip;

enum class Path { ClientLogin, PortalCommand, DatabaseQueue, FixedHost, Pppoe };
enum class Case { ListFull, Online, BoundElsewhere, MacBinding, AddressZero };

const char* PathName(Path p) {
  switch (p) {
    case Path::ClientLogin: return "client login";
    case Path::PortalCommand: return "portal command";
    case Path::DatabaseQueue: return "database queue";
    case Path::FixedHost: return "fixed host";
    case Path::Pppoe: return "PPPoE";
  }
  return "";
}

constexpr std::uint8_t HOST_ENTRY[7] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 1};

class AdmissionPathsTest : public AdmissionTest {
 protected:
  // One admission of alice (or, for the fixed host, of a host of no list) at the address; the
  // result code, -1 for the paths without one.
  int Run(Path path, const std::string& address) {
    switch (path) {
      case Path::ClientLogin:
        return view_->AdmitSessionFromClientLogin(Ip(address), "alice", "u-alice", "计时", 3600, 0, "");
      case Path::PortalCommand:
        view_->AdmitSessionFromManageClient(address, "alice", "u-alice", "计时", 3600, 0, "");
        return -1;
      case Path::DatabaseQueue:
        Portal("insert into login(ipaddr,userid,type,remaintime,remaindata) values('" +
               (address == "0.0.0.0" ? std::string("0") : address) + "','u-alice','计时',3600,0)");
        view_->ProcessPortalLoginQueue();
        return -1;
      case Path::FixedHost:
        return view_->AdmitFixedHost(Ip(address), std::span<const std::uint8_t, 7>(HOST_ENTRY));
      case Path::Pppoe:
        return view_->AdmitSessionFromPppoe(Ip(address), "alice", "u-alice", "计时", 3600, 0);
    }
    return -1;
  }
};

TEST_F(AdmissionPathsTest, RefusalsAndAdmissionsOfEveryPath) {
  StartBilling();
  AddUser("alice", "u-alice");
  AddUser("bob", "u-bob");
  struct Row {
    int line;
    Path path;
    Case c;
    int result;      // -1: the path has none
    bool admitted;   // a new session of this path at the address
    int moreUser;    // lines added to moreuser.txt
    int loginRows;   // `login` rows of the address afterwards
  };
  const Row rows[] = {
      {__LINE__, Path::ClientLogin, Case::ListFull, 1, false, 1, 0},
      {__LINE__, Path::PortalCommand, Case::ListFull, -1, false, 1, 0},
      {__LINE__, Path::DatabaseQueue, Case::ListFull, -1, false, 0, 0},  // discarded: its row goes
      {__LINE__, Path::FixedHost, Case::ListFull, 0, false, 1, 0},
      {__LINE__, Path::ClientLogin, Case::Online, 2, false, 0, 1},
      {__LINE__, Path::PortalCommand, Case::Online, -1, false, 0, 1},
      {__LINE__, Path::DatabaseQueue, Case::Online, -1, false, 0, 1},  // its row goes, the session's stays
      {__LINE__, Path::FixedHost, Case::Online, 0, false, 0, 1},
      {__LINE__, Path::ClientLogin, Case::BoundElsewhere, 3, false, 0, 0},
      {__LINE__, Path::PortalCommand, Case::BoundElsewhere, -1, false, 0, 0},
      {__LINE__, Path::DatabaseQueue, Case::BoundElsewhere, -1, false, 0, 0},
      {__LINE__, Path::FixedHost, Case::BoundElsewhere, 1, true, 0, 1},  // bindings are not consulted
      {__LINE__, Path::ClientLogin, Case::MacBinding, 0, true, 0, 1},
      {__LINE__, Path::PortalCommand, Case::MacBinding, -1, true, 0, 0},  // the portal wrote no row here
      {__LINE__, Path::DatabaseQueue, Case::MacBinding, -1, true, 0, 1},
      {__LINE__, Path::FixedHost, Case::MacBinding, 1, true, 0, 1},
      {__LINE__, Path::ClientLogin, Case::AddressZero, 4, false, 0, 0},
      {__LINE__, Path::PortalCommand, Case::AddressZero, -1, false, 0, 0},
      {__LINE__, Path::DatabaseQueue, Case::AddressZero, -1, false, 0, 0},
      {__LINE__, Path::FixedHost, Case::AddressZero, 0, false, 0, 0},
      {__LINE__, Path::Pppoe, Case::ListFull, 1, false, 1, 0},
      {__LINE__, Path::Pppoe, Case::Online, 2, false, 0, 1},
      {__LINE__, Path::Pppoe, Case::BoundElsewhere, 0, true, 0, 1},  // bindings are not consulted
      {__LINE__, Path::Pppoe, Case::MacBinding, 0, true, 0, 1},      // nor is a MAC bound
      {__LINE__, Path::Pppoe, Case::AddressZero, 4, false, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "line " << r.line << ", " << PathName(r.path));
    const std::string address = r.c == Case::AddressZero
                                    ? "0.0.0.0"
                                    : "10.0." + std::to_string(static_cast<int>(r.c)) + "." +
                                          std::to_string(static_cast<int>(r.path) + 1);
    view_->Bindings() = {};
    if (r.c == Case::ListFull) FillWithRadiusRows(MAX_SESSIONS);
    if (r.c == Case::Online) {
      ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip(address), "bob", "u-bob", "包月", 0, 0, ""), 0);
    }
    if (r.c == Case::BoundElsewhere) view_->Bindings() = {{"alice"}, {""}, {"10.9.9.9"}};
    if (r.c == Case::MacBinding) view_->Bindings() = {{"alice"}, {"00-aa-bb-cc-dd-ee"}, {""}};
    const int moreUser = MoreUserLines();
    const int online = view_->Table().onlineCount;

    EXPECT_EQ(Run(r.path, address), r.result);

    EXPECT_EQ(MoreUserLines() - moreUser, r.moreUser);
    EXPECT_EQ(LoginRows(r.path == Path::DatabaseQueue && r.c == Case::AddressZero ? "0" : address), r.loginRows);
    const CSessionRecord* s = view_->Table().RecordOf(Ip(address));
    EXPECT_EQ(view_->Table().onlineCount - online, r.admitted ? 1 : 0);
    if (r.admitted) {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->loginName, r.path == Path::FixedHost ? "内部员工" : "alice");
      EXPECT_EQ(s->clientLogin, r.path == Path::ClientLogin ? 1u : 0u);
      EXPECT_EQ(s->fixedHost, r.path == Path::FixedHost ? 1u : 0u);
      EXPECT_EQ(s->pppoe, r.path == Path::Pppoe ? 1u : 0u);
      // The driver admits every path but the fixed host's, which it passes already.
      EXPECT_EQ(SimAdmitted(address), r.path != Path::FixedHost);
      EXPECT_EQ(frame_.countTexts.back(), std::to_string(view_->OnlineList().RowCount()));
      const bool bound = r.c == Case::MacBinding && r.path != Path::FixedHost && r.path != Path::Pppoe;
      EXPECT_EQ(s->boundMac, bound ? "00-aa-bb-cc-dd-ee" : "");
      EXPECT_EQ(s->boundMacPending, bound ? 1u : 0u);
      EXPECT_EQ(view_->OnlineList().Text(s->listRow, 0), address);
      EXPECT_EQ(view_->OnlineList().Text(s->listRow, 3), FormatLocalTime(clock_.Local(clock_.now)));
    } else if (r.c == Case::Online) {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->loginName, "bob");
      EXPECT_TRUE(SimAdmitted(address));
    } else {
      EXPECT_EQ(s, nullptr);
      EXPECT_FALSE(SimAdmitted(address));
    }
    ExpectConsistent();
    RemoveRadiusRows();
  }
  EXPECT_TRUE(notifier_.messages.empty());
}

TEST_F(AdmissionTest, EachRefusalAtAFullListAddsOneLine) {
  StartBilling();
  FillWithRadiusRows(MAX_SESSIONS);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.0.0.1"), "a", "a", "t", 0, 0, ""), 1);
  }
  EXPECT_EQ(home_.Read("moreuser.txt"), "Online user numbers is too large!\r\n"
                                        "Online user numbers is too large!\r\n"
                                        "Online user numbers is too large!\r\n");
}

TEST_F(AdmissionTest, DriverRefusalLeavesNothingBehind) {
  StartBilling();
  AddUser("alice", "u-alice");
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.1.0.1"), "alice", "u-alice", "计时", 3600, 0, ""), 0);
  CSessionRecord* holder = view_->Table().RecordOf(Ip("10.1.0.1"));
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(sim_.Control(R"({"cmd":"fail","control":1,"mode":"status0"})").value("ok").toBool());

  // Would have joined alice's group as a member.
  EXPECT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.1.0.2"), "alice", "u-alice", "计时", 3600, 0, ""), 4);
  ExpectConsistent();
  EXPECT_EQ(holder->groupSize, 1u);
  EXPECT_TRUE(holder->members.empty());
  EXPECT_EQ(view_->OnlineList().RowCount(), 1);
  EXPECT_EQ(view_->Table().onlineCount, 1);
  EXPECT_EQ(LoginRows("10.1.0.2"), 0);
  EXPECT_TRUE(SimClient("10.1.0.2").isEmpty());
  EXPECT_EQ(SimCalls("c2"), 1);  // the driver is told to forget whatever it holds

  // The portal's command and the queue refuse the same way; the queued row goes.
  view_->AdmitSessionFromManageClient("10.1.0.3", "alice", "u-alice", "计时", 3600, 0, "");
  Portal("insert into login(ipaddr,userid,type,remaintime,remaindata) values('10.1.0.4','u-alice','计时',3600,0)");
  view_->ProcessPortalLoginQueue();
  EXPECT_EQ(view_->Table().RecordOf(Ip("10.1.0.3")), nullptr);
  EXPECT_EQ(view_->Table().RecordOf(Ip("10.1.0.4")), nullptr);
  EXPECT_EQ(LoginRows("10.1.0.4"), 0);
  // PPPoE as the client login: 4, and neither group nor row nor driver entry stays.
  EXPECT_EQ(view_->AdmitSessionFromPppoe(Ip("10.1.0.5"), "alice", "u-alice", "计时", 3600, 0), 4);
  EXPECT_EQ(view_->Table().RecordOf(Ip("10.1.0.5")), nullptr);
  EXPECT_EQ(LoginRows("10.1.0.5"), 0);
  EXPECT_TRUE(SimClient("10.1.0.5").isEmpty());
  EXPECT_EQ(holder->groupSize, 1u);
  ExpectConsistent();
  // One notice for the whole run, never a question.
  EXPECT_EQ(notifier_.messages.size(), 1u);

  ASSERT_TRUE(sim_.Control(R"({"cmd":"clear-faults"})").value("ok").toBool());
  EXPECT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.1.0.2"), "alice", "u-alice", "计时", 3600, 0, ""), 0);
  EXPECT_TRUE(SimAdmitted("10.1.0.2"));
  EXPECT_EQ(holder->groupSize, 2u);
  EXPECT_EQ(LoginRows("10.1.0.2"), 1);
  ExpectConsistent();
}

TEST_F(AdmissionTest, RefusedRulesKeepTheSessionWithOneNotice) {
  view_->Basic().accessRules = 1;
  StartBilling();
  AddUser("alice", "u-alice");
  Exec("insert into useracl1(userid,mode,icmp) values('u-alice','1','1')");
  ASSERT_TRUE(sim_.Control(R"({"cmd":"fail","group":19,"direction":1,"mode":"status0"})").value("ok").toBool());
  EXPECT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.2.0.1"), "alice", "u-alice", "计时", 0, 0, ""), 0);
  EXPECT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.2.0.2"), "alice", "u-alice", "计时", 0, 0, ""), 0);
  EXPECT_NE(view_->Table().RecordOf(Ip("10.2.0.1")), nullptr);
  EXPECT_EQ(LoginRows("10.2.0.1"), 1);  // the login row follows the rules
  EXPECT_EQ(LoginRows("10.2.0.2"), 1);
  EXPECT_EQ(notifier_.messages.size(), 1u);

  // Rules accepted: the driver holds the block for the client's address.
  ASSERT_TRUE(sim_.Control(R"({"cmd":"clear-faults"})").value("ok").toBool());
  EXPECT_EQ(view_->SendAccessControlToDriver("u-alice", "alice", "10.2.0.3"), 1);
  const std::string rules = SimClient("10.2.0.3").value("rules").toString().toStdString();
  ASSERT_FALSE(rules.empty());
  EXPECT_EQ(QString::fromStdString(rules.substr(8, 8)).toUpper().toStdString(), "0A020003");  // clientIp at offset 4
  // No rules for a user without rows.
  EXPECT_EQ(view_->SendAccessControlToDriver("u-nobody", "nobody", "10.2.0.4"), 0);
  EXPECT_EQ(notifier_.messages.size(), 1u);
}

TEST_F(AdmissionTest, BandwidthLimitAndUpnpInGatewayMode) {
  view_->Basic().bandwidthManagement = 1;
  view_->Basic().upnp = 1;
  StartBilling();
  AddUser("alice", "u-alice");
  Exec("insert into userband(loginname,banddown,bandup) values('alice',200000,100000)");
  Exec("insert into usersocket(loginname,socket) values('alice',50)");
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.3.0.1"), "alice", "u-alice", "计时", 0, 0, ""), 0);
  const QJsonObject c = SimClient("10.3.0.1");
  EXPECT_EQ(c.value("bandwidth").toObject().value("down").toInt(), 200000);
  EXPECT_EQ(c.value("bandwidth").toObject().value("up").toInt(), 100000);
  EXPECT_EQ(c.value("limits").toObject().value("connections").toInt(), 50);
  EXPECT_EQ(view_->Table().RecordOf(Ip("10.3.0.1"))->bandwidth, 200000u);
  // A PPPoE session gets the same pair and is announced to the UPnP device as well.
  ASSERT_EQ(view_->AdmitSessionFromPppoe(Ip("10.3.0.3"), "alice", "u-alice", "计时", 0, 0), 0);
  EXPECT_EQ(SimClient("10.3.0.3").value("bandwidth").toObject().value("down").toInt(), 200000);
  EXPECT_EQ(SimClient("10.3.0.3").value("bandwidth").toObject().value("up").toInt(), 100000);
  EXPECT_EQ(upnp_.allowed, (std::vector<std::uint32_t>{Ip("10.3.0.1"), Ip("10.3.0.3")}));

  // Bridge mode: neither the UPnP device nor the connection limit; management off: the pair (0, 0).
  view_->Basic().mode = 1;
  view_->Basic().bandwidthManagement = 0;
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.3.0.2"), "alice", "u-alice", "计时", 0, 0, ""), 0);
  const QJsonObject b = SimClient("10.3.0.2");
  EXPECT_EQ(b.value("bandwidth").toObject().value("down").toInt(), 0);
  EXPECT_TRUE(b.value("limits").isNull());
  EXPECT_EQ(upnp_.allowed.size(), 2u);
  EXPECT_EQ(view_->Table().RecordOf(Ip("10.3.0.2"))->bandwidth, 0u);

  // The end of a session marks its client offline in gateway mode only.
  view_->EndSession(Ip("10.3.0.2"));
  EXPECT_TRUE(upnp_.offline.empty());
  view_->Basic().mode = 0;
  view_->EndSession(Ip("10.3.0.1"));
  EXPECT_EQ(upnp_.offline, std::vector<std::uint32_t>{Ip("10.3.0.1")});
}

TEST_F(AdmissionTest, GroupsOfOneUserId) {
  StartBilling();
  // Unmetered sessions join no group; metered ones join the first metered holder.
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.4.0.1"), "a", "u", "t", 0, 0, ""), 0);
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.4.0.2"), "a", "u", "t", 600, 0, ""), 0);
  view_->AdmitSessionFromManageClient("10.4.0.3", "a", "u", "t", 900, 0, "");
  const CSessionRecord* holder = view_->Table().RecordOf(Ip("10.4.0.2"));
  const CSessionRecord* member = view_->Table().RecordOf(Ip("10.4.0.3"));
  ASSERT_TRUE(holder && member);
  EXPECT_EQ(member->groupHolder, holder);
  EXPECT_EQ(holder->groupSize, 2u);
  EXPECT_EQ(holder->timeAllowance, 600u);
  EXPECT_EQ(member->timeAllowance, 0u);
  EXPECT_EQ(view_->Table().RecordOf(Ip("10.4.0.1"))->groupSize, 1u);
  ExpectConsistent();

  // A PPPoE session of the same user id joins the client login's group; and a client login joins the
  // group a PPPoE session holds.
  ASSERT_EQ(view_->AdmitSessionFromPppoe(Ip("10.4.0.4"), "a", "u", "t", 300, 0), 0);
  const CSessionRecord* pppoeMember = view_->Table().RecordOf(Ip("10.4.0.4"));
  ASSERT_NE(pppoeMember, nullptr);
  EXPECT_EQ(pppoeMember->groupHolder, holder);
  EXPECT_EQ(holder->groupSize, 3u);
  ASSERT_EQ(view_->AdmitSessionFromPppoe(Ip("10.4.1.1"), "b", "v", "t", 500, 0), 0);
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.4.1.2"), "b", "v", "t", 700, 0, ""), 0);
  const CSessionRecord* pppoeHolder = view_->Table().RecordOf(Ip("10.4.1.1"));
  const CSessionRecord* loginMember = view_->Table().RecordOf(Ip("10.4.1.2"));
  ASSERT_TRUE(pppoeHolder && loginMember);
  EXPECT_EQ(pppoeHolder->pppoe, 1u);
  EXPECT_EQ(loginMember->groupHolder, pppoeHolder);
  EXPECT_EQ(pppoeHolder->groupSize, 2u);
  EXPECT_EQ(pppoeHolder->timeAllowance, 500u);
  ExpectConsistent();
}

// A backup tool's read lock over the tables (as mysqldump takes by default) or another client's lock
// over `login` alone, while guests log in and out: a guest let in meanwhile gets its `login` row
// within two ticks of the lock's end (so the portal shows it and the account's login limit counts
// it), and a guest who left meanwhile never gets one. A lock over `history` alone holds back the
// ended guest's records, but no new guest's row.
TEST_F(AdmissionTest, LoginRowsOfGuestsAdmittedUnderALockFollowItsEnd) {
  constexpr int TICKS = 2;
  const struct {
    int line;
    std::vector<std::string> hold;
    std::string release;
    std::string rowsUnderTheLock;  // `login` rows meanwhile: the staying guest's, the ended guest's
  } cases[] = {
      {__LINE__,
       {"lock tables users read, batusers read, login read, logout read, contact read, addusertime read, "
        "refresh read, history read, specialtime read, useracl1 read, useracl2 read, useracl3 read, "
        "userband read, bandlist read, userlog read, freemac read, forbidmac read, freeip read, usersocket read"},
       "unlock tables",
       "0"},
      {__LINE__, {"begin", "select count(*) from login for update"}, "rollback", "0"},
      {__LINE__, {"begin", "select count(*) from history for update"}, "rollback", "2"},
  };
  StartBilling();
  AddUser("alice", "u-alice");
  AddUser("bob", "u-bob");
  Exec("update users set onlines=1");
  int net = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string stays = "10.2." + std::to_string(++net) + ".1";
    const std::string leaves = "10.2." + std::to_string(net) + ".2";
    for (const std::string& sql : c.hold) {
      if (sql.starts_with("select")) {
        ASSERT_FALSE(Scalar(sql).empty());
      } else {
        Exec(sql);
      }
    }
    ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip(stays), "alice", "u-alice", "计时", 3600, 0, ""), 0);
    ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip(leaves), "bob", "u-bob", "计时", 3600, 0, ""), 0);
    clock_.Advance(60);
    view_->EndSession(Ip(leaves));
    view_->OnTimer(TIMER_REFRESH);
    EXPECT_EQ(PortalRows("select count(*) from login"), c.rowsUnderTheLock);

    Exec(c.release);
    for (int tick = 0; tick < TICKS && view_->Store().JournalPending(); ++tick) {
      clock_.Advance(3);
      view_->OnTimer(TIMER_REFRESH);
    }
    EXPECT_EQ(PortalRows("select ipaddr,userid,processed from login"), stays + "\tu-alice\ty");
    EXPECT_EQ(PortalRows("select count(*) from history where ipaddr='" + leaves + "'"), "1");
    EXPECT_FALSE(view_->Store().JournalPending()) << home_.Read("dberror.txt");
    // Her one login allowed is taken.
    std::string password, userId, type;
    EXPECT_EQ(view_->Store().LookupUser("alice", password, userId, type), -1);

    view_->EndSession(Ip(stays));
    EXPECT_EQ(PortalRows("select count(*) from login"), "0");
    ExpectConsistent();
  }
}

}  // namespace
}  // namespace qor
