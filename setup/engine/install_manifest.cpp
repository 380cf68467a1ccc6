#include "setup/engine/install_manifest.h"

#include <QSettings>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/driver_setup.h"
#include "setup/engine/folder_tree.h"

namespace qor::setup {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QVariant& v) { return v.toString().toStdString(); }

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
    ini.setValue("WebFolder", Q(manifest.webFolder));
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
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  QSettings ini(Q(path), QSettings::IniFormat);
  InstallManifest m;
  m.displayName = S(ini.value("DisplayName", Q(DISPLAY_NAME)));
  m.uninstallString = S(ini.value("UninstallString"));
  m.programFolder = NormalizeTargetPath(S(ini.value("ProgramFolder")));
  m.webFolder = NormalizeTargetPath(S(ini.value("WebFolder")));
  m.edition = ini.value("Edition", 0).toInt();
  m.complete = ini.value("State").toString() == "complete";
  if (m.programFolder.empty()) return std::nullopt;
  return m;
}

bool MarkManifestComplete(const std::string& sysroot) {
  auto m = ReadManifest(sysroot);
  if (!m) return false;
  m->complete = true;
  std::string error;
  return WriteManifest(sysroot, *m, error);
}

}  // namespace qor::setup
