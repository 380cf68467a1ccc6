#pragma once
// The uninstaller's engine: removes what setup made, in setup's reverse order, taking the folders
// from the install manifest only. The billing database stays unless the operator asked for it to go.
// Every step runs even when an earlier one left something; the manifest goes last, and only when
// nothing stayed, so a run that left something can be repeated. Deletions stay inside the
// installation's own folders: a folder setup made goes, one it found empty stays (emptied), and a
// manifest naming a system folder is refused as damaged before anything is removed.

#include <functional>
#include <string>
#include <vector>

#include "platform/driver_setup.h"
#include "platform/service_control.h"
#include "setup/engine/system_database.h"

namespace qor::setup {

inline constexpr const char* UNINSTALL_CONSOLE_RUNNING_TEXT = "请先退出Qor监视计费器程序，然后才能卸载!";
inline constexpr const char* UNINSTALL_NOTHING_TEXT = "不存在Qor驱动程序，系统已经被卸载，不需要重复卸载！";
inline constexpr const char* UNINSTALL_DONE_TEXT = "卸载完成!";
// Followed by the manifest's path and its damaged lines.
inline constexpr const char* UNINSTALL_DAMAGED_TEXT = "安装记录已损坏，为避免删除其它数据，卸载程序没有删除任何内容！";
// Each followed by its list, one path a line.
inline constexpr const char* UNINSTALL_KEPT_TEXT = "以下目录在安装前已经存在，已清空并保留：";
inline constexpr const char* UNINSTALL_STAYED_TEXT = "以下项目未能删除：";

enum class UninstallCheck { Ready, ConsoleRunning, NothingInstalled, DamagedManifest };

// Whether uninstall may run: the console's lock on qormonitor.pid of the manifest's program folder
// (else the default one) is not held, the manifest is not damaged, and the manifest or the driver
// marker exists.
UninstallCheck CheckUninstall(const std::string& sysroot, const IDriverSetup& driver);

// The refusal for DamagedManifest: UNINSTALL_DAMAGED_TEXT, the manifest's path and what is wrong.
std::string DamagedManifestText(const std::string& sysroot);

struct UninstallRequest {
  std::string sysroot;  // ends in "/"
  bool dropDatabase = false;
  DbAdminEndpoint admin;
};

struct UninstallDevices {
  IServiceControl& services;
  IDriverSetup& driver;
  IInstallPrompts& prompts;  // the administrator's password, when dropping the database needs it
};

struct UninstallOutcome {
  std::vector<std::string> stayed;  // full paths, units and database objects that could not be removed
  std::vector<std::string> kept;    // folders setup found rather than made: emptied and left (full paths)
  std::string refused;              // a damaged manifest's refusal: nothing was removed
  // Nothing failed and the manifest is gone (kept folders are no failure).
  bool Complete() const { return stayed.empty() && refused.empty(); }
  // The dialog's last text: the refusal, "卸载完成!" when nothing stayed or was kept, else the lists.
  std::string Message() const;
};

UninstallOutcome RunUninstall(const UninstallRequest& request, const UninstallDevices& devices,
                              const std::function<void(int)>& progress = {});

}  // namespace qor::setup
