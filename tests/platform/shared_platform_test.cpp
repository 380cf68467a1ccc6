// The adapter list read from the machine's interfaces, and the restart request.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "console/common/net_text.h"
#include "platform/net_info_adapter_source.h"
#include "platform/system_restarter.h"
#include "tests/support/temp_home.h"

namespace qor::test {
namespace {

TEST(NetInfoAdapterSourceTest, MapsTypesAddressesAndGateways) {
  struct Case {
    unsigned type;
    AdapterType expected;
    const char* address;
    const char* mask;
    const char* gateway;
  };
  const Case cases[] = {
      {ADAPTER_TYPE_ETHERNET, AdapterType::Ethernet, "192.168.1.1", "255.255.255.0", "192.168.1.254"},
      {ADAPTER_TYPE_PPP, AdapterType::Ppp, "10.0.0.2", "255.255.255.255", ""},
      {ADAPTER_TYPE_LOOPBACK, AdapterType::Loopback, "127.0.0.1", "255.0.0.0", ""},
      {ADAPTER_TYPE_SLIP, AdapterType::Slip, "", "", ""},
      {ADAPTER_TYPE_OTHER, AdapterType::Other, "", "", ""},
      {999, AdapterType::Other, "172.16.0.1", "255.255.0.0", ""},
  };
  for (const Case& c : cases) {
    AdapterInfo info;
    info.name = "eth7";
    info.type = c.type;
    info.address = *c.address ? *ParseAddress(c.address) : 0;
    // An adapter without an address shows no mask either, whatever the record holds.
    info.mask = *c.mask ? *ParseAddress(c.mask) : *ParseAddress("255.255.255.0");
    info.gateway = *c.gateway ? *ParseAddress(c.gateway) : 0;
    const AdapterEntry e = CNetInfoAdapterSource::EntryOf(info);
    EXPECT_EQ(e.name, "eth7");
    EXPECT_EQ(e.type, c.expected) << c.type;
    EXPECT_EQ(e.ipAddress, c.address);
    EXPECT_EQ(e.subnetMask, c.mask);
    EXPECT_EQ(e.defaultGateway, c.gateway);
    EXPECT_EQ(e.dhcpEnabled, 0);
  }
}

TEST(NetInfoAdapterSourceTest, ListsTheLoopbackOfThisMachine) {
  const auto list = CNetInfoAdapterSource().Adapters();
  bool loopback = false;
  for (const AdapterEntry& e : list) loopback = loopback || (e.type == AdapterType::Loopback && e.ipAddress == "127.0.0.1");
  EXPECT_TRUE(loopback);
}

// A stand-in systemctl on PATH: it records its arguments and exits with the given status.
class FakeSystemctl {
 public:
  explicit FakeSystemctl(int exitCode) {
    const std::string script = home_.File("systemctl");
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > '" << home_.File("args") << "'\nexit " << exitCode << "\n";
    ::chmod(script.c_str(), 0755);
    const char* old = std::getenv("PATH");
    oldPath_ = old ? old : "";
    ::setenv("PATH", home_.Path().c_str(), 1);
  }
  ~FakeSystemctl() { ::setenv("PATH", oldPath_.c_str(), 1); }
  std::string Args() const { return home_.Read("args"); }

 private:
  TempHome home_;
  std::string oldPath_;
};

TEST(SystemRestarterTest, TrueOnlyWhenSystemctlRebootSucceeds) {
  {
    FakeSystemctl fake(0);
    EXPECT_TRUE(CSystemRestarter().Restart());
    EXPECT_EQ(fake.Args(), "reboot\n");
  }
  {
    FakeSystemctl fake(1);
    EXPECT_FALSE(CSystemRestarter().Restart());
  }
  {
    // No systemctl at all on PATH.
    TempHome empty;
    const char* old = std::getenv("PATH");
    const std::string oldPath = old ? old : "";
    ::setenv("PATH", empty.Path().c_str(), 1);
    EXPECT_FALSE(CSystemRestarter().Restart());
    ::setenv("PATH", oldPath.c_str(), 1);
  }
}

}  // namespace
}  // namespace qor::test
