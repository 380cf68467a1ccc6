// Moving the adapters' definitions from the system's interfaces file into the console's adapter
// store, and the bridge mode's addresses written through it; the stanzas are read back by ifupdown.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "platform/adapter_settings_store.h"
#include "setup/engine/adapter_writers.h"
#include "tests/setup/setup_test_util.h"

namespace qor::setup {
namespace {

using test::Exists;
using test::PutFile;
using test::ReadAll;
using test::RunCapture;
using test::ShellQuote;
using test::TempRoot;

const char* const INTERFACES =
    "source /etc/network/interfaces.d/*\n"
    "\n"
    "auto lo\n"
    "iface lo inet loopback\n"
    "\n"
    "auto eth0\n"
    "iface eth0 inet static\n"
    "    address 10.0.0.1/16\n"
    "    gateway 10.0.0.254\n"
    "    dns-nameservers 10.0.0.53\n"
    "\n"
    "allow-hotplug eth1\n"
    "iface eth1 inet dhcp\n"
    "\n"
    "auto eth2\n"
    "iface eth2 inet static\n"
    "    address 172.16.0.1\n"
    "    netmask 255.255.255.0\n"
    "    mtu 9000\n";

// ifquery's view of one interface in a stanza file; empty when ifupdown is not installed.
std::string IfQuery(const std::string& file, const std::string& name) {
  if (::access("/usr/sbin/ifquery", X_OK) != 0 && ::access("/sbin/ifquery", X_OK) != 0) return {};
  return RunCapture("PATH=/usr/sbin:/sbin:$PATH ifquery -i " + ShellQuote(file) + " " + name);
}

TEST(AdapterStore, AdoptsStaticAndDhcpStanzasAndLeavesOthers) {
  TempRoot root;
  PutFile(root.Path() + "etc/network/interfaces", INTERFACES);
  const std::string prog = root.Path() + "opt/qormonitor/";
  std::filesystem::create_directories(prog);
  CAdapterSettingsStore store(root.Path(), prog);
  ASSERT_TRUE(store.DefinedElsewhere("eth0"));

  std::string path;
  EXPECT_EQ(store.Adopt("eth0", &path), AdoptResult::Adopted) << path;
  EXPECT_EQ(store.Adopt("eth1", &path), AdoptResult::Adopted) << path;
  EXPECT_EQ(store.Adopt("eth2", &path), AdoptResult::LeftInPlace);
  EXPECT_EQ(path, root.Path() + "etc/network/interfaces");
  EXPECT_EQ(store.Adopt("eth9", &path), AdoptResult::NotDefined);

  EXPECT_EQ(ReadAll(root.Path() + "etc/network/interfaces.qormonitor-save"), INTERFACES);
  EXPECT_FALSE(store.DefinedElsewhere("eth0"));
  EXPECT_FALSE(store.DefinedElsewhere("eth1"));
  EXPECT_TRUE(store.DefinedElsewhere("eth2"));
  const std::string now = ReadAll(root.Path() + "etc/network/interfaces");
  EXPECT_NE(now.find("#auto eth0\n# QorMonitor: eth0 is set in interfaces.d/qormonitor-eth0\n#iface eth0 inet static\n"
                     "#    address 10.0.0.1/16\n"),
            std::string::npos)
      << now;
  EXPECT_NE(now.find("#allow-hotplug eth1\n"), std::string::npos);
  EXPECT_NE(now.find("auto lo\niface lo inet loopback\n"), std::string::npos);
  EXPECT_NE(now.find("auto eth2\niface eth2 inet static\n"), std::string::npos);

  const auto eth0 = store.Stored("eth0");
  ASSERT_TRUE(eth0);
  EXPECT_EQ(eth0->ipAddress, "10.0.0.1");
  EXPECT_EQ(eth0->subnetMask, "255.255.0.0");
  EXPECT_EQ(eth0->defaultGateway, "10.0.0.254");
  EXPECT_EQ(eth0->nameServer, "10.0.0.53");
  EXPECT_EQ(eth0->enableDhcp, 0);
  ASSERT_TRUE(store.Stored("eth1"));
  EXPECT_EQ(store.Stored("eth1")->enableDhcp, 1);

  const std::string q0 = IfQuery(store.StanzaPath("eth0"), "eth0");
  if (!q0.empty()) {
    EXPECT_NE(q0.find("address: 10.0.0.1"), std::string::npos) << q0;
    EXPECT_NE(q0.find("netmask: 255.255.0.0"), std::string::npos) << q0;
    EXPECT_NE(q0.find("gateway: 10.0.0.254"), std::string::npos) << q0;
    EXPECT_NE(q0.find("dns-nameservers: 10.0.0.53"), std::string::npos) << q0;
  }
  // A second run finds nothing left to move, and the saved copy stays the first one.
  EXPECT_EQ(store.Adopt("eth0", &path), AdoptResult::NotDefined);
  EXPECT_EQ(ReadAll(root.Path() + "etc/network/interfaces.qormonitor-save"), INTERFACES);
}

TEST(AdapterStore, BridgeModeWritesBothAdaptersAndRefusesOneItCannotManage) {
  struct Case {
    int line;
    std::string lan, wan;
    bool ok;
  } cases[] = {
      {__LINE__, "eth0", "eth1", true},
      {__LINE__, "eth0", "eth2", false},  // eth2 keeps an mtu: bridge mode stops
      {__LINE__, "eth3", "eth1", true},   // eth3 defined nowhere: the store takes it as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempRoot root;
    PutFile(root.Path() + "etc/network/interfaces", INTERFACES);
    const std::string prog = root.Path() + "opt/qormonitor/";
    std::filesystem::create_directories(prog);
  std::filesystem::create_directories(prog);
    AdapterChoice choice;
    choice.lanAddress = "10.0.0.1";
    choice.lanInterface = c.lan;
    choice.wanInterface = c.wan;
    choice.mode = 1;
    choice.routerAddress = "192.168.1.1";
    std::string failed;
    const bool ok = ApplyAdapterSettings(root.Path(), prog, choice, {"", "8.8.8.8"}, failed);
    ASSERT_EQ(ok, c.ok) << failed;
    if (!ok) {
      EXPECT_EQ(failed, root.Path() + "etc/network/interfaces");
      continue;
    }
    EXPECT_EQ(choice.lanAddress, "192.168.1.2");
    CAdapterSettingsStore store(root.Path(), prog);
    const auto lan = store.Stored(c.lan);
    ASSERT_TRUE(lan);
    EXPECT_EQ(lan->ipAddress, "192.168.1.2");
    EXPECT_EQ(lan->defaultGateway, "");
    EXPECT_EQ(lan->subnetMask, c.lan == "eth0" ? "255.255.0.0" : "255.255.255.0");
    const auto wan = store.Stored(c.wan);
    ASSERT_TRUE(wan);
    EXPECT_EQ(wan->ipAddress, "10.5.0.5");
    EXPECT_EQ(wan->defaultGateway, "10.5.0.1");
    EXPECT_EQ(wan->subnetMask, "255.255.255.0");
    EXPECT_EQ(wan->nameServer, "8.8.8.8");
    EXPECT_EQ(wan->enableDhcp, 0);
    const std::string q = IfQuery(store.StanzaPath(c.wan), c.wan);
    if (!q.empty()) {
      EXPECT_NE(q.find("address: 10.5.0.5"), std::string::npos) << q;
      EXPECT_NE(q.find("gateway: 10.5.0.1"), std::string::npos) << q;
      EXPECT_NE(q.find("dns-nameservers: 8.8.8.8"), std::string::npos) << q;
    }
  }
}

TEST(AdapterStore, GatewayModeMovesDefinitionsButChangesNoAddress) {
  TempRoot root;
  PutFile(root.Path() + "etc/network/interfaces", INTERFACES);
  const std::string prog = root.Path() + "opt/qormonitor/";
  std::filesystem::create_directories(prog);
  AdapterChoice choice;
  choice.lanAddress = "10.0.0.1";
  choice.lanInterface = "eth0";
  choice.wanInterface = "eth2";  // left in place: gateway mode goes on
  std::string failed;
  ASSERT_TRUE(ApplyAdapterSettings(root.Path(), prog, choice, {}, failed)) << failed;
  EXPECT_EQ(choice.lanAddress, "10.0.0.1");
  CAdapterSettingsStore store(root.Path(), prog);
  EXPECT_EQ(store.Stored("eth0")->ipAddress, "10.0.0.1");
  EXPECT_FALSE(store.Stored("eth2"));
  EXPECT_FALSE(Exists(store.StanzaPath("eth2")));
}

}  // namespace
}  // namespace qor::setup
