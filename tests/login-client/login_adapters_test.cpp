#include "login-client/login_adapters.h"

#include <gtest/gtest.h>

#include "console/common/net_text.h"
#include "tests/support/paths.h"

namespace qor {
namespace {

std::uint32_t Ip(const char* text) { return ParseAddress(text).value(); }

AdapterInfo Info(const char* name, unsigned index, const char* address, bool up, bool running,
                 unsigned type = ADAPTER_TYPE_ETHERNET, bool loopback = false) {
  AdapterInfo info;
  info.name = name;
  info.index = index;
  info.type = type;
  info.mac = {0x02, 0, 0, 0, 0, static_cast<std::uint8_t>(index)};
  info.address = Ip(address);
  info.gateway = Ip("10.0.0.1");
  info.up = up;
  info.running = running;
  info.loopback = loopback;
  return info;
}

// Down or without carrier an adapter shows 0.0.0.0 like a disconnected Windows adapter; loopback is
// left out by flag or by type.
TEST(LoginAdapters, LoopbackLeftOutInactiveAdaptersShowNoAddress) {
  const std::string leases = test::SourceDir() + "/tests/login-client/data/leases/";
  const CDhcpLeaseFinder finder({leases + "networkd", leases + "nm", leases + "dhclient"});
  const std::vector<AdapterInfo> infos = {
      Info("lo", 1, "127.0.0.1", true, true, ADAPTER_TYPE_LOOPBACK, true),
      Info("eth0", 3, "10.0.0.2", true, true),
      Info("eth1", 4, "10.0.1.2", true, false),
      Info("eth2", 5, "10.0.2.2", false, false),
      Info("eth3", 6, "0.0.0.0", true, true),
      Info("lo2", 7, "127.0.0.2", true, true, ADAPTER_TYPE_LOOPBACK, false),
      Info("ppp0", 8, "10.0.8.2", true, true, ADAPTER_TYPE_PPP),
  };
  const auto adapters = ToLoginAdapters(infos, &finder);
  std::vector<std::string> names;
  for (const auto& adapter : adapters) names.push_back(adapter.name);
  ASSERT_EQ(names, (std::vector<std::string>{"eth0", "eth1", "eth2", "eth3", "ppp0"}));
  EXPECT_EQ(adapters[0], (LoginAdapter{"eth0", 3, infos[1].mac, Ip("10.0.0.2"), Ip("10.0.0.1"), Ip("192.168.10.1"), {}}));
  for (std::size_t i = 1; i <= 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(adapters[i].address, 0u);
    EXPECT_EQ(adapters[i].gateway, 0u);
    EXPECT_EQ(adapters[i].dhcpServer, 0u);
    EXPECT_EQ(adapters[i].mac, infos[i + 1].mac);
  }
  EXPECT_EQ(adapters[4].address, Ip("10.0.8.2"));
  EXPECT_EQ(ToLoginAdapters(infos, nullptr)[0].dhcpServer, 0u);
}

}  // namespace
}  // namespace qor
