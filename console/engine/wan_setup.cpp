#include "console/engine/wan_setup.h"

namespace qor {

bool UsableAdapterAddress(std::uint32_t networkOrder) {
  const std::uint32_t host = NetToHost32(networkOrder);
  return (host >> 24) != 0 && host != 0xFFFFFFFFu;
}

WanSetupPlan PlanWanSetup(const WanConnection& connection, std::uint32_t lanAddress,
                          const std::vector<AdapterInfo>& adapters, bool gatewayMode, const MacLookup& macOf) {
  WanSetupPlan plan;
  for (const AdapterInfo& a : adapters) {
    if (a.type == ADAPTER_TYPE_PPP || a.type == ADAPTER_TYPE_LOOPBACK || a.type == ADAPTER_TYPE_SLIP) continue;
    // The LAN address may be any of the interface's addresses, not only its first.
    if (UsableAdapterAddress(lanAddress) && a.Holds(lanAddress)) {
      plan.lanDevice = DEVICE_NAME_PREFIX + a.name;
      continue;
    }
    if (!UsableAdapterAddress(a.address)) continue;
    if (connection.adsl) {
      plan.wanDevice = ADSL_WAN_DEVICE;
      continue;
    }
    // The connection's name is the interface's name on this system (exact, case-sensitive).
    if (a.name != connection.name) continue;
    plan.wanDevice = DEVICE_NAME_PREFIX + a.name;
    plan.wanAddress = a.address;
    if (!UsableAdapterAddress(a.gateway)) {
      plan.wanAddress = 0;
      continue;
    }
    plan.gateway = a.gateway;
    if (gatewayMode) {
      MacAddress mac{};
      if (macOf && macOf(a.gateway, mac)) {
        plan.gatewayMac = mac;
      } else {
        plan.wanAddress = 0;
      }
    }
  }
  return plan;
}

}  // namespace qor
