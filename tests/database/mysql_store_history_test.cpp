// History rows in each schema form, with the special-time discounts loaded at connect.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "console/database/edition_script.h"
#include "tests/database/store_fixture.h"
#include "tests/support/paths.h"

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

TEST_F(StoreHistoryTest, DiscountsAreChargedAtInsertAndAgainAtEachUpdate) {
  Portal("insert into specialtime values(8,0,4,50,'3'),(13,1,1,10,'1'),(1,0,2,10,'4'),(0,0,24,20,null),"
         "(9,0,1,1001,'3'),(1,0,24,200,'2')");
  ConnectStore();
  EXPECT_EQ(store_->SpecialTimes().timeOfDayRules.size(), 1u);
  EXPECT_EQ(store_->SpecialTimes().weekdayRules.size(), 1u);
  EXPECT_EQ(store_->SpecialTimes().dateRules.size(), 0u);

  // The weekday rule (Monday, all day, 200 %) comes before the time-of-day rule.
  auto monday = Session();
  ASSERT_EQ(store_->InsertHistory("10.0.0.1", *monday, 3600, 3000000000u), 1);
  EXPECT_EQ(PortalRead("select concat_ws('|',facttime,factdata,discount,flag) from history"), "7200|4294967295|200|2");
  // The periodic save inserted it; the end charges the new totals at the rule's discount.
  ASSERT_EQ(store_->UpdateHistory("10.0.0.1", *monday, At(2024, 3, 4, 11, 0), 7200, 5000), 1);
  EXPECT_EQ(PortalRead("select concat_ws('|',endtime,usetime,datalength,facttime,factdata,discount,flag) from history"),
            "2024-03-04 11:00:00|7200|5000|14400|10000|200|2");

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
  EXPECT_EQ(store_->UpdateHistory("10.0.0.9", *Session(), At(2024, 3, 4, 10, 0), 1, 1), 0);
  EXPECT_EQ(ErrorLines(), 2);
}

// Sessions across discount windows, each written once at its end and once by periodic saves before
// it: the final row charges the whole session at the discount of the rule it lies in, whatever the
// saves wrote, and the row agrees with itself.
TEST_F(StoreHistoryTest, PeriodicSavesNeverChangeTheFinalCharge) {
  // 23:00 for 2 h at 50 %; 20:00 for 2 h free.
  Portal("insert into specialtime values(23,0,2,50,'3'),(20,0,2,0,'3')");
  ConnectStore();
  struct Moment {
    int day, hour, minute;
  };
  struct Case {
    int line;
    Moment start, end;
    std::vector<Moment> saves;
    std::string charged;  // facttime|factdata|discount|flag of the final row, for 1,000 kB
  } cases[] = {
      // Inside the 50 % window across midnight: half of 3,600 s.
      {__LINE__, {4, 23, 30}, {5, 0, 30}, {{5, 0, 0}}, "1800|500|50|3"},
      // Wholly inside the free window.
      {__LINE__, {4, 20, 10}, {4, 21, 0}, {{4, 20, 40}}, "0|0|0|3"},
      // Saved inside the free window, ended outside it: the whole session at full price.
      {__LINE__, {4, 21, 0}, {4, 22, 30}, {{4, 21, 30}, {4, 22, 0}}, "5400|1000|100|0"},
      // Saved twice inside the 50 % window, ended after it.
      {__LINE__, {4, 23, 10}, {5, 1, 30}, {{4, 23, 40}, {5, 0, 40}}, "8400|1000|100|0"},
      // No window at all.
      {__LINE__, {4, 9, 0}, {4, 10, 0}, {{4, 9, 30}}, "3600|1000|100|0"},
  };
  int address = 0;
  for (const auto& c : cases) {
    for (const bool saved : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "line " << c.line << (saved ? " saved" : " not saved"));
      auto r = Session();
      r->idleExpired = 0;
      r->loginTime = At(2024, 3, c.start.day, c.start.hour, c.start.minute);
      const std::int64_t end = At(2024, 3, c.end.day, c.end.hour, c.end.minute);
      const std::string ip = "10.0.1." + std::to_string(++address);
      bool written = false;
      if (saved) {
        for (const Moment& m : c.saves) {
          clock_.now = At(2024, 3, m.day, m.hour, m.minute);
          const auto seconds = static_cast<std::uint32_t>(clock_.now - r->loginTime);
          if (written) {
            ASSERT_EQ(store_->UpdateHistory(ip, *r, clock_.now, seconds, 10), 1);
          } else {
            ASSERT_EQ(store_->InsertHistory(ip, *r, seconds, 10), 1);
            written = true;
          }
        }
      }
      clock_.now = end;
      const auto seconds = static_cast<std::uint32_t>(end - r->loginTime);
      if (written) {
        ASSERT_EQ(store_->UpdateHistory(ip, *r, end, seconds, 1000), 1);
      } else {
        ASSERT_EQ(store_->InsertHistory(ip, *r, seconds, 1000), 1);
      }
      EXPECT_EQ(PortalRead("select concat_ws('|',usetime,datalength,facttime,factdata,discount,flag) from history "
                           "where ipaddr='" + ip + "'"),
                std::to_string(seconds) + "|1000|" + c.charged);
    }
  }
  EXPECT_EQ(PortalRead("select count(*) from history"), std::to_string(address));
  EXPECT_EQ(ErrorLines(), 0) << ErrorLog();
}

// The journal line of a session's end as the store writes it: the row's columns, then the key.
std::string EndLine(const std::string& address, const std::string& start, const std::string& end,
                    const std::string& seconds, const std::string& kilobytes, const std::string& key,
                    char kind = 'E') {
  return CPendingJournal::Encode(
      {kind, {address, "u1", "gold", start, end, seconds, kilobytes, seconds, kilobytes, "100", "0",
              "aa-bb-0c-0d-0e-0f", key}});
}

// Two sessions of one address started in the same second, of one user and of two: one ends at once,
// the other is saved and ends later; each keeps its own row and figures.
TEST_F(StoreHistoryTest, SessionsOfOneAddressAndSecondKeepTheirOwnRows) {
  ConnectStore();
  for (const char* second : {"u1", "u2"}) {
    SCOPED_TRACE(second);
    Portal("delete from history");
    auto first = Session();
    auto other = Session();
    other->userId = second;
    first->idleExpired = other->idleExpired = 0;
    clock_.now = first->loginTime;
    ASSERT_EQ(store_->InsertHistory("10.0.0.5", *other, 0, 0), 1);
    clock_.now = first->loginTime + 1800;
    ASSERT_EQ(store_->InsertHistory("10.0.0.5", *first, 1800, 100), 1);
    clock_.now = first->loginTime + 3600;
    ASSERT_EQ(store_->UpdateHistory("10.0.0.5", *first, clock_.now, 3600, 300), 1);
    EXPECT_NE(first->historyKey, other->historyKey);
    EXPECT_EQ(PortalRead("select concat_ws('|',userid,endtime,usetime,datalength,facttime) from history "
                         "order by usetime"),
              std::string(second) + "|2024-03-04 09:00:00|0|0|0\n"
                                    "u1|2024-03-04 10:00:00|3600|300|3600");
  }
  // The same two sessions of one user (two NAS reporting one station) ended while the server could not
  // be reached: replayed, each record still reaches the row of its own key, never the other's.
  Portal("delete from history");
  const std::string keyA = "0123456789abcdef0123456789abcdef", keyB = "fedcba9876543210fedcba9876543210";
  home_.Write("pending.txt",
              EndLine("10.0.0.5", "2024-03-04 09:00:00", "2024-03-04 09:00:00", "0", "0", keyA, 'H') +
                  EndLine("10.0.0.5", "2024-03-04 09:00:00", "2024-03-04 09:30:00", "1800", "100", keyB, 'H') +
                  EndLine("10.0.0.5", "2024-03-04 09:00:00", "2024-03-04 10:00:00", "3600", "300", keyB));
  store_->SetDirectory(home_.Path());
  store_->ReplayPending();
  EXPECT_FALSE(store_->JournalPending());
  EXPECT_EQ(PortalRead("select concat_ws('|',endtime,usetime,datalength,sessionkey) from history order by usetime"),
            "2024-03-04 09:00:00|0|0|" + keyA + "\n2024-03-04 10:00:00|3600|300|" + keyB);

  // The portal reads history as it always did: the key is no column of "select *".
  EXPECT_EQ(PortalRead("select count(*) from information_schema.columns where table_schema=database() and "
                       "table_name='history'"),
            "13");
  std::string all = PortalRead("select * from history where usetime=3600");
  EXPECT_EQ(std::count(all.begin(), all.end(), '\t'), 11) << all;

  // On a schema without the key the row is found by address and start, as before.
  ASSERT_TRUE(db_->Exec("alter table history drop index history_sessionkey, drop column sessionkey"));
  store_->Close();
  ConnectStore();
  EXPECT_EQ(store_->Caps().historyHasSessionKey, 0u);
  Portal("delete from history");
  auto alone = Session();
  ASSERT_EQ(store_->InsertHistory("10.0.0.6", *alone, 60, 1), 1);
  ASSERT_EQ(store_->UpdateHistory("10.0.0.6", *alone, alone->loginTime + 120, 120, 2), 1);
  EXPECT_EQ(PortalRead("select concat_ws('|',usetime,datalength) from history"), "120|2");
  EXPECT_EQ(ErrorLines(), 0) << ErrorLog();
}

// Journal lines of an earlier version (a row without its key, an update with totals only) are
// still written when the server answers again, the update charged at the row's discount.
TEST_F(StoreHistoryTest, EarlierJournalRecordsAreReplayed) {
  home_.Write("pending.txt",
              CPendingJournal::Encode({'H', {"10.0.0.7", "u1", "t", "2024-03-04 09:00:00", "2024-03-04 09:30:00",
                                             "1800", "100", "900", "50", "50", "3", "aa-bb-cc-dd-ee-ff"}}) +
                  CPendingJournal::Encode(
                      {'U', {"10.0.0.7", "2024-03-04 09:00:00", "2024-03-04 10:00:00", "3600", "300"}}));
  store_->SetDirectory(home_.Path());
  ConnectStore();
  EXPECT_FALSE(store_->JournalPending());
  EXPECT_EQ(PortalRead("select concat_ws('|',endtime,usetime,datalength,facttime,factdata,discount,flag) from "
                       "history"),
            "2024-03-04 10:00:00|3600|300|1800|150|50|3");
}

// A session saved once (its row written with its key) whose row then loses the key ends, live or
// from the journal: the end reaches its row, never another session's, and a line says so. A second
// end with the same figures finds the row by its key again, silently.
TEST_F(StoreHistoryTest, SavedSessionWhoseRowLostItsKeyEndsOnItsRow) {
  const std::string columns =
      "select concat_ws('|',ipaddr,userid,endtime,usetime,datalength,facttime,factdata,sessionkey) from history ";
  // A backup made before the key, restored: "select *" and "insert ... values" carry no key.
  const std::string restored =
      "create table saved as select * from history; delete from history; insert into history select * from saved; "
      "drop table saved";
  struct Case {
    int line;
    std::string how;  // what happened to the saved rows
    bool replayed;    // the end comes from the journal
    const char* told;
  } cases[] = {
      {__LINE__, "update history set sessionkey=null where userid='u1'", false, "lost its key"},
      {__LINE__, "update history set sessionkey=null where userid='u1'", true, "lost its key"},
      {__LINE__, restored, false, "lost its key"},
      {__LINE__, restored, true, "lost its key"},
      {__LINE__, "delete from history where userid='u1'", false, "was missing"},
      {__LINE__, "delete from history where userid='u1'", true, "was missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    home_.Write("dberror.txt", "");
    ConnectStore();
    auto ours = Session();
    ours->idleExpired = 0;
    clock_.now = ours->loginTime + 700;
    ASSERT_EQ(store_->InsertHistory("10.0.0.8", *ours, 700, 70), 1) << ErrorLog();
    // Another session of the address started in the same second keeps its row as it is.
    auto other = Session();
    other->userId = "u2";
    ASSERT_EQ(store_->InsertHistory("10.0.0.8", *other, 30, 3), 1) << ErrorLog();
    const std::string otherRow = "10.0.0.8|u2|2024-03-04 10:00:00|30|3|30|3";
    Portal(c.how);
    const std::int64_t end = ours->loginTime + 5400;
    if (c.replayed) {
      home_.Write("pending.txt", EndLine("10.0.0.8", "2024-03-04 09:00:00", "2024-03-04 10:30:00", "5400", "540",
                                         ours->historyKey));
      store_->SetDirectory(home_.Path());
      store_->ReplayPending();
      EXPECT_FALSE(store_->JournalPending());
    } else {
      ASSERT_EQ(store_->UpdateHistory("10.0.0.8", *ours, end, 5400, 540), 1) << ErrorLog();
    }
    const std::string expected = "10.0.0.8|u1|2024-03-04 10:30:00|5400|540|5400|540|" + ours->historyKey;
    EXPECT_EQ(PortalRead(columns + "where userid='u1'"), expected);
    EXPECT_EQ(PortalRead(columns + "where userid='u2'").substr(0, otherRow.size()), otherRow);
    EXPECT_EQ(PortalRead("select count(*) from history"), "2");
    EXPECT_EQ(ErrorLines(), 1) << ErrorLog();
    EXPECT_NE(ErrorLog().find(c.told), std::string::npos) << ErrorLog();
    EXPECT_NE(ErrorLog().find(ours->historyKey), std::string::npos) << ErrorLog();
    // The same end again: found by its key, changed nothing, told nothing.
    ASSERT_EQ(store_->UpdateHistory("10.0.0.8", *ours, end, 5400, 540), 1) << ErrorLog();
    EXPECT_EQ(PortalRead(columns + "where userid='u1'"), expected);
    EXPECT_EQ(PortalRead("select count(*) from history"), "2");
    EXPECT_EQ(ErrorLines(), 1) << ErrorLog();
  }
}

// A journal line whose key was damaged on disk (a flipped hex digit still reads as a key): its
// session's row is found by address, start and user and keeps its own key; nothing is charged twice.
TEST_F(StoreHistoryTest, RecordsWhoseKeyWasDamagedEndOnTheSessionsRow) {
  ConnectStore();
  auto ours = Session();
  ours->idleExpired = 0;
  clock_.now = ours->loginTime + 700;
  ASSERT_EQ(store_->InsertHistory("10.0.0.8", *ours, 700, 70), 1) << ErrorLog();
  std::string damaged = ours->historyKey;
  damaged[5] = damaged[5] == '0' ? '1' : '0';
  // The row's own insert replayed again (a replay cut short), then its end, both under the damaged key.
  home_.Write("pending.txt",
              EndLine("10.0.0.8", "2024-03-04 09:00:00", "2024-03-04 09:11:40", "700", "70", damaged, 'H') +
                  EndLine("10.0.0.8", "2024-03-04 09:00:00", "2024-03-04 10:30:00", "5400", "540", damaged));
  store_->SetDirectory(home_.Path());
  store_->ReplayPending();
  EXPECT_FALSE(store_->JournalPending());
  EXPECT_EQ(PortalRead("select concat_ws('|',ipaddr,userid,endtime,usetime,datalength,facttime,factdata,sessionkey) "
                       "from history"),
            "10.0.0.8|u1|2024-03-04 10:30:00|5400|540|5400|540|" + ours->historyKey);
  EXPECT_EQ(ErrorLines(), 2) << ErrorLog();
  EXPECT_NE(ErrorLog().find("another key"), std::string::npos) << ErrorLog();
}

// Records journaled while the schema had no key, replayed after the update script added it: each
// session ends on exactly one row of its own, with its key, whether or not its row was written
// before the upgrade.
TEST_F(StoreHistoryTest, JournalWaitingAcrossTheUpdateScriptIsAllWritten) {
  ASSERT_TRUE(db_->Exec("alter table history drop index history_sessionkey, drop column sessionkey"));
  ConnectStore();
  ASSERT_EQ(store_->Caps().historyHasSessionKey, 0u);
  // a: saved live before the upgrade, its end journaled. b: never written, both records journaled.
  // c: its insert was replayed before a replay was cut short, so both records are still journaled.
  auto a = Session();
  a->idleExpired = 0;
  clock_.now = a->loginTime + 600;
  ASSERT_EQ(store_->InsertHistory("10.0.0.1", *a, 600, 60), 1) << ErrorLog();
  const std::string key = a->historyKey;
  const std::string keyB(32, 'b'), keyC(32, 'c');
  Portal("insert into history(ipaddr,userid,type,starttime,endtime,usetime,datalength) values"
         "('10.0.0.3','u1','gold','2024-03-04 09:00:00','2024-03-04 09:10:00',600,60)");
  home_.Write("pending.txt",
              EndLine("10.0.0.1", "2024-03-04 09:00:00", "2024-03-04 10:00:00", "3600", "360", key) +
                  EndLine("10.0.0.2", "2024-03-04 09:00:00", "2024-03-04 09:10:00", "600", "60", keyB, 'H') +
                  EndLine("10.0.0.2", "2024-03-04 09:00:00", "2024-03-04 10:00:00", "3600", "360", keyB) +
                  EndLine("10.0.0.3", "2024-03-04 09:00:00", "2024-03-04 09:10:00", "600", "60", keyC, 'H') +
                  EndLine("10.0.0.3", "2024-03-04 09:00:00", "2024-03-04 10:00:00", "3600", "360", keyC));
  store_->Close();
  store_->SetDirectory(home_.Path());
  const std::string script = ReadFileBytes(SourceDir() + "/setup/sql/mysql_update.sql");
  ASSERT_FALSE(script.empty());
  for (const auto& statement : SplitEditionScript(script)) {
    ASSERT_TRUE(db_->Exec(statement)) << statement << ": " << db_->Error();
  }
  ConnectStore();
  EXPECT_EQ(store_->Caps().historyHasSessionKey, 1u);
  EXPECT_FALSE(store_->JournalPending());
  EXPECT_EQ(PortalRead("select concat_ws('|',ipaddr,endtime,usetime,datalength,facttime,sessionkey) from history "
                       "order by ipaddr"),
            "10.0.0.1|2024-03-04 10:00:00|3600|360|3600|" + key + "\n" +
                "10.0.0.2|2024-03-04 10:00:00|3600|360|3600|" + keyB + "\n" +
                "10.0.0.3|2024-03-04 10:00:00|3600|360|3600|" + keyC);
  // Told: a's row and c's row had no key; nothing was dropped.
  EXPECT_EQ(ErrorLines(), 2) << ErrorLog();
  EXPECT_EQ(ErrorLog().find("dropped"), std::string::npos) << ErrorLog();
}

}  // namespace
}  // namespace qor::test
