#pragma once
// The adapter list as the login client's checks see it: the machine's adapters without loopback,
// each with its first IPv4 address (and the list of all), default gateway and DHCP server. An adapter that is down or has
// no carrier shows address 0 ("0.0.0.0") and no gateway or DHCP server, as a disconnected adapter
// does in the Windows adapter list the checks were written for.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "login-client/dhcp_lease.h"
#include "platform/net_info.h"

namespace qor {

struct LoginAdapter {
  std::string name;
  unsigned index = 0;
  MacAddress mac{};
  std::uint32_t address = 0;     // first IPv4 address, network byte order; 0 when none or inactive
  std::uint32_t gateway = 0;     // default gateway, network byte order; 0 when none
  std::uint32_t dhcpServer = 0;  // DHCP server of the current lease, network byte order; 0 when none
  // Every IPv4 address of an active adapter, address above being the first; empty when inactive.
  std::vector<AdapterAddress> addresses;

  bool operator==(const LoginAdapter&) const = default;
};

// Where CArpGuard gets its adapters; tests give fixed lists.
class ILoginAdapterSource {
 public:
  virtual ~ILoginAdapterSource() = default;
  // The adapters in interface-index order; nullopt when the list cannot be read.
  virtual std::optional<std::vector<LoginAdapter>> ReadAdapters() = 0;
};

// The login client's filtering of the machine's list: loopback left out; an adapter that is not up
// with carrier gets address, gateway and DHCP server 0. leases (may be null) gives the DHCP server of
// each active adapter with an address.
std::vector<LoginAdapter> ToLoginAdapters(const std::vector<AdapterInfo>& adapters, const CDhcpLeaseFinder* leases);

// The adapters of this machine (CNetInfo) with their DHCP servers (CDhcpLeaseFinder).
class CLoginAdapterSource final : public ILoginAdapterSource {
 public:
  explicit CLoginAdapterSource(NetInfoSources sources = {}, DhcpLeaseFolders leaseFolders = {});
  std::optional<std::vector<LoginAdapter>> ReadAdapters() override;

 private:
  CNetInfo netInfo_;
  CDhcpLeaseFinder leases_;
};

}  // namespace qor
