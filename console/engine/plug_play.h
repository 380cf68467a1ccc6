#pragma once
// The plug-and-play service's tables and rules, without sockets, timers or the driver: the pending
// gateways, the translated hosts, their idle rounds, the notice classification, the driver's gateway
// entries and plugplay.txt. The view drives them (plug_play_view.cpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "console/common/net_text.h"

namespace qor {

inline constexpr const char* PLUGPLAY_CONFIG_FILE_NAME = "plugplay.txt";
// The ports of the driver's relay on the LAN: gateway notices and ARP probes go to 1113, echoes to 1114.
inline constexpr std::uint16_t PLUGPLAY_GATEWAY_NOTICE_PORT = 1113;
inline constexpr std::uint16_t PLUGPLAY_ECHO_PORT = 1114;
// A PlugPlayNotice and its echo: host (4), gateway (4), host MAC (6); addresses in network order.
inline constexpr std::size_t PLUGPLAY_NOTICE_BYTES = 14;

// A host the driver reported, waiting for its gateway to answer or for 2 s to pass.
struct PlugPlayPending {
  std::uint32_t host = 0;      // network byte order
  std::uint32_t gateway = 0;   // network byte order
  std::uint64_t addedMs = 0;   // IClock::MonotonicMs when it was added
  MacAddress mac{};
  // An entry is free when host and gateway are both 0.
  bool Used() const { return host != 0 || gateway != 0; }
};

// A host with a translation in the driver.
struct PlugPlayHost {
  std::uint32_t host = 0;
  std::uint32_t gateway = 0;
  std::uint32_t translated = 0;  // the driver's a.b.254.n address
};

// The pending table (10 fixed entries), the host table (at most 254 rows, found by host and by
// translated address) and the idle table (idle rounds per host).
class PlugPlayTables {
 public:
  static constexpr std::size_t PENDING_MAX = 10;
  static constexpr std::size_t HOSTS_MAX = 254;

  // Empties all three tables (a billing start).
  void Clear();

  std::array<PlugPlayPending, PENDING_MAX>& Pending() { return pending_; }
  const std::array<PlugPlayPending, PENDING_MAX>& Pending() const { return pending_; }
  // Whether any pending entry is used.
  bool AnyPending() const;

  // The row of a host or of a translated address; null when none.
  const PlugPlayHost* FindHost(std::uint32_t host) const;
  const PlugPlayHost* FindByTranslated(std::uint32_t translated) const;
  // Appends a row; false when the host has one already, the translated address is 0 or taken, or the
  // table holds 254 rows.
  bool AddHost(const PlugPlayHost& row);
  void RemoveHost(std::uint32_t host);
  std::size_t HostCount() const { return hosts_.size(); }
  bool HostsFull() const { return hosts_.size() >= HOSTS_MAX; }

  // Idle rounds by host.
  std::map<std::uint32_t, std::uint32_t>& Idle() { return idle_; }
  const std::map<std::uint32_t, std::uint32_t>& Idle() const { return idle_; }

 private:
  std::array<PlugPlayPending, PENDING_MAX> pending_{};
  std::map<std::uint32_t, PlugPlayHost> hosts_;             // by host
  std::map<std::uint32_t, std::uint32_t> byTranslated_;     // translated address -> host
  std::map<std::uint32_t, std::uint32_t> idle_;
};

enum class PlugPlayAction { Ignore, Echo, Add };

// What a PlugPlayNotice of host H with gateway G calls for, with the LAN address L and the DHCP
// server's internal segment S (all addresses in network byte order):
// - a client of an isolated segment (H in L's /16 but not L's /24, G in H's /24) whose gateway is
//   the router of its segment or of its block of 16 gets its notice echoed;
// - a foreign host (H outside L's /16, G in H's /16) is added, or echoed when the host table knows it
//   with the same gateway; a full table ignores new hosts.
// Addresses in 0.0.0.0/8 or at 224.0.0.0 and above, and H equal to G, are never acted on.
PlugPlayAction ClassifyPlugPlayNotice(std::uint32_t host, std::uint32_t gateway, std::uint32_t lanAddress,
                                      std::uint32_t segment, const PlugPlayTables& tables);

// One of the driver's ten gateway entries: an address of 0 marks an unused entry.
struct PlugPlayGateway {
  std::uint32_t gateway = 0;  // network byte order
  bool answered = false;      // a device at that address answered on the LAN
};
// DLL_FUNC_53's out-values as entries: gateway i from bytes 4i of entries40, its answered flag byte
// i from the three words (bits 8*(i mod 4) of word i div 4).
std::array<PlugPlayGateway, 10> DecodeGatewayEntries(std::span<const std::uint8_t, 40> entries40,
                                                     const std::array<std::uint32_t, 3>& words);
// Whether the entries list the gateway as answered; the first entry with that address counts.
bool GatewayAnswered(const std::array<PlugPlayGateway, 10>& entries, std::uint32_t gateway);

// plugplay.txt: how plug-and-play hosts resolve names.
struct PlugPlaySettings {
  int dnsForwarding = 0;   // 1: the gateway or router forwards DNS itself
  std::string dnsServer;   // dotted address used when dnsForwarding is 0; empty when none
  bool operator==(const PlugPlaySettings&) const = default;
};
// Reads the file: "%d" forwarding, then, when it is 0, the address word. A missing file, a first word
// that is no number and an address that is not dotted IPv4 read as 0 and empty.
PlugPlaySettings ReadPlugPlayConfig(const std::string& path);
// Writes the file whole: forwarding, then the address only when forwarding is 0. False when it
// cannot be written; the old file is intact then.
bool WritePlugPlayConfig(const std::string& path, const PlugPlaySettings& settings);

}  // namespace qor
