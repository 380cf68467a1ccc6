// The DHCP dialogs offscreen: the settings dialog's checks, the fixed-client list, the lease status
// and the two menu commands that open them.

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "console/common/clock.h"
#include "console/common/net_text.h"
#include "console/dhcp/dhcp_server.h"
#include "console/engine/qor_monitor_view.h"
#include "console/shell/dhcp_mac_dlg.h"
#include "console/shell/dhcp_settings_dlg.h"
#include "console/shell/dhcp_status_dlg.h"
#include "console/shell/ip_address_edit.h"
#include "console/shell/main_frame.h"
#include "tests/shell/dialog_script.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

using test::Child;
using test::Fill;
using test::Press;
using test::TextOf;

std::uint32_t Addr(const char* dotted) { return ParseAddress(dotted).value_or(0); }

// Types a dotted text into an address control field by field; "" leaves a field empty.
void TypeAddress(const QObject& dialog, const char* name, const std::vector<const char*>& parts) {
  auto* edit = Child<CIpAddressEdit>(dialog, name);
  edit->Clear();
  for (std::size_t i = 0; i < parts.size() && i < 4; ++i) QTest::keyClicks(edit->Field(static_cast<int>(i)), parts[i]);
}

TEST(DhcpSettingsDlg, OkChecksEachValueInTurnAndKeepsTheDialogOpen) {
  struct Case {
    int line;
    const char* segment;
    const char* start;
    const char* end;
    const char* hours;
    std::vector<const char*> dns1, dns2, dns3;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {__LINE__, "254", "1", "1", "0", {"8", "8", "8", "8"}, {}, {}, "内部网段只能在0-253之间！"},
      {__LINE__, "253", "1", "20", "0", {}, {}, {}, "内部DHCP分配IP地址范围只能在2-254之间！"},
      {__LINE__, "3", "10", "255", "0", {}, {}, {}, "内部DHCP分配IP地址范围只能在2-254之间！"},
      {__LINE__, "3", "20", "20", "0", {}, {}, {}, "内部DHCP分配IP地址范围起始点必须小于终止点！"},
      {__LINE__, "3", "20", "30", "0", {}, {}, {}, "外部网段IP地址租约时间只能在1-500小时之间！"},
      {__LINE__, "3", "20", "30", "501", {}, {}, {}, "外部网段IP地址租约时间只能在1-500小时之间！"},
      {__LINE__, "3", "20", "30", "500", {"8", "8", "", "8"}, {}, {}, "DNS服务器IP1必须设置有效IP地址!"},
      {__LINE__, "3", "20", "30", "500", {"255", "255", "255", "255"}, {}, {}, "DNS服务器IP1必须设置有效IP地址!"},
      {__LINE__, "3", "20", "30", "1", {"8", "8", "8", "8"}, {"1"}, {}, "DNS服务器IP2必须设置有效IP地址!"},
      {__LINE__, "3", "20", "30", "1", {}, {}, {"1", "1", "1"}, "DNS服务器IP3必须设置有效IP地址!"},
      {__LINE__, "3", "20", "30", "1", {}, {"1", "1", "1", "1"}, {}, "必须对第一个DNS服务器IP地址属性设置有效值!"},
      {__LINE__, "0", "2", "254", "1", {"8", "8", "8", "8"}, {}, {"1", "1", "1", "1"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    test::RecordingNotifier notifier;
    test::DialogScript script;
    CDhcpSettingsDlg dlg(notifier, script);
    dlg.SetValues({});
    Fill(dlg, "ctl1036", c.segment);
    Fill(dlg, "ctl1056", c.start);
    Fill(dlg, "ctl1053", c.end);
    Fill(dlg, "ctl1055", c.hours);
    TypeAddress(dlg, "ctl1023", c.dns1);
    TypeAddress(dlg, "ctl1088", c.dns2);
    TypeAddress(dlg, "ctl1089", c.dns3);
    Press(dlg, "ctl1");
    if (c.message == nullptr) {
      EXPECT_TRUE(notifier.messages.empty()) << notifier.messages.front();
      EXPECT_EQ(dlg.result(), QDialog::Accepted);
      const DhcpSettingsValues v = dlg.Values();
      EXPECT_EQ(v.segment, 0u);
      EXPECT_EQ(v.rangeStart, 2u);
      EXPECT_EQ(v.rangeEnd, 254u);
      EXPECT_EQ(v.dns1, Addr("8.8.8.8"));
      EXPECT_EQ(v.dns2, 0u);
      EXPECT_EQ(v.dns3, Addr("1.1.1.1"));
    } else {
      EXPECT_EQ(notifier.messages, std::vector<std::string>{c.message});
      EXPECT_NE(dlg.result(), QDialog::Accepted);
    }
  }
}

TEST(DhcpSettingsDlg, PrefixesFollowTheLanAndTheSegmentAndBillingDisablesTheLayout) {
  test::RecordingNotifier notifier;
  test::DialogScript script;
  CDhcpSettingsDlg dlg(notifier, script);
  DhcpSettingsValues v;
  v.lanAddress = Addr("10.1.2.3");
  v.segment = 5;
  v.dns1 = Addr("8.8.8.8");
  v.editable = false;
  v.fixedClients = {{"pc1", "00-1A-2B-3C-4D-5E", Addr("10.1.5.20")}};
  dlg.SetValues(v);
  EXPECT_EQ(Child<QLabel>(dlg, "ctl1082")->text().toStdString(), "10.1.");
  EXPECT_EQ(Child<QLabel>(dlg, "ctl1083")->text().toStdString(), "10.1.5.");
  EXPECT_EQ(Child<QLabel>(dlg, "ctl1084")->text().toStdString(), "10.1.5.");
  EXPECT_EQ(Child<CIpAddressEdit>(dlg, "ctl1023")->Text(), "8.8.8.8");
  EXPECT_EQ(Child<CIpAddressEdit>(dlg, "ctl1088")->FilledCount(), 0);
  for (const char* name : {"ctl1036", "ctl1056", "ctl1053"}) EXPECT_FALSE(Child<QWidget>(dlg, name)->isEnabled()) << name;
  for (const char* name : {"ctl1023", "ctl1088", "ctl1089"}) EXPECT_FALSE(Child<QWidget>(dlg, name)->isEnabled()) << name;
  EXPECT_TRUE(Child<QWidget>(dlg, "ctl1055")->isEnabled());
  EXPECT_TRUE(Child<QWidget>(dlg, "ctl1015")->isEnabled());

  // The fixed-client dialog works on a copy: Cancel keeps the list, OK replaces it.
  script.scripts["QorMonitor DHCP服务内部用户网卡Mac地址管理"] = [](QDialog& d) {
    EXPECT_EQ(Child<QTableWidget>(d, "ctl1000")->item(0, 2)->text().toStdString(), "10.1.5.20");
    Fill(d, "ctl1036", "pc2");
    for (int id = 1038; id <= 1043; ++id) Fill(d, ("ctl" + std::to_string(id)).c_str(), "0B");
    Press(d, "ctl1015");
    Press(d, "ctl1");
  };
  Press(dlg, "ctl1015");
  ASSERT_EQ(dlg.Values().fixedClients.size(), 2u);
  EXPECT_EQ(dlg.Values().fixedClients[1], (DhcpFixedClient{"pc2", "0B-0B-0B-0B-0B-0B", 0}));

  // Editable again: leaving the segment field updates the prefixes.
  v.editable = true;
  dlg.SetValues(v);
  Fill(dlg, "ctl1036", "9");
  emit Child<QLineEdit>(dlg, "ctl1036")->editingFinished();
  EXPECT_EQ(Child<QLabel>(dlg, "ctl1083")->text().toStdString(), "10.1.9.");
  // While billing runs only the hours are checked: no DNS server is no refusal then.
  v.editable = false;
  v.dns1 = 0;
  dlg.SetValues(v);
  Press(dlg, "ctl1");
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_TRUE(notifier.messages.empty());
}

TEST(DhcpMacDlg, AddRefusesBadRowsDeleteAsksFirst) {
  test::RecordingNotifier notifier;
  CDhcpMacDlg dlg(notifier);
  dlg.SetClients({{"pc1", "00-1A-2B-3C-4D-5E", Addr("192.168.0.20")}});
  auto* list = Child<QTableWidget>(dlg, "ctl1000");
  ASSERT_EQ(list->rowCount(), 1);
  EXPECT_EQ(list->item(0, 2)->text().toStdString(), "192.168.0.20");
  auto fillMac = [&](const std::vector<const char*>& parts) {
    for (int i = 0; i < 6; ++i) Fill(dlg, ("ctl" + std::to_string(1038 + i)).c_str(), parts[static_cast<std::size_t>(i)]);
  };
  struct Case {
    int line;
    const char* name;
    std::vector<const char*> mac;
    const char* message;  // nullptr: added
  } cases[] = {
      {__LINE__, "  ", {"00", "1A", "2B", "3C", "4D", "60"}, "必须输入电脑名称!"},
      {__LINE__, " pc1 ", {"00", "1A", "2B", "3C", "4D", "60"}, "已存在此电脑名称!"},
      {__LINE__, "pc2", {"00", "1A", "2B", "3C", "4D", "6"}, "MAC地址格式错误，必须为xx-xx-xx-xx-xx-xx!"},
      {__LINE__, "pc2", {"00", "1A", "", "3C", "4D", "60"}, "MAC地址格式错误，必须为xx-xx-xx-xx-xx-xx!"},
      {__LINE__, "pc2", {"00", "1A", "2B", "3C", "4D", "5E"}, "已存在此MAC地址!"},
      // Two characters that are no hexadecimal digits are taken; such a client never matches.
      {__LINE__, " pc 2 ", {"00", "1A", "2B", "3C", "4D", "ZZ"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    notifier.messages.clear();
    Fill(dlg, "ctl1036", c.name);
    fillMac(c.mac);
    Press(dlg, "ctl1015");
    EXPECT_EQ(notifier.messages, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    EXPECT_EQ(TextOf(dlg, "ctl1036"), c.name) << "the fields keep their text";
  }
  ASSERT_EQ(dlg.Clients().size(), 2u);
  EXPECT_EQ(dlg.Clients()[1], (DhcpFixedClient{"pc 2", "00-1A-2B-3C-4D-ZZ", 0}));

  // Typing: upper case, and the second character moves on to the next part.
  dlg.show();
  auto* first = Child<QLineEdit>(dlg, "ctl1038");
  first->clear();
  first->setFocus();
  QTest::keyClicks(first, "ab");
  EXPECT_EQ(first->text().toStdString(), "AB");
  EXPECT_EQ(dlg.focusWidget(), Child<QWidget>(dlg, "ctl1039"));

  // Delete: a row first, then the question; Cancel keeps it.
  notifier.messages.clear();
  list->clearSelection();
  Press(dlg, "ctl1016");
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"必须先选择一行，才能删除！"});
  list->selectRow(0);
  notifier.answers = {IOperatorNotifier::AnswerCancel};
  Press(dlg, "ctl1016");
  EXPECT_EQ(notifier.questions.back(), "是否确定删除\"pc1\"?");
  EXPECT_EQ(dlg.Clients().size(), 2u);
  list->selectRow(0);
  Press(dlg, "ctl1016");
  ASSERT_EQ(dlg.Clients().size(), 1u);
  EXPECT_EQ(dlg.Clients()[0].name, "pc 2");
  EXPECT_EQ(list->rowCount(), 1);
  Press(dlg, "ctl1060");
  EXPECT_EQ(notifier.questions.back(), "是否确定全部删除?");
  EXPECT_TRUE(dlg.Clients().empty());
  EXPECT_EQ(list->rowCount(), 0);
}

TEST(DhcpStatusDlg, DeclinedRowsAreHiddenAndAStopRemovesTheLease) {
  test::TempHome home;
  test::FakeClock clock;
  test::RecordingNotifier notifier;
  CDhcpServerWnd server(clock, nullptr);
  server.Create(Addr("10.77.0.1"), "", home.Path());
  auto& state = server.State();
  state.fixed.Assign({{"pc1", "02-00-00-00-00-0A", 0}});
  state.internal.Append({Addr("10.77.0.20"), "02-00-00-00-00-0A", 1700000100, 1700000000});
  state.internal.Append({Addr("10.77.0.21"), "", 1700000000, 1700000000});
  state.internal.Append({Addr("10.77.0.22"), "02-00-00-00-00-0C", 1700000000, 1700000000});
  state.external.Append({Addr("10.77.9.20"), "02-00-00-00-00-E1", 1700000000, 1700000000});
  state.external.Append({Addr("10.77.9.36"), "", 1700000000, 1700000000});

  CDhcpStatusDlg dlg(notifier, server);
  auto* internal = Child<QTableWidget>(dlg, "ctl1000");
  auto* external = Child<QTableWidget>(dlg, "ctl1090");
  ASSERT_EQ(internal->rowCount(), 2);
  ASSERT_EQ(external->rowCount(), 1);
  const std::string when = FormatLocalTime(RealClock().Local(1700000000));
  auto row = [](QTableWidget* list, int r) {
    std::vector<std::string> texts;
    for (int c = 0; c < list->columnCount(); ++c) texts.push_back(list->item(r, c)->text().toStdString());
    return texts;
  };
  EXPECT_EQ(row(internal, 0), (std::vector<std::string>{"pc1", "02-00-00-00-00-0A", "10.77.0.20", when}));
  EXPECT_EQ(row(internal, 1), (std::vector<std::string>{"", "02-00-00-00-00-0C", "10.77.0.22", when}));
  EXPECT_EQ(row(external, 0), (std::vector<std::string>{"02-00-00-00-00-E1", "10.77.9.20", when}));

  Press(dlg, "ctl1016");
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"必须先选择一行，才能停止！"});
  internal->selectRow(1);
  notifier.answers = {IOperatorNotifier::AnswerCancel};
  Press(dlg, "ctl1015");
  EXPECT_EQ(notifier.questions.back(), "是否确定停止\"10.77.0.22\"?");
  EXPECT_EQ(state.internal.Size(), 3u);
  internal->selectRow(1);
  Press(dlg, "ctl1015");
  EXPECT_EQ(internal->rowCount(), 1);
  EXPECT_EQ(state.internal.Find(Addr("10.77.0.22")), nullptr);
  EXPECT_EQ(state.internal.Size(), 2u);
  external->selectRow(0);
  Press(dlg, "ctl1016");
  EXPECT_EQ(state.external.Find(Addr("10.77.9.20")), nullptr);
  EXPECT_EQ(state.external.Size(), 1u) << "the declined row stays";
}

TEST(DhcpCommands, TheMenuCommandsOpenTheirDialogsUnderTheirRules) {
  test::TempHome home;
  test::RecordingNotifier notifier;
  test::DialogScript script;
  CMainFrame frame{{false, false, home.Path(), home.Path(), "/opt/qor/QorMonitor"}, notifier, script};
  CConsoleAppState app;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  CQorMonitorView view{app, frame, notifier, clock, sleeper};
  view.OnInitialUpdate();
  frame.AttachView(&view);
  auto enabled = [&](int id) {
    for (QMenu* m : frame.findChildren<QMenu*>()) emit m->aboutToShow();
    return frame.Action(id)->isEnabled();
  };
  view.Basic().clientIsolation = 1;
  ASSERT_TRUE(enabled(32816));
  EXPECT_FALSE(enabled(32817)) << "the status needs billing to run";
  script.scripts["QorMonitor DHCP服务属性设置"] = [](QDialog& d) {
    Fill(d, "ctl1055", "48");
    TypeAddress(d, "ctl1023", {"8", "8", "4", "4"});
    Press(d, "ctl1");
  };
  frame.Action(32816)->trigger();
  EXPECT_EQ(script.titles, std::vector<std::string>{"QorMonitor DHCP服务属性设置"});
  EXPECT_EQ(view.Dhcp().Config().leaseHours, 48u);
  EXPECT_EQ(view.Dhcp().Config().dns, std::vector<std::uint32_t>{Addr("8.8.4.4")});

  view.SetBillingRunningForTesting(true);
  ASSERT_TRUE(enabled(32817));
  frame.Action(32817)->trigger();
  EXPECT_EQ(script.titles.back(), "QorMonitor DHCP服务IP分配状态查询");
  view.SetBillingRunningForTesting(false);
  view.Basic().clientIsolation = 0;
  EXPECT_FALSE(enabled(32816));
}

// Texts the files cannot hold as typed are refused where they are typed, naming the field, and the
// files stay as they were: the DHCP fixed clients (GBK) and the PPPoE addresses (dotted IPv4).
TEST(DialogRefusals, TextTheFilesCannotHoldIsRefusedAndNothingIsSaved) {
  test::TempHome home;
  const std::string fixed = "pc1\r\n00-1A-2B-3C-4D-5E\r\n0\r\n";
  home.Write("fixmacip.txt", fixed);
  test::RecordingNotifier notifier;
  test::DialogScript script;
  CMainFrame frame{{false, false, home.Path(), home.Path(), "/opt/qor/QorMonitor"}, notifier, script};
  CConsoleAppState app;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  CQorMonitorView view{app, frame, notifier, clock, sleeper};
  view.OnInitialUpdate();
  view.Basic().lanAddress = "10.94.0.1";
  frame.AttachView(&view);
  auto trigger = [&](int id) {
    for (QMenu* m : frame.findChildren<QMenu*>()) emit m->aboutToShow();
    ASSERT_TRUE(frame.Action(id)->isEnabled()) << id;
    frame.Action(id)->trigger();
  };

  // DHCP: a computer name or a MAC part outside GBK (an emoji, a rare CJK character) or with a
  // control character is not added; OK then saves the list as it was.
  const struct {
    int line;
    const char* name;
    const char* part;
    const char* message;
  } fixedCases[] = {
      {__LINE__, "pc\xF0\x9F\x98\x80", "0A", "电脑名称不能含有GBK编码以外的字符（如表情符号、生僻字）!"},
      {__LINE__, "\xF0\xA0\x80\x80", "0A", "电脑名称不能含有GBK编码以外的字符（如表情符号、生僻字）!"},
      {__LINE__, "pc\x01", "0A", "电脑名称不能含有控制字符!"},
      {__LINE__, "pc2", "\xF0\x9F\x98\x80", "MAC地址不能含有GBK编码以外的字符（如表情符号、生僻字）!"},
  };
  script.scripts["QorMonitor DHCP服务属性设置"] = [](QDialog& d) {
    TypeAddress(d, "ctl1023", {"8", "8", "4", "4"});
    Press(d, "ctl1015");
    Press(d, "ctl1");
  };
  script.scripts["QorMonitor DHCP服务内部用户网卡Mac地址管理"] = [&](QDialog& d) {
    for (const auto& c : fixedCases) {
      SCOPED_TRACE(c.line);
      notifier.messages.clear();
      Fill(d, "ctl1036", c.name);
      for (int id = 1038; id <= 1043; ++id) Fill(d, ("ctl" + std::to_string(id)).c_str(), id == 1043 ? c.part : "0B");
      Press(d, "ctl1015");
      EXPECT_EQ(notifier.messages, std::vector<std::string>{c.message});
      EXPECT_EQ(Child<QTableWidget>(d, "ctl1000")->rowCount(), 1) << "not added";
    }
    Press(d, "ctl1");
  };
  view.Basic().clientIsolation = 1;
  trigger(32816);
  ASSERT_EQ(script.titles.size(), 2u);
  EXPECT_EQ(view.Dhcp().Config().dns, std::vector<std::uint32_t>{Addr("8.8.4.4")}) << "the settings dialog was saved";
  EXPECT_EQ(home.Read("fixmacip.txt"), fixed);

  // PPPoE: a range or DNS text that is not a dotted IPv4 address keeps the dialog open, naming the
  // field; pppoe.txt keeps what was saved before.
  view.Basic().clientPppoe = 1;
  script.scripts["QorMonitor PPPOE服务属性设置"] = [](QDialog& d) {
    Fill(d, "ctl1036", "10.94.0.20");
    Fill(d, "ctl1053", "8.8.4.4");
    Press(d, "ctl1");
  };
  notifier.messages.clear();
  trigger(32833);
  ASSERT_TRUE(notifier.messages.empty()) << notifier.messages.front();
  const std::string saved = home.Read("pppoe.txt");
  ASSERT_FALSE(saved.empty());
  const struct {
    int line;
    const char* field;
    const char* text;
    const char* message;
  } pppoeCases[] = {
      {__LINE__, "ctl1036", "10.94.0.300", "客户机IP地址分配范围的起始IP必须设置有效IP地址!"},
      {__LINE__, "ctl1036", "\xEF\xBC\x91\xEF\xBC\x90.94.0.20", "客户机IP地址分配范围的起始IP必须设置有效IP地址!"},
      {__LINE__, "ctl1056", "10.94.0", "客户机IP地址分配范围的终止IP必须设置有效IP地址!"},
      {__LINE__, "ctl1053", "8.8.4.4x", "上网DNS服务器IP1必须设置有效IP地址!"},
      {__LINE__, "ctl1055", "dns", "上网DNS服务器IP2必须设置有效IP地址!"},
  };
  for (const auto& c : pppoeCases) {
    SCOPED_TRACE(c.line);
    bool stayedOpen = false;
    script.scripts["QorMonitor PPPOE服务属性设置"] = [&](QDialog& d) {
      Fill(d, c.field, c.text);
      Press(d, "ctl1");
      stayedOpen = d.result() != QDialog::Accepted;
      if (stayedOpen) d.reject();
    };
    notifier.messages.clear();
    trigger(32833);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(notifier.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(home.Read("pppoe.txt"), saved);
  }
  // An empty DNS field means none, and an empty range field the default: both are taken.
  script.scripts["QorMonitor PPPOE服务属性设置"] = [](QDialog& d) {
    Fill(d, "ctl1055", "");
    Fill(d, "ctl1053", "");
    Press(d, "ctl1");
  };
  notifier.messages.clear();
  trigger(32833);
  EXPECT_TRUE(notifier.messages.empty());
  EXPECT_NE(home.Read("pppoe.txt"), saved);
}

}  // namespace
}  // namespace qor
