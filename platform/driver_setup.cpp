#include "platform/driver_setup.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "console/common/write_file_whole.h"

namespace qor {
namespace {

// Makes every missing folder of path (which ends in "/"), mode 0755.
bool MakeFolders(const std::string& path) {
  for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat st{};
    if (::lstat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

std::string SystemError() { return std::strerror(errno); }

}  // namespace

std::string QuoteUnitPath(const std::string& path) {
  std::string out = "\"";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    // systemd refuses quotes and backslashes in an executable's name, escaped or not.
    if (b < 0x20 || b == 0x7f || c == '"' || c == '\'' || c == '\\') return {};
    if (c == '%') out += c;
    out += c;
  }
  return out + "\"";
}

std::string RenderFilterUnit(const std::string& programFolder) {
  const std::string exec = QuoteUnitPath(programFolder + "/qorfiltersim");
  if (exec.empty()) return {};
  return "[Unit]\n"
         "Description=QorMonitor filter driver\n"
         "\n"
         "[Service]\n"
         "ExecStart=" + exec + " --dir /run/qormonitor\n"
         "Restart=on-failure\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::string RenderConsoleUnit(const std::string& programFolder) {
  const std::string exec = QuoteUnitPath(programFolder + "/QorMonitor");
  if (exec.empty()) return {};
  return std::string("[Unit]\n"
                     "Description=QorMonitor billing console\n"
                     "Wants=") + FILTER_UNIT_NAME + "\n"
         "After=" + FILTER_UNIT_NAME + " mariadb.service\n"
         "\n"
         "[Service]\n"
         "ExecStart=" + exec + " -1\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

SimulatorDriverSetup::SimulatorDriverSetup(std::string sysroot, IServiceControl& services)
    : sysroot_(std::move(sysroot)), services_(services) {}

bool SimulatorDriverSetup::WriteUnit(const std::string& programFolder) {
  const std::string unit = RenderFilterUnit(programFolder);
  if (unit.empty()) {
    error_ = "the program folder cannot be written into a unit: " + programFolder;
    return false;
  }
  if (!MakeFolders(sysroot_ + UNIT_FOLDER) || !WriteFileWhole(UnitPath(), unit, 0644)) {
    error_ = UnitPath() + ": " + SystemError();
    return false;
  }
  return true;
}

bool SimulatorDriverSetup::WriteMarker(const std::string& installed, const std::string& binding) {
  std::string text = "[General]\ninstalled=" + installed + "\n";
  if (!binding.empty()) text += "binding=" + binding + "\n";
  if (!MakeFolders(sysroot_ + STATE_FOLDER) || !WriteFileWhole(MarkerPath(), text, 0644)) {
    error_ = MarkerPath() + ": " + SystemError();
    return false;
  }
  return true;
}

std::string SimulatorDriverSetup::ReadMarkerValue(const std::string& key) const {
  std::ifstream in(MarkerPath(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  }
  return {};
}

bool SimulatorDriverSetup::InstallDriverComponent(const std::string& id, int, const std::string& programFolder) {
  error_.clear();
  if (id != DRIVER_COMPONENT_ID) {
    error_ = "unknown driver component " + id;
    return false;
  }
  if (!WriteUnit(programFolder)) return false;
  if (!services_.Run("enable", {FILTER_UNIT_NAME})) {
    error_ = "systemctl enable " + std::string(FILTER_UNIT_NAME) + " failed";
    return false;
  }
  if (!services_.Run("start", {FILTER_UNIT_NAME})) {
    error_ = "systemctl start " + std::string(FILTER_UNIT_NAME) + " failed";
    return false;
  }
  return WriteMarker("1", ReadMarkerValue("binding"));
}

bool SimulatorDriverSetup::IsDriverComponentInstalled(const std::string& id) const {
  return id == DRIVER_COMPONENT_ID && ReadMarkerValue("installed") == "1";
}

bool SimulatorDriverSetup::BeginDriverUpdate(const std::string& id, int, const std::string&) {
  return id == DRIVER_COMPONENT_ID;
}

bool SimulatorDriverSetup::SetDriverAdapterBinding(const std::string& id, const std::string& binding) {
  error_.clear();
  if (id != DRIVER_COMPONENT_ID || binding.find_first_of("\r\n") != std::string::npos) {
    error_ = "invalid adapter binding";
    return false;
  }
  const std::string installed = ReadMarkerValue("installed");
  return WriteMarker(installed.empty() ? "0" : installed, binding);
}

bool SimulatorDriverSetup::RemoveDriverComponent(const std::string& id) {
  error_.clear();
  if (id != DRIVER_COMPONENT_ID) return false;
  bool ok = true;
  // A unit that is not running refuses nothing here: stop only ends what runs.
  services_.Run("stop", {FILTER_UNIT_NAME});
  struct stat st{};
  if (::lstat(UnitPath().c_str(), &st) == 0) {
    if (!services_.Run("disable", {FILTER_UNIT_NAME})) ok = false;
    if (::unlink(UnitPath().c_str()) != 0) {
      error_ = UnitPath() + ": " + SystemError();
      ok = false;
    }
  }
  if (::unlink(MarkerPath().c_str()) != 0 && errno != ENOENT) {
    error_ = MarkerPath() + ": " + SystemError();
    ok = false;
  }
  return ok;
}

bool SimulatorDriverSetup::UpdateDriverComponent(const std::string& id, const std::string& programFolder) {
  error_.clear();
  if (id != DRIVER_COMPONENT_ID) return false;
  if (!WriteUnit(programFolder)) return false;
  if (!services_.Run("daemon-reload", {}) || !services_.Run("try-restart", {FILTER_UNIT_NAME})) {
    error_ = "systemctl try-restart " + std::string(FILTER_UNIT_NAME) + " failed";
    return false;
  }
  return true;
}

}  // namespace qor
