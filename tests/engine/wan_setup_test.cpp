#include "console/engine/wan_setup.h"

#include <gtest/gtest.h>

#include <vector>

namespace qor {
namespace {

std::uint32_t Ip(const char* text) { return ParseAddress(text).value(); }

AdapterInfo Adapter(const char* name, const char* address, const char* gateway = nullptr,
                    unsigned type = ADAPTER_TYPE_ETHERNET) {
  AdapterInfo a;
  a.name = name;
  a.type = type;
  a.address = address != nullptr ? Ip(address) : 0;
  a.gateway = gateway != nullptr ? Ip(gateway) : 0;
  return a;
}

constexpr MacAddress GATEWAY_MAC = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

// The neighbour table as the test sets it: only 10.0.0.1 resolves.
bool Resolve(std::uint32_t address, MacAddress& mac) {
  if (address != Ip("10.0.0.1")) return false;
  mac = GATEWAY_MAC;
  return true;
}

TEST(WanSetup, PlansFromTheAdapterList) {
  const std::vector<AdapterInfo> adapters = {
      Adapter("lo", "127.0.0.1", nullptr, ADAPTER_TYPE_LOOPBACK),
      Adapter("lan0", "192.168.0.1"),
      Adapter("wan0", "10.0.0.2", "10.0.0.1"),
      Adapter("ppp0", "100.64.0.9", nullptr, ADAPTER_TYPE_PPP),
      Adapter("down0", nullptr),
  };
  const WanSetupPlan plan = PlanWanSetup({"wan0", false}, Ip("192.168.0.1"), adapters, true, Resolve);
  EXPECT_EQ(plan.lanDevice, "\\DEVICE\\lan0");
  EXPECT_EQ(plan.wanDevice, "\\DEVICE\\wan0");
  EXPECT_EQ(plan.wanAddress, Ip("10.0.0.2"));
  EXPECT_EQ(plan.gateway, Ip("10.0.0.1"));
  EXPECT_EQ(plan.gatewayMac, GATEWAY_MAC);
}

TEST(WanSetup, LanAddressMayBeAnyAddressOfItsInterface) {
  // lan0 carries the LAN address as its second address, in another subnet and in its own.
  for (const char* first : {"172.16.0.1", "192.168.0.9"}) {
    SCOPED_TRACE(first);
    AdapterInfo lan = Adapter("lan0", first);
    lan.addresses = {{Ip(first), Ip("255.255.255.0")}, {Ip("192.168.0.1"), Ip("255.255.255.0")}};
    const std::vector<AdapterInfo> adapters = {lan, Adapter("wan0", "10.0.0.2", "10.0.0.1")};
    const WanSetupPlan plan = PlanWanSetup({"wan0", false}, Ip("192.168.0.1"), adapters, true, Resolve);
    EXPECT_EQ(plan.lanDevice, "\\DEVICE\\lan0");
    EXPECT_EQ(plan.wanDevice, "\\DEVICE\\wan0");
    EXPECT_EQ(plan.wanAddress, Ip("10.0.0.2"));
  }
}

TEST(WanSetup, Failures) {
  struct Case {
    int line;
    WanConnection connection;
    std::vector<AdapterInfo> adapters;
    bool gatewayMode;
    const char* lanDevice;
    const char* wanDevice;
    const char* wanAddress;  // nullptr: 0
  };
  const Case cases[] = {
      // No default route: the WAN is found but unusable.
      {__LINE__, {"wan0", false}, {Adapter("lan0", "192.168.0.1"), Adapter("wan0", "10.0.0.2")}, true,
       "\\DEVICE\\lan0", "\\DEVICE\\wan0", nullptr},
      // The gateway does not resolve in gateway mode.
      {__LINE__, {"wan0", false}, {Adapter("lan0", "192.168.0.1"), Adapter("wan0", "10.0.0.2", "10.0.0.9")}, true,
       "\\DEVICE\\lan0", "\\DEVICE\\wan0", nullptr},
      // A bridge needs no gateway MAC.
      {__LINE__, {"wan0", false}, {Adapter("lan0", "192.168.0.1"), Adapter("wan0", "10.0.0.2", "10.0.0.9")}, false,
       "\\DEVICE\\lan0", "\\DEVICE\\wan0", "10.0.0.2"},
      // The name is compared exactly.
      {__LINE__, {"WAN0", false}, {Adapter("lan0", "192.168.0.1"), Adapter("wan0", "10.0.0.2", "10.0.0.1")}, true,
       "\\DEVICE\\lan0", "", nullptr},
      // No interface holds the LAN address.
      {__LINE__, {"wan0", false}, {Adapter("wan0", "10.0.0.2", "10.0.0.1")}, true, "", "\\DEVICE\\wan0", "10.0.0.2"},
      // ADSL: any other interface stands for the dial-up WAN.
      {__LINE__, {"宽带 连接", true}, {Adapter("lan0", "192.168.0.1"), Adapter("eth9", "10.0.0.2")}, true,
       "\\DEVICE\\lan0", "xxxxxx", nullptr},
      // Unusable addresses are skipped like missing ones.
      {__LINE__, {"wan0", false}, {Adapter("lan0", "192.168.0.1"), Adapter("wan0", "0.1.2.3", "10.0.0.1")}, true,
       "\\DEVICE\\lan0", "", nullptr},
      {__LINE__, {"wan0", false}, {Adapter("lan0", "192.168.0.1"), Adapter("wan0", "255.255.255.255")}, true,
       "\\DEVICE\\lan0", "", nullptr},
      {__LINE__, {"wan0", false}, {}, true, "", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const WanSetupPlan plan = PlanWanSetup(c.connection, Ip("192.168.0.1"), c.adapters, c.gatewayMode, Resolve);
    EXPECT_EQ(plan.lanDevice, c.lanDevice);
    EXPECT_EQ(plan.wanDevice, c.wanDevice);
    EXPECT_EQ(plan.wanAddress, c.wanAddress != nullptr ? Ip(c.wanAddress) : 0u);
    if (c.wanAddress == nullptr) {
      EXPECT_EQ(plan.gatewayMac, UNKNOWN_GATEWAY_MAC);
    }
  }
}

}  // namespace
}  // namespace qor
