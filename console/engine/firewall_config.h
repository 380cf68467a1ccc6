#pragma once
// firewall.txt: the rules that protect the gateway server itself on its LAN and WAN sides, and the
// rule sets the filter driver takes from them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

inline constexpr const char* FIREWALL_FILE_NAME = "firewall.txt";
// A list of firewall.txt is one word of at most this many GBK bytes.
inline constexpr std::size_t FIREWALL_LIST_MAX_BYTES = 1023;
// Each list of a rule set sent to the driver holds at most this many elements.
inline constexpr std::size_t FIREWALL_LIST_MAX_ELEMENTS = 10;

// The 18 lines of firewall.txt. Lists are comma-separated elements: ports ("1433,443"), pairs of an
// address and a port ("192.168.0.5->1433") and addresses of clients that may reach the server
// freely.
struct FirewallConfig {
  int lanOn = 0;           // 1
  int lanDropIcmp = 0;     // 2
  int lanDropUdp = 0;      // 3
  int lanDropIgmp = 0;     // 4
  int lanCheckPorts = 0;   // 5
  std::string lanPorts;    // 6
  std::string lanPairs;    // 7
  std::string lanClients;  // 8
  int wanOn = 0;           // 9
  int wanForbidAll = 0;    // 10
  int wanDropIcmp = 0;     // 11
  int wanDropUdp = 0;      // 12
  int wanDropIgmp = 0;     // 13
  int wanDropTcp = 0;      // 14
  int wanCheckPorts = 0;   // 15
  std::string wanPorts;    // 16
  std::string wanPairs;    // 17
  std::string wanClients;  // 18

  bool operator==(const FirewallConfig&) const = default;
};

// Reads firewall.txt's bytes word by word in line order into config: lines 1-5 and 9-15 as numbers
// ("%d": a word without a leading number reads as 0), lines 6-8 and 16-18 as texts cut to 1,023 GBK
// bytes, the word "aaaa" meaning empty. Words missing at the end leave their values as they were.
void ParseFirewallConfig(std::string_view bytes, FirewallConfig& config);
// The 18 CR LF lines in GBK: numbers "%d", lists "%s" with "aaaa" for an empty list.
std::string FormatFirewallConfig(const FirewallConfig& config);
// Reads folder + "firewall.txt" into config. False, config untouched, when it cannot be opened.
bool LoadFirewallConfig(const std::string& folder, FirewallConfig& config);
// Replaces folder + "firewall.txt" as a whole. False when it cannot be written; the old file is
// intact then.
bool SaveFirewallConfig(const std::string& folder, const FirewallConfig& config);

// A list as the dialog's OK stores it, one word of the file: full-width commas "，", ASCII white space
// (blanks, tabs, line ends of every style) and full-width blanks separate elements as "," does, blanks
// beside "->" are dropped (so "192.168.0.5 -> 1433" stays one pair), and the elements are joined by
// single commas, empty ones left out. "1433\r\n443" and "1433  443" are "1433,443", never "1433443".
std::string NormaliseFirewallList(std::string_view text);

// What a list of firewall.txt holds.
enum class FirewallListKind { Ports, Pairs, Clients };
// The elements of a list, in order, that the driver's rule set would leave out or read otherwise than
// written: a port that is not a decimal number from 1 to 65535; a client that is not a dotted IPv4
// address other than 255.255.255.255; a pair that is not such an address, "->" and such a port. The
// dialog names them rather than store a rule other than the one shown.
std::vector<std::string> InvalidFirewallElements(FirewallListKind kind, std::string_view list);

// One side's rule set as the driver takes it.
struct FirewallRuleSet {
  std::vector<std::uint16_t> ports;          // machine byte order
  std::vector<std::uint32_t> clients;        // network byte order
  std::vector<std::uint32_t> pairAddresses;  // network byte order
  std::vector<std::uint16_t> pairPorts;      // machine byte order
};

// The ports of a list: each element's leading decimal digits, kept when the value lies within 1 to
// 65535 (so that "70000" never opens port 4464); at most ten.
std::vector<std::uint16_t> ParseFirewallPorts(std::string_view list);
// The clients of a list: each element that is a dotted IPv4 address other than 255.255.255.255; at
// most ten.
std::vector<std::uint32_t> ParseFirewallClients(std::string_view list);
// The pairs of a list: elements "address->port" with at least one character before the first "->",
// a dotted address (not 255.255.255.255) and a port as for ParseFirewallPorts; at most ten.
void ParseFirewallPairs(std::string_view list, std::vector<std::uint32_t>& addresses,
                        std::vector<std::uint16_t>& ports);
// The LAN (lines 6-8) or WAN (lines 16-18) rule set's lists.
FirewallRuleSet LanRuleSet(const FirewallConfig& config);
FirewallRuleSet WanRuleSet(const FirewallConfig& config);

}  // namespace qor
