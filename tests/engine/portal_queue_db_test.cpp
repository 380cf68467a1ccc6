// The portal's database queues with the mariadb client as the portal: queued logins, the refresh
// requests and the top-ups.
#include <gtest/gtest.h>

#include "tests/engine/admission_fixture.h"

namespace qor {
namespace {

using test::AdmissionTest;
using test::Ip;

std::string QueueRow(const std::string& address, const std::string& userId, int seconds = 0) {
  return "('" + address + "','" + userId + "','计时'," + std::to_string(seconds) + ",0)";
}

const char* QUEUE_INSERT = "insert into login(ipaddr,userid,type,remaintime,remaindata) values";

TEST_F(AdmissionTest, AFullListDiscardsTheRestOfTheBatchAndTheirRows) {
  StartBilling();
  std::string values;
  for (int i = 1; i <= 10; ++i) {
    AddUser("user" + std::to_string(i), "u" + std::to_string(i));
    values += std::string(i > 1 ? "," : "") + QueueRow("10.5.0." + std::to_string(i), "u" + std::to_string(i));
  }
  FillWithRadiusRows(2044);
  Portal(QUEUE_INSERT + values);

  view_->ProcessPortalLoginQueue();

  EXPECT_EQ(view_->Table().onlineCount, 4);
  EXPECT_EQ(view_->OnlineList().RowCount(), MAX_SESSIONS);
  EXPECT_EQ(frame_.countTexts.back(), "2048");
  for (int i = 1; i <= 10; ++i) {
    const std::string address = "10.5.0." + std::to_string(i);
    SCOPED_TRACE(address);
    EXPECT_EQ(view_->Table().RecordOf(Ip(address)) != nullptr, i <= 4);
    EXPECT_EQ(SimAdmitted(address), i <= 4);
  }
  // The six discarded rows no longer count against their accounts.
  EXPECT_EQ(PortalRows("select ipaddr from login order by ipaddr"), "10.5.0.1\n10.5.0.2\n10.5.0.3\n10.5.0.4");
  EXPECT_EQ(MoreUserLines(), 0);
  ExpectConsistent();
}

TEST_F(AdmissionTest, QueuedLoginsAsThePortalWritesThem) {
  view_->Basic().accessRules = 1;
  StartBilling();
  AddUser("alice", "u-alice");
  AddUser("bob", "u-bob");
  AddUser("carol", "u-carol");
  Exec("insert into useracl1(userid,mode) values('u-alice','1')");
  // Alice is bound to another address; her login queued as a plain number is not compared.
  view_->Bindings() = {{"alice"}, {""}, {"192.168.1.99"}};
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.6.0.1"), "bob", "u-bob", "计时", 0, 0, ""), 0);
  Portal(std::string(QUEUE_INSERT) + QueueRow("167880896", "u-alice", 600) + "," +  // 192.168.1.10
         QueueRow("10.6.0.1", "u-carol") + "," +   // online already: bob's session stays
         QueueRow("10.6.0.2", "u-carol") + "," +   // admitted
         QueueRow("10.6.0.2", "u-carol") + "," +   // the same address again: discarded with its row
         QueueRow("10.6.0.3", "u-nobody"));        // no account: no session, the row goes

  view_->ProcessPortalLoginQueue();

  const CSessionRecord* alice = view_->Table().RecordOf(Ip("192.168.1.10"));
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->loginName, "alice");
  EXPECT_EQ(alice->addressText, "167880896");
  EXPECT_EQ(alice->timeAllowance, 600u);
  EXPECT_EQ(alice->loginTime, clock_.now);
  EXPECT_TRUE(SimAdmitted("192.168.1.10"));
  // The rules reach the admitted address, not the number read as a dotted text.
  EXPECT_FALSE(SimClient("192.168.1.10").value("rules").isNull());
  EXPECT_EQ(view_->Table().RecordOf(Ip("10.6.0.1"))->loginName, "bob");
  EXPECT_EQ(view_->Table().RecordOf(Ip("10.6.0.2"))->loginName, "carol");
  EXPECT_EQ(view_->Table().RecordOf(Ip("10.6.0.3")), nullptr);
  // A discarded queued row goes, so that only sessions count against the accounts' logins; the row
  // of the session online at its address stays.
  EXPECT_EQ(PortalRows("select ipaddr,userid,processed from login order by ipaddr"),
            "10.6.0.1\tu-bob\ty\n10.6.0.2\tu-carol\ty\n167880896\tu-alice\ty");
  EXPECT_EQ(frame_.countTexts.back(), "3");
  ExpectConsistent();

  // Nothing queued: nothing happens.
  const std::size_t counts = frame_.countTexts.size();
  view_->ProcessPortalLoginQueue();
  EXPECT_EQ(frame_.countTexts.size(), counts);
}

TEST_F(AdmissionTest, ADiscardedQueuedLoginDoesNotCountAgainstTheAccountsLogins) {
  StartBilling();
  AddUser("alice", "u-alice");
  AddUser("bob", "u-bob");
  Exec("update users set onlines=2");
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.8.0.1"), "alice", "u-alice", "计时", 0, 0, ""), 0);
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.8.0.3"), "bob", "u-bob", "计时", 0, 0, ""), 0);
  // Bound, in the operator's spelling, to the address where she is online.
  view_->Bindings() = {{"ALICE"}, {""}, {"10.8.0.1"}};
  // Alice through the portal at her own address (online already) and at an address her binding
  // refuses, bob at his own: three rows the console discards, and each session keeps one row.
  Portal(std::string(QUEUE_INSERT) + QueueRow("10.8.0.1", "u-alice", 60) + "," + QueueRow("10.8.0.2", "u-alice") +
         "," + QueueRow("10.8.0.3", "u-bob"));
  view_->ProcessPortalLoginQueue();
  EXPECT_EQ(view_->Table().onlineCount, 2);
  EXPECT_EQ(PortalRows("select ipaddr,userid from login order by ipaddr"), "10.8.0.1\tu-alice\n10.8.0.3\tu-bob");

  // One session online of two allowed: another login of hers is no longer over the limit.
  std::string password, userId, type;
  EXPECT_EQ(view_->Store().LookupUser("alice", password, userId, type), 1);
  view_->Bindings() = {};
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.8.0.2"), "alice", "u-alice", "计时", 0, 0, ""), 0);
  EXPECT_EQ(view_->Store().LookupUser("alice", password, userId, type), -1);
  ExpectConsistent();
}

// Another client's report holds `history` locked, so the ended session's records wait in the journal:
// the portal's queue is still taken while `login` is free, and once the report holds `login` too it
// waits for the lock's end without a wait of its own (nor a line in dberror.txt); then it is taken.
TEST_F(AdmissionTest, QueuedLoginsWhileALockHoldsTheJournal) {
  StartBilling();
  AddUser("alice", "u-alice");
  AddUser("bob", "u-bob");
  AddUser("carol", "u-carol");
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.9.0.1"), "alice", "u-alice", "计时", 0, 0, ""), 0);
  Exec("begin");
  ASSERT_EQ(Scalar("select count(*) from history for update"), "0");
  view_->EndSession(Ip("10.9.0.1"));
  ASSERT_TRUE(view_->Store().JournalPending());
  const std::string logged = home_.Read("dberror.txt");

  Portal(std::string(QUEUE_INSERT) + QueueRow("10.9.0.2", "u-bob"));
  view_->ProcessPortalLoginQueue();
  EXPECT_TRUE(SimAdmitted("10.9.0.2"));

  Portal(std::string(QUEUE_INSERT) + QueueRow("10.9.0.3", "u-carol"));
  ASSERT_EQ(Scalar("select count(*) from login for update"), "3");  // alice's removal waits too
  view_->ProcessPortalLoginQueue();
  EXPECT_FALSE(SimAdmitted("10.9.0.3"));
  EXPECT_EQ(home_.Read("dberror.txt"), logged);

  Exec("rollback");
  view_->Store().ReplayPending();
  EXPECT_FALSE(view_->Store().JournalPending());
  view_->ProcessPortalLoginQueue();
  EXPECT_TRUE(SimAdmitted("10.9.0.3"));
  EXPECT_EQ(PortalRows("select ipaddr,userid,processed from login order by ipaddr"),
            "10.9.0.2\tu-bob\ty\n10.9.0.3\tu-carol\ty");
  EXPECT_EQ(PortalRows("select ipaddr from history"), "10.9.0.1");
  ExpectConsistent();
}

// Two guests log out while a report holds `history`: their removals wait in the journal. The portal
// then logs guests in at their addresses, one row without a login time (the same account), one
// written by a clock 30 s behind (another account). When the lock goes, the removals take the ended
// sessions' rows and leave the new guests' rows: they stay online in the portal and counted by
// their accounts' login limits.
TEST_F(AdmissionTest, RemovalsReplayedAfterThePortalLoggedGuestsInAtTheirAddressesSpareTheirRows) {
  StartBilling();
  AddUser("alice", "u-alice");
  AddUser("bob", "u-bob");
  AddUser("carol", "u-carol");
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.9.1.1"), "alice", "u-alice", "计时", 0, 0, ""), 0);
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.9.1.2"), "bob", "u-bob", "计时", 0, 0, ""), 0);
  clock_.Advance(600);
  Exec("begin");
  ASSERT_EQ(Scalar("select count(*) from history for update"), "0");
  view_->EndSession(Ip("10.9.1.1"));
  view_->EndSession(Ip("10.9.1.2"));
  ASSERT_TRUE(view_->Store().JournalPending());

  clock_.Advance(5);
  const std::string behind = FormatLocalTime(clock_.Local(clock_.now - 30));
  Portal("insert into login(ipaddr,userid,type,remaintime,remaindata,logintime) values"
         "('10.9.1.1','u-alice','计时',0,0,null),('10.9.1.2','u-carol','计时',0,0,'" + behind + "')");
  view_->ProcessPortalLoginQueue();
  ASSERT_TRUE(SimAdmitted("10.9.1.1"));
  ASSERT_TRUE(SimAdmitted("10.9.1.2"));

  Exec("rollback");
  view_->Store().ReplayPending();
  EXPECT_FALSE(view_->Store().JournalPending()) << home_.Read("dberror.txt");
  EXPECT_EQ(PortalRows("select ipaddr,userid,ifnull(logintime,'-') from login order by ipaddr"),
            "10.9.1.1\tu-alice\t-\n10.9.1.2\tu-carol\t" + behind);
  EXPECT_EQ(PortalRows("select ipaddr from history order by ipaddr"), "10.9.1.1\n10.9.1.2");
  ExpectConsistent();
}

TEST_F(AdmissionTest, RefreshCodesApplyTopUpsAndResendLists) {
  StartBilling();
  AddUser("alice", "u-alice");
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.7.0.1"), "alice", "u-alice", "计时", 600, 1000, ""), 0);
  const CSessionRecord* alice = view_->Table().RecordOf(Ip("10.7.0.1"));
  ASSERT_NE(alice, nullptr);
  Portal("insert into freemac(mac,name) values('00-1A-2B-3C-4D-5E','前台'),('bad','x')");
  Portal("insert into addusertime(userid,addtime,adddata) values('u-alice',60,5),('u-nobody',60,5),"
         "('u-alice',0,0)");
  Portal("insert into refresh(flag) values(1),(9),(7)");
  const int freeMacSends = SimCalls("g6/d1");

  view_->ResyncDriverLists();

  EXPECT_EQ(alice->timeAllowance, 660u);
  EXPECT_EQ(alice->dataAllowance, 1005u);
  EXPECT_EQ(SimCalls("g6/d1"), freeMacSends + 1);
  EXPECT_EQ(SimList("freeMacs"), std::vector<std::string>{"00-1a-2b-3c-4d-5e"});
  EXPECT_EQ(view_->FreeMacs().names, (std::vector<std::string>{"前台", "x"}));
  // The top-up of the user without a session is dropped with its row; the queues are empty.
  EXPECT_EQ(PortalRows("select count(*) from addusertime"), "0");
  EXPECT_EQ(PortalRows("select count(*) from refresh"), "0");

  view_->ResyncDriverLists();
  EXPECT_EQ(alice->timeAllowance, 660u);
  EXPECT_EQ(SimCalls("g6/d1"), freeMacSends + 1);

  // A deduction and a top-up of one tick cancel in either order: the allowance is clamped once.
  for (const char* rows :
       {"('u-alice',-1000,-2000),('u-alice',1000,2000)", "('u-alice',1000,2000),('u-alice',-1000,-2000)"}) {
    SCOPED_TRACE(rows);
    Portal(std::string("insert into addusertime(userid,addtime,adddata) values") + rows);
    Portal("insert into refresh(flag) values(1)");
    view_->ResyncDriverLists();
    EXPECT_EQ(alice->timeAllowance, 660u);
    EXPECT_EQ(alice->dataAllowance, 1005u);
  }

  // Code 10 reloads the fixed-pass hosts, 11 the forbidden MACs.
  Portal("insert into freeip(ipaddr,name,banddown,bandup) values('10.7.1.1-2','',0,0)");
  Portal("insert into forbidmac(mac,name) values('00-00-00-00-00-0b','z')");
  Portal("insert into refresh(flag) values(10),(11)");
  view_->ResyncDriverLists();
  EXPECT_EQ(SimList("fixedHosts"), (std::vector<std::string>{"10.7.1.1", "10.7.1.2"}));
  EXPECT_EQ(SimList("forbiddenMacs"), std::vector<std::string>{"00-00-00-00-00-0b"});
  EXPECT_TRUE(notifier_.messages.empty());
}

TEST_F(AdmissionTest, RefusedListsAreToldOncePerRun) {
  StartBilling();
  view_->DefaultSites() = {"10.0.0.1"};
  ASSERT_TRUE(sim_.Control(R"({"cmd":"fail","group":18,"mode":"status0"})").value("ok").toBool());
  ASSERT_TRUE(sim_.Control(R"({"cmd":"fail","group":6,"mode":"status0"})").value("ok").toBool());
  for (int i = 0; i < 3; ++i) {
    view_->SendAllowedSitesToDriver();
    view_->SendFreeMacsToDriver();
  }
  EXPECT_EQ(notifier_.messages.size(), 2u);
  view_->ResetDriverNotices();
  view_->SendFreeMacsToDriver();
  EXPECT_EQ(notifier_.messages.size(), 3u);
}

TEST_F(AdmissionTest, DefaultOpenSitesInTheDriversOrder) {
  StartBilling();
  std::vector<std::string> sites;
  for (int i = 25; i >= 1; --i) sites.push_back("172.16.0." + std::to_string(i));
  sites.push_back("172.16.0.3");       // a duplicate reaches the driver once
  sites.push_back("www.example.com");  // not an address: left out
  view_->DefaultSites() = sites;
  view_->SendAllowedSitesToDriver();
  const std::vector<std::string> sent = SimList("defaultSites");
  ASSERT_EQ(sent.size(), 20u);
  EXPECT_EQ(sent.front(), "172.16.0.1");
  EXPECT_EQ(sent.back(), "172.16.0.20");

  view_->DefaultSites() = {"1.0.0.2", "2.0.0.1"};
  view_->SendAllowedSitesToDriver();
  EXPECT_EQ(SimList("defaultSites"), (std::vector<std::string>{"2.0.0.1", "1.0.0.2"}));

  // Nothing is sent while billing is stopped.
  view_->SetBillingRunningForTesting(false);
  view_->DefaultSites() = {"3.0.0.1"};
  view_->SendAllowedSitesToDriver();
  EXPECT_EQ(SimList("defaultSites"), (std::vector<std::string>{"2.0.0.1", "1.0.0.2"}));
}

}  // namespace
}  // namespace qor
