#pragma once
// The UPnP gateway device as the admission paths see it. The UPnP service implements it; until one
// is attached the console tells nobody.

#include <cstdint>

namespace qor {

class IUpnpGatewayLink {
 public:
  virtual ~IUpnpGatewayLink() = default;
  // A client admitted in gateway mode with UPnP on (address in network byte order): the device
  // answers it from now on.
  virtual void AllowClient(std::uint32_t address) = 0;
};

}  // namespace qor
