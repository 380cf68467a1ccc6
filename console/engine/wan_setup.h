#pragma once
// The WAN set-up's choice of adapters: which interface faces the LAN, which the WAN, and the WAN's
// address, gateway and gateway MAC, as the driver's WAN interface settings take them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/common/net_text.h"
#include "console/common/network_settings_files.h"
#include "platform/net_info.h"

namespace qor {

// The public address that stands for the WAN side of an ADSL connection until it dials: outside
// every private range and unlike any LAN's first two octets.
inline constexpr std::uint32_t ADSL_WAN_STAND_IN = 0x0B0B0B0Bu;  // 11.11.11.11
// The WAN device name sent for an ADSL connection, whose interface appears only once it dials.
inline constexpr const char* ADSL_WAN_DEVICE = "xxxxxx";
// Device names are the interface names behind this prefix, as the driver knows its adapters.
inline constexpr const char* DEVICE_NAME_PREFIX = "\\DEVICE\\";
// The gateway MAC sent when none is known.
inline constexpr MacAddress UNKNOWN_GATEWAY_MAC = {1, 1, 1, 1, 1, 1};

struct WanSetupPlan {
  std::string lanDevice;   // "\DEVICE\" + the LAN interface's name; empty when none has the LAN address
  std::string wanDevice;   // "\DEVICE\" + the WAN interface's name, "xxxxxx" for ADSL; empty when none
  std::uint32_t wanAddress = 0;  // network byte order; 0 when the WAN has no usable address or gateway
  std::uint32_t gateway = 0;
  MacAddress gatewayMac = UNKNOWN_GATEWAY_MAC;
};

// Looks up the MAC of an IPv4 address (network byte order); false when none was found.
using MacLookup = std::function<bool(std::uint32_t address, MacAddress& mac)>;

// Walks the adapters in list order, skipping PPP, loopback and SLIP interfaces: the one holding
// lanAddress among its addresses (AdapterInfo::Holds) is the LAN; of the others, those whose first
// address is unusable (0, 0.x.x.x or 255.255.255.255) are skipped; with ADSL any other is the WAN
// "xxxxxx"; without it the interface named like the connection is the WAN, its first address and its
// default gateway are taken, and in gateway mode the gateway's MAC (macOf). A WAN
// without a gateway, or whose gateway MAC is not found in gateway mode, keeps its device name with
// WAN address 0. Later adapters overwrite what earlier ones set.
WanSetupPlan PlanWanSetup(const WanConnection& connection, std::uint32_t lanAddress,
                          const std::vector<AdapterInfo>& adapters, bool gatewayMode, const MacLookup& macOf);

// An IPv4 address an adapter may carry: not 0, not in 0.0.0.0/8, not 255.255.255.255.
bool UsableAdapterAddress(std::uint32_t networkOrder);

}  // namespace qor
