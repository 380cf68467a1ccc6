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

}  // namespace
}  // namespace qor::test
