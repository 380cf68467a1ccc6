// Billing's start and stop against qorfiltersim in-process and a fresh qordb on the test server, with
// the services on a loopback address of each test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include "console/access/dns_responder.h"
#include "console/access/http_redirect.h"
#include "console/access/manage_client.h"
#include "console/access/pc_server.h"
#include "console/access/portal_client.h"
#include "console/engine/driver_api.h"
#include "tests/database/store_fixture.h"
#include "tests/engine/refresh_fixture.h"
#include "tests/support/udp_peer.h"

namespace qor::test {
namespace {

class BillingDbTest : public ::testing::Test {
 protected:
  static constexpr std::uint16_t LOGIN_PORT = 18080;

  // lan: the test's own loopback address, so that tests running side by side never share a port.
  void SetUpWith(const std::string& lan) {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    lan_ = lan;
    db_ = std::make_unique<TestDatabase>("qordb");
    ASSERT_TRUE(db_->Ok()) << db_->Error();
    LoadEditionScript(*db_);
    view_ = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
    view_->OnInitialUpdate();
    ASSERT_TRUE(view_->DriverOpen());
    QObject::connect(view_.get(), &CQorMonitorView::StateChanged, [this] { ++changes_; });
    DatabaseConfig& d = view_->Database();
    d.host = db_->Env().host;
    d.port = std::to_string(db_->Env().port);
    d.user = "root";
    d.password = "";
    d.database = db_->Name();
    BasicConfig& b = view_->Basic();
    b.lanAddress = lan;
    b.portalUrl = "http://" + lan + "/login.php";
    b.nat = 1;
    // The host's network: the LAN on lan0, the WAN on wan0 with a gateway that resolves.
    net_.adapters = std::vector<AdapterInfo>{Adapter("lan0", lan), Adapter("wan0", "10.0.0.2", "10.0.0.1")};
    net_.macs[Ip(lan)] = {0x02, 0, 0, 0, 0, 0x01};
    net_.macs[Ip("10.0.0.1")] = {0x02, 0, 0, 0, 0, 0xfe};
    net_.dns = Ip("192.0.2.53");
    view_->SetHostNetwork(&net_);
    home_.Write("wanif.txt", "wan0->uplink\r\n");
    home_.Write("qorport.txt", std::to_string(LOGIN_PORT) + "\r\n");
  }
  void TearDown() override { view_.reset(); }

  void Start() {
    view_->StartStopBilling(1);
    ASSERT_TRUE(view_->BillingRunning()) << (notifier_.messages.empty() ? "" : notifier_.messages.back());
  }
  // Whether a socket of the type can bind the LAN address and port now.
  bool PortFree(int type, std::uint16_t port) const {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = Ip(lan_);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return free;
  }
  void ExpectNothingRuns() {
    EXPECT_FALSE(view_->BillingRunning());
    EXPECT_EQ(view_->BillingRun(), nullptr);
    for (int id = 1; id <= TIMER_COUNT; ++id) EXPECT_FALSE(view_->TimerActive(id)) << "timer " << id;
    EXPECT_TRUE(PortFree(SOCK_STREAM, HTTP_REDIRECT_PORT));
    EXPECT_TRUE(PortFree(SOCK_DGRAM, 11112));
    EXPECT_TRUE(PortFree(SOCK_DGRAM, PLUGPLAY_PORT));
    EXPECT_TRUE(PortFree(SOCK_DGRAM, LOGIN_PORT));
    EXPECT_TRUE(PortFree(SOCK_DGRAM, 11115));
    EXPECT_EQ(view_->LoginServer().Socket(), -1);
    EXPECT_FALSE(view_->LoginServer().SweepTimer().isActive());
    EXPECT_FALSE(view_->EventThread().Running());
    EXPECT_FALSE(view_->Portal().TriggerTimer().isActive());
    EXPECT_FALSE(view_->DatabaseConnected());
    EXPECT_EQ(ConsoleConnections(), 0);
    const QJsonObject dump = sim_.Dump();
    EXPECT_FALSE(dump.value("running").toBool());
    EXPECT_FALSE(dump.value("event").toBool());
  }
  // The console's connections to the test's database (the test's own one left out). The server ends a
  // closed connection's thread on its own time: up to 5 s are given for the count to settle.
  int ConsoleConnections(int expected = 0) {
    int n = -1;
    for (int i = 0; i < 100; ++i) {
      n = std::stoi(db_->Scalar("select count(*) from information_schema.processlist where db='" + db_->Name() +
                                "' and id<>connection_id()"));
      if (n == expected) break;
      ::usleep(50000);
    }
    return n;
  }
  int Rows(const std::string& sql) { return std::stoi(db_->Scalar(sql)); }
  void Sim(const std::string& json) { ASSERT_TRUE(sim_.Control(json).value("ok").toBool()) << json; }
  int SimCalls(const char* key) { return sim_.Dump().value("calls").toObject().value(key).toInt(); }
  void AdmitClient(const std::string& address, const std::string& userId) {
    ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip(address), userId, userId, "计时", 0, 0, ""), 0) << address;
  }

  TempHome home_;
  SimulatorFixture sim_;
  CConsoleAppState app_;
  RecordingFrame frame_;
  RecordingNotifier notifier_;
  FakeClock clock_;
  RecordingSleeper sleeper_;
  PreparedNetwork net_;
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<CQorMonitorView> view_;
  std::string lan_;
  int changes_ = 0;
};

TEST_F(BillingDbTest, EveryOptionStartsAndTheStopTakesDownWhatTheRunRecorded) {
  SetUpWith("127.0.6.1");
  BasicConfig& b = view_->Basic();
  b.refreshInterval = 2;
  b.webLogin = b.dnsTakeover = 1;
  b.arpProbing = 1;
  b.probeInterval = 4;
  b.urlLogging = 1;
  b.siteLogging = 1;
  b.visitLogPath = home_.File("visits.xls");
  b.plugPlay = b.clientIsolation = 1;
  b.dialUpClient = 1;
  b.defaultOpenSites = 1;
  Start();
  // No interface holds 127.0.6.1, so the DHCP server of the isolation cannot bind to one.
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{"启动DHCP服务异常！"});
  const CBillingRun& run = *view_->BillingRun();
  EXPECT_FALSE(run.dhcp);
  EXPECT_TRUE(run.database && run.event && run.filtering && run.visitLog && run.redirect && run.dnsResponder &&
              run.plugPlaySocket && run.portalClient && run.eventThread);
  EXPECT_TRUE(run.timer1 && run.timer2 && run.timer3 && run.timer5);
  EXPECT_EQ(view_->TimerInterval(TIMER_REFRESH), 2000);
  EXPECT_EQ(view_->TimerInterval(TIMER_IDLE), 4000);
  EXPECT_EQ(view_->TimerInterval(TIMER_PLUGPLAY), 60000);
  EXPECT_FALSE(view_->TimerActive(TIMER_PLUGPLAY_SETTLE));
  EXPECT_EQ(view_->TimerInterval(TIMER_HOUSEKEEPING), 1800000);
  EXPECT_TRUE(view_->Redirect().Listening());
  EXPECT_EQ(view_->DnsResponder().AnswerAddress(), Ip("127.0.6.1"));
  EXPECT_TRUE(view_->PlugPlaySocketOpen());
  EXPECT_TRUE(view_->Portal().TriggerTimer().isActive());
  EXPECT_TRUE(view_->EventThread().Running());
  EXPECT_TRUE(run.loginServer);
  EXPECT_GE(view_->LoginServer().Socket(), 0);
  EXPECT_FALSE(PortFree(SOCK_DGRAM, LOGIN_PORT));
  EXPECT_TRUE(view_->LoginServer().SweepTimer().isActive());
  EXPECT_FALSE(run.portalListener) << "login type 1: the portal's queue, not its commands";
  EXPECT_EQ(home_.Read("visits.xls").rfind("\xd3\xc3\xbb\xa7\xc3\xfb\t", 0), 0u) << "the header line, in GBK";
  EXPECT_EQ(frame_.runningCalls.back(), 1);
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(sleeper_.waits.empty());
  QJsonObject dump = sim_.Dump();
  EXPECT_TRUE(dump.value("running").toBool());
  EXPECT_TRUE(dump.value("event").toBool());
  EXPECT_EQ(dump.value("config").toObject().value("lanAddress").toString(), "127.0.6.1");
  EXPECT_EQ(dump.value("wan").toObject().value("wanDevice").toString(), "\\DEVICE\\wan0");
  EXPECT_GE(SimCalls("g32/d1"), 1) << "the URL-log extensions";

  AdmitClient("10.6.1.1", "alice");
  AdmitClient("10.6.1.2", "bob");
  Sim(R"({"cmd":"traffic","address":"10.6.1.1","down":5000})");
  clock_.Advance(60);
  view_->OnTimer(TIMER_REFRESH);

  // Settings changed while billing runs, as a remote command can: the stop follows the run.
  b.webLogin = 0;
  b.arpProbing = 0;
  b.clientAntiProxy = 1;
  b.dnsTakeover = b.urlLogging = b.plugPlay = b.clientIsolation = 0;
  b.lanAddress = "";
  b.refreshInterval = 0;
  EXPECT_TRUE(view_->CanStopBilling());
  view_->StartStopBilling(0);
  ExpectNothingRuns();
  EXPECT_EQ(view_->OnlineList().RowCount(), 0);
  EXPECT_EQ(view_->Table().onlineCount, 0);
  dump = sim_.Dump();
  for (const QJsonValue c : dump.value("clients").toArray()) {
    EXPECT_FALSE(c.toObject().value("admitted").toBool()) << c.toObject().value("address").toString().toStdString();
  }
  EXPECT_EQ(Rows("select count(*) from history where ipaddr in ('10.6.1.1','10.6.1.2')"), 2);
  EXPECT_EQ(Rows("select count(*) from login"), 0);
  EXPECT_EQ(sleeper_.waits, std::vector<unsigned>{3000});
  EXPECT_FALSE(view_->VisitLog().IsOpen());
  EXPECT_EQ(view_->LastTotal(), 0u);
  EXPECT_EQ(frame_.runningCalls.back(), 0);
  EXPECT_EQ(changes_, 2);
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{"启动DHCP服务异常！"}) << "the stop tells nothing";
}

TEST_F(BillingDbTest, EarlyEndsLeaveNothingRunning) {
  SetUpWith("127.0.6.2");
  BasicConfig& b = view_->Basic();
  b.webLogin = b.dnsTakeover = b.urlLogging = b.arpProbing = 1;
  struct Case {
    int line;
    std::string fault;  // a simulator fault, or "db" for a database that does not answer
    int mode;
    std::vector<std::string> notices;
    std::vector<unsigned> waits;
  };
  const Case cases[] = {
      {__LINE__, "db", 0, {DATABASE_CONNECT_FAILURE_TEXT}, {20000, 20000, 20000}},
      {__LINE__, R"({"cmd":"fail","control":11,"mode":"status0","count":1})", 1, {}, {}},
      {__LINE__, R"({"cmd":"fail","control":6,"mode":"status0","count":1})", 0, {FILTER_START_FAILURE_TEXT}, {}},
      {__LINE__, R"({"cmd":"fail","control":6,"mode":"error","count":1})", 1, {FILTER_START_FAILURE_TEXT}, {300}},
  };
  const std::string port = view_->Database().port;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    notifier_.messages.clear();
    sleeper_.waits.clear();
    b.mode = c.mode;
    if (c.fault == "db") {
      view_->Database().port = "1";
    } else {
      Sim(c.fault);
    }
    view_->StartStopBilling(1);
    view_->Database().port = port;
    ExpectNothingRuns();
    EXPECT_EQ(notifier_.messages, c.notices);
    EXPECT_EQ(sleeper_.waits, c.waits);
    EXPECT_EQ(changes_, 0);
  }
  // A later start connects afresh and runs.
  b.mode = 0;
  Start();
  EXPECT_EQ(ConsoleConnections(1), 1);
  view_->StartStopBilling(0);
  ExpectNothingRuns();
}

TEST_F(BillingDbTest, ARefusedStopKeepsBillingAndTheShutDownRecordsEverySession) {
  SetUpWith("127.0.6.3");
  BasicConfig& b = view_->Basic();
  b.webLogin = b.urlLogging = 1;
  Start();
  AdmitClient("10.6.3.1", "alice");
  AdmitClient("10.6.3.2", "bob");
  Sim(R"({"cmd":"fail","control":7,"mode":"status0"})");

  notifier_.answers = {IOperatorNotifier::AnswerYes};
  view_->OnStopBilling();
  EXPECT_EQ(notifier_.questions, std::vector<std::string>{STOP_BILLING_QUESTION});
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{FILTER_STOP_FAILURE_TEXT});
  EXPECT_TRUE(view_->BillingRunning());
  EXPECT_TRUE(view_->TimerActive(TIMER_REFRESH) && view_->TimerActive(TIMER_HOUSEKEEPING));
  EXPECT_TRUE(view_->Redirect().Listening());
  EXPECT_TRUE(view_->EventThread().Running());
  EXPECT_EQ(view_->Table().onlineCount, 2);
  EXPECT_EQ(changes_, 1);

  view_->OnDestroy();
  EXPECT_EQ(notifier_.messages.back(), FILTER_STOP_FAILURE_AT_EXIT_TEXT);
  EXPECT_FALSE(view_->BillingRunning());
  EXPECT_EQ(view_->Table().onlineCount, 0);
  EXPECT_EQ(Rows("select count(*) from history where ipaddr in ('10.6.3.1','10.6.3.2')"), 2);
  EXPECT_FALSE(view_->EventThread().Running());
  EXPECT_EQ(ConsoleConnections(), 0);
  EXPECT_TRUE(PortFree(SOCK_STREAM, HTTP_REDIRECT_PORT));
}

TEST_F(BillingDbTest, NoAnswerNoStopAndNoSecondStart) {
  SetUpWith("127.0.6.4");
  Start();
  AdmitClient("10.6.4.1", "alice");
  notifier_.answers = {IOperatorNotifier::AnswerNo};
  view_->OnStopBilling();
  EXPECT_TRUE(view_->BillingRunning());
  const int clears = SimCalls("c5");
  view_->StartStopBilling(1);
  EXPECT_EQ(SimCalls("c5"), clears) << "a start while running does nothing";
  EXPECT_EQ(view_->Table().onlineCount, 1) << "and keeps the sessions";
  EXPECT_EQ(changes_, 1);
  view_->StartStopBilling(0);
  view_->StartStopBilling(0);
  EXPECT_EQ(changes_, 2) << "a stop while stopped does nothing";
  ExpectNothingRuns();
}

TEST_F(BillingDbTest, ThePortalListenerRunsWithLoginTypeZero) {
  home_.Write("logintype.txt", "0");
  SetUpWith("127.0.6.7");
  ASSERT_EQ(app_.loginType, 0);
  Start();
  EXPECT_TRUE(view_->BillingRun()->portalListener);
  EXPECT_GE(view_->PortalListener().Socket(), 0);
  EXPECT_EQ(view_->PortalListener().AllowedPeer(), Ip("127.0.6.7")) << "the portal URL's host";
  EXPECT_FALSE(PortFree(SOCK_DGRAM, 11115));
  EXPECT_FALSE(view_->BillingRun()->loginServer) << "neither the login client nor anti-proxy is on";
  EXPECT_EQ(view_->LoginServer().Socket(), -1);
  // The queue is not read: a queued login stays queued.
  ASSERT_TRUE(db_->Exec("insert into login(ipaddr,userid,type,remaintime,remaindata) values('10.6.7.1','u1','t',0,0)"));
  view_->OnTimer(TIMER_REFRESH);
  EXPECT_EQ(view_->Table().onlineCount, 0);
  view_->StartStopBilling(0);
  ExpectNothingRuns();
}

TEST_F(BillingDbTest, ArpProbesGoToSilentWebSessionsOnly) {
  SetUpWith("127.0.6.5");
  view_->Basic().arpProbing = 1;
  view_->Basic().probeInterval = 3;
  Start();
  ASSERT_TRUE(view_->PlugPlaySocketOpen());
  QUdpSocket web;
  QUdpSocket client;
  ASSERT_TRUE(web.bind(QHostAddress("127.0.7.5"), ARP_QUERY_PORT));
  ASSERT_TRUE(client.bind(QHostAddress("127.0.7.6"), ARP_QUERY_PORT));
  view_->AdmitSessionFromManageClient("127.0.7.5", "web", "web", "计时", 0, 0, "");
  AdmitClient("127.0.7.6", "client");
  ASSERT_EQ(view_->Table().onlineCount, 2);

  view_->OnTimer(TIMER_IDLE);
  ASSERT_TRUE(web.waitForReadyRead(2000));
  QByteArray datagram(64, '\0');
  QHostAddress from;
  quint16 fromPort = 0;
  datagram.resize(web.readDatagram(datagram.data(), datagram.size(), &from, &fromPort));
  EXPECT_EQ(datagram, QByteArray("ARPQUERY"));
  EXPECT_EQ(from, QHostAddress("127.0.6.5"));
  EXPECT_EQ(fromPort, PLUGPLAY_PORT);
  EXPECT_FALSE(client.waitForReadyRead(200)) << "login-client sessions keep themselves alive";

  // Five silent probe rounds after the first end the session.
  for (int round = 1; round <= 4; ++round) view_->OnTimer(TIMER_IDLE);
  EXPECT_NE(view_->Table().RecordOf(Ip("127.0.7.5")), nullptr);
  view_->OnTimer(TIMER_IDLE);
  EXPECT_EQ(view_->Table().RecordOf(Ip("127.0.7.5")), nullptr);
  EXPECT_NE(view_->Table().RecordOf(Ip("127.0.7.6")), nullptr);
  view_->StartStopBilling(0);
}

TEST_F(BillingDbTest, HousekeepingAndTheQueuesOnTheTimers) {
  SetUpWith("127.0.6.6");
  BasicConfig& b = view_->Basic();
  Start();
  // Timer 1 works the portal's login queue (login type 1).
  ASSERT_TRUE(db_->Exec("insert into users(userid,loginname,password,type,onlines,checked,gpid) "
                        "values('u1','alice','pw','t',0,'n',0)"));
  ASSERT_TRUE(db_->Exec("insert into login(ipaddr,userid,type,remaintime,remaindata) values('10.6.6.1','u1','t',0,0)"));
  view_->OnTimer(TIMER_REFRESH);
  EXPECT_NE(view_->Table().RecordOf(Ip("10.6.6.1")), nullptr);

  // Timer 5: the half-hour save writes the sessions online for 10 minutes; contact rows without a
  // login row go; userlog stays while visits go to the file.
  ASSERT_TRUE(db_->Exec("insert into contact values('10.6.6.1'),('10.6.6.9')"));
  ASSERT_TRUE(db_->Exec("insert into userlog(rid,starttime) values(1,'2020-01-01 00:00:00'),(2,now())"));
  clock_.Advance(600);
  view_->OnTimer(TIMER_HOUSEKEEPING);
  EXPECT_EQ(Rows("select count(*) from history where ipaddr='10.6.6.1'"), 1);
  EXPECT_EQ(db_->Scalar("select group_concat(ipaddr) from contact"), "10.6.6.1");
  EXPECT_EQ(Rows("select count(*) from userlog"), 2);
  view_->StartStopBilling(0);

  // With the database log store the old rows go.
  b.siteLogging = 1;
  b.logStore = 1;
  Start();
  view_->OnTimer(TIMER_HOUSEKEEPING);
  EXPECT_EQ(db_->Scalar("select group_concat(rid) from userlog"), "2");
  view_->StartStopBilling(0);
  ExpectNothingRuns();
}

TEST_F(BillingDbTest, PlugPlayNoticesAreTakenOnlyFromTheLanAddress) {
  SetUpWith("127.0.6.9");
  view_->Basic().plugPlay = 1;
  Start();
  ASSERT_TRUE(view_->PlugPlaySocketOpen());
  UdpPeer relay("127.0.6.9");
  UdpPeer stranger("127.0.6.10");
  ASSERT_TRUE(relay.Ok() && stranger.Ok());
  // Host 10.1.2.n, gateway 10.1.0.1, MAC 02-00-00-00-00-33: each case names a host of its own, so
  // that any one taken would show.
  const auto notice = [](char n) { return std::string("\x0a\x01\x02", 3) + n + std::string("\x0a\x01\x00\x01\x02\x00\x00\x00\x00\x33", 10); };
  struct Case {
    int line;
    UdpPeer* from;
    std::string bytes;
  };
  const Case ignored[] = {
      {__LINE__, &stranger, notice(4)},
      {__LINE__, &relay, notice(5).substr(0, 13)},
      {__LINE__, &relay, notice(6) + "x"},
      {__LINE__, &relay, ""},
      {__LINE__, &relay, notice(7) + std::string(2000, 'x')},
      {__LINE__, &relay, notice(8) + std::string(1010, 'x')},
  };
  for (const Case& c : ignored) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(c.from->SendTo(c.bytes, "127.0.6.9", PLUGPLAY_PORT));
  }
  // The datagrams are read in their order: once the last one counted, the others were seen.
  ASSERT_TRUE(relay.SendTo(notice(3), "127.0.6.9", PLUGPLAY_PORT));
  for (int i = 0; i < 300 && SimCalls("g20/d1") == 0; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ::usleep(1000);
  }
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(SimCalls("g20/d1"), 1);
  EXPECT_EQ(view_->PlugPlayLists().Pending()[0].host, Ip("10.1.2.3"));
  view_->StartStopBilling(0);
}

}  // namespace
}  // namespace qor::test
