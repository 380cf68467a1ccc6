#pragma once
// The portal's web configuration on Debian's own Apache, PHP and MariaDB services. Setup adds a site
// and a PHP drop-in and uses the services as Debian runs them: it never stops, disables or removes
// them, since other software on the server may need them too.

#include <string>

#include "console/common/clock.h"
#include "platform/service_control.h"

namespace qor::setup {

// Relative to the system root.
inline constexpr const char* SITE_AVAILABLE = "etc/apache2/sites-available/qormonitor.conf";
inline constexpr const char* SITE_ENABLED = "etc/apache2/sites-enabled/qormonitor.conf";
inline constexpr const char* PHP_DROP_IN_NAME = "90-qormonitor.ini";
// The templates in the payload's web/ folder.
inline constexpr const char* SITE_TEMPLATE = "qormonitor.conf";
inline constexpr const char* PHP_TEMPLATE = "90-qormonitor.ini";
// The text of the templates that the web folder replaces, and the LAN address placeholders that the
// finish page replaces.
inline constexpr const char* WEB_FOLDER_MARK = "C:/apache/";
inline constexpr const char* SITE_NAME_MARK = "cpname";
inline constexpr const char* PHP_ADDRESS_MARK = "192.168.0.1";

// A step that failed: its text in the installer's style and the system's or server's reason.
struct StepFailure {
  std::string step;
  std::string detail;
};

// The version folder of the highest etc/php/<version>/ under sysroot that has apache2/conf.d/ (the
// version text, "8.2"); empty when none. mysqliFound tells whether that version's
// mods-available/mysqli.ini exists.
std::string FindPhpVersion(const std::string& sysroot, bool* mysqliFound = nullptr);

// The PHP drop-in's target path for a version: /etc/php/<version>/apache2/conf.d/90-qormonitor.ini.
std::string PhpDropInTarget(const std::string& version);

// The site file from the template's bytes: every "C:/apache/" becomes webFolder + "/".
std::string RenderSite(const std::string& siteTemplate, const std::string& webFolder);

struct WebServicesInput {
  std::string sysroot;    // ends in "/"
  std::string payload;    // the payload folder, ends in "/"
  std::string webFolder;  // target path, no trailing "/"
};

// Checks for the packages, writes the site (with its sites-enabled link) and the PHP drop-in, then
// "enable mariadb apache2", "start mariadb", a 3 s wait and "try-reload-or-restart apache2". False
// with failure set at the first step that fails; a missing package is named with its apt-get line.
bool ConfigureWebServices(const WebServicesInput& in, IServiceControl& services, ISleeper& sleeper,
                          StepFailure& failure);

// Removes the site, its link and every PHP version's drop-in under sysroot; paths that stayed are
// added to stayed. Removes only this system's own files.
void RemoveWebSite(const std::string& sysroot, std::vector<std::string>& stayed);

}  // namespace qor::setup
