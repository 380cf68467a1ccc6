#include "platform/auto_start_entry.h"

#include <cerrno>
#include <filesystem>
#include <unistd.h>
#include <sstream>

#include "console/common/write_file_whole.h"
#include "console/common/settings_file.h"

namespace qor {

CAutoStartEntry::CAutoStartEntry(std::string sysroot) : sysroot_(std::move(sysroot)) {}

std::string CAutoStartEntry::Path() const { return sysroot_ + "etc/xdg/autostart/qormonitor.desktop"; }

bool CAutoStartEntry::Present() const {
  SettingsReader reader(Path(), 64 * 1024);
  std::istringstream in(reader.Bytes());
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Exec=", 0) != 0) continue;
    const std::string value = line.substr(5);
    return value.find_first_not_of(" \t\r") != std::string::npos;
  }
  return false;
}

std::string CAutoStartEntry::QuoteExecArgument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else {
      value += c;
    }
  }
  return value;
}

bool CAutoStartEntry::Write(const std::string& executablePath) const {
  if (executablePath.empty()) return false;
  for (char c : executablePath) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  const std::string content = "[Desktop Entry]\nType=Application\nName=Qor监视计费器\nExec=" +
                              QuoteExecArgument(executablePath) + " -1\n";
  std::error_code ec;
  std::filesystem::create_directories(sysroot_ + "etc/xdg/autostart", ec);
  return WriteFileWhole(Path(), content, 0644);
}

bool CAutoStartEntry::Remove() const { return ::unlink(Path().c_str()) == 0 || errno == ENOENT; }

}  // namespace qor
