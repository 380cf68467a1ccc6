#pragma once
// The setup wizard: its nine pages as Qt dialogs, run one after the other through ISetupUi by the
// page loop of WizardFlow. The installation itself runs on a worker thread while page 6 shows its
// progress.

#include <string>

#include "console/common/clock.h"
#include "platform/driver_setup.h"
#include "platform/net_info.h"
#include "platform/service_control.h"
#include "platform/system_restarter.h"
#include "setup/engine/system_database.h"
#include "setup/engine/wizard_flow.h"
#include "setup/wizard/setup_ui.h"

namespace qor::setup {

struct WizardDevices {
  std::string sysroot;  // "/" in the program; ends in "/"
  std::string payload;  // the payload folder; ends in "/"
  ISetupUi& ui;
  IServiceControl& services;
  IDriverSetup& driver;
  ISleeper& sleeper;
  ISystemRestarter& restarter;
  AdapterSource adapters;
  DbAdminEndpoint admin;
  unsigned short webPort = 80;  // the port page 1 checks
};

// Runs the wizard from page 1 until it ends; the flow's last values (for tests).
WizardFlow RunInstallWizard(const WizardDevices& devices);

}  // namespace qor::setup
