#pragma once
// The DHCP server of an interface's current lease, read from the lease files the usual Debian DHCP
// clients keep: systemd-networkd, NetworkManager's internal client, and ISC dhclient. The login client
// pins that server's ARP row beside the gateway's.

#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

// The folders where the DHCP clients keep their leases; tests point them at fixtures.
struct DhcpLeaseFolders {
  std::string networkd = "/run/systemd/netif/leases";     // files named after the interface index
  std::string networkManager = "/var/lib/NetworkManager";  // "<client>-<uuid>-<ifname>.lease"
  std::string dhclient = "/var/lib/dhcp";                  // "dhclient*.leases"
};

// The SERVER_ADDRESS= value of a systemd-networkd style lease text (the format NetworkManager's
// internal client writes too); 0 when missing or not a dotted IPv4 address.
std::uint32_t ParseNetworkdLeaseServer(std::string_view text);

// The "option dhcp-server-identifier" of the last "lease { ... }" block for interface ifname in a
// dhclient lease text; 0 when no such block names a server.
std::uint32_t ParseDhclientLeaseServer(std::string_view text, std::string_view ifname);

class CDhcpLeaseFinder {
 public:
  explicit CDhcpLeaseFinder(DhcpLeaseFolders folders = {});

  // The DHCP server (IPv4, network byte order) of the interface's lease: SERVER_ADDRESS= of the
  // networkd lease <ifindex>, else of the newest NetworkManager lease of ifname; else the server of
  // the interface's last lease in the dhclient files (oldest file first, so the newest file's lease
  // wins); else 0.
  std::uint32_t FindDhcpServer(unsigned ifindex, const std::string& ifname) const;

 private:
  std::uint32_t FromNetworkManager(const std::string& ifname) const;
  std::uint32_t FromDhclient(const std::string& ifname) const;
  DhcpLeaseFolders folders_;
};

}  // namespace qor
