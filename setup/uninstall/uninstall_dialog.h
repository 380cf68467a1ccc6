#pragma once
// The uninstaller's one dialog: the question, the check box that also drops qordb, the progress and
// the result, over the engine's RunUninstall.

#include <string>

#include "platform/driver_setup.h"
#include "platform/service_control.h"
#include "platform/system_restarter.h"
#include "setup/engine/system_database.h"
#include "setup/wizard/setup_ui.h"

namespace qor::setup {

inline constexpr const char* DROP_DATABASE_TEXT = "同时删除计费数据库qordb（所有帐户和计费记录将无法恢复）";
inline constexpr const char* CONFIRM_DROP_TEXT = "是否确定永久删除计费数据库qordb?";

struct UninstallDialogDevices {
  std::string sysroot;  // ends in "/"
  ISetupUi& ui;
  IServiceControl& services;
  IDriverSetup& driver;
  ISystemRestarter& restarter;
  DbAdminEndpoint admin;
};

// Shows the dialog through ui.RunPage until it closes; true when an uninstall ran.
bool RunUninstallDialog(const UninstallDialogDevices& devices);

}  // namespace qor::setup
