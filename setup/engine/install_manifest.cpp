#include "setup/engine/install_manifest.h"

#include <QSettings>
#include <QString>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/driver_setup.h"
#include "setup/engine/folder_tree.h"

namespace qor::setup {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QVariant& v) { return v.toString().toStdString(); }

constexpr const char* ORIGIN_CREATED = "created";
constexpr const char* ORIGIN_FOUND_EMPTY = "found-empty";

void NoteDamage(std::string& damage, const std::string& line) {
  if (!damage.empty()) damage += "\n";
  damage += line;
}

// The folder of a folder line; empty, with the damage noted, when it cannot be trusted.
std::string ReadFolder(const QSettings& ini, const char* key, const std::string& sysroot, std::string& damage) {
  if (!ini.contains(key)) {
    NoteDamage(damage, std::string(key) + ": missing");
    return {};
  }
  const std::string raw = S(ini.value(key));
  const std::string folder = NormalizeTargetPath(raw);
  if (folder.empty()) {
    NoteDamage(damage, std::string(key) + "=" + raw + ": not a plain absolute path");
    return {};
  }
  if (IsProtectedFolder(folder, sysroot)) {
    NoteDamage(damage, std::string(key) + "=" + raw + ": a system folder");
    return {};
  }
  return folder;
}

FolderOrigin ReadOrigin(const QSettings& ini, const char* key, std::string& damage) {
  if (!ini.contains(key)) return FolderOrigin::Created;  // written before origins were recorded
  const std::string value = S(ini.value(key));
  if (value == ORIGIN_CREATED) return FolderOrigin::Created;
  if (value == ORIGIN_FOUND_EMPTY) return FolderOrigin::FoundEmpty;
  NoteDamage(damage, std::string(key) + "=" + value + ": unknown");
  return FolderOrigin::FoundEmpty;
}

const char* OriginText(FolderOrigin origin) {
  return origin == FolderOrigin::Created ? ORIGIN_CREATED : ORIGIN_FOUND_EMPTY;
}

bool IsEmptyFolder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  bool empty = true;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name != "." && name != "..") empty = false;
  }
  ::closedir(dir);
  return empty;
}

}  // namespace

std::string ManifestPath(const std::string& sysroot) { return sysroot + STATE_FOLDER + MANIFEST_NAME; }

bool WriteManifest(const std::string& sysroot, const InstallManifest& manifest, std::string& error) {
  if (!MakeFolderTree(sysroot + STATE_FOLDER, error)) return false;
  const std::string path = ManifestPath(sysroot);
  {
    QSettings ini(Q(path), QSettings::IniFormat);
    ini.clear();
    ini.setValue("DisplayName", Q(manifest.displayName));
    ini.setValue("UninstallString", Q(manifest.uninstallString));
    ini.setValue("ProgramFolder", Q(manifest.programFolder));
    ini.setValue("ProgramFolderOrigin", OriginText(manifest.programOrigin));
    ini.setValue("WebFolder", Q(manifest.webFolder));
    ini.setValue("WebFolderOrigin", OriginText(manifest.webOrigin));
    ini.setValue("Edition", manifest.edition);
    ini.setValue("State", manifest.complete ? "complete" : "incomplete");
    ini.sync();
    if (ini.status() != QSettings::NoError) {
      error = path + ": cannot be written";
      return false;
    }
  }
  ::chmod(path.c_str(), 0644);
  return true;
}

std::optional<InstallManifest> ReadManifest(const std::string& sysroot) {
  const std::string path = ManifestPath(sysroot);
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
  InstallManifest m;
  if (!S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0) {
    m.damage = path + ": cannot be read";
    return m;
  }
  QSettings ini(Q(path), QSettings::IniFormat);
  if (ini.status() != QSettings::NoError) {
    m.damage = path + ": cannot be read";
    return m;
  }
  m.displayName = S(ini.value("DisplayName", Q(DISPLAY_NAME)));
  m.uninstallString = S(ini.value("UninstallString"));
  m.programFolder = ReadFolder(ini, "ProgramFolder", sysroot, m.damage);
  m.programOrigin = ReadOrigin(ini, "ProgramFolderOrigin", m.damage);
  m.webFolder = ReadFolder(ini, "WebFolder", sysroot, m.damage);
  m.webOrigin = ReadOrigin(ini, "WebFolderOrigin", m.damage);
  m.edition = ini.value("Edition", 0).toInt();
  m.complete = ini.value("State").toString() == "complete";
  return m;
}

bool MarkManifestComplete(const std::string& sysroot) {
  auto m = ReadManifest(sysroot);
  if (!m || !m->damage.empty()) return false;
  if (m->complete) return true;  // an upgrade leaves its installation's record as it was
  m->complete = true;
  std::string error;
  return WriteManifest(sysroot, *m, error);
}

std::optional<FolderOrigin> NewInstallFolderOrigin(const std::string& sysroot, const std::string& targetFolder,
                                                   const std::optional<InstallManifest>& previous) {
  const std::string target = NormalizeTargetPath(targetFolder);
  if (target.empty()) return std::nullopt;
  const std::string full = sysroot + target.substr(1);
  struct stat st{};
  if (::lstat(full.c_str(), &st) != 0) return errno == ENOENT ? std::optional(FolderOrigin::Created) : std::nullopt;
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  // An earlier installation of this system: its folders keep the origin it recorded.
  if (previous && previous->damage.empty()) {
    if (target == previous->programFolder) return previous->programOrigin;
    if (target == previous->webFolder) return previous->webOrigin;
  }
  if (IsEmptyFolder(full)) return FolderOrigin::FoundEmpty;
  return std::nullopt;
}

}  // namespace qor::setup
