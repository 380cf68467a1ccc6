#pragma once
// The install manifest, <root>/var/lib/qormonitor/install.ini (QSettings INI): what setup made and
// where, so that the uninstaller removes exactly that, and whether the installation completed. It
// stands where the system's list of installed programs kept its Uninstall entry.

#include <optional>
#include <string>

namespace qor::setup {

inline constexpr const char* MANIFEST_NAME = "install.ini";
inline constexpr const char* DISPLAY_NAME = "Qor上网计费系统";

// How setup found a folder it installed into: it made the folder, or the folder was there and empty.
// The uninstaller removes a folder setup made; one it found stays, emptied.
enum class FolderOrigin { Created, FoundEmpty };

struct InstallManifest {
  std::string displayName = DISPLAY_NAME;
  std::string uninstallString;  // the installed uninstaller, a target path
  std::string programFolder;    // target path, no trailing "/"
  std::string webFolder;        // target path, no trailing "/"
  // Manifests written before these were recorded read as Created.
  FolderOrigin programOrigin = FolderOrigin::Created;
  FolderOrigin webOrigin = FolderOrigin::Created;
  int edition = 0;              // 0 hotel, 1 broadband, 2 enterprise
  bool complete = false;        // State=complete once the wizard reached its last page
  // Read only: why the manifest cannot be trusted, one "<line>: <reason>" per line (a folder line
  // missing, not a plain absolute path, or naming a protected folder; an unknown origin). Empty for
  // a sound manifest. The folders of a damaged manifest are never installed into or deleted from.
  std::string damage;

  bool operator==(const InstallManifest&) const = default;
};

// <sysroot>var/lib/qormonitor/install.ini
std::string ManifestPath(const std::string& sysroot);
// Writes the manifest whole (mode 0644), making its folder. False with error naming the path.
bool WriteManifest(const std::string& sysroot, const InstallManifest& manifest, std::string& error);
// The manifest, or nothing when there is no such file. A manifest that cannot be read or whose
// folder lines fail NormalizeTargetPath or IsProtectedFolder comes back with damage set and those
// folders empty, so a hand-edited path never reaches a deletion.
std::optional<InstallManifest> ReadManifest(const std::string& sysroot);
// Sets State=complete in an existing sound manifest; one already complete is left as it is. False
// when there is none, it is damaged, or it cannot be written.
bool MarkManifestComplete(const std::string& sysroot);

// How a new install would find the target folder: missing (Created), an empty folder (FoundEmpty),
// or a folder the sound manifest previous names (the origin it records). Nothing for any other
// folder: it holds someone else's data, and a new install must not take it.
std::optional<FolderOrigin> NewInstallFolderOrigin(const std::string& sysroot, const std::string& targetFolder,
                                                   const std::optional<InstallManifest>& previous);

}  // namespace qor::setup
