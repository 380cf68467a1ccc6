#pragma once
// The PPPoE service's settings: the range of client addresses and the two DNS servers of pppoe.txt,
// and what the settings dialog edits.

#include <cstdint>
#include <string>

namespace qor {

// pppoe.txt's four values, addresses in network byte order; 0 = not set.
struct PppoeSettings {
  std::uint32_t rangeStart = 0;
  std::uint32_t rangeEnd = 0;
  std::uint32_t dns1 = 0;
  std::uint32_t dns2 = 0;
};

// What CPppoeSettingsDlg edits: dotted texts (UTF-8). Read-only while the service runs: OK then
// refuses with the running-service message.
struct PppoeSettingsValues {
  bool readOnly = false;
  std::string rangeStart;
  std::string rangeEnd;
  std::string dns1;
  std::string dns2;
};

// The refusal of the dialog's texts: each must be empty (not set) or a dotted IPv4 address, since
// pppoe.txt holds an address or 0 and a text of any other form would be stored as 0 (the range's
// default, or no DNS server). The message names the first field that is neither; empty when all pass.
std::string PppoeSettingsRefusal(const PppoeSettingsValues& values);

// Told when pppoe.txt cannot be written.
inline constexpr const char* PPPOE_SETTINGS_WRITE_FAILURE_TEXT =
    "无法保存PPPOE服务设置文件pppoe.txt，修改只在本次运行中有效!";

}  // namespace qor
