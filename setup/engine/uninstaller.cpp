#include "setup/engine/uninstaller.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "console/database/pinned_session.h"
#include "platform/auto_start_entry.h"
#include "platform/single_instance_lock.h"
#include "setup/engine/folder_tree.h"
#include "setup/engine/install_manifest.h"
#include "setup/engine/installation.h"
#include "setup/engine/program_group.h"
#include "setup/engine/web_services.h"

namespace qor::setup {
namespace {

void RemoveFile(const std::string& path, std::vector<std::string>& stayed) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) stayed.push_back(path);
}

void DropDatabase(const UninstallRequest& r, IInstallPrompts& prompts, std::vector<std::string>& stayed) {
  DbLogin login{r.admin.host, r.admin.port, r.admin.user, r.admin.password, ""};
  std::string error;
  MYSQL* conn = OpenPinnedSession(login, error);
  if (!conn && login.password.empty() && error.find("Access denied") != std::string::npos) {
    if (auto password = prompts.AdminPassword(); password && !password->empty()) {
      login.password = *password;
      conn = OpenPinnedSession(login, error);
    }
  }
  if (!conn) {
    stayed.push_back("qordb (" + error + ")");
    return;
  }
  static constexpr std::string_view DROPS[] = {
      "drop database if exists qordb",
      "drop user if exists 'qormonitor'@'localhost'",
      "drop user if exists 'qormonitor'@'127.0.0.1'",
  };
  for (const auto sql : DROPS) {
    if (mysql_real_query(conn, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
      stayed.push_back(std::string(sql) + " (" + mysql_error(conn) + ")");
    }
  }
  mysql_close(conn);
}

}  // namespace

UninstallCheck CheckUninstall(const std::string& sysroot, const IDriverSetup& driver) {
  const auto manifest = ReadManifest(sysroot);
  const std::string prog = UnderRoot(sysroot, manifest ? manifest->programFolder : DEFAULT_PROGRAM_FOLDER);
  if (SingleInstanceLock::IsHeld(prog + "qormonitor.pid")) return UninstallCheck::ConsoleRunning;
  if (!manifest && !driver.IsDriverComponentInstalled(DRIVER_COMPONENT_ID)) return UninstallCheck::NothingInstalled;
  return UninstallCheck::Ready;
}

UninstallOutcome RunUninstall(const UninstallRequest& r, const UninstallDevices& d,
                              const std::function<void(int)>& progress) {
  auto report = [&progress](int value) {
    if (progress) progress(value);
  };
  UninstallOutcome out;
  auto& stayed = out.stayed;
  const auto manifest = ReadManifest(r.sysroot);
  report(0);
  if (!CAutoStartEntry(r.sysroot).Remove()) stayed.push_back(CAutoStartEntry(r.sysroot).Path());
  report(10);
  if (manifest) {
    RemoveProgramGroup(r.sysroot, ReadGroupName(UnderRoot(r.sysroot, manifest->programFolder)), stayed);
  }
  report(15);
  if (!d.driver.RemoveDriverComponent(DRIVER_COMPONENT_ID)) stayed.push_back(d.driver.Error());
  report(30);
  if (manifest) {
    const std::string& prog = manifest->programFolder;
    if (!DeleteFilesInDir(r.sysroot, prog, stayed)) stayed.push_back(prog);
    for (const char* sub : {"/help", "/remote"}) {
      if (!DeleteDirTree(r.sysroot, prog + sub, stayed)) stayed.push_back(prog + sub);
    }
    const std::string full = UnderRoot(r.sysroot, prog);
    struct stat st{};
    if (::lstat(full.c_str(), &st) == 0 && ::rmdir(full.c_str()) != 0) stayed.push_back(full);
  }
  report(40);
  RemoveWebSite(r.sysroot, stayed);
  if (!d.services.Run("try-reload-or-restart", {"apache2"})) stayed.push_back("apache2: try-reload-or-restart");
  report(50);
  const std::string consoleUnit = r.sysroot + UNIT_FOLDER + CONSOLE_UNIT_NAME;
  struct stat unit{};
  if (::lstat(consoleUnit.c_str(), &unit) == 0) {
    d.services.Run("stop", {CONSOLE_UNIT_NAME});
    if (!d.services.Run("disable", {CONSOLE_UNIT_NAME})) stayed.push_back(std::string(CONSOLE_UNIT_NAME) + ": disable");
    RemoveFile(consoleUnit, stayed);
    if (!d.services.Run("daemon-reload", {})) stayed.push_back("systemctl daemon-reload");
  }
  if (r.dropDatabase) DropDatabase(r, d.prompts, stayed);
  report(60);
  if (manifest && !manifest->webFolder.empty()) {
    if (!DeleteDirTree(r.sysroot, manifest->webFolder, stayed)) stayed.push_back(manifest->webFolder);
  }
  report(80);
  if (stayed.empty()) {
    RemoveFile(ManifestPath(r.sysroot), stayed);
    // The state folder is this system's own; it goes once it is empty.
    ::rmdir((r.sysroot + STATE_FOLDER).c_str());
  }
  report(100);
  return out;
}

}  // namespace qor::setup
