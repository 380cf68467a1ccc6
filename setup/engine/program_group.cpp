#include "setup/engine/program_group.h"

#include <cerrno>
#include <unistd.h>

#include "console/common/gbk.h"
#include "console/common/settings_file.h"
#include "console/common/write_file_whole.h"
#include "platform/auto_start_entry.h"
#include "setup/engine/folder_tree.h"

namespace qor::setup {
namespace {

struct MenuEntry {
  const char* file;
  const char* name;
  const char* comment;
};

constexpr MenuEntry ENTRIES[] = {
    {"Qor监视计费器.desktop", "Qor监视计费器", "Qor计费服务核心程序"},
    {"产品介绍.desktop", "产品介绍", "Readme"},
    {"客户端登录.desktop", "客户端登录", "显示客户端登录界面"},
    {"上网管理系统.desktop", "上网管理系统", "显示内部管理系统主菜单"},
    {"卸载.desktop", "卸载", "卸载Qor上网计费系统"},
};

// A value of a desktop entry: its own escapes for backslash and line ends.
std::string EntryValue(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

// A file:// URL of a target path: bytes outside the unreserved set and "/" are percent-encoded.
std::string FileUrl(const std::string& path) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '/' ||
                       b == '-' || b == '_' || b == '.' || b == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 15];
    }
  }
  return out;
}

std::string Application(const MenuEntry& e, const std::string& executable) {
  return std::string("[Desktop Entry]\nType=Application\nName=") + e.name + "\nComment=" + e.comment +
         "\nExec=" + CAutoStartEntry::QuoteExecArgument(executable) + "\nTerminal=false\nCategories=Network;\n";
}

std::string Link(const MenuEntry& e, const std::string& target) {
  return std::string("[Desktop Entry]\nType=Link\nName=") + e.name + "\nComment=" + e.comment +
         "\nURL=" + EntryValue(FileUrl(target)) + "\n";
}

bool Write(const std::string& path, const std::string& bytes, std::string& failedPath) {
  std::string error;
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  if (!MakeFolderTree(folder, error) || !WriteFileWhole(path, bytes, 0644)) {
    failedPath = path;
    return false;
  }
  return true;
}

std::string XmlText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// The submenu takes the group's five entries by their desktop file IDs: an entry in a subfolder of
// applications/ has the ID "<folder>-<file>".
std::string MenuFile(const std::string& groupName) {
  std::string text = "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
                     "<Menu>\n"
                     "  <Name>Applications</Name>\n"
                     "  <Menu>\n"
                     "    <Name>qormonitor</Name>\n"
                     "    <Directory>qormonitor.directory</Directory>\n"
                     "    <Include>\n";
  for (const auto& e : ENTRIES) text += "      <Filename>" + XmlText(groupName + "-" + e.file) + "</Filename>\n";
  return text + "    </Include>\n  </Menu>\n</Menu>\n";
}

}  // namespace

std::vector<std::string> MenuEntryNames() {
  std::vector<std::string> names;
  for (const auto& e : ENTRIES) names.push_back(e.file);
  return names;
}

bool IsValidGroupName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || c == '\0' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool IsGbkGroupName(const std::string& name) { return IsGbkText(name); }

bool WriteProgramGroup(const ProgramGroupInput& in, std::string& failedPath) {
  const std::string& prog = in.programFolder;
  if (in.createGroup && IsValidGroupName(in.groupName) && !IsGbkGroupName(in.groupName)) {
    failedPath = in.sysroot + prog.substr(1) + "/uninstall.txt";
    return false;
  }
  if (in.createGroup && IsValidGroupName(in.groupName)) {
    const std::string folder = in.sysroot + MENU_FOLDER + in.groupName + "/";
    const std::string texts[] = {
        Application(ENTRIES[0], prog + "/QorMonitor"),
        Link(ENTRIES[1], prog + "/help/index.html"),
        Link(ENTRIES[2], prog + "/client.html"),
        Link(ENTRIES[3], prog + "/manage.html"),
        Application(ENTRIES[4], prog + "/uninstall"),
    };
    for (std::size_t i = 0; i < std::size(ENTRIES); ++i) {
      if (!Write(folder + ENTRIES[i].file, texts[i], failedPath)) return false;
    }
    const std::string directory = "[Desktop Entry]\nType=Directory\nName=" + EntryValue(in.groupName) + "\n";
    if (!Write(in.sysroot + MENU_DIRECTORY_FILE, directory, failedPath)) return false;
    if (!Write(in.sysroot + MENU_MERGE_FILE, MenuFile(in.groupName), failedPath)) return false;
    const std::string uninstall = GbkFromUtf8(in.groupName) + "\r\n" + GbkFromUtf8(in.webFolder) + "\r\n";
    if (!Write(in.sysroot + prog.substr(1) + "/uninstall.txt", uninstall, failedPath)) return false;
  }
  if (in.autoStart) {
    CAutoStartEntry entry(in.sysroot);
    if (!entry.Write(prog + "/QorMonitor")) {
      failedPath = entry.Path();
      return false;
    }
  }
  return true;
}

std::string ReadGroupName(const std::string& programFolderFull) {
  SettingsReader reader(programFolderFull + "uninstall.txt", 64 * 1024);
  const std::string& bytes = reader.Bytes();
  const auto end = bytes.find("\r\n");
  if (!reader.Found() || end == std::string::npos) return DEFAULT_GROUP_NAME;
  const std::string name = TrimBlanks(Utf8FromGbk(bytes.substr(0, end)));
  return IsValidGroupName(name) ? name : DEFAULT_GROUP_NAME;
}

void RemoveProgramGroup(const std::string& sysroot, const std::string& groupName, std::vector<std::string>& stayed) {
  auto remove = [&stayed](const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) stayed.push_back(path);
  };
  if (IsValidGroupName(groupName)) {
    const std::string folder = sysroot + MENU_FOLDER + groupName + "/";
    for (const auto& e : ENTRIES) remove(folder + e.file);
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) stayed.push_back(folder);
  }
  remove(sysroot + MENU_DIRECTORY_FILE);
  remove(sysroot + MENU_MERGE_FILE);
}

}  // namespace qor::setup
