// The basic and database settings commands with scripted dialogs.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "console/common/database_config.h"
#include "console/dhcp/dhcp_server.h"
#include "console/engine/dialog_runner.h"
#include "console/engine/qor_monitor_view.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/temp_home.h"

namespace qor::test {
namespace {

class ScriptedDialogs final : public IDialogRunner {
 public:
  bool RunUrlLogExtensions(std::string&) override { return false; }
  bool RunBasicSettings(BasicSettingsDialogValues& values) override {
    shownBasic = values;
    return basic ? basic(values) : false;
  }
  bool RunDatabaseSettings(DatabaseSettingsDialogValues& values) override {
    shownDatabase = values;
    return database ? database(values) : false;
  }
  bool RunDhcpSettings(DhcpSettingsValues& values) override {
    shownDhcp.push_back(values);
    return dhcp ? dhcp(values) : false;
  }
  void RunDhcpStatus(CDhcpServerWnd& server) override { statusShown.push_back(&server); }
  std::function<bool(BasicSettingsDialogValues&)> basic;
  std::function<bool(DatabaseSettingsDialogValues&)> database;
  std::function<bool(DhcpSettingsValues&)> dhcp;
  BasicSettingsDialogValues shownBasic;
  DatabaseSettingsDialogValues shownDatabase;
  std::vector<DhcpSettingsValues> shownDhcp;
  std::vector<CDhcpServerWnd*> statusShown;

  bool RunPppoeSettings(PppoeSettingsValues& values) override {
    shownPppoe.push_back(values);
    return pppoe ? pppoe(values) : false;
  }
  std::function<bool(PppoeSettingsValues&)> pppoe;
  std::vector<PppoeSettingsValues> shownPppoe;
};

class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
    view_->OnInitialUpdate();
    view_->SetDialogRunner(&dialogs_);
    view_->Basic().lanAddress = "192.168.0.1";
  }
  // Confirms the dialog after edit changed its values.
  void Confirm(const std::function<void(BasicConfig&)>& edit) {
    dialogs_.basic = [edit](BasicSettingsDialogValues& v) {
      edit(v.config);
      return true;
    };
    view_->OnBasicSettings();
  }
  BasicConfig Saved() {
    BasicConfig saved;
    EXPECT_TRUE(LoadBasicConfig(home_.Path(), saved));
    return saved;
  }
  int Count(const char* prefix) const {
    int n = 0;
    for (const std::string& m : notifier_.messages) n += m.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  TempHome home_;
  SimulatorFixture sim_;
  CConsoleAppState app_;
  RecordingFrame frame_;
  RecordingNotifier notifier_;
  FakeClock clock_;
  RecordingSleeper sleeper_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<CQorMonitorView> view_;
};

TEST_F(SettingsCommands, BridgeLeavesNoRoutingOptionsAndPppoeClearsItsOwn) {
  Confirm([](BasicConfig& c) {
    c.mode = 1;
    c.clientPppoe = 1;
    c.nat = 1;
    c.upnp = 1;
    c.wanSegmentHosts = 1;
    c.webLogin = 1;
    c.heartbeat = 1;
  });
  BasicConfig& b = view_->Basic();
  EXPECT_EQ(b.clientPppoe, 0);
  EXPECT_EQ(b.nat, 0);
  EXPECT_EQ(b.upnp, 0);
  EXPECT_EQ(b.wanSegmentHosts, 0);
  EXPECT_EQ(b.webLogin, 1) << "PPPoE was dropped by the bridge: its rules do not apply";
  EXPECT_EQ(b.heartbeat, 1);
  EXPECT_EQ(home_.Read("config.txt"), FormatBasicConfig(b)) << "config.txt holds what the view holds";

  Confirm([](BasicConfig& c) {
    c.mode = 0;
    c.clientPppoe = 1;
    c.nat = 1;
    c.webLogin = c.arpProbing = c.clientIsolation = c.plugPlay = c.arpVirusProtection = 1;
    c.dialUpClient = c.ipMacContinuity = c.heartbeat = c.upnp = 1;
    c.accessRules = 1;
    c.wanDownstream = 0;
    c.perUserBandwidth = 0;
  });
  EXPECT_EQ(b.clientPppoe, 1);
  EXPECT_EQ(b.nat, 1);
  for (int v : {b.webLogin, b.arpProbing, b.clientIsolation, b.plugPlay, b.arpVirusProtection, b.dialUpClient,
                b.ipMacContinuity, b.heartbeat, b.upnp}) {
    EXPECT_EQ(v, 0);
  }
  EXPECT_EQ(b.accessRules, 1);
  EXPECT_EQ(b.perUserBandwidth, 1) << "no WAN bandwidth to share equally";
  EXPECT_TRUE(notifier_.messages.empty()) << "isolation and plug-and-play were turned off again";
}

TEST_F(SettingsCommands, NoticesAndTheLanChange) {
  // Isolation and plug-and-play turned on: each notice once, not again on an unchanged confirm.
  Confirm([](BasicConfig& c) { c.clientIsolation = 1; });
  Confirm([](BasicConfig&) {});
  Confirm([](BasicConfig& c) { c.plugPlay = 1; });
  Confirm([](BasicConfig&) {});
  EXPECT_EQ(Count("您已经启用网段隔离功能!"), 1);
  EXPECT_EQ(Count("您已经启用即插即用功能!"), 1);
  EXPECT_EQ(notifier_.messages.size(), 2u);

  struct Case {
    int line;
    std::string oldLan;
    int oldIsolation;
    std::string newLan;
    int newIsolation;
    bool reset;
  };
  const Case cases[] = {
      {__LINE__, "192.168.0.1", 1, "192.168.1.1", 1, true},
      {__LINE__, "192.168.0.1", 0, "192.168.1.1", 1, false},  // isolation turned on with the change
      {__LINE__, "192.168.0.1", 1, "192.168.1.1", 0, false},
      {__LINE__, "192.168.0.1", 1, "192.168.0.1", 1, false},
      {__LINE__, "", 1, "192.168.1.1", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    view_->Basic().lanAddress = c.oldLan;
    view_->Basic().clientIsolation = c.oldIsolation;
    // DHCP settings of the old address, and a fixed client with a remembered address.
    home_.Write("dhcpconfig.txt", "5\r\n20\r\n30\r\n8\r\n134744072\r\n");
    home_.Write("fixmacip.txt", "pc1\r\n00-1A-2B-3C-4D-5E\r\n335892672\r\n");
    view_->Dhcp().LoadConfig();
    view_->Dhcp().LoadFixedTable();
    notifier_.messages.clear();
    Confirm([&c](BasicConfig& b) {
      b.lanAddress = c.newLan;
      b.clientIsolation = c.newIsolation;
    });
    EXPECT_EQ(Count(LAN_ADDRESS_CHANGED_TEXT), c.reset ? 1 : 0);
    EXPECT_EQ(home_.Read("dhcpconfig.txt"), c.reset ? "0\r\n10\r\n254\r\n1\r\n" : "5\r\n20\r\n30\r\n8\r\n134744072\r\n");
    EXPECT_EQ(home_.Read("fixmacip.txt"), c.reset ? "pc1\r\n00-1A-2B-3C-4D-5E\r\n0\r\n" : "pc1\r\n00-1A-2B-3C-4D-5E\r\n335892672\r\n");
    EXPECT_EQ(view_->Dhcp().FixedTable().Rows().at(0).remembered, c.reset ? 0u : 335892672u);
  }
}

TEST_F(SettingsCommands, DhcpCommandsReachTheDialogsWithTheBillingState) {
  view_->Dhcp().State().config.segment = 4;
  dialogs_.dhcp = [](DhcpSettingsValues& v) {
    v.leaseHours = 30;
    return true;
  };
  view_->OnDhcpSettings();
  view_->SetBillingRunningForTesting(true);
  view_->OnDhcpSettings();
  view_->OnDhcpStatus();
  ASSERT_EQ(dialogs_.shownDhcp.size(), 2u);
  EXPECT_TRUE(dialogs_.shownDhcp[0].editable);
  EXPECT_FALSE(dialogs_.shownDhcp[1].editable) << "segment, range and DNS stay while billing runs";
  EXPECT_EQ(dialogs_.shownDhcp[0].segment, 4u);
  EXPECT_EQ(view_->Dhcp().Config().leaseHours, 30u);
  EXPECT_EQ(home_.Read("dhcpconfig.txt"), "4\r\n10\r\n254\r\n30\r\n");
  EXPECT_EQ(dialogs_.statusShown, std::vector<CDhcpServerWnd*>{&view_->Dhcp()});
  view_->SetBillingRunningForTesting(false);

  // Without a dialog runner both do nothing.
  view_->SetDialogRunner(nullptr);
  view_->OnDhcpSettings();
  view_->OnDhcpStatus();
  EXPECT_EQ(dialogs_.shownDhcp.size(), 2u);
  EXPECT_EQ(dialogs_.statusShown.size(), 1u);
}

TEST_F(SettingsCommands, WanListIdleMinutesAndCancel) {
  home_.Write("wanif.txt", "eth1->WAN card\r\n\r\n");
  view_->Basic().idleTimeout = 119;
  view_->Basic().refreshInterval = 4;
  dialogs_.basic = [](BasicSettingsDialogValues& v) {
    v.config.refreshInterval = 9;
    return false;
  };
  view_->OnBasicSettings();
  EXPECT_EQ(dialogs_.shownBasic.idleMinutes, 1);
  EXPECT_EQ(dialogs_.shownBasic.wanList, (std::vector<std::string>{"eth1->WAN card", ""}));
  EXPECT_FALSE(dialogs_.shownBasic.billingRunning);
  EXPECT_EQ(view_->Basic().refreshInterval, 4) << "Cancel changes nothing";
  EXPECT_FALSE(home_.Exists("config.txt"));

  // An empty list keeps wanif.txt.
  dialogs_.basic = [](BasicSettingsDialogValues& v) {
    v.idleMinutes = 2;
    v.wanList.clear();
    return true;
  };
  view_->OnBasicSettings();
  EXPECT_EQ(view_->Basic().idleTimeout, 120);
  EXPECT_EQ(Saved().idleTimeout, 120);
  EXPECT_EQ(home_.Read("wanif.txt"), "eth1->WAN card\r\n\r\n");

  dialogs_.basic = [](BasicSettingsDialogValues& v) {
    v.wanList = {"wan0->uplink,adsl"};
    return true;
  };
  view_->OnBasicSettings();
  EXPECT_EQ(home_.Read("wanif.txt"), "wan0->uplink,adsl\r\n");
}

TEST_F(SettingsCommands, DatabaseSettings) {
  dialogs_.database = [](DatabaseSettingsDialogValues& v) {
    v.config.host = "db.example";
    v.config.password = "s3cret";
    return true;
  };
  view_->OnDatabaseSettings();
  EXPECT_EQ(dialogs_.shownDatabase.config, DatabaseConfig{}) << "the dialog starts from the view's values";
  EXPECT_EQ(view_->Database().host, "db.example");
  DatabaseConfig saved;
  ASSERT_TRUE(LoadDatabaseConfig(home_.Path(), saved));
  EXPECT_EQ(saved, view_->Database());
  EXPECT_EQ(home_.Read("dbconfig.txt").find("s3cret"), std::string::npos);

  dialogs_.database = [](DatabaseSettingsDialogValues& v) {
    v.config.host = "other";
    return false;
  };
  view_->OnDatabaseSettings();
  EXPECT_EQ(view_->Database().host, "db.example");
}

TEST_F(SettingsCommands, PppoeSettingsShowDefaultsAndWriteFourLines) {
  // No pppoe.txt: the range of the LAN address, no DNS servers; the defaults stay after Cancel.
  view_->OnPppoeSettings();
  ASSERT_EQ(dialogs_.shownPppoe.size(), 1u);
  EXPECT_FALSE(dialogs_.shownPppoe[0].readOnly);
  EXPECT_EQ(dialogs_.shownPppoe[0].rangeStart, "192.168.0.10");
  EXPECT_EQ(dialogs_.shownPppoe[0].rangeEnd, "192.168.0.250");
  EXPECT_EQ(dialogs_.shownPppoe[0].dns1, "");
  EXPECT_EQ(dialogs_.shownPppoe[0].dns2, "");
  EXPECT_FALSE(home_.Exists("pppoe.txt"));
  EXPECT_EQ(view_->PppoeServer().Settings().rangeStart, *ParseAddress("192.168.0.10"));

  // OK: each text as a dotted address, an empty text as 0.
  dialogs_.pppoe = [](PppoeSettingsValues& v) {
    v.rangeStart = "192.168.0.20";
    v.dns1 = "";
    v.dns2 = "";
    return true;
  };
  view_->OnPppoeSettings();
  EXPECT_EQ(home_.Read("pppoe.txt"), "335587520\r\n4194347200\r\n0\r\n0\r\n");
  // A text that is no dotted address (the dialog refuses it) changes nothing: it would be stored as 0.
  for (const char* bad : {"example", "8.8.8.8 ", "8.8.4.4x", "10.94.0.300"}) {
    SCOPED_TRACE(bad);
    dialogs_.pppoe = [bad](PppoeSettingsValues& v) {
      v.dns1 = "10.0.0.53";
      v.dns2 = bad;
      return true;
    };
    view_->OnPppoeSettings();
    EXPECT_EQ(home_.Read("pppoe.txt"), "335587520\r\n4194347200\r\n0\r\n0\r\n");
    EXPECT_EQ(view_->PppoeServer().Settings().dns1, 0u);
  }
  // So is a range the pool could give no address from, or would give the server's own.
  for (const auto& [start, end] : {std::pair{"192.168.0.250", "192.168.0.10"}, std::pair{"192.168.0.1", "192.168.0.9"},
                                   std::pair{"10.0.0.10", "10.0.0.250"}}) {
    SCOPED_TRACE(start);
    dialogs_.pppoe = [start, end](PppoeSettingsValues& v) {
      EXPECT_EQ(v.lanAddress, *ParseAddress("192.168.0.1"));
      v.rangeStart = start;
      v.rangeEnd = end;
      return true;
    };
    view_->OnPppoeSettings();
    EXPECT_EQ(home_.Read("pppoe.txt"), "335587520\r\n4194347200\r\n0\r\n0\r\n");
    EXPECT_EQ(view_->PppoeServer().Settings().rangeStart, *ParseAddress("192.168.0.20"));
  }
  dialogs_.pppoe = [](PppoeSettingsValues& v) {
    v.dns1 = "10.0.0.53";
    return true;
  };
  view_->OnPppoeSettings();
  EXPECT_EQ(dialogs_.shownPppoe.back().rangeStart, "192.168.0.20");
  EXPECT_EQ(home_.Read("pppoe.txt"), "335587520\r\n4194347200\r\n889192458\r\n0\r\n");
  EXPECT_TRUE(notifier_.messages.empty());
}

TEST_F(SettingsCommands, UnwritablePppoeSettingsAreToldAndHoldForThisRun) {
  ASSERT_EQ(::mkdir(home_.File("pppoe.txt").c_str(), 0755), 0);
  dialogs_.pppoe = [](PppoeSettingsValues& v) {
    v.dns1 = "10.0.0.53";
    return true;
  };
  view_->OnPppoeSettings();
  EXPECT_EQ(notifier_.messages, (std::vector<std::string>{"无法保存PPPOE服务设置文件pppoe.txt，修改只在本次运行中有效!"}));
  EXPECT_EQ(view_->PppoeServer().Settings().dns1, *ParseAddress("10.0.0.53"));
  dialogs_.pppoe = nullptr;
  view_->OnPppoeSettings();
  EXPECT_EQ(dialogs_.shownPppoe.back().dns1, "10.0.0.53");
}

}  // namespace
}  // namespace qor::test
