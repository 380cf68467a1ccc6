#pragma once
// The machine's own network as the console's WAN set-up and the login client see it: the adapter
// list with each adapter's IPv4 addresses and default gateway, the MAC of a neighbour, and the
// DNS server. It stands in for the IP Helper calls GetAdaptersInfo, SendARP and GetNetworkParams
// and keeps their conventions: addresses in network byte order, Windows adapter type numbers.

#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/neighbour_table.h"

namespace qor {

// Adapter types in the numbering of the Windows adapter list (MIB_IF_TYPE_*).
inline constexpr unsigned ADAPTER_TYPE_OTHER = 1;
inline constexpr unsigned ADAPTER_TYPE_ETHERNET = 6;
inline constexpr unsigned ADAPTER_TYPE_PPP = 23;
inline constexpr unsigned ADAPTER_TYPE_LOOPBACK = 24;
inline constexpr unsigned ADAPTER_TYPE_SLIP = 28;

// One IPv4 address of an interface with its netmask, both in network byte order.
struct AdapterAddress {
  std::uint32_t address = 0;
  std::uint32_t mask = 0;
  bool operator==(const AdapterAddress&) const = default;
};

struct AdapterInfo {
  std::string name;            // the interface name ("eth0")
  unsigned index = 0;          // the interface index
  unsigned type = ADAPTER_TYPE_OTHER;
  MacAddress mac{};            // zeros when the interface has no 6-byte hardware address
  std::uint32_t address = 0;   // the first IPv4 address, network byte order; 0 when none
  std::uint32_t mask = 0;      // that address's netmask, network byte order
  // Every IPv4 address in the kernel's order, the first being address and mask above, as the Windows
  // adapter list gives each adapter's whole address list. An operator may put the LAN address on an
  // interface that already has one, so whoever looks for the interface of an address looks here.
  std::vector<AdapterAddress> addresses;
  std::uint32_t gateway = 0;   // the gateway of the interface's first default route; 0 when none
  bool up = false;             // administratively up (IFF_UP)
  bool running = false;        // up with carrier (IFF_RUNNING)
  bool loopback = false;       // IFF_LOOPBACK

  // True when address (network byte order, not 0) is one of the interface's IPv4 addresses: the
  // first or any other of the list.
  bool Holds(std::uint32_t networkOrder) const;
};

// The adapter of the list that holds the address (AdapterInfo::Holds), the first such in list order;
// nullptr when none does.
const AdapterInfo* FindAdapterHolding(const std::vector<AdapterInfo>& adapters, std::uint32_t networkOrder);

// Where the readers look. The defaults are the system's files; tests point them at fixtures.
struct NetInfoSources {
  std::string procNetRoute = "/proc/net/route";
  std::string sysClassNet = "/sys/class/net";
  std::string resolvConf = "/etc/resolv.conf";
  std::string systemdResolvConf = "/run/systemd/resolve/resolv.conf";
  // How long QueryMacBySendArp waits for the kernel to resolve an address it has just asked for.
  std::chrono::milliseconds resolveWait{1000};
};

// The Windows adapter type of a Linux hardware type (ARPHRD_*, the number in
// /sys/class/net/<if>/type): Ethernet 6, PPP 23, loopback 24, the SLIP kinds 28, anything else 1.
unsigned AdapterTypeOfHardwareType(long arphrdType);

// The gateway of each interface's first default route (destination and mask 0, route up) in the
// text of /proc/net/route, by interface name; 0 for a default route without a gateway. Lines that
// do not parse are skipped. The file prints each address as the hex of its in-memory (network
// order) value read as a native integer, so the parsed number is the network-order value as the
// running machine holds it.
std::map<std::string, std::uint32_t> ParseDefaultGateways(std::string_view procNetRoute);

// The first "nameserver" of a resolv.conf text that is a dotted IPv4 address outside 0.0.0.0/8 and
// 127.0.0.0/8 (a local stub resolver is of no use to clients behind the gateway); 0 when none.
std::uint32_t ParseResolvConfNameserver(std::string_view text);

class CNetInfo {
 public:
  explicit CNetInfo(NetInfoSources sources = {});

  // Every interface of the caller's network namespace in interface-index order, each with its IPv4
  // addresses (getifaddrs), its type (sysClassNet/<name>/type; 1 when unreadable) and its
  // default gateway (procNetRoute). Loopback and interfaces that are down are included; the caller
  // filters. nullopt when the interfaces cannot be listed.
  std::optional<std::vector<AdapterInfo>> ReadAdapters() const;

  // The MAC of an IPv4 address (network order). An address of this machine gives its interface's
  // MAC, all zeros counting as not found. Another is read from table; when it is missing, one UDP
  // datagram to its port 9 (discard) makes the kernel resolve it, and the table is polled for at
  // most resolveWait. True when mac was set.
  bool QueryMacBySendArp(std::uint32_t address, MacAddress& mac, INeighbourTable& table) const;

  // The first usable nameserver (ParseResolvConfNameserver) of resolvConf, else of
  // systemdResolvConf when present, else 0.
  std::uint32_t GetHostDnsServer() const;

 private:
  NetInfoSources sources_;
};

// Where the adapter lists of the console's and setup's dialogs find the server's interfaces: the
// adapter list and the sysfs folder whose <if>/device/driver names each interface's device.
struct AdapterSource {
  std::function<std::vector<AdapterInfo>()> list;
  std::string sysClassNet = "/sys/class/net";
};

// The programs' source: the machine's interfaces.
AdapterSource SystemAdapterSource();

// The device description shown after "->": the kernel driver of sysClassNet/<if>/device/driver, else
// the interface name.
std::string DeviceDescription(const std::string& sysClassNet, const std::string& interfaceName);

}  // namespace qor
