#pragma once
// What the UPnP gateway device needs of the console: the driver's forwarding table and the host's
// adapters. CQorMonitorView implements it, as it implements the access services' interface.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/net_info.h"

namespace qor {

class IUpnpHost {
 public:
  virtual ~IUpnpHost() = default;
  // Asks the driver to forward the WAN side's external port (protocol 1 TCP, 0 UDP) to the internal
  // client and port, for the remote host only (0: any). Addresses in network byte order. Non-zero
  // when the driver took it; 0 when it refused or no driver is open.
  virtual int AddUpnpMapping(std::uint32_t remoteHost, std::uint32_t externalPort, std::uint32_t protocol,
                             std::uint32_t internalClient, std::uint32_t internalPort) = 0;
  // Asks the driver to drop the forward of the external port and protocol; non-zero on success, 0
  // when it refused (it holds no such forward) or no driver is open.
  virtual int DeleteUpnpMapping(std::uint32_t externalPort, std::uint32_t protocol) = 0;
  // The host's adapters in interface-index order; nothing when they cannot be listed.
  virtual std::optional<std::vector<AdapterInfo>> ReadAdapters() = 0;
};

}  // namespace qor
