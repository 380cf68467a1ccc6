#include "setup/engine/web_services.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/common/write_file_whole.h"
#include "setup/engine/folder_tree.h"

namespace qor::setup {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "8.2" < "8.10": compares the dotted numbers part by part.
bool VersionLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    unsigned long x = 0, y = 0;
    while (i < a.size() && a[i] != '.') x = x * 10 + static_cast<unsigned>(a[i++] - '0');
    while (j < b.size() && b[j] != '.') y = y * 10 + static_cast<unsigned>(b[j++] - '0');
    if (x != y) return x < y;
    ++i;
    ++j;
  }
  return false;
}

bool IsVersionName(const std::string& name) {
  return !name.empty() && std::isdigit(static_cast<unsigned char>(name.front())) &&
         name.find_first_not_of("0123456789.") == std::string::npos;
}

std::string MissingPackage(const std::string& package, const std::string& path) {
  return path + " is missing: the package " + package + " is needed (apt-get install " + package + ")";
}

bool ReadTemplate(const std::string& path, std::string& bytes, StepFailure& failure, const char* step) {
  std::string error;
  if (!ReadWholeFile(path, bytes, error)) {
    failure = {step, error};
    return false;
  }
  return true;
}

}  // namespace

std::string FindPhpVersion(const std::string& sysroot, bool* mysqliFound) {
  std::string best;
  const std::string php = sysroot + "etc/php/";
  if (DIR* dir = ::opendir(php.c_str())) {
    while (const dirent* d = ::readdir(dir)) {
      const std::string name = d->d_name;
      if (!IsVersionName(name) || !IsFolder(php + name + "/apache2/conf.d")) continue;
      if (best.empty() || VersionLess(best, name)) best = name;
    }
    ::closedir(dir);
  }
  if (mysqliFound) *mysqliFound = !best.empty() && IsFile(php + best + "/mods-available/mysqli.ini");
  return best;
}

std::string PhpDropInTarget(const std::string& version) {
  return "/etc/php/" + version + "/apache2/conf.d/" + PHP_DROP_IN_NAME;
}

std::string RenderSite(const std::string& siteTemplate, const std::string& webFolder) {
  std::string out;
  const std::string mark = WEB_FOLDER_MARK;
  std::size_t from = 0;
  for (std::size_t at = siteTemplate.find(mark); at != std::string::npos; at = siteTemplate.find(mark, from)) {
    out.append(siteTemplate, from, at - from);
    out += webFolder + "/";
    from = at + mark.size();
  }
  out.append(siteTemplate, from, std::string::npos);
  return out;
}

bool ConfigureWebServices(const WebServicesInput& in, IServiceControl& services, ISleeper& sleeper,
                          StepFailure& failure) {
  const char* const apacheStep = "fail to configure apache2";
  const char* const phpStep = "fail to configure php";
  if (!IsFolder(in.sysroot + "etc/apache2/sites-available")) {
    failure = {apacheStep, MissingPackage("apache2", "/etc/apache2/sites-available/")};
    return false;
  }
  bool mysqli = false;
  const std::string version = FindPhpVersion(in.sysroot, &mysqli);
  if (version.empty()) {
    failure = {phpStep, MissingPackage("libapache2-mod-php", "/etc/php/*/apache2/conf.d/")};
    return false;
  }
  if (!mysqli) {
    failure = {phpStep, MissingPackage("php-mysql", "/etc/php/" + version + "/mods-available/mysqli.ini")};
    return false;
  }
  // Apache's quoted paths cannot carry a quotation mark or a backslash.
  if (in.webFolder.find_first_of("\"\\") != std::string::npos) {
    failure = {apacheStep, "the web folder cannot be written into the site: " + in.webFolder};
    return false;
  }
  std::string site, dropIn;
  if (!ReadTemplate(in.payload + "web/" + SITE_TEMPLATE, site, failure, apacheStep)) return false;
  if (!ReadTemplate(in.payload + "web/" + PHP_TEMPLATE, dropIn, failure, phpStep)) return false;

  const std::string sitePath = in.sysroot + SITE_AVAILABLE;
  if (!WriteFileWhole(sitePath, RenderSite(site, in.webFolder), 0644)) {
    failure = {apacheStep, sitePath + ": " + std::strerror(errno ? errno : EIO)};
    return false;
  }
  // The link a2ensite makes: relative, so that it holds inside any root.
  std::string error;
  const std::string linkPath = in.sysroot + SITE_ENABLED;
  if (!MakeFolderTree(in.sysroot + "etc/apache2/sites-enabled/", error)) {
    failure = {apacheStep, error};
    return false;
  }
  ::unlink(linkPath.c_str());
  if (::symlink("../sites-available/qormonitor.conf", linkPath.c_str()) != 0) {
    failure = {apacheStep, linkPath + ": " + std::strerror(errno)};
    return false;
  }
  const std::string dropInPath = in.sysroot + PhpDropInTarget(version).substr(1);
  if (!WriteFileWhole(dropInPath, dropIn, 0644)) {
    failure = {phpStep, dropInPath + ": " + std::strerror(errno ? errno : EIO)};
    return false;
  }
  if (!services.Run("enable", {"mariadb", "apache2"})) {
    failure = {"fail to enable mysql and apache2 services", "systemctl enable mariadb apache2"};
    return false;
  }
  if (!services.Run("start", {"mariadb"})) {
    failure = {"fail to start mysql service", "systemctl start mariadb"};
    return false;
  }
  sleeper.Sleep(3000);
  if (!services.Run("try-reload-or-restart", {"apache2"})) {
    failure = {"fail to start Apache2 service", "systemctl try-reload-or-restart apache2"};
    return false;
  }
  return true;
}

void RemoveWebSite(const std::string& sysroot, std::vector<std::string>& stayed) {
  auto remove = [&stayed](const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) stayed.push_back(path);
  };
  remove(sysroot + SITE_ENABLED);
  remove(sysroot + SITE_AVAILABLE);
  const std::string php = sysroot + "etc/php/";
  if (DIR* dir = ::opendir(php.c_str())) {
    std::vector<std::string> versions;
    while (const dirent* d = ::readdir(dir)) {
      if (IsVersionName(d->d_name)) versions.push_back(d->d_name);
    }
    ::closedir(dir);
    for (const auto& v : versions) remove(sysroot + PhpDropInTarget(v).substr(1));
  }
}

}  // namespace qor::setup
