// Ending sessions end to end: qorfiltersim in process, the test server, the visit log.
#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonObject>

#include <filesystem>

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "console/engine/dialog_runner.h"
#include "console/engine/driver_api.h"
#include "console/engine/end_session.h"
#include "tests/engine/engine_db_fixture.h"
#include "tests/support/paths.h"
#include "tests/support/simulator_fixture.h"

namespace qor {
namespace {

// The simulator is set up before the view opens its driver (the base's SetUp).
class EndSessionTest : public test::EngineDbTest {
 protected:
  void SetUp() override {
    EngineDbTest::SetUp();
    ASSERT_TRUE(view_->DriverOpen());
    ASSERT_NE(Dll().DLL_FUNC_14(view_->DriverHandle(), 1, 0), 0u);
  }
  // The session in the driver too.
  CSessionRecord* AdmitBoth(std::uint32_t hostOrder, const std::string& userId, std::int64_t loginTime,
                            std::uint32_t time = 0, std::uint32_t data = 0) {
    CSessionRecord* r = Admit(hostOrder, userId, loginTime, time, data);
    if (r != nullptr) {
      EXPECT_NE(Dll().DLL_FUNC_16(view_->DriverHandle(), r->address, 0, 0, 0), 0u);
    }
    return r;
  }
  void Sim(const QJsonObject& command) {
    const QJsonObject answer = sim_.Control(command);
    ASSERT_TRUE(answer.value("ok").toBool()) << answer.value("error").toString().toStdString();
  }
  qint64 Calls(const char* key) { return sim_.Dump().value("calls").toObject().value(key).toInteger(); }
  bool DriverKnows(const std::string& address) {
    for (const auto& c : sim_.Dump().value("clients").toArray()) {
      const QJsonObject o = c.toObject();
      if (o.value("address").toString().toStdString() == address && o.value("admitted").toBool()) return true;
    }
    return false;
  }

  test::SimulatorFixture sim_;
};

TEST_F(EndSessionTest, EndSessionEndToEnd) {
  ConnectView(0);
  const std::int64_t now = clock_.now;
  CSessionRecord* holder = AdmitBoth(0x0A000001, "g", now - 300, 0, 100000);
  CSessionRecord* member = AdmitBoth(0x0A000002, "g", now - 200, 0, 100000);
  ASSERT_TRUE(holder && member);
  ASSERT_EQ(member->groupHolder, holder);
  holder->bytesUsed = 500;
  member->bytes = 1000;  // the last refresh saw 1,000 bytes
  Sim({{"cmd", "traffic"}, {"address", "10.0.0.2"}, {"down", 3000}, {"up", 3144}});

  view_->EndSession(member->address);
  // The final count, read with code 3, is in the row and in the holder's usage.
  EXPECT_EQ(Rows("select ipaddr, usetime, datalength from history"), "10.0.0.2\t200\t6");
  EXPECT_EQ(Calls("c3"), 1);
  EXPECT_EQ(holder->bytesUsed, 500u + 6144u - 1000u);
  EXPECT_EQ(holder->groupSize, 1u);
  EXPECT_EQ(Rows("select ipaddr from login"), "10.0.0.1");
  EXPECT_FALSE(DriverKnows("10.0.0.2"));
  EXPECT_TRUE(DriverKnows("10.0.0.1"));
  EXPECT_EQ(frame_.countTexts.back(), "1");
  ExpectConsistent();

  // An address that is not online: no driver request, nothing changes; the second end of an address
  // is such a case.
  const QJsonObject before = sim_.Dump().value("calls").toObject();
  view_->EndSession(htonl(0x0A000002));
  view_->EndSession(htonl(0x0A0000FE));
  EXPECT_EQ(sim_.Dump().value("calls").toObject(), before);
  EXPECT_EQ(Rows("select count(*) from history"), "1");
  EXPECT_EQ(view_->OnlineList().RowCount(), 1);
}

TEST_F(EndSessionTest, EndingAHolderHandsTheGroupOver) {
  ConnectView(0);
  const std::int64_t now = clock_.now;
  CSessionRecord* holder = AdmitBoth(0x0A000001, "g", now - 300, 3600, 0);
  CSessionRecord* m1 = AdmitBoth(0x0A000002, "g", now - 200, 3600, 0);
  CSessionRecord* m2 = AdmitBoth(0x0A000003, "g", now - 100, 3600, 0);
  ASSERT_TRUE(holder && m1 && m2);
  holder->secondsUsed = 250;
  view_->EndSession(holder->address);
  EXPECT_EQ(m1->groupHolder, nullptr);
  EXPECT_EQ(m1->groupSize, 2u);
  EXPECT_EQ(m1->timeAllowance, 3600u);
  EXPECT_EQ(m1->secondsUsed, 250u);
  EXPECT_EQ(m2->groupHolder, m1);
  ExpectConsistent();
  view_->EndSession(m2->address);
  ExpectConsistent();
  view_->EndSession(m1->address);
  ExpectConsistent();
  EXPECT_EQ(view_->Table().onlineCount, 0);
  EXPECT_EQ(Rows("select count(*) from history"), "3");
}

TEST(TrafficSinceTest, ARestartedCounterCountsWhole) {
  struct Case {
    std::uint32_t now, before, expected;
  } const cases[] = {
      {5000, 1000, 4000}, {1000, 1000, 0}, {1000, 5000, 1000}, {0, 5000, 0}, {0xFFFFFFFFu, 0, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(TrafficSince(c.now, c.before), c.expected) << c.now << " " << c.before;
}

// A member's last count after the driver restarted its counter is charged as it stands, never as a
// wrapped-around difference of about 4 GiB.
TEST_F(EndSessionTest, LastCountOfARestartedCounterIsNotWrapped) {
  ConnectView(0);
  const std::int64_t now = clock_.now;
  CSessionRecord* holder = AdmitBoth(0x0A000001, "g", now - 300, 0, 1000000);
  CSessionRecord* member = AdmitBoth(0x0A000002, "g", now - 200, 0, 1000000);
  ASSERT_TRUE(holder && member);
  ASSERT_EQ(member->groupHolder, holder);
  ASSERT_NE(holder->dataAtLogin, 0u);
  holder->bytesUsed = 100;
  member->bytes = 5000;
  Sim({{"cmd", "traffic"}, {"address", "10.0.0.2"}, {"down", 1000}});
  view_->EndSession(member->address);
  EXPECT_EQ(holder->bytesUsed, 1100u);
}

TEST_F(EndSessionTest, EndAllSessionsEmptiesTheListWithAnOrphanRow) {
  ConnectView(0);
  QAbstractItemModelTester tester(&view_->OnlineList(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  int resets = 0;
  QObject::connect(&view_->OnlineList(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  const std::int64_t now = clock_.now;
  ASSERT_NE(AdmitBoth(0x0A000001, "g", now - 300, 3600, 0), nullptr);
  // A row whose session is in no table (nothing would ever remove it).
  auto* orphan = new CSessionRecord;
  orphan->address = htonl(0x0A000009);
  view_->OnlineList().AppendRow({"10.0.0.9", "", "", "", "", "", "", ""}, orphan);
  ASSERT_NE(AdmitBoth(0x0A000002, "g", now - 200, 3600, 0), nullptr);
  ASSERT_NE(AdmitBoth(0x0A000003, "h", now - 100), nullptr);
  view_->RenumberListRows();

  view_->EndAllSessions();
  EXPECT_EQ(view_->OnlineList().RowCount(), 0);
  EXPECT_EQ(view_->Table().onlineCount, 0);
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(Rows("select count(*) from history"), "3");
  EXPECT_EQ(Rows("select count(*) from login"), "0");
  EXPECT_EQ(frame_.countTexts.back(), "0");
  view_->EndAllSessions();  // an empty list: nothing
  EXPECT_EQ(resets, 2);
}

TEST_F(EndSessionTest, OperatorEndsTheSelectedRowOnly) {
  ConnectView(0);
  CSessionRecord* a = AdmitBoth(0x0A000001, "a", clock_.now - 10);
  CSessionRecord* radius = view_->AdmitSessionFromRadius("nas", "r", "r", "t", 0, 0);
  ASSERT_NE(radius, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(view_->CanEndSelectedSession(-1));
  EXPECT_FALSE(view_->CanEndSelectedSession(1));  // a RADIUS row
  EXPECT_FALSE(view_->CanEndSelectedSession(2));
  EXPECT_TRUE(view_->CanEndSelectedSession(0));
  view_->EndSelectedSession(1);
  view_->EndSelectedSession(-1);
  EXPECT_EQ(view_->OnlineList().RowCount(), 2);
  view_->EndSelectedSession(0);
  EXPECT_EQ(view_->OnlineList().RowCount(), 1);
  EXPECT_EQ(view_->OnlineList().RecordAt(0), radius);
  view_->EndAllSessions();  // the RADIUS row is ended here (and its record freed)
  EXPECT_EQ(view_->OnlineList().RowCount(), 0);
}

// ------------------------------------------------------------------------------------------------

class AccessRecordFileTest : public EndSessionTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AccessRecordFileTest, ExactBytesOfRecordAndUrls) {
  const std::string form = GetParam();
  ConnectView(0);
  view_->Basic().siteLogging = 1;
  view_->Basic().urlLogging = 1;
  view_->Basic().visitLogPath = home_.File(form == "tab" ? "iplog.xls" : "iplog.txt");
  CSessionRecord* r = AdmitBoth(0x0A000005, "张三", clock_.now - 150);
  ASSERT_NE(r, nullptr);
  // Names as the driver saw them: one with a TAB from client traffic; 2.2.2.2 and 4.4.4.4 have none.
  Sim({{"cmd", "visit"}, {"address", "10.0.0.5"}, {"destination", "1.1.1.1"}, {"protocol", 6}, {"name", "www.a.com"}});
  Sim({{"cmd", "visit"}, {"address", "10.0.0.5"}, {"destination", "3.3.3.3"}, {"protocol", 1}, {"name", "evil\tname"}});
  Sim({{"cmd", "visit"}, {"address", "10.0.0.5"}, {"destination", "9.9.9.9"}, {"protocol", 6}, {"name", "unused"}});
  UrlHistory& h = *view_->Table().urlHistories[static_cast<std::size_t>(view_->Table().SlotOf(r->address))];
  for (auto [dest, proto, port] : {std::tuple{0x01010101u, 6u, 80u}, {0x02020202u, 17u, 53u},
                                   {0x03030303u, 1u, 0u}, {0x04040404u, 47u, 0u}}) {
    h.addresses.push_back(htonl(dest));
    h.protocols.push_back(proto);
    h.ports.push_back(htons(static_cast<std::uint16_t>(port)));
  }
  // The driver stamps URLs with its uptime; the fake clock has been up 3,600 s.
  Sim({{"cmd", "url"}, {"address", "10.0.0.5"}, {"url", "www.a.com/a b\tc"}, {"time", 3500}});
  Sim({{"cmd", "url"}, {"address", "10.0.0.5"}, {"url", "b.cn/你"}, {"time", 3550}});

  view_->EndSession(r->address);
  view_->VisitLog().Close();
  const std::string fixture = test::SourceDir() + "/tests/data/engine/" +
                              (form == "tab" ? "access_record_tab.xls" : "access_record_running.txt");
  EXPECT_EQ(test::ReadFileBytes(view_->Basic().visitLogPath), test::ReadFileBytes(fixture));
  EXPECT_EQ(Rows("select count(*) from userlog"), "0");
}

INSTANTIATE_TEST_SUITE_P(Forms, AccessRecordFileTest, ::testing::Values("tab", "running"));

// From the simulator's destinations through a refresh to the visit log: the driver reports IP protocol
// numbers, its default 6 being TCP, 17 UDP and 1 ICMP.
TEST_F(EndSessionTest, DriverProtocolNumbersReachTheVisitLog) {
  ConnectView(0);
  view_->Basic().siteLogging = 1;
  view_->Basic().visitLogPath = home_.File("iplog.xls");
  CSessionRecord* r = AdmitBoth(0x0A000005, "u1", clock_.now - 150);
  ASSERT_NE(r, nullptr);
  Sim({{"cmd", "visit"}, {"address", "10.0.0.5"}, {"destination", "1.1.1.1"}});
  Sim({{"cmd", "visit"}, {"address", "10.0.0.5"}, {"destination", "2.2.2.2"}, {"protocol", 17}, {"port", 53}});
  Sim({{"cmd", "visit"}, {"address", "10.0.0.5"}, {"destination", "3.3.3.3"}, {"protocol", 1}, {"port", 0}});
  view_->RefreshSessions();
  view_->EndSession(r->address);
  view_->VisitLog().Close();
  const std::string log = Utf8FromGbk(home_.Read("iplog.xls"));
  EXPECT_NE(log.find("[3.3.3.3-icmp][2.2.2.2-udp-53][1.1.1.1-tcp-80]"), std::string::npos) << log;
}

TEST_F(EndSessionTest, SessionWithoutDestinationsWritesNoRecord) {
  ConnectView(0);
  view_->Basic().siteLogging = 1;
  CSessionRecord* r = AdmitBoth(0x0A000005, "u", clock_.now - 150);
  view_->EndSession(r->address);
  view_->VisitLog().Close();
  EXPECT_EQ(Rows("select count(*) from history"), "1");
  // The log was opened for the record (header only) but holds no record.
  EXPECT_EQ(home_.Read("iplog.xls"), GbkFromUtf8(CVisitLog::HeaderLine()));
}

TEST_F(EndSessionTest, UserLogRowsOfDestinationsAndUrls) {
  ConnectView(1);
  ASSERT_EQ(view_->Store().UrlLogToDatabase(), 1u);
  view_->Basic().siteLogging = 1;
  view_->Basic().urlLogging = 1;
  CSessionRecord* r = AdmitBoth(0x0A000005, "u1", clock_.now - 150);
  Sim({{"cmd", "visit"}, {"address", "10.0.0.5"}, {"destination", "1.1.1.1"}, {"protocol", 6}, {"name", "www.a.com"}});
  UrlHistory& h = *view_->Table().urlHistories[0];
  h.addresses = {htonl(0x01010101u), htonl(0x02020202u), htonl(0x03030303u), htonl(0x04040404u)};
  h.protocols = {6, 17, 1, 47};
  h.ports = {htons(80), htons(53), htons(7), 0};
  Sim({{"cmd", "url"}, {"address", "10.0.0.5"}, {"url", "www.a.com/x'y"}, {"time", 3500}});
  view_->EndSession(r->address);
  EXPECT_EQ(Rows("select rid, userid, starttime, endtime, userip, site, port, protocol from userlog order by rid"),
            GbkFromUtf8("1\tu1\t2023-11-15 06:10:50\t2023-11-15 06:13:20\t10.0.0.5\twww.a.com\t80\ttcp\n"
            "2\tu1\t2023-11-15 06:10:50\t2023-11-15 06:13:20\t10.0.0.5\t2.2.2.2\t53\tudp\n"
            "3\tu1\t2023-11-15 06:10:50\t2023-11-15 06:13:20\t10.0.0.5\t3.3.3.3\t\ticmp\n"
            "4\tu1\t2023-11-15 06:10:50\t2023-11-15 06:13:20\t10.0.0.5\t4.4.4.4\t\t协议47\n"
            "5\tu1\t2023-11-15 06:11:40\t未知\t10.0.0.5\twww.a.com/x'y\t\thttp"));
  EXPECT_FALSE(home_.Exists("iplog.xls"));
}

TEST_F(EndSessionTest, FailedUserLogInsertMovesTheRestToTheVisitLog) {
  ConnectView(1, UserWithoutUserLogInsert(), "pw");
  ASSERT_EQ(view_->Store().UrlLogToDatabase(), 1u);
  view_->Basic().siteLogging = 1;
  view_->Basic().urlLogging = 1;
  CSessionRecord* r = AdmitBoth(0x0A000005, "u1", clock_.now - 150);
  UrlHistory& h = *view_->Table().urlHistories[0];
  h.addresses = {htonl(0x01010101u), htonl(0x02020202u)};
  h.protocols = {6, 17};
  h.ports = {htons(80), htons(53)};
  Sim({{"cmd", "url"}, {"address", "10.0.0.5"}, {"url", "a.cn/1"}, {"time", 3500}});
  Sim({{"cmd", "url"}, {"address", "10.0.0.5"}, {"url", "a.cn/2"}, {"time", 3510}});
  view_->EndSession(r->address);
  EXPECT_EQ(view_->Store().UrlLogToDatabase(), 0u);
  view_->VisitLog().Close();
  EXPECT_EQ(Rows("select count(*) from userlog"), "0");
  EXPECT_EQ(Rows("select count(*) from history"), "1");
  EXPECT_EQ(home_.Read("iplog.xls"),
            GbkFromUtf8(std::string(CVisitLog::HeaderLine()) +
                        "u1\t10.0.0.5\t2023-11-15 06:10:50\t2023-11-15 06:13:20\t[1.1.1.1-tcp-80][2.2.2.2-udp-53]\r\n"
                        "u1\t10.0.0.5\t2023-11-15 06:11:40\t未知\ta.cn/1\r\n"
                        "u1\t10.0.0.5\t2023-11-15 06:11:50\t未知\ta.cn/2\r\n"));
}

TEST_F(EndSessionTest, UrlLogOfAnAddressWithoutSessionIsReadAndDropped) {
  ConnectView(0);
  view_->Basic().siteLogging = 1;
  Sim({{"cmd", "url"}, {"address", "10.0.0.7"}, {"url", "a.cn/1"}, {"time", 3500}});
  view_->WriteUrlLog(htonl(0x0A000007));
  EXPECT_EQ(Calls("g33/d0"), 1);
  EXPECT_FALSE(home_.Exists("iplog.xls"));
}

TEST_F(EndSessionTest, VisitLogInAMissingFolderTurnsSiteLoggingOff) {
  ConnectView(0);
  view_->Basic().siteLogging = 1;
  view_->Basic().visitLogPath = home_.File("missing/iplog.xls");
  CSessionRecord* r = AdmitBoth(0x0A000005, "u1", clock_.now - 150);
  view_->Table().urlHistories[0]->addresses = {htonl(0x01010101u)};
  view_->Table().urlHistories[0]->protocols = {6};
  view_->Table().urlHistories[0]->ports = {htons(80)};
  view_->EndSession(r->address);
  EXPECT_EQ(view_->Basic().siteLogging, 0);
  EXPECT_TRUE(notifier_.messages.empty());
  EXPECT_EQ(Rows("select count(*) from history"), "1");
}

TEST_F(EndSessionTest, PlugAndPlayClientIsRecordedWithItsRealAddress) {
  ConnectView(0);
  view_->Basic().plugPlay = 1;
  Sim({{"cmd", "host"}, {"address", "192.168.1.7"}, {"mac", "00-11-22-33-44-55"}});
  std::uint32_t translated = 0;
  const std::uint8_t mac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_NE(Dll().DLL_FUNC_44(view_->DriverHandle(), htonl(0xC0A80107), htonl(0xC0A80101), &translated, mac), 0u);
  ASSERT_EQ((ntohl(translated) >> 8) & 0xFF, 254u);
  CSessionRecord* r = AdmitBoth(ntohl(translated), "pnp", clock_.now - 100);
  CSessionRecord* plain = AdmitBoth(0xC0A8FE09, "none", clock_.now - 100);  // a.b.254.d the driver does not know
  ASSERT_TRUE(r && plain);
  view_->EndSession(r->address);
  view_->EndSession(plain->address);
  EXPECT_EQ(Rows("select ipaddr from history order by userid desc"), "192.168.1.7\n192.168.254.9");

  // A host the console translated itself is recorded from its own table, even when the driver no
  // longer answers for the translated address.
  view_->SetBillingRunningForTesting(true);
  view_->HandlePlugPlayNotice(htonl(0x0A010203), htonl(0x0A010001), MacAddress{0x02, 0, 0, 0, 0, 0x33});
  clock_.monotonicMs += 2000;
  view_->OnTimer(TIMER_PLUGPLAY_SETTLE);
  ASSERT_NE(view_->FindPlugPlayHostByTranslated(htonl(0x0A01FE01)), nullptr);
  Sim({{"cmd", "fail"}, {"group", 16}, {"direction", 3}, {"mode", "status0"}});
  CSessionRecord* own = AdmitBoth(0x0A01FE01, "own", clock_.now - 100);
  ASSERT_NE(own, nullptr);
  view_->EndSession(own->address);
  EXPECT_EQ(Rows("select ipaddr from history where userid='own'"), "10.1.2.3");
  view_->SetBillingRunningForTesting(false);
}

// ------------------------------------------------------------------------------------------------

struct ScriptedDialogs final : IDialogRunner {
  bool RunUrlLogExtensions(std::string& text) override {
    shown.push_back(text);
    if (!answer) return false;
    text = *answer;
    return true;
  }
  std::vector<std::string> shown;
  std::optional<std::string> answer;
};

TEST_F(EndSessionTest, UrlLogExtensionsDialogAndDriverText) {
  ScriptedDialogs dialogs;
  view_->SetDialogRunner(&dialogs);
  home_.Write("logext.txt", GbkFromUtf8("JPG\r\n丂"));
  dialogs.answer = std::nullopt;
  view_->OnUrlLogExtensions();  // cancelled: nothing written
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0], "JPG\r\n丂");
  EXPECT_EQ(home_.Read("logext.txt"), GbkFromUtf8("JPG\r\n丂"));

  // Confirmed while billing is stopped: the file only.
  dialogs.answer = "JPG\r\ngif";
  view_->OnUrlLogExtensions();
  EXPECT_EQ(home_.Read("logext.txt"), "JPG\r\ngif");
  EXPECT_EQ(Calls("g32/d1"), 0);
  EXPECT_TRUE(notifier_.messages.empty());

  view_->SendUrlLogExtensionsToDriver();
  const std::string hex = sim_.LastHex(32, 1);
  ASSERT_GE(hex.size(), 8u + 18u);
  // After the 3-byte header the text, then its NUL: "jpg|gif|".
  EXPECT_EQ(QString::fromStdString(hex.substr(6, 18)).toUpper().toStdString(), test::Hex("jpg|gif|") + "00");

  // A file that cannot be replaced: the notice, and the old list is kept.
  std::filesystem::remove(home_.File("logext.txt"));
  std::filesystem::create_directory(home_.File("logext.txt"));
  home_.Write("logext.txt/x", "x");
  dialogs.answer = "png";
  view_->OnUrlLogExtensions();
  ASSERT_EQ(notifier_.messages.size(), 1u);
}

}  // namespace
}  // namespace qor
