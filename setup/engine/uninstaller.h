#pragma once
// The uninstaller's engine: removes what setup made, in setup's reverse order, taking the folders
// from the install manifest only. The billing database stays unless the operator asked for it to go.
// Every step runs even when an earlier one left something; the manifest goes last, and only when
// nothing stayed, so a run that left something can be repeated.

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

enum class UninstallCheck { Ready, ConsoleRunning, NothingInstalled };

// Whether uninstall may run: the console's lock on qormonitor.pid of the manifest's program folder
// (else the default one) is not held, and the manifest or the driver marker exists.
UninstallCheck CheckUninstall(const std::string& sysroot, const IDriverSetup& driver);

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
  bool Complete() const { return stayed.empty(); }
};

UninstallOutcome RunUninstall(const UninstallRequest& request, const UninstallDevices& devices,
                              const std::function<void(int)>& progress = {});

}  // namespace qor::setup
