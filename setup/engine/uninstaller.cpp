#include "setup/engine/uninstaller.h"

#include <algorithm>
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

// A folder setup made goes with its tree; one it found empty is emptied and stays.
FolderItself Itself(FolderOrigin origin) {
  return origin == FolderOrigin::Created ? FolderItself::Remove : FolderItself::Keep;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// The full path of a sound manifest's folder, without the trailing "/".
std::string FullFolder(const std::string& sysroot, const std::string& target) {
  std::string full = UnderRoot(sysroot, target);
  if (!full.empty()) full.pop_back();
  return full;
}

void KeepIfThere(const std::string& folder, std::vector<std::string>& kept) {
  if (Exists(folder)) kept.push_back(folder);
}

// One line per item: a folder that is both the program and the web folder is reported once.
void DropRepeats(std::vector<std::string>& items) {
  std::vector<std::string> once;
  for (auto& item : items) {
    if (std::find(once.begin(), once.end(), item) == once.end()) once.push_back(std::move(item));
  }
  items = std::move(once);
}

}  // namespace

UninstallCheck CheckUninstall(const std::string& sysroot, const IDriverSetup& driver) {
  const auto manifest = ReadManifest(sysroot);
  const bool sound = manifest && manifest->damage.empty();
  const std::string prog = UnderRoot(sysroot, sound ? manifest->programFolder : DEFAULT_PROGRAM_FOLDER);
  if (SingleInstanceLock::IsHeld(prog + "qormonitor.pid")) return UninstallCheck::ConsoleRunning;
  if (manifest && !sound) return UninstallCheck::DamagedManifest;
  if (!manifest && !driver.IsDriverComponentInstalled(DRIVER_COMPONENT_ID)) return UninstallCheck::NothingInstalled;
  return UninstallCheck::Ready;
}

std::string DamagedManifestText(const std::string& sysroot) {
  const auto manifest = ReadManifest(sysroot);
  std::string text = std::string(UNINSTALL_DAMAGED_TEXT) + "\r\n" + ManifestPath(sysroot);
  if (manifest && !manifest->damage.empty()) text += "\r\n" + manifest->damage;
  return text;
}

std::string UninstallOutcome::Message() const {
  if (!refused.empty()) return refused;
  if (stayed.empty() && kept.empty()) return UNINSTALL_DONE_TEXT;
  std::string text;
  auto list = [&text](const char* title, const std::vector<std::string>& items) {
    if (items.empty()) return;
    if (!text.empty()) text += "\n";
    text += title;
    for (const auto& item : items) text += "\n" + item;
  };
  list(UNINSTALL_STAYED_TEXT, stayed);
  list(UNINSTALL_KEPT_TEXT, kept);
  return text;
}

UninstallOutcome RunUninstall(const UninstallRequest& r, const UninstallDevices& d,
                              const std::function<void(int)>& progress) {
  auto report = [&progress](int value) {
    if (progress) progress(value);
  };
  UninstallOutcome out;
  auto& stayed = out.stayed;
  const auto manifest = ReadManifest(r.sysroot);
  if (manifest && !manifest->damage.empty()) {
    out.refused = DamagedManifestText(r.sysroot);
    return out;
  }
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
    // The folder itself is removed after the web tree, which may be the same folder or hold it.
    const std::string& prog = manifest->programFolder;
    if (!DeleteFilesInDir(r.sysroot, prog, stayed, FolderItself::Keep)) stayed.push_back(prog);
    for (const char* sub : {"/help", "/remote"}) {
      if (!DeleteDirTree(r.sysroot, prog + sub, stayed)) stayed.push_back(prog + sub);
    }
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
  if (manifest) {
    const std::string& web = manifest->webFolder;
    if (!DeleteDirTree(r.sysroot, web, stayed, Itself(manifest->webOrigin))) stayed.push_back(web);
    const std::string prog = FullFolder(r.sysroot, manifest->programFolder);
    if (manifest->programOrigin == FolderOrigin::Created && Exists(prog) && ::rmdir(prog.c_str()) != 0) {
      stayed.push_back(prog);
    }
    if (manifest->webOrigin == FolderOrigin::FoundEmpty) KeepIfThere(FullFolder(r.sysroot, web), out.kept);
    if (manifest->programOrigin == FolderOrigin::FoundEmpty) KeepIfThere(prog, out.kept);
  }
  report(80);
  DropRepeats(out.stayed);
  DropRepeats(out.kept);
  if (stayed.empty()) {
    RemoveFile(ManifestPath(r.sysroot), stayed);
    // The state folder is this system's own; it goes once it is empty.
    ::rmdir((r.sysroot + STATE_FOLDER).c_str());
  }
  report(100);
  return out;
}

}  // namespace qor::setup
