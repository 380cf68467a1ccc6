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
  // The LAN address the range is checked against (network byte order); 0 when the console has none.
  std::uint32_t lanAddress = 0;
  std::string rangeStart;
  std::string rangeEnd;
  std::string dns1;
  std::string dns2;
};

// The address with its last octet replaced (network byte order): the range's defaults are the LAN
// address with last octet PPPOE_DEFAULT_START_OCTET and PPPOE_DEFAULT_END_OCTET.
std::uint32_t WithLastOctet(std::uint32_t address, std::uint32_t octet);
inline constexpr std::uint32_t PPPOE_DEFAULT_START_OCTET = 10;
inline constexpr std::uint32_t PPPOE_DEFAULT_END_OCTET = 250;

// Whether the pool may give address (host byte order) to a client: never a network or broadcast
// address of a /24 (last octet 0 or 255), nor one of a third octet 255.
bool PppoePoolHost(std::uint32_t address);

// The refusal of the dialog's values, the message naming the fields; empty when all pass:
// - each text must be empty (not set) or a dotted IPv4 address, since pppoe.txt holds an address or
//   0 and a text of any other form would be stored as 0 (the range's default, or no DNS server);
// - the range, an empty end taking its default, must be one the pool can give an address from: its
//   start and end inside the LAN's /16 (the segment the console serves, and a bounded pool), the
//   start not after the end (start and end equal is a pool of one address), neither the LAN address
//   nor a DNS server inside it (a client would be given the server's own address), and at least one
//   address of it a client can have. Without a LAN address its checks are left out.
std::string PppoeSettingsRefusal(const PppoeSettingsValues& values);

// Told when pppoe.txt cannot be written.
inline constexpr const char* PPPOE_SETTINGS_WRITE_FAILURE_TEXT =
    "无法保存PPPOE服务设置文件pppoe.txt，修改只在本次运行中有效!";

}  // namespace qor
