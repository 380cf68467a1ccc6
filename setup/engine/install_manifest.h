#pragma once
// The install manifest, <root>/var/lib/qormonitor/install.ini (QSettings INI): what setup made and
// where, so that the uninstaller removes exactly that, and whether the installation completed. It
// stands where the system's list of installed programs kept its Uninstall entry.

#include <optional>
#include <string>

namespace qor::setup {

inline constexpr const char* MANIFEST_NAME = "install.ini";
inline constexpr const char* DISPLAY_NAME = "Qor上网计费系统";

struct InstallManifest {
  std::string displayName = DISPLAY_NAME;
  std::string uninstallString;  // the installed uninstaller, a target path
  std::string programFolder;    // target path, no trailing "/"
  std::string webFolder;        // target path, no trailing "/"
  int edition = 0;              // 0 hotel, 1 broadband, 2 enterprise
  bool complete = false;        // State=complete once the wizard reached its last page

  bool operator==(const InstallManifest&) const = default;
};

// <sysroot>var/lib/qormonitor/install.ini
std::string ManifestPath(const std::string& sysroot);
// Writes the manifest whole (mode 0644), making its folder. False with error naming the path.
bool WriteManifest(const std::string& sysroot, const InstallManifest& manifest, std::string& error);
// The manifest, or nothing when it is missing or names no program folder. Folders that fail
// NormalizeTargetPath are read as empty, so a hand-edited path never reaches a deletion unchecked.
std::optional<InstallManifest> ReadManifest(const std::string& sysroot);
// Sets State=complete in an existing manifest. False when there is none or it cannot be written.
bool MarkManifestComplete(const std::string& sysroot);

}  // namespace qor::setup
