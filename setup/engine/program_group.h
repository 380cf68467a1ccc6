#pragma once
// The program group of a new install: five menu entries in a submenu named by the group,
// uninstall.txt for the uninstaller, and the optional autostart entry. On Linux the menu is the XDG
// one: entries under usr/share/applications/<group>/, a .directory file naming the submenu and a
// merged .menu file placing it.

#include <string>
#include <vector>

namespace qor::setup {

inline constexpr const char* DEFAULT_GROUP_NAME = "Qor上网计费系统";
inline constexpr const char* INVALID_GROUP_TEXT = "程序组名称无效！";
inline constexpr const char* GROUP_NOT_GBK_TEXT = "程序组名称含有GBK字符集以外的字符，请更换程序组名称！";
// Relative to the system root.
inline constexpr const char* MENU_FOLDER = "usr/share/applications/";
inline constexpr const char* MENU_DIRECTORY_FILE = "usr/share/desktop-directories/qormonitor.directory";
inline constexpr const char* MENU_MERGE_FILE = "etc/xdg/menus/applications-merged/qormonitor.menu";

// The five entries' file names, in the order they are made.
std::vector<std::string> MenuEntryNames();

// A group name usable as a folder: not empty after trimming, no "/" or NUL, not "." or "..".
bool IsValidGroupName(const std::string& trimmedName);

// True when every character of the name has a GBK form: uninstall.txt keeps the name in GBK, and a
// name that comes back otherwise would send the uninstaller to another group's folder.
bool IsGbkGroupName(const std::string& trimmedName);

struct ProgramGroupInput {
  std::string sysroot;        // ends in "/"
  std::string programFolder;  // target path, no trailing "/"
  std::string webFolder;      // target path, no trailing "/"
  std::string groupName;      // trimmed
  bool createGroup = true;
  bool autoStart = false;
};

// The page's writes: with createGroup, the group's entries, the .directory and .menu files and
// uninstall.txt (GBK, "%s\r\n" twice: group name, web folder); with autoStart, the autostart entry.
// False with failedPath set at the first file that cannot be written (uninstall.txt, before anything
// is written, for a name without a GBK form).
bool WriteProgramGroup(const ProgramGroupInput& in, std::string& failedPath);

// The group name of uninstall.txt in the program folder (full path ending in "/"): line 1 whole up
// to its CR LF; the default when the file or the line is missing or the name is not valid.
std::string ReadGroupName(const std::string& programFolderFull);

// Removes the group's entries, its folder when empty, and the .directory and .menu files; what
// stayed is added to stayed.
void RemoveProgramGroup(const std::string& sysroot, const std::string& groupName, std::vector<std::string>& stayed);

}  // namespace qor::setup
