#pragma once
// The server's own network as the driver set-up reads it: its adapters, the MAC of an address and
// its DNS server. The view reads the running system's; tests of the set-up give it a prepared one.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/neighbour_table.h"
#include "platform/net_info.h"

namespace qor {

class IHostNetwork {
 public:
  virtual ~IHostNetwork() = default;
  // Every interface in interface-index order; nothing when they cannot be listed.
  virtual std::optional<std::vector<AdapterInfo>> ReadAdapters() = 0;
  // The MAC of an IPv4 address (network byte order): a local address's interface MAC, else the
  // neighbour table's entry, resolved when missing. False when none is found.
  virtual bool QueryMacBySendArp(std::uint32_t address, MacAddress& mac) = 0;
  // The first usable DNS server of the host (network byte order), 0 when none.
  virtual std::uint32_t GetHostDnsServer() = 0;
};

// The running system's network, through getifaddrs, rtnetlink and resolv.conf.
class CSystemNetwork final : public IHostNetwork {
 public:
  explicit CSystemNetwork(NetInfoSources sources = {}) : info_(std::move(sources)) {}
  std::optional<std::vector<AdapterInfo>> ReadAdapters() override { return info_.ReadAdapters(); }
  bool QueryMacBySendArp(std::uint32_t address, MacAddress& mac) override {
    return info_.QueryMacBySendArp(address, mac, neighbours_);
  }
  std::uint32_t GetHostDnsServer() override { return info_.GetHostDnsServer(); }

 private:
  CNetInfo info_;
  CNeighbourTable neighbours_;
};

}  // namespace qor
