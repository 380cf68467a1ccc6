// The console's commands as built into the main frame: labels, prompts, places and enabling rules.
#include "console/shell/commands.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "console/engine/qor_monitor_view.h"
#include "console/shell/exec_dialog_runner.h"
#include "console/shell/main_frame.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

// Transcribed from the command table: id, label, status-bar text, tool tip (empty: none).
struct Expected {
  int id;
  const char* label;
  const char* prompt;
  const char* tip;
};

const Expected kCommands[] = {
    {32771, "基本设置", "基本设置", "基本设置"},
    {32788, "数据库属性", "数据库操作属性设置", "数据库操作属性设置"},
    {32814, "用户ID和MAC地址绑定", "用户ID、MAC地址和IP地址绑定设置", "用户ID、MAC地址和IP地址绑定设置"},
    {32811, "服务器防火墙保护", "在网络中对服务器进行内外网的保护", "在网络中对服务器进行内外网的保护"},
    {32816, "DHCP服务属性设置", "DHCP服务属性设置", "DHCP服务属性设置"},
    {32817, "DHCP服务状态查询", "DHCP服务状态查询", "DHCP服务状态查询"},
    {32821, "即插即用属性设置", "即插即用属性设置", "即插即用属性设置"},
    {32822, "Radius服务属性设置", "Radius服务属性设置", "Radius服务属性设置"},
    {32833, "PPPOE服务属性设置", "PPPOE服务属性设置", "PPPOE服务属性设置"},
    {32809, "远程服务设置", "远程服务设置", "远程服务设置"},
    {32818, "锁定密码设置", "设置解除锁定的密码", "设置解除锁定的密码"},
    {32819, "锁定服务器", "锁定服务器操作", "锁定服务器操作"},
    {32820, "解除服务器锁定", "解除服务器锁定", "解除服务器锁定"},
    {32824, "默认放开网站", "默认放开网站IP地址设置", "默认放开网站IP地址设置"},
    {32837, "默认放开通信端口", "默认放开通信端口设置", "默认放开通信端口设置"},
    {32830, "服务映射端口", "设置内网服务器对外服务的映射端口", "设置内网服务器对外服务的映射端口"},
    {32831, "不记录URL日志的文件扩展名", "设置不记录URL日志的文件扩展名", "设置不记录URL日志的文件扩展名"},
    {32832, "Upnp状态查询", "查询当前Upnp映射端口的状态", "查询当前Upnp映射端口的状态"},
    {57665, "退出(&X)", "退出应用程序；提示保存文档", "退出"},
    {32777, "启动监视器", "启动监视计费器", "启动监视计费器"},
    {32778, "停止监视器", "停止监视计费器", "停止监视计费器"},
    {32782, "删除连接", "禁止选择的IP地址通过", "禁止选择的IP地址通过"},
    {32807, "启动远程管理服务", "开始运行远程管理服务", "开始运行远程管理服务"},
    {32808, "停止远程管理服务", "停止运行远程管理服务", "停止运行远程管理服务"},
    {57670, "帮助信息", "显示帮助信息", "显示帮助信息"},
    {57664, "关于 QorMonitor(&A)...", "显示程序信息，版本号和版权", "关于"},
    {32805, "浏览软件主页 ...", "浏览软件主页", "浏览软件主页"},
    {32826, "设置操作系统启动时自动运行", "把Qor监视计费器设置成随操作系统启动自动运行、自动计费的模式",
     "把Qor监视计费器设置成随操作系统启动自动运行、自动计费的模式"},
    {32786, "显示", "", ""},
    {32787, "退出", "", ""},
    {32812, "删除连接", "", ""},
    {32815, "用户ID和MAC地址绑定", "", ""},
};

// A menu as text: labels, "-" for a separator, ">title[...]" for a popup.
std::vector<std::string> Items(const QMenu* menu) {
  std::vector<std::string> out;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      out.push_back("-");
    } else if (a->menu() != nullptr) {
      std::string sub = ">" + a->text().toStdString() + "[";
      for (const std::string& s : Items(a->menu())) sub += s + "|";
      out.push_back(sub + "]");
    } else {
      out.push_back(a->objectName().toStdString());
    }
  }
  return out;
}

struct FrameFixture : ::testing::Test {
  test::TempHome home;
  test::RecordingNotifier notifier;
  CExecDialogRunner dialogs;
  CMainFrame frame{{false, false, home.Path(), home.Path(), "/opt/qor/QorMonitor"}, notifier, dialogs};
  CConsoleAppState app;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  CQorMonitorView view{app, frame, notifier, clock, sleeper};

  void SetUp() override { frame.AttachView(&view); }
  // Every command whose action is enabled, after the menus were opened.
  std::set<int> EnabledAfterMenusOpen() {
    for (QMenu* m : frame.findChildren<QMenu*>()) emit m->aboutToShow();
    std::set<int> on;
    for (const CommandInfo& c : Commands()) {
      if (frame.Action(c.id)->isEnabled()) on.insert(c.id);
    }
    return on;
  }
};

TEST_F(FrameFixture, CommandsMatchTheTableInEveryPlace) {
  ASSERT_EQ(Commands().size(), std::size(kCommands));
  for (const Expected& e : kCommands) {
    SCOPED_TRACE(e.id);
    QAction* a = frame.findChild<QAction*>(QString("cmd%1").arg(e.id));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, frame.Action(e.id));
    EXPECT_EQ(a->data().toInt(), e.id);
    EXPECT_EQ(a->text().toStdString(), e.label);
    EXPECT_EQ(a->statusTip().toStdString(), e.prompt);
    if (*e.tip != '\0') {
      EXPECT_EQ(a->toolTip().toStdString(), e.tip);
    }
  }

  const QList<QAction*> bar = frame.menuBar()->actions();
  ASSERT_EQ(bar.size(), 3);
  EXPECT_EQ(bar[0]->text().toStdString(), "设置(&S)");
  EXPECT_EQ(bar[1]->text().toStdString(), "控制(&C)");
  EXPECT_EQ(bar[2]->text().toStdString(), "帮助(&H)");
  EXPECT_EQ(Items(bar[0]->menu()),
            (std::vector<std::string>{"cmd32771", "cmd32788", "-", "cmd32814", "-", "cmd32811", "-", "cmd32816",
                                      "cmd32817", "-", "cmd32821", "-", "cmd32822", "-", "cmd32833", "-", "cmd32809",
                                      "-", "cmd32818", "cmd32819", "cmd32820", "-",
                                      ">其它设置[cmd32824|-|cmd32837|-|cmd32830|-|cmd32831|]", "-", "cmd32832", "-",
                                      "cmd57665"}));
  EXPECT_EQ(Items(bar[1]->menu()),
            (std::vector<std::string>{"cmd32777", "cmd32778", "-", "cmd32782", "-", "cmd32807", "cmd32808"}));
  EXPECT_EQ(Items(bar[2]->menu()),
            (std::vector<std::string>{"cmd57670", "-", "cmd57664", "-", "cmd32805", "-", "cmd32826"}));

  auto* tools = frame.findChild<QToolBar*>("toolBar128");
  ASSERT_NE(tools, nullptr);
  std::vector<std::string> toolItems;
  for (QAction* a : tools->actions()) toolItems.push_back(a->isSeparator() ? "-" : a->objectName().toStdString());
  EXPECT_EQ(toolItems, (std::vector<std::string>{"cmd32777", "-", "cmd32778", "-", "cmd32782", "-", "cmd57670"}));
  EXPECT_EQ(Items(frame.TrayMenu()), (std::vector<std::string>{"cmd32786", "cmd32787"}));
  EXPECT_EQ(Items(frame.ContextMenu()), (std::vector<std::string>{"cmd32812", "cmd32815"}));
}

// The conditions of the rules; each can be met or broken.
enum Cond { UNLOCKED, LOCKED, DRIVER, BILLING, NOT_BILLING, REMOTE, NOT_REMOTE, ROW, NOT_RADIUS, GATEWAY,
            L15, L16, L19, L22, L29, L32, L33, AUTO_FLAG_0 };

void Apply(CommandState& s, Cond c, bool meet) {
  switch (c) {
    case UNLOCKED: s.locked = !meet; break;
    case LOCKED: s.locked = meet; break;
    case DRIVER: s.driverOpen = meet; break;
    case BILLING: s.billingRunning = meet; break;
    case NOT_BILLING: s.billingRunning = !meet; break;
    case REMOTE: s.remoteServerRunning = meet; break;
    case NOT_REMOTE: s.remoteServerRunning = !meet; break;
    case ROW: s.rowSelected = meet; break;
    case NOT_RADIUS: s.selectedIsRadius = !meet; break;
    case GATEWAY: s.mode = meet ? 0 : 1; break;
    case L15: s.clientIsolation = meet ? 1 : 0; break;
    case L16: s.plugPlay = meet ? 1 : 0; break;
    case L19: s.radius = meet ? 1 : 0; break;
    case L22: s.defaultOpenSites = meet ? 1 : 0; break;
    case L29: s.urlLogging = meet ? 1 : 0; break;
    case L32: s.upnp = meet ? 1 : 0; break;
    case L33: s.clientPppoe = meet ? 1 : 0; break;
    case AUTO_FLAG_0: s.autoStartFlag = meet ? 0 : 1; break;
  }
}

TEST(Commands, EachRuleAndEachOfItsConditions) {
  const std::vector<std::pair<int, std::vector<Cond>>> rules = {
      {32771, {UNLOCKED}}, {32788, {UNLOCKED}}, {32814, {UNLOCKED}}, {32811, {UNLOCKED}},
      {32816, {UNLOCKED, L15}}, {32817, {UNLOCKED, L15, BILLING}}, {32821, {UNLOCKED, L16}},
      {32822, {UNLOCKED, L19}}, {32833, {UNLOCKED, L33}}, {32809, {UNLOCKED}}, {32818, {UNLOCKED}},
      {32819, {UNLOCKED}}, {32820, {LOCKED}}, {32824, {UNLOCKED, L22}}, {32837, {UNLOCKED}},
      {32830, {UNLOCKED, GATEWAY}}, {32831, {UNLOCKED, L29}}, {32832, {UNLOCKED, GATEWAY, L32, BILLING}},
      {57665, {}}, {32777, {UNLOCKED, DRIVER, NOT_BILLING}}, {32778, {UNLOCKED, BILLING}},
      {32782, {UNLOCKED, ROW, NOT_RADIUS}}, {32807, {UNLOCKED, NOT_REMOTE}}, {32808, {UNLOCKED, REMOTE}},
      {57670, {}}, {57664, {}}, {32805, {}}, {32826, {AUTO_FLAG_0}}, {32786, {}}, {32787, {UNLOCKED}},
      {32812, {UNLOCKED}}, {32815, {UNLOCKED}},
  };
  ASSERT_EQ(rules.size(), Commands().size());
  for (const auto& [id, conds] : rules) {
    SCOPED_TRACE(id);
    CommandState on;
    for (Cond c : conds) Apply(on, c, true);
    EXPECT_TRUE(IsCommandEnabled(id, on));
    for (Cond c : conds) {
      SCOPED_TRACE(c);
      CommandState off = on;
      Apply(off, c, false);
      EXPECT_FALSE(IsCommandEnabled(id, off));
    }
  }
  // -1 in lines 15, 16, 19 and 32 is off; in lines 22, 29 and 33 it is on.
  CommandState s;
  s.mode = 0;
  s.billingRunning = true;
  s.clientIsolation = s.plugPlay = s.radius = s.upnp = -1;
  s.defaultOpenSites = s.urlLogging = s.clientPppoe = -1;
  for (int id : {32816, 32817, 32821, 32822, 32832}) EXPECT_FALSE(IsCommandEnabled(id, s)) << id;
  for (int id : {32824, 32831, 32833}) EXPECT_TRUE(IsCommandEnabled(id, s)) << id;
  EXPECT_FALSE(IsCommandEnabled(12345, s));
}

TEST_F(FrameFixture, CommandsWithoutAnActionStayGreyed) {
  view.Basic().clientIsolation = 1;
  view.Basic().plugPlay = 1;
  view.Basic().urlLogging = 1;
  view.Basic().defaultOpenSites = 1;
  // Without a driver billing cannot start; the actions of the rest arrive with their services.
  EXPECT_EQ(EnabledAfterMenusOpen(), (std::set<int>{32818, 32819, 57665, 57670, 57664, 32805, 32826, 32786, 32787,
                                                    32814, 32811, 32824, 32837, 32830, 32831, 32812, 32815, 32771,
                                                    32788, 32816, 32821}));
  frame.SetCommandHandler(32771, [] {});
  frame.SetCommandHandler(32816, [] {});
  EXPECT_TRUE(frame.Action(32771)->isEnabled());
  EXPECT_TRUE(frame.Action(32816)->isEnabled());
  view.Basic().clientIsolation = 0;
  EXPECT_FALSE(EnabledAfterMenusOpen().count(32816)) << "rules are read when a menu opens, never cached";
}

}  // namespace
}  // namespace qor
