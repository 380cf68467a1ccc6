// The remote console's commands against a billing console: qorfiltersim in-process, a fresh qordb on
// the test server, three client-login sessions, and recording stand-ins for the adapters and the
// restart.
#include <QJsonArray>
#include <QJsonObject>

#include <optional>

#include <gtest/gtest.h>

#include "console/common/remote_protocol.h"
#include "console/remote/remote_server.h"
#include "console/remote/remote_service_config.h"
#include "platform/system_restarter.h"
#include "tests/database/store_fixture.h"
#include "tests/engine/refresh_fixture.h"
#include "tests/remote/remote_client.h"
#include "tests/remote/remote_fixture.h"
#include "tests/support/testdb.h"

namespace qor::test {
namespace {

class RecordingRestarter final : public ISystemRestarter {
 public:
  bool Restart() override {
    ++restarts;
    return true;
  }
  int restarts = 0;
};

// Checks requests as the console's changer does, with the adapters present and the change allowed
// unless told otherwise.
class RecordingAddressChanger final : public IServerAddressChanger {
 public:
  RemoteDrop CheckAddresses(const RemoteNicRequest& request, std::string& failure) const override {
    const RemoteDrop values = CheckNicRequest(request);
    if (values != RemoteDrop::None) return values;
    if (!adaptersPresent) return RemoteDrop::AdapterMissing;
    failure = refusalText;
    return refusalText.empty() ? RemoteDrop::None : RemoteDrop::AdapterRefused;
  }
  bool ChangeAddresses(const RemoteNicRequest& request, std::string& failure) override {
    requests.push_back(request);
    if (onChange) onChange();
    if (!changes) failure = failureText;
    return changes;
  }
  std::vector<RemoteNicRequest> requests;
  std::function<void()> onChange;
  bool adaptersPresent = true;
  std::string refusalText;  // not empty: the store's checks refuse the change with this text
  bool changes = true;
  std::string failureText;
};

std::string Frame(int kind, int code, const std::string& payload) {
  return EncodeRemoteFrame(static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(code), payload);
}

class RemoteCommands : public ::testing::Test {
 protected:
  static constexpr const char* LAN = "127.0.14.1";

  void SetUp() override {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    db_ = std::make_unique<TestDatabase>("qordb");
    ASSERT_TRUE(db_->Ok()) << db_->Error();
    LoadEditionScript(*db_);
    home_.Write("remote.txt", std::to_string(FreeTcpPort()) + "\r\n");
    home_.Write("wanif.txt", "wan0->uplink\r\n");
    home_.Write("qorport.txt", "18014\r\n");
    view_ = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
    view_->OnInitialUpdate();
    ASSERT_TRUE(view_->DriverOpen());
    DatabaseConfig& d = view_->Database();
    d.host = db_->Env().host;
    d.port = std::to_string(db_->Env().port);
    d.user = "root";
    d.password = "";
    d.database = db_->Name();
    BasicConfig& b = view_->Basic();
    b.lanAddress = LAN;
    b.nat = 1;
    net_.adapters = std::vector<AdapterInfo>{Adapter("lan0", LAN), Adapter("wan0", "10.0.0.2", "10.0.0.1")};
    net_.macs[Ip(LAN)] = {0x02, 0, 0, 0, 0, 0x01};
    net_.macs[Ip("10.0.0.1")] = {0x02, 0, 0, 0, 0, 0xfe};
    view_->SetHostNetwork(&net_);
    view_->SetSystemRestarter(&restarter_);
    view_->SetServerAddressChanger(&changer_);
    view_->StartStopBilling(1);
    ASSERT_TRUE(view_->BillingRunning()) << (notifier_.messages.empty() ? "" : notifier_.messages.back());
    for (const char* a : {"10.14.0.1", "10.14.0.2", "10.14.0.3"}) {
      ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip(a), std::string("u") + a, std::string("u") + a, "计时", 0, 0, ""),
                0);
    }
    view_->RemoteServerStart();
    ASSERT_TRUE(view_->RemoteServerRunning());
    LogIn();
  }
  void TearDown() override { view_.reset(); }

  void LogIn() {
    ASSERT_TRUE(WaitFor([&] { return view_->RemoteServer().Accepting(); }));
    ASSERT_TRUE(command_.Connect(view_->RemoteServer().Port()));
    ASSERT_TRUE(status_.Connect(view_->RemoteServer().Port()));
    ASSERT_TRUE(WaitFor([&] { return view_->RemoteServer().StatusConnected(); }));
    command_.Send(DefaultRemoteProof());
    ASSERT_EQ(command_.Read(2), "11");
  }
  // Sends a command and reads its 6-byte reply; empty when none came.
  std::string Command(int code, const std::string& payload) {
    command_.Send(Frame(1, code, payload));
    return command_.Read(6, 1500);
  }
  static std::string Plain(int code) { return Frame(1, code, ""); }
  int Rows(const std::string& sql) { return std::stoi(db_->Scalar(sql)); }
  bool Admitted(const std::string& address) {
    for (const QJsonValue c : sim_.Dump().value("clients").toArray()) {
      const QJsonObject o = c.toObject();
      if (o.value("address").toString().toStdString() == address) return o.value("admitted").toBool();
    }
    return false;
  }

  TempHome home_;
  SimulatorFixture sim_;
  CConsoleAppState app_;
  RecordingFrame frame_;
  RecordingNotifier notifier_;
  FakeClock clock_;
  RecordingSleeper sleeper_;
  PreparedNetwork net_;
  RecordingRestarter restarter_;
  RecordingAddressChanger changer_;
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<CQorMonitorView> view_;
  RemoteTestClient command_;
  RemoteTestClient status_;
};

TEST_F(RemoteCommands, EndSessionByDottedOrDecimalKey) {
  ASSERT_TRUE(Admitted("10.14.0.1"));
  struct Case {
    int line;
    std::string text;
    int online;
  };
  const Case cases[] = {
      {__LINE__, "10.14.0.1", 2},
      {__LINE__, std::to_string(Ip("10.14.0.2")), 1},  // the key as the console stores it
      {__LINE__, "10.99.0.1", 1},                       // nobody: still the reply
      {__LINE__, "10.14.0", 1},
      {__LINE__, "0x0A0E0003", 1},
      {__LINE__, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Command(REMOTE_CMD_END_SESSION, c.text + "\r\n"), Plain(REMOTE_CMD_END_SESSION));
    EXPECT_EQ(view_->Table().onlineCount, c.online);
  }
  EXPECT_EQ(Rows("select count(*) from history where ipaddr in ('10.14.0.1','10.14.0.2')"), 2);
  EXPECT_FALSE(Admitted("10.14.0.1"));
  EXPECT_FALSE(Admitted("10.14.0.2"));
  EXPECT_TRUE(Admitted("10.14.0.3"));
}

TEST_F(RemoteCommands, ResendFreeMacsReloadsTheListIntoTheDriver) {
  ASSERT_TRUE(db_->Exec("insert into freemac(mac,name) values('00-00-00-00-0e-01','front')")) << db_->Error();
  EXPECT_EQ(Command(REMOTE_CMD_RESEND_FREE_MACS, "ignored\r\n"), Plain(REMOTE_CMD_RESEND_FREE_MACS));
  const QJsonArray macs = sim_.Dump().value("lists").toObject().value("freeMacs").toArray();
  ASSERT_EQ(macs.size(), 1);
  EXPECT_EQ(macs[0].toString().toStdString(), "00-00-00-00-0e-01");
}

TEST_F(RemoteCommands, BillingCommand) {
  // Not a number: nothing happens, the reply comes.
  EXPECT_EQ(Command(REMOTE_CMD_BILLING, "x\r\n"), Plain(REMOTE_CMD_BILLING));
  EXPECT_EQ(Command(REMOTE_CMD_BILLING, " 0\r\n"), Plain(REMOTE_CMD_BILLING));
  EXPECT_TRUE(view_->BillingRunning());
  // A stop: no reply, both connections close, the service stops, every session is recorded.
  EXPECT_EQ(Command(REMOTE_CMD_BILLING, "0\r\n"), "");
  EXPECT_TRUE(command_.WaitClosed());
  EXPECT_TRUE(status_.WaitClosed());
  EXPECT_FALSE(view_->BillingRunning());
  EXPECT_FALSE(view_->RemoteServerRunning());
  EXPECT_EQ(Rows("select count(*) from history where ipaddr like '10.14.0.%'"), 3);

  // The lock binds the console's menu, not the remote console.
  view_->SetConsoleLocked(true);
  view_->RemoteServerStart();
  LogIn();
  EXPECT_EQ(Command(REMOTE_CMD_BILLING, "1\r\n"), Plain(REMOTE_CMD_BILLING));
  EXPECT_TRUE(view_->BillingRunning());
  command_.Send(Frame(0, REMOTE_QUERY_STATUS, ""));
  EXPECT_EQ(command_.Read(15), Frame(1, 8, "1\r\n1\r\n0\r\n"));
}

TEST_F(RemoteCommands, SettingsCommandChecksBeforeItStores) {
  auto query = [&] {
    command_.Send(Frame(0, REMOTE_QUERY_SETTINGS, ""));
    const std::string header = command_.Read(6);
    const auto h = ParseRemoteHeader(header);
    return h ? command_.Read(h->length) : std::string();
  };
  const BasicConfig before = view_->Basic();
  const std::string settings = query();
  const auto lines = SplitPayloadLines(settings);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], LAN);
  EXPECT_EQ(lines[2], "aaaa");
  EXPECT_EQ(lines[8], "900");
  auto with = [&](std::size_t index, const std::string& value) {
    std::string payload;
    for (std::size_t i = 0; i < lines.size(); ++i) payload += (i == index ? value : std::string(lines[i])) + "\r\n";
    return payload;
  };
  // Refused: nothing changes, the reply comes. Every line out of its range, the switches (lines 2, 5,
  // 7, 8, 10, 11) other than 0 or 1 among them.
  for (const auto& payload :
       {with(8, "0"), with(2, "http://a b/"), with(3, "0"), with(0, "10.0.0"), with(8, "x"),
        with(8, "600").substr(0, 20), with(6, "-5"), with(10, "99999"), with(1, "2"), with(4, "-1"), with(7, "2"),
        with(9, "10"), with(3, "10"), with(5, "2"), with(5, "16"), with(8, "59"), with(8, "3601"),
        with(0, "0.0.0.0"), with(2, std::string(100, 'u')),
        // Bytes config.txt cannot keep: a NUL would end the URL on reading, leaving web login without one.
        with(2, std::string("http://a/\0b", 11)), with(2, std::string("\0", 1)), with(2, "http://a/\x01"),
        with(2, "http://a/\x7f"), with(2, "http://a/\xff\xff")}) {
    SCOPED_TRACE(payload);
    notifier_.messages.clear();
    EXPECT_EQ(Command(REMOTE_CMD_SET_SETTINGS, payload), Plain(REMOTE_CMD_SET_SETTINGS));
    EXPECT_EQ(view_->Basic(), before);
    EXPECT_EQ(query(), settings);
    // The reply cannot say so: the operator at the console is told, with why.
    ASSERT_EQ(notifier_.messages.size(), 1u);
    EXPECT_EQ(notifier_.messages[0].rfind(std::string(REMOTE_SETTINGS_REFUSED_TEXT) + "\n", 0), 0u)
        << notifier_.messages[0];
  }
  const std::pair<std::string, std::string> told[] = {
      {with(8, "0"), "连接非活动保持时间只能在1-60分钟范围内"},
      {with(8, "x"), REMOTE_SETTINGS_MALFORMED_TEXT},
      {with(8, "600").substr(0, 20), REMOTE_SETTINGS_MALFORMED_TEXT},
  };
  for (const auto& [payload, why] : told) {
    notifier_.messages.clear();
    EXPECT_EQ(Command(REMOTE_CMD_SET_SETTINGS, payload), Plain(REMOTE_CMD_SET_SETTINGS));
    EXPECT_EQ(notifier_.messages, std::vector<std::string>{std::string(REMOTE_SETTINGS_REFUSED_TEXT) + "\n" + why});
  }
  EXPECT_EQ(notifier_.informed, std::vector<std::string>{REMOTE_START_TEXT}) << "a refusal warns";
  notifier_.messages.clear();
  EXPECT_EQ(Command(REMOTE_CMD_SET_SETTINGS, with(8, "600")), Plain(REMOTE_CMD_SET_SETTINGS));
  EXPECT_TRUE(notifier_.messages.empty());
  EXPECT_EQ(view_->Basic().idleTimeout, 600);
  EXPECT_EQ(SplitPayloadLines(query())[8], "600");
  // Site-visit logging switched on while the stored path could not be saved as itself (empty, or a
  // number an earlier console kept): refused, as the dialog refuses it.
  for (const char* path : {"", "2024"}) {
    SCOPED_TRACE(path);
    view_->Basic().visitLogPath = path;
    const BasicConfig stored = view_->Basic();
    notifier_.messages.clear();
    EXPECT_EQ(Command(REMOTE_CMD_SET_SETTINGS, with(9, "1")), Plain(REMOTE_CMD_SET_SETTINGS));
    EXPECT_EQ(view_->Basic(), stored);
    const std::string why = *path ? "用户访问网站日志记录保存文件不能只是数字!" : "必须设置用户访问网站日志记录保存文件!";
    EXPECT_EQ(notifier_.messages, std::vector<std::string>{std::string(REMOTE_SETTINGS_REFUSED_TEXT) + "\n" + why});
  }
  view_->Basic().visitLogPath = "/var/log/iplog.xls";
  EXPECT_EQ(Command(REMOTE_CMD_SET_SETTINGS, with(9, "1")), Plain(REMOTE_CMD_SET_SETTINGS));
  EXPECT_EQ(view_->Basic().siteLogging, 1);
  EXPECT_FALSE(home_.Exists("config.txt")) << "nothing is saved";
}

TEST_F(RemoteCommands, AnInvalidAdapterCommandChangesNothing) {
  const std::string valid = "10.0.0.1\r\n255.255.255.0\r\n\r\n\r\n\r\n\r\n0\r\n";
  struct Case {
    int line;
    std::string payload;
    RemoteDrop reason;
  };
  const Case cases[] = {
      {__LINE__, "10.0.0.1\nup reboot\r\n255.255.255.0\r\n\r\n\r\n\r\n\r\n0\r\n", RemoteDrop::BadAddress},
      {__LINE__, "10.0.0.1\r\n255.0.255.0\r\n\r\n\r\n\r\n\r\n0\r\n", RemoteDrop::BadMask},
      {__LINE__, "255.255.255.255\r\n255.255.255.0\r\n\r\n\r\n\r\n\r\n0\r\n", RemoteDrop::NotAHost},
      {__LINE__, "0.0.0.0\r\n255.255.255.0\r\n\r\n\r\n\r\n\r\n0\r\n", RemoteDrop::NotAHost},
      {__LINE__, "\r\n\r\n\r\n10.1.1.1\r\n255.255.255.0\r\n10.1.1.01x\r\n0\r\n", RemoteDrop::BadAddress},
      {__LINE__, "\r\n\r\n\r\n1.2.3\r\n\r\n\r\n1\r\n", RemoteDrop::BadAddress},
      // Every line missing, empty or malformed in turn.
      {__LINE__, "10.0.0.1\r\n\r\n\r\n\r\n\r\n\r\n0\r\n", RemoteDrop::BadMask},  // the mask left empty
      {__LINE__, "10.0.0.1", RemoteDrop::BadMask},
      {__LINE__, "", RemoteDrop::NothingToChange},
      {__LINE__, "\r\n\r\n\r\n\r\n\r\n\r\n0\r\n", RemoteDrop::NothingToChange},
      {__LINE__, "\r\n255.255.255.0\r\n10.0.0.254\r\n\r\n\r\n\r\n0\r\n", RemoteDrop::NothingToChange},
      {__LINE__, "10.0.0.0\r\n255.255.255.0\r\n\r\n\r\n\r\n\r\n0\r\n", RemoteDrop::NotAHost},
      {__LINE__, "10.0.0.255\r\n255.255.255.0\r\n\r\n\r\n\r\n\r\n0\r\n", RemoteDrop::NotAHost},
      {__LINE__, "10.0.0.1\r\n255.255.255.255\r\n\r\n\r\n\r\n\r\n0\r\n", RemoteDrop::NotAHost},
      {__LINE__, "10.0.0.1\r\n255.255.255.0\r\n10.0.1.1\r\n\r\n\r\n\r\n0\r\n", RemoteDrop::GatewayOutside},
      {__LINE__, "10.0.0.1\r\n255.255.255.0\r\n10.0.0.255\r\n\r\n\r\n\r\n0\r\n", RemoteDrop::GatewayOutside},
      {__LINE__, "10.0.0.1\r\n255.255.255.0\r\n10.0.0.0\r\n\r\n\r\n\r\n0\r\n", RemoteDrop::GatewayOutside},
      {__LINE__, "10.0.0.1\r\n255.255.255.0\r\nrouter\r\n\r\n\r\n\r\n0\r\n", RemoteDrop::BadAddress},
      {__LINE__, "\r\n\r\n\r\n10.1.1.1\r\n\r\n\r\n0\r\n", RemoteDrop::BadMask},
      {__LINE__, "\r\n\r\n\r\n10.1.1.1\r\n255.255.255.0\r\n10.1.2.1\r\n0\r\n", RemoteDrop::GatewayOutside},
      {__LINE__, "\r\n\r\n\r\n10.1.1.1\r\n255.255.255.0\r\n\r\n1\r\n", RemoteDrop::DhcpWithValues},
      {__LINE__, "\r\n\r\n\r\n\r\n255.255.255.0\r\n\r\n1\r\n", RemoteDrop::DhcpWithValues},
      {__LINE__, "\r\n\r\n\r\n\r\n\r\n10.1.1.254\r\n1\r\n", RemoteDrop::DhcpWithValues},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RemoteDrop reason = RemoteDrop::None;
    EXPECT_FALSE(ParseRemoteNicRequest(c.payload, &reason));
    EXPECT_EQ(RemoteDropTag(reason), std::string(RemoteDropTag(c.reason)));
    EXPECT_EQ(Command(REMOTE_CMD_SET_NIC, c.payload), Plain(REMOTE_CMD_SET_NIC));
    EXPECT_TRUE(view_->BillingRunning());
    EXPECT_TRUE(view_->RemoteServerRunning());
  }
  // A request whose adapter is not there is refused before anything stops, as well.
  changer_.adaptersPresent = false;
  EXPECT_EQ(Command(REMOTE_CMD_SET_NIC, valid), Plain(REMOTE_CMD_SET_NIC));
  EXPECT_TRUE(view_->BillingRunning());
  EXPECT_TRUE(changer_.requests.empty());
  EXPECT_EQ(restarter_.restarts, 0);
  EXPECT_EQ(view_->Table().onlineCount, 3);
  EXPECT_EQ(Rows("select count(*) from history where ipaddr like '10.14.0.%'"), 0);
  ASSERT_TRUE(ParseRemoteNicRequest(valid));
  EXPECT_TRUE(ParseRemoteNicRequest("\r\n\r\n\r\n\r\n\r\n\r\n1\r\n")) << "DHCP alone";
  EXPECT_TRUE(ParseRemoteNicRequest("\r\n\r\n\r\n10.1.1.1\r\n255.255.255.252\r\n10.1.1.2\r\n0\r\n"));
}

TEST_F(RemoteCommands, AFailedAdapterChangeStartsBillingAndTheServiceAgainAndRestartsNothing) {
  changer_.changes = false;
  changer_.failureText = "WAN口：写入文件失败：/etc/network/interfaces";
  const int port = view_->RemoteServer().Port();
  // What the console's menus were last told about the service.
  std::optional<bool> shownRunning;
  QObject scope;  // ends the connection before shownRunning goes
  QObject::connect(view_.get(), &CQorMonitorView::StateChanged, &scope,
                   [&] { shownRunning = view_->RemoteServerRunning(); });
  EXPECT_EQ(Command(REMOTE_CMD_SET_NIC, "10.0.0.1\r\n255.255.255.0\r\n10.0.0.254\r\n\r\n\r\n\r\n0\r\n"), "");
  EXPECT_TRUE(command_.WaitClosed());
  EXPECT_EQ(changer_.requests.size(), 1u);
  EXPECT_EQ(restarter_.restarts, 0);
  // The sessions were recorded when billing stopped; billing runs again, and the operator is told.
  EXPECT_EQ(Rows("select count(*) from history where ipaddr like '10.14.0.%'"), 3);
  EXPECT_TRUE(view_->BillingRunning());
  // The message names the part that failed, on a line of its own.
  const std::string expected = std::string(REMOTE_NIC_FAILURE_TEXT) + "\n" + changer_.failureText;
  EXPECT_NE(std::find(notifier_.messages.begin(), notifier_.messages.end(), expected), notifier_.messages.end());
  // The service listens again on its port: the remote console logs in and finds billing running.
  ASSERT_TRUE(view_->RemoteServerRunning());
  EXPECT_EQ(shownRunning, std::optional<bool>(true)) << "the menus show the service running";
  EXPECT_EQ(view_->RemoteServer().Port(), port);
  command_.Close();
  status_.Close();
  LogIn();
  EXPECT_TRUE(view_->RemoteServer().LoggedIn());
}

TEST_F(RemoteCommands, AFailedAdapterChangeLeavesStoppedBillingStopped) {
  // The operator stopped billing and started the service by hand: a failed change starts nothing but
  // the service.
  view_->StartStopBilling(0);
  ASSERT_FALSE(view_->BillingRunning());
  command_.Close();
  status_.Close();
  view_->RemoteServerStart();
  LogIn();
  changer_.changes = false;
  changer_.failureText = "WAN口：写入文件失败：/etc/network/interfaces";
  std::optional<bool> shownRunning;
  QObject scope;  // ends the connection before shownRunning goes
  QObject::connect(view_.get(), &CQorMonitorView::StateChanged, &scope,
                   [&] { shownRunning = view_->RemoteServerRunning(); });
  EXPECT_EQ(Command(REMOTE_CMD_SET_NIC, "10.0.0.1\r\n255.255.255.0\r\n10.0.0.254\r\n\r\n\r\n\r\n0\r\n"), "");
  EXPECT_TRUE(command_.WaitClosed());
  EXPECT_EQ(changer_.requests.size(), 1u);
  EXPECT_EQ(restarter_.restarts, 0);
  EXPECT_FALSE(view_->BillingRunning());
  ASSERT_TRUE(view_->RemoteServerRunning());
  EXPECT_EQ(shownRunning, std::optional<bool>(true)) << "the menus show the service running";
  command_.Close();
  status_.Close();
  LogIn();
  command_.Send(Frame(0, REMOTE_QUERY_STATUS, ""));
  EXPECT_EQ(command_.Read(15), Frame(1, 8, "1\r\n0\r\n0\r\n"));
  // A change that succeeds stops the service for the restart: the menus hear of it as well.
  changer_.changes = true;
  EXPECT_EQ(Command(REMOTE_CMD_SET_NIC, "10.0.0.1\r\n255.255.255.0\r\n10.0.0.254\r\n\r\n\r\n\r\n0\r\n"), "");
  EXPECT_TRUE(command_.WaitClosed());
  EXPECT_EQ(restarter_.restarts, 1);
  EXPECT_FALSE(view_->RemoteServerRunning());
  EXPECT_EQ(shownRunning, std::optional<bool>(false)) << "the menus show the service stopped";
}

TEST_F(RemoteCommands, AnAdapterChangeTheStoreRefusesStopsNothing) {
  // The system's interfaces file defines the WAN adapter: known before billing stops.
  changer_.refusalText = "WAN口：网卡的定义不能由本程序修改，请先手工改写：wan0 (/etc/network/interfaces)";
  EXPECT_EQ(Command(REMOTE_CMD_SET_NIC, "\r\n\r\n\r\n\r\n\r\n\r\n1\r\n"), Plain(REMOTE_CMD_SET_NIC));
  EXPECT_TRUE(changer_.requests.empty()) << "no change was tried";
  EXPECT_EQ(restarter_.restarts, 0);
  EXPECT_TRUE(view_->BillingRunning());
  EXPECT_TRUE(view_->RemoteServerRunning());
  EXPECT_TRUE(view_->RemoteServer().LoggedIn()) << "the remote console keeps its link";
  EXPECT_EQ(view_->Table().onlineCount, 3);
  EXPECT_EQ(Rows("select count(*) from history where ipaddr like '10.14.0.%'"), 0) << "no session ended";
  for (const char* a : {"10.14.0.1", "10.14.0.2", "10.14.0.3"}) EXPECT_TRUE(Admitted(a)) << a;
  const std::string expected = std::string(REMOTE_NIC_REFUSED_TEXT) + "\n" + changer_.refusalText;
  EXPECT_NE(std::find(notifier_.messages.begin(), notifier_.messages.end(), expected), notifier_.messages.end());
  // The refusal warns; the service's start only informed.
  EXPECT_EQ(notifier_.informed, std::vector<std::string>{REMOTE_START_TEXT});
}

TEST_F(RemoteCommands, AnAdapterCommandRecordsEverySessionBeforeTheRestart) {
  // The driver refuses to stop filtering: the sessions are recorded all the same.
  ASSERT_TRUE(sim_.Control(R"({"cmd":"fail","control":7,"mode":"status0"})").value("ok").toBool());
  int recordedAtChange = -1;
  changer_.onChange = [&] {
    recordedAtChange = Rows("select count(*) from history where ipaddr like '10.14.0.%'");
    EXPECT_FALSE(view_->RemoteServerRunning());
    EXPECT_EQ(restarter_.restarts, 0);
  };
  EXPECT_EQ(Command(REMOTE_CMD_SET_NIC, "10.0.0.1\r\n255.255.255.0\r\n10.0.0.254\r\n\r\n\r\n\r\n1\r\n"), "");
  EXPECT_TRUE(command_.WaitClosed());
  EXPECT_TRUE(status_.WaitClosed());
  EXPECT_EQ(recordedAtChange, 3);
  ASSERT_EQ(changer_.requests.size(), 1u);
  EXPECT_EQ(changer_.requests[0],
            (RemoteNicRequest{"10.0.0.1", "255.255.255.0", "10.0.0.254", "", "", "", true}));
  EXPECT_EQ(restarter_.restarts, 1);
  EXPECT_FALSE(view_->BillingRunning());
}

}  // namespace
}  // namespace qor::test
