// The basic settings dialog with its three sub-dialogs, the URL-log extensions and the database
// connection dialog.
#include "console/shell/basic_settings_dlg.h"
#include "console/shell/radius_settings_dlg.h"

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "console/common/basic_config.h"
#include "console/common/database_config.h"
#include "console/engine/qor_monitor_view.h"
#include "console/shell/access_log_dlg.h"
#include "console/shell/advanced_settings_dlg.h"
#include "console/shell/ip_address_edit.h"
#include "console/shell/mysql_settings_dlg.h"
#include "console/shell/url_log_ext_dlg.h"
#include "console/shell/wan_exit_dlg.h"
#include "tests/shell/dialog_script.h"
#include "console/shell/default_list_dlgs.h"
#include "console/shell/dhcp_mac_dlg.h"
#include "console/shell/dhcp_settings_dlg.h"
#include "console/shell/firewall_dlg.h"
#include "console/shell/plug_play_dlg.h"
#include "console/shell/port_map_dlg.h"
#include "console/shell/pppoe_settings_dlg.h"
#include "console/shell/shell_dialogs.h"
#include "console/shell/user_bind_dlg.h"
#include "tests/support/fake_clock.h"
#include "tests/support/paths.h"
#include "tests/support/recording_frame.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_address.h"

namespace qor {
namespace {

using test::Child;
using test::Fill;
using test::Press;
using test::Ip;
using test::TextOf;

struct Outcome {
  int accepted = 0;
  int rejected = 0;
  explicit Outcome(QDialog& dlg) {
    QObject::connect(&dlg, &QDialog::accepted, [this] { ++accepted; });
    QObject::connect(&dlg, &QDialog::rejected, [this] { ++rejected; });
  }
};

void TypeAddress(const QObject& dialog, const char* text) {
  auto* edit = Child<CIpAddressEdit>(dialog, "ctl1023");
  edit->Clear();
  const QStringList parts = QString::fromUtf8(text).split('.');
  for (int i = 0; i < parts.size() && i < 4; ++i) QTest::keyClicks(edit->Field(i), parts[i]);
}

AdapterSource NoAdapters() { return {[] { return std::vector<AdapterInfo>{}; }, "/nonexistent"}; }

BasicConfig Valid() {
  BasicConfig c;
  c.lanAddress = "192.168.0.254";
  c.portalUrl = "http://192.168.0.254/";
  return c;
}

struct BasicDlgTest : ::testing::Test {
  test::RecordingNotifier notifier;
  test::DialogScript script;
  CBasicSettingsDlg dlg{notifier, script, NoAdapters()};
  Outcome outcome{dlg};
};

TEST_F(BasicDlgTest, RangeChecksAnswerEachChangeAndResetTheField) {
  dlg.SetValues(Valid(), {"eth1->e1000"}, false);
  EXPECT_TRUE(notifier.messages.empty()) << "filling the fields checks nothing";
  struct Case {
    int line;
    const char* field;
    const char* typed;
    const char* message;  // empty: accepted
    const char* shown;
  };
  const Case cases[] = {
      {__LINE__, "ctl1022", "0", "刷新周期只能在1-9秒范围内", "3"},
      {__LINE__, "ctl1022", "10", "刷新周期只能在1-9秒范围内", "3"},
      {__LINE__, "ctl1022", "", "刷新周期只能在1-9秒范围内", "3"},
      {__LINE__, "ctl1022", "9", "", "9"},
      {__LINE__, "ctl1053", "2", "测试周期只能在3-15秒范围内", "3"},
      {__LINE__, "ctl1053", "16", "测试周期只能在3-15秒范围内", "3"},
      {__LINE__, "ctl1053", "15", "", "15"},
      {__LINE__, "ctl1036", "0", "连接非活动保持时间只能在1-60分钟范围内", "15"},
      {__LINE__, "ctl1036", "61", "连接非活动保持时间只能在1-60分钟范围内", "15"},
      {__LINE__, "ctl1036", "60", "", "60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    notifier.messages.clear();
    Fill(dlg, c.field, c.typed);
    if (*c.message != '\0') {
      EXPECT_EQ(notifier.messages, std::vector<std::string>{c.message});
    } else {
      EXPECT_TRUE(notifier.messages.empty());
    }
    EXPECT_EQ(TextOf(dlg, c.field), c.shown);
  }
  EXPECT_EQ(dlg.Values().idleTimeout, 3600);
}

TEST_F(BasicDlgTest, OkRefusesInOrderAndKeepsTheDialogOpen) {
  BasicConfig c = Valid();
  c.lanAddress = "";
  c.mode = 1;
  c.nat = 1;
  c.webLogin = 1;
  c.portalUrl = "";
  c.siteLogging = 1;
  c.visitLogPath = "/var/log/qor visits.xls";
  dlg.SetValues(c, {}, true);
  std::vector<std::string> expected;
  auto ok = [&](const char* message) {
    Press(dlg, "ctl1");
    expected.push_back(message);
    EXPECT_EQ(notifier.messages, expected);
    EXPECT_EQ(outcome.accepted, 0);
  };
  ok("计费服务正在运行，不能中途更改基本设置！\r\n\r\n请停止计费服务后，再修改设置！");
  dlg.SetValues(c, {}, false);
  ok("桥接计费方式下必须设置有效路由器IP地址!");
  Fill(dlg, "ctl1056", "192.168.0.1");
  ok("必须设置上网出口!");
  c.routerAddress = "192.168.0.1";
  dlg.SetValues(c, {"eth1->e1000"}, false);
  ok("必须设置有效IP地址!");
  auto* lan = Child<CIpAddressEdit>(dlg, "ctl1023");
  for (const char* part : {"192", "168", "0"}) QTest::keyClicks(lan->Field(lan->FilledCount()), part);
  ok("必须设置有效IP地址!");
  QTest::keyClicks(lan->Field(3), "254");
  ok("必须设置登录服务器URL!");
  // config.txt reads texts back word by word: a blank would shift every later value.
  Fill(dlg, "ctl1021", "http://portal/a b");
  ok("登录服务页面URL不能含有空格，且不能超过99个字符!");
  Fill(dlg, "ctl1021", "http://portal/");
  ok("用户访问网站日志记录保存文件不能含有空格，且不能超过99个字符!");
  EXPECT_FALSE(Child<QCheckBox>(dlg, "ctl1093")->isChecked()) << "bridge mode clears NAT";

  // The path comes back from the access-log dialog only on its OK. A path config.txt cannot hold as
  // itself with site logging on is refused naming the field: empty, or only a number.
  auto path = [&](const char* typed) {
    script.scripts["QorMonitor 访问日志记录属性设置"] = [typed](QDialog& d) {
      Fill(d, "ctl1036", typed);
      Press(d, "ctl1");
    };
    dlg.OnAccessLog();
  };
  path("2024");
  ok("用户访问网站日志记录保存文件不能只是数字!");
  path("");
  ok("必须设置用户访问网站日志记录保存文件!");
  path("/var/log/visits.xls");
  Press(dlg, "ctl1");
  EXPECT_EQ(outcome.accepted, 1);
  const BasicConfig v = dlg.Values();
  EXPECT_EQ(v.lanAddress, "192.168.0.254");
  EXPECT_EQ(v.visitLogPath, "/var/log/visits.xls");
  EXPECT_EQ(v.nat, 0);
  EXPECT_EQ(dlg.WanList(), std::vector<std::string>{"eth1->e1000"});
}

TEST_F(BasicDlgTest, BridgeFillsTheRouterAndTakesNatAway) {
  BasicConfig c = Valid();
  c.nat = 1;
  dlg.SetValues(c, {"eth1->e1000"}, false);
  EXPECT_FALSE(Child<QLineEdit>(dlg, "ctl1056")->isEnabled()) << "gateway mode greys the router";
  EXPECT_TRUE(Child<QRadioButton>(dlg, "ctl1059")->isEnabled());
  Press(dlg, "ctl1014");
  EXPECT_EQ(TextOf(dlg, "ctl1056"), "192.168.0.1");
  EXPECT_TRUE(Child<QLineEdit>(dlg, "ctl1056")->isEnabled());
  auto* nat = Child<QCheckBox>(dlg, "ctl1093");
  EXPECT_FALSE(nat->isChecked());
  EXPECT_FALSE(nat->isEnabled());
  Press(dlg, "ctl1013");
  EXPECT_TRUE(nat->isChecked());
  EXPECT_TRUE(nat->isEnabled());
  EXPECT_FALSE(Child<QLineEdit>(dlg, "ctl1056")->isEnabled());
  EXPECT_TRUE(notifier.messages.empty());
  // Only clearing NAT by hand asks for a second thought.
  nat->click();
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"请确认您是否只需要使用纯路由功能、不需要启用NAT转换？"});

  // Bridge mode greys the client PPPoE radios and NAT from the start.
  c.mode = 1;
  c.routerAddress = "10.0.0.1";
  dlg.SetValues(c, {"eth1->e1000"}, false);
  EXPECT_FALSE(Child<QRadioButton>(dlg, "ctl1059")->isEnabled());
  EXPECT_FALSE(nat->isEnabled());
  EXPECT_EQ(TextOf(dlg, "ctl1056"), "10.0.0.1");
}

TEST(AdvancedSettingsDlg, ExclusiveOptionsBandwidthChecksAndRange) {
  test::RecordingNotifier notifier;
  CAdvancedSettingsDlg dlg(notifier);
  Outcome outcome(dlg);
  BasicConfig c;
  c.halfHourSave = 1;
  c.wanDownstream = 0;
  c.wanSegmentMax = 5;
  dlg.SetValues(c, 1, 0);
  // The half-hourly save and the discounts exclude each other.
  Press(dlg, "ctl1107");
  EXPECT_TRUE(Child<QRadioButton>(dlg, "ctl1104")->isChecked());
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"请注意：启用该选项后，还需要在上层管理系统中，对具体优惠时段进行设置！"});
  Press(dlg, "ctl1105");
  EXPECT_TRUE(Child<QRadioButton>(dlg, "ctl1106")->isChecked());

  notifier.messages.clear();
  Press(dlg, "ctl1");
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"均分带宽时必须设置出口下行带宽"});
  EXPECT_EQ(outcome.accepted, 0);

  // 2,048 Mbps cannot be typed, nor set.
  auto* down = Child<QLineEdit>(dlg, "ctl1036");
  down->clear();
  QTest::keyClicks(down, "2048");
  EXPECT_EQ(down->text().toStdString(), "204");
  down->setText("2048");
  notifier.messages.clear();
  Press(dlg, "ctl1");
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"带宽只能在0-2047Mbps范围内"});
  EXPECT_EQ(outcome.accepted, 0);
  down->setText("2047");
  Press(dlg, "ctl1");
  EXPECT_EQ(outcome.accepted, 1);
  BasicConfig out;
  dlg.CopyTo(out);
  EXPECT_EQ(out.wanDownstream, 2047);
  EXPECT_EQ(out.halfHourSave, 1);
  EXPECT_EQ(out.discounts, 0);
  EXPECT_EQ(out.wanSegmentMax, 5);

  // "设定带宽" greys the rates; bridge mode greys UPnP and turns it off at OK.
  CAdvancedSettingsDlg bridge(notifier);
  c.upnp = 1;
  c.perUserBandwidth = 1;
  bridge.SetValues(c, 1, 1);
  EXPECT_FALSE(Child<QLineEdit>(bridge, "ctl1036")->isEnabled());
  EXPECT_FALSE(Child<QRadioButton>(bridge, "ctl1041")->isEnabled());
  EXPECT_FALSE(Child<QLineEdit>(bridge, "ctl1056")->isEnabled());
  Press(bridge, "ctl1");
  bridge.CopyTo(out);
  EXPECT_EQ(out.upnp, 0);
  EXPECT_EQ(out.perUserBandwidth, 1);

  // Greyed fields are not checked: a hand-edited value out of range there neither blocks OK nor
  // changes.
  CAdvancedSettingsDlg greyed(notifier);
  Outcome greyedOutcome(greyed);
  c.wanDownstream = 3000;
  c.wanUpstream = 3000;
  c.wanSegmentMax = 3000;
  greyed.SetValues(c, 1, 1);
  notifier.messages.clear();
  Press(greyed, "ctl1");
  EXPECT_TRUE(notifier.messages.empty()) << notifier.messages.front();
  EXPECT_EQ(greyedOutcome.accepted, 1);
  greyed.CopyTo(out);
  EXPECT_EQ(out.wanDownstream, 3000);
  EXPECT_EQ(out.wanSegmentMax, 3000);
}

TEST(AccessLogDlg, DaysRangeStoreNoticesAndValues) {
  test::RecordingNotifier notifier;
  CAccessLogDlg dlg(notifier);
  Outcome outcome(dlg);
  BasicConfig c;
  c.siteLogging = 1;
  c.visitLogPath = "/srv/qor/iplog.xls";
  c.daysToKeep = 30;
  dlg.SetValues(c);
  EXPECT_EQ(TextOf(dlg, "ctl1055"), "30");
  Fill(dlg, "ctl1055", "1000");
  Press(dlg, "ctl1");
  Fill(dlg, "ctl1055", "0");
  Press(dlg, "ctl1");
  EXPECT_EQ(outcome.accepted, 0);
  EXPECT_EQ(notifier.messages.size(), 2u);
  notifier.messages.clear();
  Press(dlg, "ctl1041");
  Press(dlg, "ctl1064");
  Press(dlg, "ctl1041");
  Press(dlg, "ctl1059");
  EXPECT_EQ(notifier.messages,
            (std::vector<std::string>{"请注意：此功能将产生大量数据，请保证数据库的存储空间满足系统运行要求！",
                                      "请注意：请保证日志文件所在硬盘分区始终有100M的未使用空间！",
                                      "请注意：此功能将产生大量数据，请保证数据库的存储空间满足系统运行要求！"}));
  Fill(dlg, "ctl1055", "999");
  notifier.messages.clear();
  Press(dlg, "ctl1");
  EXPECT_EQ(outcome.accepted, 1);
  ASSERT_EQ(notifier.messages.size(), 1u) << "URL logging into the database draws its warning";
  BasicConfig out;
  dlg.CopyTo(out);
  EXPECT_EQ(out.daysToKeep, 999);
  EXPECT_EQ(out.logStore, 1);
  EXPECT_EQ(out.urlLogging, 1);
  EXPECT_EQ(out.siteLogging, 1);
  EXPECT_EQ(out.visitLogPath, "/srv/qor/iplog.xls");
}

TEST(WanExitDlg, AdaptersRowsTicksAndAdslMarks) {
  test::TempHome home;
  const std::string sys = home.Path() + "sys";
  std::filesystem::create_directories(sys + "/eth0/device");
  std::filesystem::create_directory_symlink("../../../bus/pci/drivers/e1000e", sys + "/eth0/device/driver");
  auto adapter = [](const char* name, unsigned type, const char* address) {
    AdapterInfo a;
    a.name = name;
    a.type = type;
    a.address = *ParseAddress(address);
    return a;
  };
  const std::vector<AdapterInfo> table = {
      adapter("eth0", ADAPTER_TYPE_ETHERNET, "192.168.0.254"), adapter("lo", ADAPTER_TYPE_LOOPBACK, "127.0.0.1"),
      adapter("ppp0", ADAPTER_TYPE_PPP, "10.64.0.2"),           adapter("eth1", ADAPTER_TYPE_ETHERNET, "0.0.0.0"),
      adapter("wlan0", ADAPTER_TYPE_OTHER, "0.1.2.3"),
  };
  CWanExitDlg dlg({[table] { return table; }, sys});
  EXPECT_EQ(dlg.windowTitle().toStdString(), "QorMonitor 上网出口设置");
  QTableWidget* list = dlg.List();
  ASSERT_EQ(list->rowCount(), 3) << "PPP and loopback are not offered";
  auto cell = [&](int r, int c) { return list->item(r, c)->text().toStdString(); };
  EXPECT_EQ(cell(0, 1), "wlan0->wlan0");
  EXPECT_EQ(cell(1, 1), "eth1->eth1");
  EXPECT_EQ(cell(2, 1), "eth0->e1000e");
  EXPECT_EQ(cell(0, 0), "") << "an address starting with 0 is not shown";
  EXPECT_EQ(cell(1, 0), "");
  EXPECT_EQ(cell(2, 0), "192.168.0.254");

  dlg.SetWanList({"eth1->eth1,adsl", "eth0->e1000e", "eth0->e1000e-other"});
  EXPECT_EQ(list->item(0, 0)->checkState(), Qt::Unchecked);
  EXPECT_TRUE(dlg.RowIsAdsl(1));
  EXPECT_FALSE(dlg.RowIsAdsl(2));
  dlg.OnListClick(2, 1);
  EXPECT_FALSE(dlg.RowIsAdsl(2)) << "only the ADSL column switches";
  dlg.OnListClick(2, 2);
  EXPECT_TRUE(dlg.RowIsAdsl(2));
  dlg.OnListClick(1, 2);
  list->item(0, 0)->setCheckState(Qt::Checked);
  EXPECT_EQ(dlg.WanList(), (std::vector<std::string>{"wlan0->wlan0", "eth1->eth1", "eth0->e1000e,adsl"}));
}

// The engine's view on a fresh program folder and the driver simulator, running the shell's dialogs
// through a script; its adapters are eth0, eth1 (driver e1000e) and a third one named third.
struct ViewWithDialogs {
  explicit ViewWithDialogs(const char* third = "eth2") {
    std::filesystem::create_directories(sys + "/eth1/device");
    std::filesystem::create_directory_symlink("../../../bus/pci/drivers/e1000e", sys + "/eth1/device/driver");
    for (const char* name : {"eth0", "eth1", third}) {
      AdapterInfo a;
      a.name = name;
      a.type = ADAPTER_TYPE_ETHERNET;
      adapters.push_back(a);
    }
  }
  // Creates the view once the test has written its files.
  void Start() {
    view = std::make_unique<CQorMonitorView>(app, frame, notifier, clock, sleeper);
    view->OnInitialUpdate();
    dialogs = std::make_unique<CShellDialogs>(script, notifier, nullptr,
                                              AdapterSource{[table = adapters] { return table; }, sys});
    view->SetDialogRunner(dialogs.get());
  }

  test::TempHome home;
  test::SimulatorFixture driver;
  const std::string sys = home.Path() + "sys";
  std::vector<AdapterInfo> adapters;
  CConsoleAppState app;
  test::RecordingFrame frame;
  test::RecordingNotifier notifier;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  test::DialogScript script;
  std::unique_ptr<CShellDialogs> dialogs;
  std::unique_ptr<CQorMonitorView> view;
};

// A wanif.txt holding bare interface names (older demos, hand-made files) shows their rows ticked, and
// OK in the uplink dialog keeps them, now written "name->device"; a name of no interface ticks nothing.
TEST(WanExitDlg, BareNamesAreTickedAndKept) {
  ViewWithDialogs rig("qordemo2");
  rig.home.Write("wanif.txt", "qordemo2\r\neth1,adsl\r\neth\r\n");
  rig.Start();
  rig.script.scripts["QorMonitor 基本设置"] = [](QDialog& d) {
    TypeAddress(d, "192.168.0.254");
    Press(d, "ctl1016");
    Press(d, "ctl1");
  };
  std::vector<Qt::CheckState> ticks;
  std::vector<bool> adsl;
  rig.script.scripts["QorMonitor 上网出口设置"] = [&](QDialog& d) {
    auto& wan = static_cast<CWanExitDlg&>(d);
    // Rows in reverse order: qordemo2, eth1, eth0.
    for (int row = 0; row < wan.List()->rowCount(); ++row) {
      ticks.push_back(wan.List()->item(row, 0)->checkState());
      adsl.push_back(wan.RowIsAdsl(row));
    }
    Press(d, "ctl1");
  };
  rig.view->OnBasicSettings();
  EXPECT_EQ(ticks, (std::vector<Qt::CheckState>{Qt::Checked, Qt::Checked, Qt::Unchecked}));
  EXPECT_EQ(adsl, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(rig.home.Read("wanif.txt"), "qordemo2->qordemo2\r\neth1->e1000e,adsl\r\n");
  EXPECT_TRUE(rig.notifier.messages.empty());
}

// Text GBK cannot hold (emoji, CJK beyond GBK) or a control character, typed into the basic, binding
// and URL-log extension dialogs, is refused with a message naming the field; nothing is saved as "?".
TEST(GbkFields, TextOutsideGbkIsRefusedAndNoFileChanges) {
  ViewWithDialogs rig;
  test::TempHome& home = rig.home;
  BasicConfig basic = Valid();
  basic.webLogin = 1;
  ASSERT_TRUE(SaveBasicConfig(home.Path(), basic));
  home.Write("wanif.txt", "eth1->e1000e\r\n");
  home.Write("usermac.txt", "alice\r\n.\r\n192.168.0.7\r\n");
  home.Write("logext.txt", "jpg\r\ngif");
  const std::string files[] = {"config.txt", "wanif.txt", "usermac.txt", "logext.txt"};
  std::map<std::string, std::string> before;
  for (const std::string& f : files) before[f] = home.Read(f);
  rig.Start();
  test::DialogScript& script = rig.script;
  CQorMonitorView& view = *rig.view;

  const std::string emoji = "\xf0\x9f\x98\x80";
  const std::string beyondGbk = "\xf0\xa0\x80\x80";  // U+20000
  const std::string notGbk = "不能含有GBK编码以外的字符（如表情符号、生僻字）!";
  std::vector<int> results;
  script.scripts["QorMonitor 基本设置"] = [&](QDialog& d) {
    Fill(d, "ctl1021", "http://门户.例子/" + emoji + "登录?a=b");
    Press(d, "ctl1");
    results.push_back(d.result());
  };
  view.OnBasicSettings();
  script.scripts["QorMonitor 用户ID-MAC地址-IP地址绑定"] = [&](QDialog& d) {
    for (const std::string& user : {emoji, "张" + beyondGbk, std::string("bob\x01")}) {
      Fill(d, "ctl1036", user);
      Fill(d, "ctl1053", "10.0.0.1");
      Press(d, "ctl1076");
    }
    Fill(d, "ctl1036", "bob");
    Fill(d, "ctl1053", "10.0.0." + emoji);
    Press(d, "ctl1076");
    Press(d, "ctl1");
    results.push_back(d.result());
  };
  view.OnUserBindSettings();
  script.scripts["QorMonitor 不记录URL日志的文件扩展名设置"] = [&](QDialog& d) {
    Child<QPlainTextEdit>(d, "ctl1036")->setPlainText(QString::fromStdString("jpg\n" + emoji + "\ngif"));
    Press(d, "ctl1");
    results.push_back(d.result());
  };
  view.OnUrlLogExtensions();

  EXPECT_EQ(results, (std::vector<int>{QDialog::Rejected, QDialog::Accepted, QDialog::Rejected}));
  EXPECT_EQ(rig.notifier.messages, (std::vector<std::string>{"登录服务页面URL" + notGbk, "用户ID" + notGbk,
                                                         "用户ID" + notGbk, "用户ID不能含有控制字符!",
                                                         "绑定IP地址" + notGbk,
                                                         "不记录URL日志的文件扩展名列表" + notGbk}));
  for (const std::string& f : files) EXPECT_EQ(home.Read(f), before[f]) << f;
  EXPECT_EQ(view.Bindings().userIds, std::vector<std::string>{"alice"});
}

// Two ticked rows, confirmed through the engine's basic settings command, give the files' exact bytes.
TEST(WanExitDlg, TwoTickedRowsThroughTheBasicSettingsCommand) {
  ViewWithDialogs rig;
  rig.Start();
  rig.script.scripts["QorMonitor 基本设置"] = [](QDialog& d) {
    TypeAddress(d, "192.168.0.254");
    Child<QCheckBox>(d, "ctl1093")->click();
    Press(d, "ctl1016");
    Press(d, "ctl1");
  };
  rig.script.scripts["QorMonitor 上网出口设置"] = [](QDialog& d) {
    auto& wan = static_cast<CWanExitDlg&>(d);
    // Rows in reverse order: eth2, eth1, eth0.
    wan.List()->item(0, 0)->setCheckState(Qt::Checked);
    wan.List()->item(1, 0)->setCheckState(Qt::Checked);
    wan.OnListClick(1, 2);
    Press(d, "ctl1");
  };
  rig.view->OnBasicSettings();
  EXPECT_EQ(rig.script.titles, (std::vector<std::string>{"QorMonitor 基本设置", "QorMonitor 上网出口设置"}));
  EXPECT_EQ(rig.home.Read("wanif.txt"), "eth2->eth2\r\neth1->e1000e,adsl\r\n");
  EXPECT_EQ(rig.home.Read("config.txt"),
            // Lines 1 to 16.
            "192.168.0.254\r\n0\r\naaaa\r\n3\r\n0\r\n3\r\n0\r\n0\r\n15\r\n0\r\n0\r\n0\r\naaaa\r\n0\r\n0\r\n0\r\n"
            // Lines 17 to 28: no WAN bandwidth selects the per-user bandwidth of line 23.
            "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n0\r\n0\r\n1\r\n0\r\n1\r\n"
            // Lines 29 to 37: NAT ticked on line 34.
            "0\r\n90\r\n0\r\n0\r\n0\r\n1\r\n0\r\n0\r\n0\r\n");
  EXPECT_TRUE(rig.notifier.messages.empty());
}

TEST(UrlLogExtDlg, EnterIsOkCtrlEnterANewLineAndTheTextIsTrimmed) {
  test::RecordingNotifier notifier;
  CUrlLogExtDlg dlg(notifier);
  Outcome outcome(dlg);
  dlg.SetText("  jpg\r\ngif");
  auto* edit = Child<QPlainTextEdit>(dlg, "ctl1036");
  edit->moveCursor(QTextCursor::End);
  QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClicks(edit, "PNG  ");
  EXPECT_EQ(outcome.accepted, 0);
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(outcome.accepted, 1);
  EXPECT_EQ(dlg.Text(), "jpg\r\ngif\r\nPNG");
}

TEST(MySqlSettingsDlg, ReadOnlyShowsOnlyAndOkReturnsTheEditedValues) {
  test::RecordingNotifier told;
  CMySqlSettingsDlg dlg(told);
  Outcome outcome(dlg);
  EXPECT_EQ(dlg.windowTitle().toStdString(), "QorMonitor MySQL数据库配置");
  EXPECT_EQ(dlg.Values(), DatabaseConfig{}) << "the defaults";
  DatabaseConfig v{"db.example", "3307", "billing", "s3cret 密", "qordb2"};
  dlg.SetValues(v, true);
  dlg.show();  // Enter reaches the default button of a shown dialog only
  EXPECT_EQ(Child<QLineEdit>(dlg, "ctl1055")->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(Child<QPushButton>(dlg, "ctl1")->isEnabled());
  QTest::keyClick(Child<QLineEdit>(dlg, "ctl1036"), Qt::Key_Return);
  dlg.accept();
  EXPECT_EQ(outcome.accepted, 0);
  Press(dlg, "ctl2");
  EXPECT_EQ(outcome.rejected, 1);

  CMySqlSettingsDlg edit(told);
  Outcome edited(edit);
  edit.SetValues(v, false);
  edit.show();
  Fill(edit, "ctl1036", "");
  Fill(edit, "ctl1055", "new pass");
  QTest::keyClick(Child<QLineEdit>(edit, "ctl1021"), Qt::Key_Return);
  EXPECT_EQ(edited.accepted, 1);
  EXPECT_EQ(edit.Values(), (DatabaseConfig{"", "3307", "billing", "new pass", "qordb2"})) << "no value is checked";

  // Through the engine's command: while billing runs nothing can be stored; afterwards the password
  // never reaches the file in clear.
  test::TempHome home;
  test::SimulatorFixture driver;
  CConsoleAppState app;
  test::RecordingFrame frame;
  test::RecordingNotifier notifier;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  CQorMonitorView view(app, frame, notifier, clock, sleeper);
  view.OnInitialUpdate();
  test::DialogScript script;
  CShellDialogs dialogs(script, notifier, nullptr, NoAdapters());
  view.SetDialogRunner(&dialogs);
  script.scripts["QorMonitor MySQL数据库配置"] = [](QDialog& d) {
    Fill(d, "ctl1036", "db.example");
    Fill(d, "ctl1055", "new pass");
    d.accept();
  };
  view.SetBillingRunningForTesting(true);
  view.OnDatabaseSettings();
  EXPECT_FALSE(home.Exists(DATABASE_CONFIG_FILE_NAME));
  EXPECT_EQ(view.Database(), DatabaseConfig{});
  view.SetBillingRunningForTesting(false);
  view.OnDatabaseSettings();
  const std::string file = home.Read(DATABASE_CONFIG_FILE_NAME);
  EXPECT_EQ(file.find("new pass"), std::string::npos);
  DatabaseConfig back;
  ASSERT_TRUE(LoadDatabaseConfig(home.Path(), back));
  EXPECT_EQ(back, (DatabaseConfig{"db.example", "3306", "root", "new pass", "qordb"}));
  EXPECT_TRUE(notifier.messages.empty());
}

// dbconfig.txt keeps host, user and database name as one word each: a blank inside would read back as
// the first word only, so OK refuses it with a message and nothing is stored.
TEST(MySqlSettingsDlg, BlanksInsideHostUserOrDatabaseAreRefused) {
  struct Case {
    int line;
    const char* field;
    const char* typed;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {__LINE__, "ctl1036", "my host", "MySQL服务器主机不能含有空格!"},
      {__LINE__, "ctl1053", "qor admin", "MySQL连接用户不能含有空格!"},
      {__LINE__, "ctl1021", "qor db", "MySQL数据库不能含有空格!"},
      {__LINE__, "ctl1021", "qor\tdb", "MySQL数据库不能含有空格!"},
      {__LINE__, "ctl1055", "pass with blanks", nullptr},  // the password is kept protected, blanks and all
      {__LINE__, "ctl1036", "  db.example ", nullptr},      // blanks around a value are left out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    test::RecordingNotifier told;
    CMySqlSettingsDlg dlg(told);
    Outcome outcome(dlg);
    Fill(dlg, c.field, c.typed);
    dlg.accept();
    EXPECT_EQ(outcome.accepted, c.message == nullptr ? 1 : 0);
    EXPECT_EQ(told.messages, c.message == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.message});
  }
  test::RecordingNotifier unused;
  CMySqlSettingsDlg trimmed(unused);
  Fill(trimmed, "ctl1036", "  db.example ");
  EXPECT_EQ(trimmed.Values().host, "db.example");

  // Through the console's command: the refusal leaves dbconfig.txt and the values as they were.
  test::TempHome home;
  test::SimulatorFixture driver;
  CConsoleAppState app;
  test::RecordingFrame frame;
  test::RecordingNotifier notifier;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  CQorMonitorView view(app, frame, notifier, clock, sleeper);
  view.OnInitialUpdate();
  test::DialogScript script;
  CShellDialogs dialogs(script, notifier, nullptr, NoAdapters());
  view.SetDialogRunner(&dialogs);
  script.scripts["QorMonitor MySQL数据库配置"] = [](QDialog& d) {
    Fill(d, "ctl1053", "qor admin");
    d.accept();
  };
  view.OnDatabaseSettings();
  EXPECT_FALSE(home.Exists(DATABASE_CONFIG_FILE_NAME));
  EXPECT_EQ(view.Database(), DatabaseConfig{});
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"MySQL连接用户不能含有空格!"});
}

TEST(PlugPlayDlg, QuestionFollowsTheModeForwardingGreysTheAddressAndOkChecksIt) {
  test::RecordingNotifier notifier;
  CPlugPlayDlg dlg(notifier);
  Outcome outcome(dlg);
  EXPECT_EQ(dlg.windowTitle().toStdString(), "QorMonitor 即插即用设置");
  auto* forwarding = Child<QCheckBox>(dlg, "ctl1093");
  auto* address = Child<CIpAddressEdit>(dlg, "ctl1023");
  auto* explanation = Child<QWidget>(dlg, "ctl1094");

  dlg.SetValues({false, true, false, "8.8.8.8"});
  EXPECT_EQ(forwarding->text().toStdString(), "路由器是否具有DNS转发功能");
  EXPECT_EQ(address->Text(), "8.8.8.8");
  EXPECT_TRUE(address->isEnabled() && explanation->isEnabled());
  dlg.SetValues({false, false, true, "8.8.8.8"});
  EXPECT_EQ(forwarding->text().toStdString(), "网关服务器是否具有DNS转发功能");
  EXPECT_FALSE(address->isEnabled() || explanation->isEnabled());
  EXPECT_EQ(address->FilledCount(), 0);
  forwarding->click();
  EXPECT_TRUE(address->isEnabled() && explanation->isEnabled());
  forwarding->click();
  EXPECT_FALSE(address->isEnabled());
  dlg.SetValues({false, false, false, "255.255.255.255"});
  EXPECT_EQ(address->FilledCount(), 0) << "a stored address that is not valid is not shown";

  // OK is greyed while billing runs, and Enter cannot end the dialog either.
  dlg.SetValues({true, false, true, ""});
  EXPECT_FALSE(Child<QPushButton>(dlg, "ctl1")->isEnabled());
  dlg.accept();
  EXPECT_EQ(outcome.accepted, 0);

  dlg.SetValues({false, false, false, ""});
  for (const char* typed : {"", "8.8.4", "255.255.255.255", "0.0.0.0"}) {
    SCOPED_TRACE(typed);
    notifier.messages.clear();
    TypeAddress(dlg, typed);
    Press(dlg, "ctl1");
    EXPECT_EQ(notifier.messages, std::vector<std::string>{"DNS服务器IP必须设置有效IP地址!"});
    EXPECT_EQ(outcome.accepted, 0);
  }
  TypeAddress(dlg, "8.8.4.4");
  Press(dlg, "ctl1");
  EXPECT_EQ(outcome.accepted, 1);
  EXPECT_FALSE(dlg.Values().dnsForwarding);
  EXPECT_EQ(dlg.Values().dnsServer, "8.8.4.4");
  forwarding->click();
  EXPECT_EQ(dlg.Values().dnsServer, "") << "forwarding empties the address";
}

TEST(PppoeSettingsDlg, ReadOnlyRefusesOkOtherwiseTheFourTextsReturn) {
  test::RecordingNotifier notifier;
  CPppoeSettingsDlg dlg(notifier);
  Outcome outcome(dlg);
  EXPECT_EQ(dlg.windowTitle().toStdString(), "QorMonitor PPPOE服务属性设置");
  PppoeSettingsValues v;
  v.readOnly = true;
  v.rangeStart = "192.168.0.10";
  v.rangeEnd = "192.168.0.250";
  v.dns2 = "8.8.8.8";
  dlg.SetValues(v);
  dlg.show();
  EXPECT_EQ(TextOf(dlg, "ctl1036"), "192.168.0.10");
  EXPECT_EQ(TextOf(dlg, "ctl1056"), "192.168.0.250");
  EXPECT_EQ(TextOf(dlg, "ctl1053"), "");
  EXPECT_EQ(TextOf(dlg, "ctl1055"), "8.8.8.8");
  Press(dlg, "ctl1");
  EXPECT_EQ(outcome.accepted, 0);
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(notifier.messages,
            (std::vector<std::string>{"计费服务正在运行，不能中途修改设置！\r\n\r\n请先停止计费服务，再进行修改！"}));

  CPppoeSettingsDlg edit(notifier);
  Outcome edited(edit);
  v.readOnly = false;
  edit.SetValues(v);
  edit.show();
  Fill(edit, "ctl1036", "10.1.0.10");
  Fill(edit, "ctl1053", " 10.1.0.1 ");
  Fill(edit, "ctl1055", "");
  Press(edit, "ctl1");
  EXPECT_EQ(edited.accepted, 1);
  const PppoeSettingsValues out = edit.Values();
  EXPECT_EQ(out.rangeStart, "10.1.0.10");
  EXPECT_EQ(out.rangeEnd, "192.168.0.250");
  EXPECT_EQ(out.dns1, "10.1.0.1");
  EXPECT_EQ(out.dns2, "");
  EXPECT_EQ(notifier.messages.size(), 1u);
}

// OK refuses a range the pool could give no address from, or would give the server's own, naming
// the fields; the dialog stays open. A range of one address is a pool.
TEST(PppoeSettingsDlg, RefusesARangeThePoolCannotServe) {
  const std::string lanSegment = "客户机IP地址分配范围的起始IP必须在服务器内网网段192.168.*.*之内!";
  const std::string reversed = "客户机IP地址分配范围的起始IP不能大于终止IP!";
  const std::string noHost = "客户机IP地址分配范围内没有可以分配给客户机的IP地址!";
  const struct {
    int line;
    std::uint32_t lan;
    std::string start, end, dns1, dns2;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {__LINE__, Ip("192.168.0.1"), "192.168.0.10", "192.168.0.250", "8.8.8.8", "", ""},
      {__LINE__, Ip("192.168.0.1"), "192.168.0.250", "192.168.0.10", "", "", reversed},
      {__LINE__, Ip("192.168.0.1"), "192.168.1.10", "192.168.0.250", "", "", reversed},
      // An empty end is the default .250 at the next start.
      {__LINE__, Ip("192.168.0.1"), "192.168.0.251", "", "", "", reversed},
      {__LINE__, Ip("192.168.0.1"), "192.168.0.20", "192.168.0.20", "", "", ""},
      {__LINE__, Ip("192.168.0.1"), "192.168.0.255", "192.168.0.255", "", "", noHost},
      {__LINE__, Ip("192.168.0.1"), "192.168.255.1", "192.168.255.254", "", "", noHost},
      {__LINE__, Ip("192.168.0.1"), "192.168.0.200", "192.168.3.20", "", "", ""},
      {__LINE__, Ip("192.168.0.1"), "10.0.0.10", "10.0.0.250", "", "", lanSegment},
      {__LINE__, Ip("192.168.0.1"), "192.168.0.10", "192.169.0.250", "", "",
       "客户机IP地址分配范围的终止IP必须在服务器内网网段192.168.*.*之内!"},
      {__LINE__, Ip("192.168.0.1"), "192.168.0.1", "192.168.0.20", "", "",
       "客户机IP地址分配范围不能包含服务器内网IP地址192.168.0.1!"},
      {__LINE__, Ip("192.168.0.100"), "192.168.0.10", "192.168.0.250", "", "",
       "客户机IP地址分配范围不能包含服务器内网IP地址192.168.0.100!"},
      {__LINE__, Ip("192.168.0.1"), "192.168.0.10", "192.168.0.250", "192.168.0.53", "",
       "客户机IP地址分配范围不能包含上网DNS服务器IP1的地址192.168.0.53!"},
      {__LINE__, Ip("192.168.0.1"), "192.168.0.10", "192.168.0.250", "192.168.0.5", "192.168.0.250",
       "客户机IP地址分配范围不能包含上网DNS服务器IP2的地址192.168.0.250!"},
      {__LINE__, Ip("192.168.0.1"), "192.168.0.10", "192.168.0.250", "192.168.0.5", "192.168.0.9", ""},
      // A text that is no address is named first.
      {__LINE__, Ip("192.168.0.1"), "192.168.0.250", "192.168.0.x", "", "",
       "客户机IP地址分配范围的终止IP必须设置有效IP地址!"},
      // Without a LAN address the range is still checked in itself.
      {__LINE__, 0, "10.0.0.250", "10.0.0.10", "", "", reversed},
      {__LINE__, 0, "10.0.0.10", "10.0.0.250", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    test::RecordingNotifier notifier;
    CPppoeSettingsDlg dlg(notifier);
    Outcome outcome(dlg);
    PppoeSettingsValues v;
    v.lanAddress = c.lan;
    dlg.SetValues(v);
    dlg.show();
    Fill(dlg, "ctl1036", c.start);
    Fill(dlg, "ctl1056", c.end);
    Fill(dlg, "ctl1053", c.dns1);
    Fill(dlg, "ctl1055", c.dns2);
    Press(dlg, "ctl1");
    if (c.refusal.empty()) {
      EXPECT_EQ(outcome.accepted, 1);
      EXPECT_TRUE(notifier.messages.empty()) << notifier.messages[0];
      EXPECT_EQ(dlg.Values().lanAddress, c.lan);
    } else {
      EXPECT_EQ(outcome.accepted, 0);
      EXPECT_TRUE(dlg.isVisible());
      EXPECT_EQ(notifier.messages, std::vector<std::string>{c.refusal});
    }
  }
}

TEST(HelpPages, EachDialogsHelpButtonOpensAPageThatExists) {
  test::TempHome home;
  test::RecordingNotifier notifier;
  test::DialogScript script;
  const std::pair<std::unique_ptr<QDialog>, const char*> dialogs[] = {
      {std::make_unique<CBasicSettingsDlg>(notifier, script, NoAdapters()), "ctl1063"},
      {std::make_unique<CAdvancedSettingsDlg>(notifier), "ctl1063"},
      {std::make_unique<CAccessLogDlg>(notifier), "ctl1063"},
      {std::make_unique<CWanExitDlg>(NoAdapters()), "ctl1063"},
      {std::make_unique<CUrlLogExtDlg>(notifier), "ctl1063"},
      {std::make_unique<CMySqlSettingsDlg>(notifier), "ctl1063"},
      {std::make_unique<CDefaultSitesDlg>(notifier), "ctl1063"},
      {std::make_unique<CDefaultPortsDlg>(notifier), "ctl1063"},
      {std::make_unique<CUserBindDlg>(notifier), "ctl1063"},
      {std::make_unique<CPortMapDlg>(notifier, MacResolver{}), "ctl1063"},
      {std::make_unique<CFirewallDlg>(home.Path(), notifier), "ctl1066"},
      {std::make_unique<CDhcpSettingsDlg>(notifier, script), "ctl1063"},
      {std::make_unique<CDhcpMacDlg>(notifier), "ctl1063"},
      {std::make_unique<CPlugPlayDlg>(notifier), "ctl1063"},
      {std::make_unique<CPppoeSettingsDlg>(notifier), "ctl1063"},
      {std::make_unique<CRadiusSettingsDlg>(home.Path(), false, notifier), "ctl1063"},
  };
  std::set<std::string> topics;
  for (const auto& [dialog, button] : dialogs) {
    SCOPED_TRACE(dialog->windowTitle().toStdString());
    auto* help = Child<QPushButton>(*dialog, button);
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->text().toStdString(), "帮助");
    const std::string topic = help->property("helpTopic").toString().toStdString();
    topics.insert(topic);
    EXPECT_TRUE(std::filesystem::is_regular_file(test::SourceDir() + "/console/shell/help/" + topic)) << topic;
  }
  EXPECT_EQ(topics, (std::set<std::string>{"basic.html", "logext.html", "db.html", "freeip.html", "freeport.html",
                                           "binduser.html", "mapservice.html", "firewall.html", "dhcpset.html",
                                           "plugplay.html", "pppoe.html", "radius.html"}));
}

}  // namespace
}  // namespace qor
