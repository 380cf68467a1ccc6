#pragma once
// The rule-list files of the program folder and the forms their lists take for the filter driver:
// freeip.txt (default open sites), freeport.txt (default open ports), usermac.txt (user bindings) and
// mapservice.txt (service port mappings). Each is GBK text, one value per CR LF line, read back as
// whitespace-separated words; so no value may hold a blank.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/common/settings_file.h"

#include "console/engine/rule_lists.h"

namespace qor {

inline constexpr const char* DEFAULT_SITES_FILE_NAME = "freeip.txt";
inline constexpr const char* DEFAULT_PORTS_FILE_NAME = "freeport.txt";
inline constexpr const char* USER_BINDINGS_FILE_NAME = "usermac.txt";
inline constexpr const char* PORT_MAPPINGS_FILE_NAME = "mapservice.txt";

// A word of freeip.txt, freeport.txt and usermac.txt holds at most this many GBK bytes.
inline constexpr std::size_t RULE_LIST_WORD_MAX_BYTES = 99;
// A word of mapservice.txt holds at most this many GBK bytes.
inline constexpr std::size_t PORT_MAP_WORD_MAX_BYTES = 511;
// The driver's tables of default open sites, ports and port mappings hold this many entries, and
// the dialogs accept no more.
inline constexpr std::size_t RULE_LIST_MAX_ENTRIES = 20;
// At most this much of a rule-list file is read; anything longer is not the console's.
inline constexpr std::size_t RULE_LIST_FILE_MAX_BYTES = 4 * 1024 * 1024;

// One service port mapping as mapservice.txt holds it: five texts.
struct PortMapping {
  std::string name;           // the service name, without blanks
  std::string mappedPort;     // decimal, the port published on the outside
  std::string serverAddress;  // the LAN server, dotted IPv4
  std::string serverPort;     // decimal
  std::string serverMac;      // "xx-xx-xx-xx-xx-xx", lower case

  bool operator==(const PortMapping&) const = default;
};

// Every word of a file's bytes, GBK-decoded (bytes that are not GBK become U+FFFD) and cut to
// maxBytes GBK bytes on a character boundary.
std::vector<std::string> ParseWordList(std::string_view bytes, std::size_t maxBytes);
// "%s\r\n" per entry, in GBK.
std::string FormatWordList(const std::vector<std::string>& entries);

// usermac.txt: words in threes, user ID, MAC, address; a MAC or address word starting with "." is
// empty. A file that ends inside a binding gives its missing values empty.
UserBindings ParseUserBindings(std::string_view bytes);
// Three lines per binding, an empty MAC or address written as ".".
std::string FormatUserBindings(const UserBindings& bindings);

// mapservice.txt: words in fives; a record cut short by the end of the file is dropped.
std::vector<PortMapping> ParsePortMappings(std::string_view bytes);
// Five lines per mapping, in order.
std::string FormatPortMappings(const std::vector<PortMapping>& mappings);

// Reads a rule-list file whole (at most RULE_LIST_FILE_MAX_BYTES). False when it cannot be opened.
bool ReadRuleListFile(const std::string& path, std::string& bytes);
// Replaces the file as a whole (WriteFileWhole). False when it cannot be written; the old file is
// intact then.
bool WriteRuleListFile(const std::string& path, std::string_view bytes);

// 1 when the text is a binding MAC: empty, or exactly "xx-xx-xx-xx-xx-xx" of the digits 0-9 and the
// lower-case letters a-f. Else 0.
int IsValidMacText(std::string_view text);

// The value of a text made only of decimal digits (leading zeros allowed), when it lies within
// [low, high]. Nothing for an empty text, any other character, or a value out of range.
std::optional<std::uint32_t> DecimalInRange(std::string_view text, std::uint32_t low, std::uint32_t high);

// The default open ports as the driver takes them: of the first 20 entries, each trimmed decimal
// port from 1 to 65534, as a 16-bit value in network byte order; other entries are skipped.
std::vector<std::uint16_t> DefaultPortsForDriver(const std::vector<std::string>& ports);

// The service port mapping table as the driver takes it.
struct PortMappingTable {
  std::vector<std::uint16_t> mappedPorts;      // machine byte order
  std::vector<std::uint16_t> serverPorts;      // machine byte order
  std::vector<std::uint32_t> serverAddresses;  // network byte order
  std::vector<std::uint8_t> serverMacs;        // six bytes per row
  std::size_t Rows() const { return mappedPorts.size(); }
};
// The first 20 mappings as rows. A record that does not parse (mapped port not 1 to 65535, server
// port not 0 to 65535, address not dotted IPv4, MAC not six hexadecimal pairs) is skipped: it would
// reach the driver as a mapping nobody entered.
PortMappingTable PortMappingsForDriver(const std::vector<PortMapping>& mappings);

}  // namespace qor
