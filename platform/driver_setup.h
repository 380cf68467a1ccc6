#pragma once
// The driver-setup calls of the installer and uninstaller. On Linux the filter driver is the
// stand-in qorfiltersim, run by systemd as qorfiltersim.service; the console itself may run as
// qormonitor.service on servers without a desktop. A marker file records what is installed and the
// adapter binding, as the driver's own setup library records them.

#include <string>

#include "platform/service_control.h"

namespace qor {

// The component identifier every driver-setup call takes.
inline constexpr const char* DRIVER_COMPONENT_ID = "kv_qormonitor";
inline constexpr const char* FILTER_UNIT_NAME = "qorfiltersim.service";
inline constexpr const char* CONSOLE_UNIT_NAME = "qormonitor.service";
// Relative to the system root.
inline constexpr const char* UNIT_FOLDER = "etc/systemd/system/";
inline constexpr const char* STATE_FOLDER = "var/lib/qormonitor/";
inline constexpr const char* DRIVER_MARKER_NAME = "driver.ini";

class IDriverSetup {
 public:
  virtual ~IDriverSetup() = default;
  // Installs the driver for the program folder (a target path without the root, no trailing "/").
  // False, with Error() set, when a file cannot be written or a unit cannot be enabled or started.
  virtual bool InstallDriverComponent(const std::string& id, int flags, const std::string& programFolder) = 0;
  // True when the marker says the driver is installed; an unreadable marker counts as not installed.
  virtual bool IsDriverComponentInstalled(const std::string& id) const = 0;
  // Prepares a change of the adapter binding; the stand-in needs nothing.
  virtual bool BeginDriverUpdate(const std::string& id, int flags, const std::string& text) = 0;
  // Stores the binding text "<LAN><WAN>" in the marker.
  virtual bool SetDriverAdapterBinding(const std::string& id, const std::string& binding) = 0;
  // Stops and disables the unit, then removes the unit file and the marker. False when something
  // stayed.
  virtual bool RemoveDriverComponent(const std::string& id) = 0;
  // The upgrade's driver step: rewrites the unit for the program folder and restarts it when it runs.
  virtual bool UpdateDriverComponent(const std::string& id, const std::string& programFolder) = 0;
  virtual const std::string& Error() const = 0;
};

class SimulatorDriverSetup final : public IDriverSetup {
 public:
  // sysroot: "/" in the programs, a temporary folder in tests; ends in "/".
  SimulatorDriverSetup(std::string sysroot, IServiceControl& services);

  bool InstallDriverComponent(const std::string& id, int flags, const std::string& programFolder) override;
  bool IsDriverComponentInstalled(const std::string& id) const override;
  bool BeginDriverUpdate(const std::string& id, int flags, const std::string& text) override;
  bool SetDriverAdapterBinding(const std::string& id, const std::string& binding) override;
  bool RemoveDriverComponent(const std::string& id) override;
  bool UpdateDriverComponent(const std::string& id, const std::string& programFolder) override;
  const std::string& Error() const override { return error_; }

  std::string MarkerPath() const { return sysroot_ + STATE_FOLDER + DRIVER_MARKER_NAME; }
  std::string UnitPath() const { return sysroot_ + UNIT_FOLDER + FILTER_UNIT_NAME; }

 private:
  bool WriteUnit(const std::string& programFolder);
  bool WriteMarker(const std::string& installed, const std::string& binding);
  std::string ReadMarkerValue(const std::string& key) const;

  std::string sysroot_;
  IServiceControl& services_;
  std::string error_;
};

// A path as one quoted word of a unit's command line: in double quotes, '%' (a specifier) becomes
// "%%"; the command's own name takes no variables, so '$' stays. Empty for a path holding a control character, a quote or a
// backslash, which systemd refuses in an executable's name.
std::string QuoteUnitPath(const std::string& path);
// qorfiltersim.service for the program folder (target path, no trailing "/"); empty for an
// unquotable folder.
std::string RenderFilterUnit(const std::string& programFolder);
// qormonitor.service: the console with billing started ("-1"), after the driver and the database.
std::string RenderConsoleUnit(const std::string& programFolder);

}  // namespace qor
