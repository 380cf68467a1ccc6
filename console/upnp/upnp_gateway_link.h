#pragma once
// The UPnP gateway device as the session engine sees it: the admission paths tell it which clients
// may use it, the end of a session tells it that one has gone. CUpnpGatewayWnd implements it; the
// engine holds it through this interface so that tests can record the calls.

#include <cstdint>

namespace qor {

class IUpnpGatewayLink {
 public:
  virtual ~IUpnpGatewayLink() = default;
  // A client admitted in gateway mode with UPnP on (address in network byte order): the device
  // answers it from now on, with the mappings it kept while it lingered.
  virtual void AllowClient(std::uint32_t address) = 0;
  // A client whose session ended in gateway mode with UPnP on: it keeps every right for 600 s, then
  // the device forgets it with its mappings.
  virtual void MarkClientOffline(std::uint32_t address) = 0;
};

}  // namespace qor
