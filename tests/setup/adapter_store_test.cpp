// Moving the adapters' definitions from the system's interfaces file into the console's adapter
// store, and the bridge mode's addresses written through it; the stanzas are read back by ifupdown.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <unistd.h>

#include "platform/adapter_settings_store.h"
#include "platform/interfaces_files.h"
#include "setup/engine/adapter_writers.h"
#include "tests/setup/setup_test_util.h"
#include "tests/support/file_size_limit.h"

namespace qor::setup {
namespace {

using qor::test::FileSizeLimit;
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
    AdapterChoice choice;
    choice.lanAddress = "10.0.0.1";
    choice.lanInterface = c.lan;
    choice.wanInterface = c.wan;
    choice.mode = 1;
    choice.routerAddress = "192.168.1.1";
    std::string failed;
    const auto before = test::ListTree(root.Path());
    AdapterFileEdits edits;
    const bool ok = ApplyAdapterSettings(root.Path(), prog, choice, {"", "8.8.8.8"}, edits, failed);
    ASSERT_EQ(ok, c.ok) << failed;
    if (!ok) {
      EXPECT_EQ(failed, std::string(ADAPTER_LEFT_IN_PLACE_TEXT) + c.wan + " (" + root.Path() + "etc/network/interfaces)");
      // The LAN adapter was adopted before the WAN adapter was refused: the page puts it back.
      edits.Undo();
      EXPECT_EQ(ReadAll(root.Path() + "etc/network/interfaces"), INTERFACES);
      EXPECT_EQ(test::ListTree(root.Path()), before);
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
  AdapterFileEdits edits;
  ASSERT_TRUE(ApplyAdapterSettings(root.Path(), prog, choice, {}, edits, failed)) << failed;
  EXPECT_EQ(choice.lanAddress, "10.0.0.1");
  CAdapterSettingsStore store(root.Path(), prog);
  EXPECT_EQ(store.Stored("eth0")->ipAddress, "10.0.0.1");
  EXPECT_FALSE(store.Stored("eth2"));
  EXPECT_FALSE(Exists(store.StanzaPath("eth2")));
}

// The static eth0 of the tables below, and how the stanza's folder is included.
const char* const ETH0 = "auto eth0\niface eth0 inet static\n    address 10.0.0.1/24\n";

std::string StripRoot(const std::string& root, const std::string& path) {
  return path.rfind(root, 0) == 0 ? path.substr(root.size()) : path;
}

std::vector<std::string> Relative(const std::string& root, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(StripRoot(root, p));
  return out;
}

TEST(AdapterStore, StanzaGoesWhereTheSystemReadsItOrStaysWhereItIs) {
  struct Case {
    int line;
    std::string interfaces;  // the file, with eth0 defined in it or not
    std::map<std::string, std::string> others;  // further files under etc/network/
    AdoptResult result;
    std::string where;  // the one file defining eth0 afterwards (or the path reported)
    bool relative;  // no absolute path: ifquery reads the same files
  } cases[] = {
      {__LINE__, std::string("source /etc/network/interfaces.d/*\n") + ETH0, {}, AdoptResult::Adopted,
       "etc/network/interfaces.d/qormonitor-eth0", false},
      {__LINE__, std::string("source interfaces.d/*\n") + ETH0, {}, AdoptResult::Adopted,
       "etc/network/interfaces.d/qormonitor-eth0", true},
      {__LINE__, std::string("source-directory /etc/network/interfaces.d\n") + ETH0, {}, AdoptResult::Adopted,
       "etc/network/interfaces.d/qormonitor-eth0", false},
      {__LINE__, std::string("source-directory interfaces.d\n") + ETH0, {}, AdoptResult::Adopted,
       "etc/network/interfaces.d/qormonitor-eth0", true},
      // interfaces.d is not read, or not our file in it: the stanza stays in interfaces.
      {__LINE__, std::string("auto lo\niface lo inet loopback\n") + ETH0, {}, AdoptResult::Adopted,
       "etc/network/interfaces", true},
      {__LINE__, std::string("source /etc/network/interfaces.d/*.cfg\n") + ETH0, {}, AdoptResult::Adopted,
       "etc/network/interfaces", false},
      {__LINE__, std::string("source interfaces.d/*.cfg\n") + ETH0, {{"interfaces.d/lan.cfg", "auto eth1\n"}},
       AdoptResult::Adopted, "etc/network/interfaces", true},
      // Defined in another file: left where it is, nothing written.
      {__LINE__, std::string("source interfaces.d/*\n"), {{"interfaces.d/50-cloud-init", ETH0}},
       AdoptResult::LeftInPlace, "etc/network/interfaces.d/50-cloud-init", true},
      {__LINE__, std::string("source interfaces.d/*\n") + ETH0, {{"interfaces.d/50-cloud-init", ETH0}},
       AdoptResult::LeftInPlace, "etc/network/interfaces.d/50-cloud-init", true},
      {__LINE__, std::string("source lan.conf\n"), {{"lan.conf", ETH0}}, AdoptResult::LeftInPlace,
       "etc/network/lan.conf", true},
      {__LINE__, std::string(ETH0) + "iface eth0 inet6 auto\n", {}, AdoptResult::LeftInPlace,
       "etc/network/interfaces", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempRoot root;
    const std::string net = root.Path() + "etc/network/";
    std::filesystem::create_directories(net + "interfaces.d");
    PutFile(net + "interfaces", c.interfaces);
    for (const auto& [name, text] : c.others) PutFile(net + name, text);
    const std::string prog = root.Path() + "opt/qormonitor/";
    std::filesystem::create_directories(prog);
    CAdapterSettingsStore store(root.Path(), prog);

    std::string path;
    ASSERT_EQ(store.Adopt("eth0", &path), c.result) << path;
    if (c.result != AdoptResult::Adopted) {
      EXPECT_EQ(StripRoot(root.Path(), path), c.where);
      EXPECT_EQ(ReadAll(net + "interfaces"), c.interfaces);
      EXPECT_FALSE(Exists(store.StanzaPath("eth0")));
      EXPECT_FALSE(store.Stored("eth0"));
      continue;
    }
    EXPECT_EQ(ReadAll(net + "interfaces.qormonitor-save"), c.interfaces);
    EXPECT_EQ(Relative(root.Path(), CInterfacesFiles(root.Path()).Definitions("eth0")),
              (std::vector<std::string>{c.where}));
    EXPECT_EQ(Exists(store.StanzaPath("eth0")), c.where != "etc/network/interfaces");
    ASSERT_TRUE(store.Stored("eth0"));
    EXPECT_EQ(store.Stored("eth0")->subnetMask, "255.255.255.0");
    // The console's later change goes to the same place, still defined once.
    AdapterEntry eth0{"eth0", AdapterType::Ethernet, "10.0.0.1", "255.255.255.0", "", 0};
    AdapterTcpIpChange change;
    change.ipAddress = "10.0.0.9";
    ASSERT_TRUE(store.Update(eth0, change)) << store.LastFailure().file;
    EXPECT_EQ(Relative(root.Path(), CInterfacesFiles(root.Path()).Definitions("eth0")),
              (std::vector<std::string>{c.where}));
    // A second adoption finds nothing left to move.
    EXPECT_EQ(store.Adopt("eth0", &path), AdoptResult::NotDefined);
    if (c.relative) {
      const std::string q = IfQuery(net + "interfaces", "eth0");
      if (!q.empty()) {
        EXPECT_NE(q.find("address: 10.0.0.9\n"), std::string::npos) << q;
        EXPECT_NE(q.find("netmask: 255.255.255.0\n"), std::string::npos) << q;
        EXPECT_NE(IfQuery(net + "interfaces", "--list").find("eth0\n"), std::string::npos) << "still brought up at boot";
      }
    }
  }
}

TEST(AdapterStore, InterfacesNotReadingTheStanzaFolderGetTheStanzaOfANewAdapter) {
  for (const bool withFile : {true, false}) {
    SCOPED_TRACE(withFile);
    TempRoot root;
    const std::string net = root.Path() + "etc/network/";
    std::filesystem::create_directories(net);
    if (withFile) PutFile(net + "interfaces", "auto lo\niface lo inet loopback");
    const std::string prog = root.Path() + "opt/qormonitor/";
    std::filesystem::create_directories(prog);
    CAdapterSettingsStore store(root.Path(), prog);
    AdapterEntry eth3{"eth3", AdapterType::Ethernet, "", "", "", 0};
    AdapterTcpIpChange change;
    change.ipAddress = "192.168.1.2";
    change.subnetMask = "255.255.255.0";
    ASSERT_TRUE(store.Update(eth3, change)) << store.LastFailure().file;
    EXPECT_FALSE(Exists(store.StanzaPath("eth3")));
    EXPECT_EQ(Relative(root.Path(), CInterfacesFiles(root.Path()).Definitions("eth3")),
              (std::vector<std::string>{"etc/network/interfaces"}));
    const std::string q = IfQuery(net + "interfaces", "eth3");
    if (!q.empty()) {
      EXPECT_NE(q.find("address: 192.168.1.2\n"), std::string::npos) << q;
    }
    if (withFile) {
      EXPECT_EQ(ReadAll(net + "interfaces").rfind("auto lo\niface lo inet loopback\n", 0), 0u);
    }
  }
}

TEST(AdapterStore, ASecondDefinitionTheSystemWouldReadIsPutBackAndNamed) {
  TempRoot root;
  const std::string net = root.Path() + "etc/network/";
  PutFile(net + "interfaces", ETH0);
  const std::string prog = root.Path() + "opt/qormonitor/";
  std::filesystem::create_directories(prog);
  CAdapterSettingsStore store(root.Path(), prog);
  ASSERT_EQ(store.Adopt("eth0"), AdoptResult::Adopted);  // kept in interfaces
  // An earlier stanza of ours is still in interfaces.d, and the administrator now includes it.
  PutFile(store.StanzaPath("eth0"), "auto eth0\niface eth0 inet dhcp\n");
  PutFile(net + "interfaces", "source interfaces.d/*\n" + ReadAll(net + "interfaces"));
  const std::string before = ReadAll(net + "interfaces");
  const std::string ini = ReadAll(prog + "adapters.ini");
  AdapterEntry eth0{"eth0", AdapterType::Ethernet, "10.0.0.1", "255.255.255.0", "", 0};
  AdapterTcpIpChange change;
  change.ipAddress = "10.0.0.9";
  // Known before anything is written (a remote adapter command asks before billing stops) ...
  EXPECT_FALSE(store.CheckUpdate(eth0, change));
  EXPECT_TRUE(store.LastFailure().notUnique);
  EXPECT_EQ(StripRoot(root.Path(), store.LastFailure().file),
            "etc/network/interfaces, " + root.Path() + "etc/network/interfaces.d/qormonitor-eth0");
  // ... and by the change itself.
  EXPECT_FALSE(store.Update(eth0, change));
  EXPECT_TRUE(store.LastFailure().notUnique);
  EXPECT_EQ(StripRoot(root.Path(), store.LastFailure().file),
            "etc/network/interfaces, " + root.Path() + "etc/network/interfaces.d/qormonitor-eth0");
  EXPECT_EQ(ReadAll(net + "interfaces"), before);
  EXPECT_EQ(ReadAll(prog + "adapters.ini"), ini);

  // The page's message names the adapter and the files.
  AdapterChoice choice;
  choice.lanAddress = "10.0.0.1";
  choice.lanInterface = "eth0";
  choice.wanInterface = "eth1";
  choice.mode = 1;
  choice.routerAddress = "10.0.0.254";
  std::string failure;
  AdapterFileEdits edits;
  EXPECT_FALSE(ApplyAdapterSettings(root.Path(), prog, choice, {"", "8.8.8.8"}, edits, failure));
  edits.Undo();
  EXPECT_EQ(failure.rfind(std::string(ADAPTER_NOT_UNIQUE_TEXT) + "eth0 (", 0), 0u) << failure;
  EXPECT_EQ(ReadAll(net + "interfaces"), before);
}

TEST(AdapterStore, AFailedWriteNamesItsFileAndLeavesTheAdapterDefinedOnce) {
  const std::string interfaces = std::string("source interfaces.d/*\n") + ETH0 + "# " + std::string(600, '-') + "\n";
  const std::string paddedIni = "[eth9]\nIPAddress=" + std::string(2000, '1') + "\n";
  struct Case {
    int line;
    rlim_t limit;
    const char* failing;  // under the root
  } cases[] = {
      {__LINE__, 60, "etc/network/interfaces.d/qormonitor-eth0"},
      {__LINE__, 400, "etc/network/interfaces"},
      {__LINE__, 1500, "opt/qormonitor/adapters.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempRoot root;
    const std::string net = root.Path() + "etc/network/";
    std::filesystem::create_directories(net + "interfaces.d");
    PutFile(net + "interfaces", interfaces);
    PutFile(net + "interfaces.qormonitor-save", interfaces);
    const std::string prog = root.Path() + "opt/qormonitor/";
    PutFile(prog + "adapters.ini", paddedIni);
    CAdapterSettingsStore store(root.Path(), prog);
    std::string path;
    AdoptResult result;
    {
      FileSizeLimit full(c.limit);
      result = store.Adopt("eth0", &path);
    }
    EXPECT_EQ(result, AdoptResult::Failed);
    EXPECT_EQ(StripRoot(root.Path(), path), c.failing);
    EXPECT_EQ(ReadAll(net + "interfaces"), interfaces);
    EXPECT_FALSE(Exists(store.StanzaPath("eth0")));
    EXPECT_EQ(ReadAll(prog + "adapters.ini"), paddedIni);
    EXPECT_EQ(Relative(root.Path(), CInterfacesFiles(root.Path()).Definitions("eth0")),
              (std::vector<std::string>{"etc/network/interfaces"}));
    // The page names the same file.
    AdapterChoice choice;
    choice.lanAddress = "10.0.0.1";
    choice.lanInterface = "eth0";
    choice.wanInterface = "eth1";
    std::string failure;
    {
      FileSizeLimit full(c.limit);
      AdapterFileEdits edits;
      EXPECT_FALSE(ApplyAdapterSettings(root.Path(), prog, choice, {}, edits, failure));
      edits.Undo();
    }
    EXPECT_EQ(failure, WRITE_FAILED_TEXT + root.Path() + c.failing);
  }
}

}  // namespace
}  // namespace qor::setup
