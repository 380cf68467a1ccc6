// History rows in each schema form, with the special-time discounts loaded at connect.
#include <gtest/gtest.h>

#include <ctime>

#include "tests/database/store_fixture.h"

namespace qor::test {
namespace {

std::int64_t At(int year, int month, int day, int hour, int minute) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(::mktime(&tm));
}

class StoreHistoryTest : public StoreTest {
 protected:
  // A session of u1 from 09:00 to 10:00 on Monday 4 March 2024 that ended idle.
  static std::unique_ptr<CSessionRecord> Session() {
    auto r = std::make_unique<CSessionRecord>();
    r->userId = "u1";
    r->userType = "gold";
    r->loginTime = At(2024, 3, 4, 9, 0);
    r->lastActivity = At(2024, 3, 4, 10, 0);
    r->idleExpired = 1;
    r->mac = {0xAA, 0xBB, 0x0C, 0x0D, 0x0E, 0x0F};
    return r;
  }
};

TEST_F(StoreHistoryTest, EachSchemaGetsItsStatementForm) {
  struct Case {
    int line;
    bool flag, mac;
    std::string columns;  // the row as the portal reads it
  } cases[] = {
      {__LINE__, true, true,
       "10.0.0.1|u1|gold|2024-03-04 09:00:00|2024-03-04 10:00:00|3600|2000|1800|1000|50|3|aa-bb-0c-0d-0e-0f"},
      {__LINE__, true, false, "10.0.0.1|u1|gold|2024-03-04 09:00:00|2024-03-04 10:00:00|3600|2000|1800|1000|50|3"},
      {__LINE__, false, true, "10.0.0.1|u1|gold|2024-03-04 09:00:00|2024-03-04 10:00:00|3600|2000|aa-bb-0c-0d-0e-0f"},
      {__LINE__, false, false, "10.0.0.1|u1|gold|2024-03-04 09:00:00|2024-03-04 10:00:00|3600|2000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    std::string select = "select concat_ws('|',ipaddr,userid,type,starttime,endtime,usetime,datalength";
    if (!c.flag) {
      ASSERT_TRUE(db_->Exec("alter table history drop column facttime, drop column factdata, drop column discount, "
                            "drop column flag"));
    } else {
      select += ",facttime,factdata,discount,flag";
    }
    if (!c.mac) {
      ASSERT_TRUE(db_->Exec("alter table history drop column mac"));
    } else {
      select += ",mac";
    }
    Portal("insert into specialtime values(8,0,4,50,'3')");
    ConnectStore();
    ASSERT_EQ(store_->InsertHistory("10.0.0.1", *Session(), 3600, 2000), 1) << ErrorLog();
    EXPECT_EQ(PortalRead(select + ") from history"), c.columns);
    EXPECT_EQ(ErrorLines(), 0) << ErrorLog();
  }
}

TEST_F(StoreHistoryTest, DiscountsAreChargedAtInsertAndKeptByUpdates) {
  Portal("insert into specialtime values(8,0,4,50,'3'),(13,1,1,10,'1'),(1,0,2,10,'4'),(0,0,24,20,null),"
         "(9,0,1,1001,'3'),(1,0,24,200,'2')");
  ConnectStore();
  EXPECT_EQ(store_->SpecialTimes().timeOfDayRules.size(), 1u);
  EXPECT_EQ(store_->SpecialTimes().weekdayRules.size(), 1u);
  EXPECT_EQ(store_->SpecialTimes().dateRules.size(), 0u);

  // The weekday rule (Monday, all day, 200 %) comes before the time-of-day rule.
  ASSERT_EQ(store_->InsertHistory("10.0.0.1", *Session(), 3600, 3000000000u), 1);
  EXPECT_EQ(PortalRead("select concat_ws('|',facttime,factdata,discount,flag) from history"), "7200|4294967295|200|2");
  // The periodic save inserted it; the end updates the totals: charged equals the totals now.
  ASSERT_EQ(store_->UpdateHistory("10.0.0.1", "2024-03-04 09:00:00", "2024-03-04 11:00:00", 7200, 5000), 1);
  EXPECT_EQ(PortalRead("select concat_ws('|',endtime,usetime,datalength,facttime,factdata,discount,flag) from history"),
            "2024-03-04 11:00:00|7200|5000|7200|5000|200|2");

  // Sunday is outside the weekday rule; 09:00 on Sunday is inside the time-of-day rule.
  auto sunday = Session();
  sunday->loginTime = At(2024, 3, 10, 9, 0);
  sunday->lastActivity = At(2024, 3, 10, 9, 30);
  ASSERT_EQ(store_->InsertHistory("10.0.0.2", *sunday, 1800, 999), 1);
  EXPECT_EQ(PortalRead("select concat_ws('|',facttime,factdata,discount,flag) from history where ipaddr='10.0.0.2'"),
            "900|499|50|3");
  // Reconnecting reloads the rules once.
  store_->Close();
  EXPECT_EQ(store_->SpecialTimes().timeOfDayRules.size(), 0u);
  ConnectStore();
  EXPECT_EQ(store_->SpecialTimes().timeOfDayRules.size(), 1u);
}

TEST_F(StoreHistoryTest, WithoutDiscountsOrMatchTheFullPriceIsWritten) {
  Portal("insert into specialtime values(20,0,1,0,'3')");
  for (const std::uint32_t discounts : {0u, 1u}) {
    SCOPED_TRACE(discounts);
    Portal("delete from history");
    store_->Close();
    Configure(1, 1, discounts, 1);
    ASSERT_EQ(store_->Connect(), 1);
    ASSERT_EQ(store_->InsertHistory("10.0.0.1", *Session(), 3600, 2000), 1);
    EXPECT_EQ(PortalRead("select concat_ws('|',facttime,factdata,discount,flag) from history"), "3600|2000|100|0");
    // A session at 20:10 falls in the free window when discounts are on.
    auto evening = Session();
    evening->loginTime = At(2024, 3, 4, 20, 10);
    evening->lastActivity = At(2024, 3, 4, 20, 50);
    ASSERT_EQ(store_->InsertHistory("10.0.0.2", *evening, 2400, 100), 1);
    EXPECT_EQ(PortalRead("select concat_ws('|',facttime,factdata,discount,flag) from history where "
                         "ipaddr='10.0.0.2'"),
              discounts ? "0|0|0|3" : "2400|100|100|0");
  }
}

TEST_F(StoreHistoryTest, EndTimeIsLastActivityOnlyForIdleOrFixedSessions) {
  ConnectStore();
  clock_.now = At(2024, 3, 4, 12, 34);
  struct Case {
    int line;
    std::uint32_t idle, fixed;
    std::string end;
  } cases[] = {
      {__LINE__, 1, 0, "2024-03-04 10:00:00"},
      {__LINE__, 0, 1, "2024-03-04 10:00:00"},
      {__LINE__, 0, 0, "2024-03-04 12:34:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = Session();
    r->idleExpired = c.idle;
    r->fixedHost = c.fixed;
    const std::string address = "10.0.0." + std::to_string(c.line % 200);
    ASSERT_EQ(store_->InsertHistory(address, *r, 1, 1), 1);
    EXPECT_EQ(PortalRead("select endtime from history where ipaddr='" + address + "'"), c.end);
  }
  ASSERT_TRUE(db_->Exec("drop table history"));
  EXPECT_EQ(store_->InsertHistory("10.0.0.9", *Session(), 1, 1), 0);
  EXPECT_EQ(store_->UpdateHistory("10.0.0.9", "2024-03-04 09:00:00", "2024-03-04 10:00:00", 1, 1), 0);
  EXPECT_EQ(ErrorLines(), 2);
}

}  // namespace
}  // namespace qor::test
