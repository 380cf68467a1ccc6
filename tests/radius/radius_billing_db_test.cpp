// The RADIUS server across a billing stop and restart, under the real start and stop of billing over
// qorfiltersim: the records ended at the stop must never be reached again through the server's rows.
#include <gtest/gtest.h>

#include "console/radius/radius_config.h"
#include "console/radius/radius_server.h"
#include "tests/access/service_fixture.h"
#include "tests/database/store_fixture.h"
#include "tests/engine/refresh_fixture.h"
#include "tests/radius/radius_db_fixture.h"
#include "tests/radius/radius_test_util.h"
#include "tests/support/recording_frame.h"
#include "tests/support/simulator_fixture.h"

namespace qor::test {
namespace {

class RadiusBillingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    db_ = std::make_unique<TestDatabase>("qordb");
    ASSERT_TRUE(db_->Ok()) << db_->Error();
    LoadEditionScript(*db_);
    ASSERT_TRUE(db_->Exec("insert into users(userid,loginname,password,type,onlines,checked) "
                          "values('u-alice','alice','pw','1',0,'n')"));
    view_ = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
    view_->OnInitialUpdate();
    ASSERT_TRUE(view_->DriverOpen());
    DatabaseConfig& d = view_->Database();
    d.host = db_->Env().host;
    d.port = std::to_string(db_->Env().port);
    d.user = "root";
    d.database = db_->Name();
    BasicConfig& b = view_->Basic();
    b.lanAddress = RADIUS_SERVER;
    b.portalUrl = std::string("http://") + RADIUS_SERVER + "/login.php";
    b.nat = 1;
    b.radius = 1;
    net_.adapters = std::vector<AdapterInfo>{Adapter("lan0", RADIUS_SERVER), Adapter("wan0", "10.0.0.2", "10.0.0.1")};
    net_.macs[Ip(RADIUS_SERVER)] = {0x02, 0, 0, 0, 0, 0x01};
    net_.macs[Ip("10.0.0.1")] = {0x02, 0, 0, 0, 0, 0xfe};
    view_->SetHostNetwork(&net_);
    home_.Write("wanif.txt", "wan0->uplink\r\n");
    std::string error;
    ASSERT_TRUE(portal_.Start({}, &error)) << error;
    portalsim::PortalAccount account;
    account.userId = "u-alice";
    account.remaintime = "3600";
    portal_.SetAccount(account);
    view_->Portal().SetPort(portal_.Port());
    authPort_ = FreeUdpPort(RADIUS_SERVER);
    accountingPort_ = FreeUdpPort(RADIUS_SERVER);
    WriteConfig(accountingPort_);
  }
  void TearDown() override {
    if (view_ && view_->BillingRunning()) view_->StartStopBilling(0);
    view_.reset();
    portal_.Stop();
  }
  void WriteConfig(int accountingPort) {
    RadiusConfig config;
    config.authPort = authPort_;
    config.accountingPort = accountingPort;
    RadiusNas nas;
    nas.name = "ap";
    nas.address = PAP_NAS;
    nas.secret = NAS_SECRET;
    nas.methodName = "PAP";
    config.nas.push_back(nas);
    ASSERT_TRUE(WriteRadiusConfig(home_.Path(), config));
  }
  // Sends a request from the NAS to one of the server's sockets and returns the reply.
  std::optional<std::string> Exchange(const std::string& bytes, bool accounting) {
    CRadiusServerWnd& server = view_->RadiusServer();
    const int fd = accounting ? server.AccountingSocket() : server.AuthSocket();
    EXPECT_TRUE(nas_.SendTo(bytes, RADIUS_SERVER, accounting ? accountingPort_ : authPort_));
    EXPECT_TRUE(WaitReadable(fd, 2000));
    server.OnSocketReady(fd);
    auto reply = nas_.Receive(1000);
    if (!reply) return std::nullopt;
    return reply->bytes;
  }
  std::string Accounting(std::uint32_t status) {
    return AccountingRequest(1,
                             Attr(ATTR_USER_NAME, "alice") + Attr(ATTR_ACCT_SESSION_ID, "OLD") +
                                 Attr(ATTR_CALLING_STATION_ID, "02-00-00-00-00-01") +
                                 IntAttr(ATTR_ACCT_STATUS_TYPE, status),
                             NAS_SECRET);
  }
  int Count(const std::string& table) { return std::stoi(db_->Scalar("select count(*) from " + table)); }

  TempHome home_;
  SimulatorFixture sim_;
  CConsoleAppState app_;
  RecordingFrame frame_;
  RecordingNotifier notifier_;
  FakeClock clock_;
  RecordingSleeper sleeper_;
  PreparedNetwork net_;
  portalsim::CPortalSim portal_;
  UdpPeer nas_{PAP_NAS};
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<CQorMonitorView> view_;
  std::uint16_t authPort_ = 0;
  std::uint16_t accountingPort_ = 0;
};

TEST_F(RadiusBillingTest, ARestartWithoutAccountingEndsNothingTwice) {
  view_->StartStopBilling(1);
  ASSERT_TRUE(view_->BillingRunning()) << (notifier_.messages.empty() ? "" : notifier_.messages.back());
  ASSERT_GE(view_->RadiusServer().AccountingSocket(), 0);
  ASSERT_TRUE(Exchange(Accounting(1), true));
  ASSERT_EQ(view_->OnlineList().RowCount(), 1);
  EXPECT_EQ(Count("login"), 1);

  // The stop ends the session with its history; the server keeps its row, without the record.
  clock_.Advance(120);
  view_->StartStopBilling(0);
  ASSERT_FALSE(view_->BillingRunning());
  EXPECT_EQ(Count("history"), 1);
  EXPECT_EQ(Count("login"), 0);
  EXPECT_EQ(view_->RadiusServer().AuthSocket(), -1);
  ASSERT_EQ(view_->RadiusServer().Sessions().Size(), 1u);
  EXPECT_EQ(view_->RadiusServer().Sessions().Rows()[0].record, nullptr);

  // Restarted with the accounting port 0: accounting does not start again, the row stays.
  WriteConfig(0);
  view_->StartStopBilling(1);
  ASSERT_TRUE(view_->BillingRunning());
  EXPECT_EQ(view_->RadiusServer().AccountingSocket(), -1);
  ASSERT_EQ(view_->RadiusServer().Sessions().Size(), 1u);

  // An Access-Accept for the same NAS and station replaces the row.
  const std::string auth = TestAuthenticator();
  const std::string request =
      Packet(1, 2, auth,
             Attr(ATTR_USER_NAME, "alice") +
                 Attr(ATTR_USER_PASSWORD, HideUserPassword(NAS_SECRET, "pw", AsRadiusBytes(auth))) +
                 Attr(ATTR_CALLING_STATION_ID, "02-00-00-00-00-01"));
  const auto reply = Exchange(request, false);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)[0], RADIUS_ACCESS_ACCEPT);
  ASSERT_EQ(view_->RadiusServer().Sessions().Size(), 1u);
  EXPECT_EQ(view_->RadiusServer().Sessions().Rows()[0].sessionId, "");

  // The stop of the old session finds nothing to end.
  const std::string stop = Accounting(2);
  EXPECT_EQ(view_->RadiusServer().HandleAccounting(PAP_NAS, NAS_SECRET, AsRadiusBytes(stop))[0],
            RADIUS_ACCOUNTING_RESPONSE);
  EXPECT_EQ(Count("history"), 1);
  EXPECT_EQ(view_->OnlineList().RowCount(), 0);
  EXPECT_TRUE(notifier_.messages.empty()) << notifier_.messages.front();
}

}  // namespace
}  // namespace qor::test
