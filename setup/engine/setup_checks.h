#pragma once
// The wizard's checks before it installs: the first page's warnings, the second page's refusals and
// the folder pages' guard.

#include <string>

#include <vector>

#include "platform/driver_setup.h"
#include "platform/net_info.h"

namespace qor::setup {

inline constexpr const char* PORT_IN_USE_TEXT =
    "请注意：\r\n系统中发现存在WEB服务，并已占用80端口！\r\n请先卸载已经存在的WEB服务。或者先停止该WEB服务并设置其服务属性为手工"
    "启动！\r\nQor计费系统AMP版本自带Apache服务，必须保证80端口可以使用，才能正常运行！";
inline constexpr const char* TOO_FEW_ADAPTERS_TEXT = "请注意，当前电脑上至少需要存在两块网卡，才能正常安装运行Qor计费系统！";
inline constexpr const char* CONSOLE_RUNNING_TEXT = "请先停止计费并退出Qor监视计费器程序!";
inline constexpr const char* NOTHING_TO_UPGRADE_TEXT =
    "此计算机上不存在已经安装的Qor上网计费系统，不能升级！\r\n请进行全新安装！";
inline constexpr const char* ALREADY_INSTALLED_TEXT =
    "此计算机上已经安装Qor上网计费系统，不能重新安装！\r\n请先卸载，再进行全新安装！";
inline constexpr const char* FOLDER_REFUSED_TEXT = "该目录不能用于安装，请选择一个新的或空的目录！";
// Followed by the manifest's path (and, when damaged, what is wrong with it).
inline constexpr const char* NO_MANIFEST_TEXT =
    "找不到此计算机上Qor上网计费系统的安装记录，无法确定原安装目录，不能升级！\r\n请先卸载，再进行全新安装！";
inline constexpr const char* DAMAGED_MANIFEST_TEXT =
    "此计算机上Qor上网计费系统的安装记录已损坏，无法确定原安装目录，不能升级！";
// Pages 4 and 5 of an upgrade: the installation's own folders, shown but not to be changed.
inline constexpr const char* UPGRADE_FOLDER_NOTE_TEXT = "升级安装使用原来的安装目录，不能更改。";

// True when binding a TCP socket to 0.0.0.0:port fails with EADDRINUSE and the holder is not
// Debian's apache2 (which serves the portal). procRoot is "/proc/" in the program.
bool IsPortInUse(unsigned short port, const std::string& procRoot = "/proc/");

// Adapters other than PPP, loopback and SLIP: the rows of the adapter page.
bool IsListedAdapter(const AdapterInfo& adapter);
int CountNetworkAdapters(const std::vector<AdapterInfo>& adapters);

// Page 2: the text that keeps the page open, empty when the mode may go on. The console runs when
// its lock on qormonitor.pid of the manifest's program folder (else the default one) is held. An
// upgrade needs a sound manifest: it names the folders the upgrade goes into.
std::string CheckInstallMode(const std::string& sysroot, int mode, const IDriverSetup& driver);

// Pages 4 and 5: the text that refuses a folder (a target path), empty when it may be used. Protected
// folders are refused. A new install takes a folder that does not exist, an empty one, or one the
// manifest names (an earlier installation of this system); an upgrade only the manifest's folders.
std::string CheckFolder(const std::string& sysroot, const std::string& targetFolder, int mode);

// Page 9's tips for the LAN address.
std::string FinishTips(const std::string& lanAddress);

}  // namespace qor::setup
