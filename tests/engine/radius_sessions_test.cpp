// RADIUS sessions in the engine against the test server: admission into the online list and the login
// table, the history written at their end, the refresh texts, and the end of billing.
#include <gtest/gtest.h>

#include "console/radius/radius_server.h"
#include "tests/engine/engine_db_fixture.h"

namespace qor {
namespace {

// An SQL literal of raw bytes.
std::string SqlBytes(const std::string& bytes) { return "X'" + test::Hex(bytes) + "'"; }

class RadiusSessionsTest : public test::EngineDbTest {
 protected:
  CSessionRecord* AdmitRadius(const std::string& station, const std::string& name = "alice") {
    return view_->AdmitSessionFromRadius(station, name, "u-" + name, "1", 0, 0);
  }
};

TEST_F(RadiusSessionsTest, AdmissionListsTheStationAndWritesOneLoginRow) {
  ConnectView(0);
  struct Case {
    int line;
    std::string station;
    std::string text;  // column 0 and login.ipaddr
  };
  const Case cases[] = {
      {__LINE__, "00-11-22-33-44-55", "00-11-22-33-44-55"},
      {__LINE__, std::string("a\r\nb\tc", 6), "a%0D%0Ab%09c"},
      {__LINE__, "\xC4\xE3'\"%", "%C4%E3'\"%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CSessionRecord* r = AdmitRadius(c.station);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->radius, 1u);
    EXPECT_EQ(r->address, 0u);
    EXPECT_EQ(r->addressText, c.text);
    const int row = view_->OnlineList().RowOf(r);
    ASSERT_GE(row, 0);
    EXPECT_EQ(view_->OnlineList().Text(row, COnlineListModel::ColAddress), c.text);
    EXPECT_EQ(view_->OnlineList().Text(row, COnlineListModel::ColLoginName), "alice");
    EXPECT_EQ(view_->OnlineList().Text(row, COnlineListModel::ColStartTime),
              FormatLocalTime(clock_.Local(clock_.now)));
    EXPECT_EQ(view_->Table().onlineCount, 0);  // never in the session table
    EXPECT_EQ(Rows("select count(*) from login where ipaddr=" + SqlBytes(c.text)), "1");
    view_->EndSessionRecord(r);
    EXPECT_EQ(Rows("select count(*) from login where ipaddr=" + SqlBytes(c.text)), "0");
    EXPECT_EQ(Rows("select count(*) from history where ipaddr=" + SqlBytes(c.text)), "1");
  }
  EXPECT_EQ(view_->OnlineList().RowCount(), 0);
  EXPECT_EQ(frame_.countTexts.back(), "0");
}

TEST_F(RadiusSessionsTest, HistoryBillsTimeAndTheNasTraffic) {
  ConnectView(0);
  struct Case {
    int line;
    std::int64_t elapsed;
    std::int64_t step;  // of the wall clock alone
    int minusOneMinute;
    std::uint32_t kilobytes;
    std::string usetime;
  };
  const Case cases[] = {
      {__LINE__, 125, 0, 1, 6, "65"},
      {__LINE__, 120, 0, 1, 4194310, "120"},
      {__LINE__, 125, 0, 0, 4294967295u, "125"},
      {__LINE__, 5, -30, 1, 0, "5"},        // the wall clock stepped back: the session's length is billed
      {__LINE__, 5, 3 * 3600, 1, 0, "5"},   // and forward
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(db_->Exec("delete from history"));
    view_->Basic().minusOneMinute = c.minusOneMinute;
    CSessionRecord* r = AdmitRadius("st-" + std::to_string(c.line));
    ASSERT_NE(r, nullptr);
    clock_.Advance(c.elapsed);
    clock_.now += c.step;
    r->kilobytes = c.kilobytes;
    view_->EndSessionRecord(r);
    EXPECT_EQ(Rows("select usetime, datalength, userid from history"),
              c.usetime + "\t" + std::to_string(c.kilobytes) + "\tu-alice");
  }
}

TEST_F(RadiusSessionsTest, AWrittenHistoryIsUpdatedNotInsertedAgain) {
  ConnectView(0);
  CSessionRecord* r = AdmitRadius("st");
  ASSERT_NE(r, nullptr);
  clock_.Advance(700);
  view_->FlushIpLog();
  EXPECT_EQ(Rows("select usetime from history"), "700");
  EXPECT_EQ(r->historyWritten, 1u);
  clock_.Advance(100);
  r->kilobytes = 9;
  view_->EndSessionRecord(r);
  EXPECT_EQ(Rows("select usetime, datalength from history"), "800\t9");
}

TEST_F(RadiusSessionsTest, AFullListAdmitsNothing) {
  ConnectView(0);
  std::vector<std::unique_ptr<CSessionRecord>> filler;
  while (view_->OnlineList().RowCount() < MAX_SESSIONS) {
    filler.push_back(std::make_unique<CSessionRecord>());
    view_->OnlineList().AppendRow({"x", "", "", "", "", "", "", ""}, filler.back().get());
  }
  EXPECT_EQ(AdmitRadius("st"), nullptr);
  EXPECT_EQ(home_.Read("moreuser.txt"), "Online user numbers is too large!\r\n");
  EXPECT_EQ(Rows("select count(*) from login"), "0");
  view_->OnlineList().Clear();
}

TEST_F(RadiusSessionsTest, RefreshShowsElapsedTimeAndBlankTraffic) {
  CSessionRecord* r = AdmitRadius("st");
  ASSERT_NE(r, nullptr);
  clock_.now += 3725;
  view_->RefreshRadiusSessions();
  const int row = view_->OnlineList().RowOf(r);
  EXPECT_EQ(view_->OnlineList().Text(row, COnlineListModel::ColElapsed), "   1: 2: 5");
  EXPECT_EQ(view_->OnlineList().Text(row, COnlineListModel::ColTraffic), "  ,    ,    ");
  EXPECT_EQ(view_->OnlineList().Text(row, COnlineListModel::ColDownRate), "    ,    ");
  EXPECT_EQ(view_->OnlineList().Text(row, COnlineListModel::ColUpRate), "");
  clock_.now -= 4000;  // stepped back
  view_->RefreshRadiusSessions();
  EXPECT_EQ(view_->OnlineList().Text(row, COnlineListModel::ColElapsed), "   0: 0: 0");
  view_->EndSessionRecord(r);
}

TEST_F(RadiusSessionsTest, EndingAllSessionsEndsRadiusRowsAndKeepsForeignRecords) {
  ConnectView(0);
  CSessionRecord* a = AdmitRadius("st-a", "a");
  CSessionRecord* b = AdmitRadius("st-b", "b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // A row the view does not own (a test's hand-made record) is ended but not freed.
  CSessionRecord foreign;
  foreign.radius = 1;
  foreign.addressText = "st-f";
  foreign.loginTime = clock_.now;
  foreign.billingStartMs = clock_.monotonicMs;
  view_->OnlineList().AppendRow({"st-f", "", "", "", "", "", "", ""}, &foreign);
  view_->RenumberListRows();
  clock_.Advance(30);
  view_->EndAllSessions();
  EXPECT_EQ(view_->OnlineList().RowCount(), 0);
  EXPECT_EQ(Rows("select ipaddr, usetime from history order by ipaddr"), "st-a\t30\nst-b\t30\nst-f\t30");
  EXPECT_EQ(Rows("select count(*) from login"), "0");
  EXPECT_EQ(foreign.radius, 1u);  // still valid memory
}

TEST_F(RadiusSessionsTest, WithoutDatabaseTheRowGoesWithoutHistory) {
  CSessionRecord* r = AdmitRadius("st");
  ASSERT_NE(r, nullptr);
  view_->EndSessionRecord(r);
  EXPECT_EQ(view_->OnlineList().RowCount(), 0);
  EXPECT_EQ(Rows("select count(*) from history"), "0");
}

}  // namespace
}  // namespace qor
