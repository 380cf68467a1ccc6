#pragma once
// The installation proper: the steps from the program folder to the driver, in order, each checked.
// The first step that fails ends the installation with its message; nothing is rolled back, and the
// manifest stays incomplete so that the uninstaller can remove what was made.

#include <functional>
#include <string>

#include "console/common/clock.h"
#include "platform/driver_setup.h"
#include "platform/service_control.h"
#include "setup/engine/system_database.h"
#include "setup/engine/web_services.h"

namespace qor::setup {

inline constexpr const char* INSTALL_FAILED_TEXT = "安装失败!\r\n请联系产品开发商获取技术支持!";
inline constexpr const char* DEFAULT_PROGRAM_FOLDER = "/opt/qormonitor";
inline constexpr const char* DEFAULT_WEB_FOLDER = "/opt/qorweb";

enum class InstallMode { New = 0, Upgrade = 1 };

struct InstallRequest {
  std::string sysroot;        // "/" in the program; ends in "/"
  std::string payload;        // the payload folder, ends in "/"
  InstallMode mode = InstallMode::New;
  int edition = 0;            // 0 hotel, 1 broadband, 2 enterprise
  std::string programFolder;  // target path as chosen, no trailing "/"
  std::string webFolder;      // target path as chosen, no trailing "/"
  DbAdminEndpoint admin;
};

// What the steps act through; tests pass recording ones.
struct InstallDevices {
  IServiceControl& services;
  IDriverSetup& driver;
  ISleeper& sleeper;
  IInstallPrompts& prompts;
};

struct InstallOutcome {
  bool ok = false;
  StepFailure failure;  // the failed step; empty on success
  // "安装失败!..." with the step's text and its reason; empty on success.
  std::string Message() const;
};

// Runs the installation, reporting progress (0 to 100, the installer's numbers) through progress
// when given. Called on a worker thread by the wizard: it never touches a widget.
InstallOutcome RunInstallation(const InstallRequest& request, const InstallDevices& devices,
                               const std::function<void(int)>& progress = {});

// The full path of a target folder under the root, ending in "/".
std::string UnderRoot(const std::string& sysroot, const std::string& targetFolder);

// Records the web configuration files the finish page patches (HttpdConf: the site; PhpIni: the PHP
// drop-in) in the program folder's qormonitor.ini, created 0600 first. False when it cannot be
// written, with *error (when given) naming the file and the system's reason.
bool RecordWebFiles(const std::string& programFolderFull, const std::string& httpdConf, const std::string& phpIni,
                    std::string* error = nullptr);

}  // namespace qor::setup
