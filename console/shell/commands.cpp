#include "console/shell/commands.h"

namespace qor {

const std::vector<CommandInfo>& Commands() {
  constexpr unsigned MENU = PLACE_MENU_BAR;
  constexpr unsigned BOTH = PLACE_MENU_BAR | PLACE_TOOL_BAR;
  static const std::vector<CommandInfo> kCommands = {
      {32771, "基本设置", "基本设置", nullptr, MENU},
      {32788, "数据库属性", "数据库操作属性设置", nullptr, MENU},
      {32814, "用户ID和MAC地址绑定", "用户ID、MAC地址和IP地址绑定设置", nullptr, MENU},
      {32811, "服务器防火墙保护", "在网络中对服务器进行内外网的保护", nullptr, MENU},
      {32816, "DHCP服务属性设置", "DHCP服务属性设置", nullptr, MENU},
      {32817, "DHCP服务状态查询", "DHCP服务状态查询", nullptr, MENU},
      {32821, "即插即用属性设置", "即插即用属性设置", nullptr, MENU},
      {32822, "Radius服务属性设置", "Radius服务属性设置", nullptr, MENU},
      {32833, "PPPOE服务属性设置", "PPPOE服务属性设置", nullptr, MENU},
      {32809, "远程服务设置", "远程服务设置", nullptr, MENU},
      {32818, "锁定密码设置", "设置解除锁定的密码", nullptr, MENU},
      {32819, "锁定服务器", "锁定服务器操作", nullptr, MENU},
      {32820, "解除服务器锁定", "解除服务器锁定", nullptr, MENU},
      {32824, "默认放开网站", "默认放开网站IP地址设置", nullptr, MENU},
      {32837, "默认放开通信端口", "默认放开通信端口设置", nullptr, MENU},
      {32830, "服务映射端口", "设置内网服务器对外服务的映射端口", nullptr, MENU},
      {32831, "不记录URL日志的文件扩展名", "设置不记录URL日志的文件扩展名", nullptr, MENU},
      {32832, "Upnp状态查询", "查询当前Upnp映射端口的状态", nullptr, MENU},
      {57665, "退出(&X)", "退出应用程序；提示保存文档", "退出", MENU},
      {32777, "启动监视器", "启动监视计费器", nullptr, BOTH},
      {32778, "停止监视器", "停止监视计费器", nullptr, BOTH},
      {32782, "删除连接", "禁止选择的IP地址通过", nullptr, BOTH},
      {32807, "启动远程管理服务", "开始运行远程管理服务", nullptr, MENU},
      {32808, "停止远程管理服务", "停止运行远程管理服务", nullptr, MENU},
      {57670, "帮助信息", "显示帮助信息", nullptr, BOTH},
      {57664, "关于 QorMonitor(&A)...", "显示程序信息，版本号和版权", "关于", MENU},
      {32805, "浏览软件主页 ...", "浏览软件主页", nullptr, MENU},
      {32826, "设置操作系统启动时自动运行", "把Qor监视计费器设置成随操作系统启动自动运行、自动计费的模式", nullptr, MENU},
      {32786, "显示", nullptr, nullptr, PLACE_TRAY_MENU},
      {32787, "退出", nullptr, nullptr, PLACE_TRAY_MENU},
      {32812, "删除连接", nullptr, nullptr, PLACE_CONTEXT_MENU},
      {32815, "用户ID和MAC地址绑定", nullptr, nullptr, PLACE_CONTEXT_MENU},
  };
  return kCommands;
}

const CommandInfo* FindCommand(int id) {
  for (const CommandInfo& c : Commands()) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

bool IsCommandEnabled(int id, const CommandState& s) {
  const bool unlocked = !s.locked;
  // Lines 15, 16, 19 and 32 are on when greater than 0; the other lines when not 0.
  switch (id) {
    case 32771: case 32788: case 32814: case 32811: case 32809: case 32818: case 32819: case 32837:
    case 32787: case 32812: case 32815:
      return unlocked;
    case 32816: return unlocked && s.clientIsolation > 0;
    case 32817: return unlocked && s.clientIsolation > 0 && s.billingRunning;
    case 32821: return unlocked && s.plugPlay > 0;
    case 32822: return unlocked && s.radius > 0;
    case 32833: return unlocked && s.clientPppoe != 0;
    case 32820: return s.locked;
    case 32824: return unlocked && s.defaultOpenSites != 0;
    case 32830: return unlocked && s.mode == 0;
    case 32831: return unlocked && s.urlLogging != 0;
    case 32832: return unlocked && s.mode == 0 && s.upnp > 0 && s.billingRunning;
    case 57665: case 57670: case 57664: case 32805: case 32786:
      return true;
    case 32777: return unlocked && s.driverOpen && !s.billingRunning;
    case 32778: return unlocked && s.billingRunning;
    case 32782: return unlocked && s.rowSelected && !s.selectedIsRadius;
    case 32807: return unlocked && !s.remoteServerRunning;
    case 32808: return unlocked && s.remoteServerRunning;
    case 32826: return s.autoStartFlag == 0;
    default: return false;
  }
}

const std::vector<MenuLayout>& MenuBarLayout() {
  constexpr int SEP = MENU_SEPARATOR;
  static const std::vector<MenuLayout> kMenus = {
      {"设置(&S)",
       {32771, 32788, SEP, 32814, SEP, 32811, SEP, 32816, 32817, SEP, 32821, SEP, 32822, SEP, 32833, SEP, 32809,
        SEP, 32818, 32819, 32820, SEP, MENU_OTHER_SETTINGS, SEP, 32832, SEP, 57665}},
      {"控制(&C)", {32777, 32778, SEP, 32782, SEP, 32807, 32808}},
      {"帮助(&H)", {57670, SEP, 57664, SEP, 32805, SEP, 32826}},
  };
  return kMenus;
}

const MenuLayout& OtherSettingsLayout() {
  static const MenuLayout kOther = {"其它设置", {32824, MENU_SEPARATOR, 32837, MENU_SEPARATOR, 32830, MENU_SEPARATOR, 32831}};
  return kOther;
}

const std::vector<int>& ToolBarLayout() {
  static const std::vector<int> kToolBar = {32777, MENU_SEPARATOR, 32778, MENU_SEPARATOR, 32782, MENU_SEPARATOR, 57670};
  return kToolBar;
}

const std::vector<int>& TrayMenuLayout() {
  static const std::vector<int> kTray = {32786, 32787};
  return kTray;
}

const std::vector<int>& ContextMenuLayout() {
  static const std::vector<int> kContext = {32812, 32815};
  return kContext;
}

}  // namespace qor
