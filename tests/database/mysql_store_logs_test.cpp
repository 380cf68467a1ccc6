// The userlog numbering, insert and purge, the contact purge.
#include <gtest/gtest.h>

#include "tests/database/store_fixture.h"

namespace qor::test {
namespace {

using StoreLogsTest = StoreTest;

TEST_F(StoreLogsTest, NumberingContinuesAfterTheHighestRid) {
  struct Case {
    int line;
    std::string rows;
    std::uint32_t urlLog;
    std::uint32_t next;
  } cases[] = {
      {__LINE__, "", 1, 1},
      {__LINE__, "(1),(7),(500)", 1, 501},     // gaps do not matter
      {__LINE__, "(null)", 1, 1},              // count(rid) counts numbered rows only
      {__LINE__, "(4294967294)", 1, 4294967295u},
      {__LINE__, "(4294967295)", 0, 0},        // no number is left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    if (!c.rows.empty()) Portal("insert into userlog(rid) values" + c.rows);
    ConnectStore();
    EXPECT_EQ(store_->UrlLogToDatabase(), c.urlLog);
    EXPECT_EQ(store_->NextUserLogId(), c.next);
  }
}

TEST_F(StoreLogsTest, FailedInsertSwitchesToTheVisitLogWithoutLogging) {
  ConnectStore();
  ASSERT_EQ(store_->NextUserLogId(), 1u);
  EXPECT_EQ(store_->InsertUserLog("u1", "2024-03-04 09:00:00", "2024-03-04 09:00:01", "10.0.0.1", "example.com",
                                  "80", "tcp"),
            1);
  EXPECT_EQ(PortalRead("select concat_ws('|',rid,userid,starttime,endtime,userip,site,port,protocol) from userlog"),
            "1|u1|2024-03-04 09:00:00|2024-03-04 09:00:01|10.0.0.1|example.com|80|tcp");
  Portal("insert into userlog(rid) values(2)");  // the next number is taken: the insert fails
  EXPECT_EQ(store_->InsertUserLog("u1", "t", "t", "10.0.0.1", "a.com", "", "udp"), 0);
  EXPECT_EQ(store_->UrlLogToDatabase(), 0u);
  EXPECT_EQ(store_->NextUserLogId(), 2u);
  EXPECT_EQ(store_->InsertUserLog("u1", "t", "t", "10.0.0.1", "b.com", "", "udp"), 0);
  EXPECT_EQ(PortalRead("select count(*) from userlog"), "2");
  EXPECT_EQ(ErrorLines(), 0);

  // Without the setting nothing is numbered or written.
  store_->Close();
  Configure(1, 1, 1, 0);
  ASSERT_EQ(store_->Connect(), 1);
  EXPECT_EQ(store_->InsertUserLog("u1", "t", "t", "10.0.0.1", "c.com", "", "udp"), 0);
  EXPECT_EQ(PortalRead("select count(*) from userlog"), "2");
}

TEST_F(StoreLogsTest, PurgesOldUserLogRowsAndContactsWithoutLogin) {
  ConnectStore();
  clock_.now = 1710000000;  // 2024-03-10 00:00:00 in the tests' zone
  // 90 days before: 2023-12-11 00:00:00.
  Portal("insert into userlog(rid,starttime) values(1,'2023-12-10 23:59:59'),(2,'2023-12-11 00:00:00'),"
         "(3,'2024-03-09 12:00:00');"
         "insert into login(ipaddr,userid,processed) values('10.0.0.1','u1','y'),(null,'u2','y');"
         "insert into contact values('10.0.0.1'),('10.0.0.2'),(null);");
  store_->PurgeUserLog(90 * 86400);
  EXPECT_EQ(PortalRead("select group_concat(rid order by rid) from userlog"), "2,3");
  // A login row without an address must not keep every stale contact.
  store_->PurgeContacts();
  EXPECT_EQ(PortalRead("select group_concat(ipaddr) from contact"), "10.0.0.1");
  EXPECT_EQ(ErrorLines(), 0);
}

// A backlog far larger than one batch: each purge statement deletes at most the batch, the rest goes
// on the following ticks, and the console's other work is answered between them.
TEST_F(StoreLogsTest, LargePurgeGoesInBatchesWhileLoginsAreAnswered) {
  Portal("insert into users(userid,loginname,password,checked) values('u-a','alice','pw','n');"
         "insert into userlog(rid,userid,starttime,site) select seq,'u-a','2023-06-01 08:00:00','x' "
         "from seq_1_to_200000;"
         "insert into userlog(rid,userid,starttime,site) select seq,'u-a','2024-03-09 12:00:00','x' "
         "from seq_200001_to_201000");
  ConnectStore();
  std::vector<bool> linkNotices;
  store_->SetLinkObserver([&](bool up) { linkNotices.push_back(up); });
  Portal("insert into contact values('10.0.0.1'),('10.0.0.2'),('10.0.0.3'),('10.0.0.4'),('10.0.0.5')");
  clock_.now = 1710000000;  // 2024-03-10 00:00:00 in the tests' zone
  constexpr long BATCH = 4000;
  store_->SetPurgeBatchRows(BATCH);
  store_->PurgeUserLog(90 * 86400);
  store_->PurgeContacts();
  long rows = std::stol(PortalRead("select count(*) from userlog"));
  EXPECT_EQ(rows, 201000 - BATCH);
  int ticks = 0;
  while (store_->PurgePending() && ticks < 60) {
    ++ticks;
    std::string password, userId, type;
    EXPECT_EQ(store_->LookupUser("alice", password, userId, type), 1);
    store_->ContinuePurges();
    const long left = std::stol(PortalRead("select count(*) from userlog"));
    EXPECT_GE(left, rows - BATCH);
    rows = left;
  }
  EXPECT_EQ(ticks, 50);  // the last full batch leaves the purge pending; the next finds nothing
  EXPECT_EQ(rows, 1000);
  EXPECT_EQ(PortalRead("select min(starttime) from userlog"), "2024-03-09 12:00:00");
  EXPECT_EQ(PortalRead("select count(*) from contact"), "0");
  EXPECT_EQ(ErrorLines(), 0) << ErrorLog();
  EXPECT_TRUE(linkNotices.empty());
  EXPECT_FALSE(store_->Unreachable());

  // Nothing is sent once the backlog is gone.
  ASSERT_TRUE(db_->Exec("drop table userlog"));
  store_->ContinuePurges();
  EXPECT_EQ(ErrorLines(), 0);
}

}  // namespace
}  // namespace qor::test
