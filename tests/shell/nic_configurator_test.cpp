// The server adapter configuration over a temporary system root and an adapter table.
#include "console/shell/nic_configurator.h"
#include "console/shell/console_settings.h"
#include "console/shell/server_address_changer.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "platform/interfaces_files.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

class TableSource final : public IAdapterSource {
 public:
  std::vector<AdapterEntry> Adapters() const override { return list; }
  std::vector<AdapterEntry> list;
};

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    files[e.path().string()] = e.is_regular_file() ? test::ReadFileBytes(e.path().string()) : "<dir>";
  }
  return files;
}

const char* kConfig =
    "192.168.0.1\r\n1\r\nhttp://192.168.0.1/portal/index.php\r\n3\r\n0\r\n3\r\n0\r\n0\r\n15\r\n0\r\n0\r\n1\r\n"
    "192.168.0.254\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n/var/log/192.168.0.10/iplog.xls\r\n";

// A program folder with its system root: config.txt, wanif.txt, the web files and an interfaces file
// that includes interfaces.d; eth0 is the LAN adapter, eth1 the WAN adapter.
struct NicRoot {
  test::TempHome home;
  std::string sysroot = home.Path() + "root/";
  std::string httpd = sysroot + "etc/apache2/apache2.conf";
  std::string php = sysroot + "etc/php/8.2/apache2/php.ini";
  TableSource adapters;
  CAdapterSettingsStore store{sysroot, home.Path()};

  void Prepare() {
    fs::create_directories(sysroot + "etc/apache2");
    fs::create_directories(sysroot + "etc/php/8.2/apache2");
    fs::create_directories(sysroot + "etc/network/interfaces.d");
    WriteBytes(sysroot + "etc/network/interfaces", "auto lo\niface lo inet loopback\nsource /etc/network/interfaces.d/*\n");
    home.Write("config.txt", kConfig);
    home.Write("wanif.txt", "eth1->e1000,adsl\r\n");
    WriteBytes(httpd, "Listen 192.168.0.1:80\nServerName 192.168.0.1\n# 192.168.0.10 and 1192.168.0.1 stay\n"
                      "Allow from 192.168.0.1.5 192.168.0.1/24\nEnd 192.168.0.1.");
    WriteBytes(php, "SMTP = 192.168.0.1\r\nsession.save_path = /tmp\r\n");
    ::chmod(php.c_str(), 0640);
    adapters.list = {
        {"lo", AdapterType::Loopback, "127.0.0.1", "255.0.0.0", "", 0},
        {"ppp0", AdapterType::Ppp, "192.168.0.1", "255.255.255.255", "", 0},  // never the LAN adapter
        {"eth2", AdapterType::Ethernet, "0.0.0.0", "0.0.0.0", "", 1},
        {"eth0", AdapterType::Ethernet, "192.168.0.1", "255.255.255.0", "", 0},
        {"eth1", AdapterType::Ethernet, "203.0.113.5", "255.255.255.0", "203.0.113.1", 0},
    };
  }
  CNicConfigurator Make(const std::string& currentLan = "192.168.0.1") {
    return CNicConfigurator(home.Path(), currentLan, adapters, store, {httpd, php});
  }
};

struct NicFixture : ::testing::Test, NicRoot {
  void SetUp() override { Prepare(); }
};

TEST_F(NicFixture, LanAddressChangesAdapterAndWholeAddressesInEveryFile) {
  CNicConfigurator nic = Make();
  EXPECT_EQ(nic.FindLanAdapterKey(), "eth0");
  ASSERT_TRUE(nic.SetLanAddress("10.0.0.1", "255.0.0.0", "", ""));

  std::string expected = kConfig;
  expected.replace(0, 11, "10.0.0.1");
  expected.replace(expected.find("http://192.168.0.1/"), 19, "http://10.0.0.1/");
  EXPECT_EQ(home.Read("config.txt"), expected) << "line 1 and the portal's host change; 192.168.0.10 stays";
  EXPECT_EQ(test::ReadFileBytes(httpd),
            "Listen 10.0.0.1:80\nServerName 10.0.0.1\n# 192.168.0.10 and 1192.168.0.1 stay\n"
            "Allow from 192.168.0.1.5 10.0.0.1/24\nEnd 10.0.0.1.");
  EXPECT_EQ(test::ReadFileBytes(php), "SMTP = 10.0.0.1\r\nsession.save_path = /tmp\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(php.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "a patched file keeps its mode";

  const auto stored = store.Stored("eth0");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->ipAddress, "10.0.0.1");
  EXPECT_EQ(stored->subnetMask, "255.0.0.0");
  EXPECT_EQ(stored->defaultGateway, "");
  EXPECT_EQ(stored->enableDhcp, 0);
  EXPECT_EQ(test::ReadFileBytes(store.StanzaPath("eth0")),
            "# QorMonitor: settings of the server adapter, in force from the next boot.\n"
            "auto eth0\niface eth0 inet static\n    address 10.0.0.1\n    netmask 255.0.0.0\n");
}

TEST_F(NicFixture, NewLanAddressEqualToTheOldRouterTextComesOutRight) {
  // Two passes would turn the new LAN address into the new router address.
  ASSERT_TRUE(Make().SetLanAddress("192.168.0.254", "255.255.255.0", "192.168.0.253", "192.168.0.254"));
  std::string expected = kConfig;
  expected.replace(0, 11, "192.168.0.254");
  expected.replace(expected.find("http://192.168.0.1/"), 19, "http://192.168.0.254/");
  expected.replace(expected.find("\r\n192.168.0.254\r\n") + 2, 13, "192.168.0.253");
  EXPECT_EQ(home.Read("config.txt"), expected);
  EXPECT_EQ(test::ReadFileBytes(php), "SMTP = 192.168.0.254\r\nsession.save_path = /tmp\r\n");
}

TEST_F(NicFixture, NothingChangesWithoutAnAdapterOrWithBadValues) {
  const auto before = Snapshot(home.Path());
  struct Case {
    int line;
    std::function<bool(CNicConfigurator&)> call;
  };
  const Case cases[] = {
      {__LINE__, [](CNicConfigurator& n) { return n.SetLanAddress("10.0.0.1\n  up reboot", "255.0.0.0", "", ""); }},
      {__LINE__, [](CNicConfigurator& n) { return n.SetLanAddress("10.0.0.1", "255.0.255.0", "", ""); }},
      {__LINE__, [](CNicConfigurator& n) { return n.SetLanAddress("10.0.0.1", "0.0.0.0", "", ""); }},
      {__LINE__, [](CNicConfigurator& n) { return n.SetLanAddress("0.0.0.0", "255.0.0.0", "", ""); }},
      {__LINE__, [](CNicConfigurator& n) { return n.SetLanAddress("10.0.0.1", "255.0.0.0", "1.2.3.4 x", "1.2.3.5"); }},
      {__LINE__, [](CNicConfigurator& n) { return n.SetWanAddress("203.0.113.9\nup reboot", "255.255.255.0", "", 0); }},
      {__LINE__, [](CNicConfigurator& n) { return n.SetWanAddress("203.0.113.9", "255.255.255.0", "gw", 0); }},
      {__LINE__, [](CNicConfigurator& n) { return n.SetWanAddress("203.0.113.9", "", "", 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CNicConfigurator nic = Make();
    EXPECT_FALSE(c.call(nic));
    EXPECT_EQ(Snapshot(home.Path()), before);
  }
  // The address was changed by hand: no adapter carries it any more.
  CNicConfigurator handChanged = Make("192.168.0.2");
  EXPECT_EQ(handChanged.FindLanAdapterKey(), "");
  EXPECT_FALSE(handChanged.SetLanAddress("10.0.0.1", "255.0.0.0", "", ""));
  EXPECT_EQ(Snapshot(home.Path()), before);
  // The system's own interfaces file defines the interface: it is left alone.
  WriteBytes(sysroot + "etc/network/interfaces", "auto eth0\niface eth0 inet static\n  address 192.168.0.1/24\n");
  const auto defined = Snapshot(home.Path());
  EXPECT_FALSE(Make().SetLanAddress("10.0.0.1", "255.0.0.0", "", ""));
  EXPECT_EQ(Snapshot(home.Path()), defined);
  // Without a WAN connection in wanif.txt there is no WAN adapter.
  home.Write("wanif.txt", "");
  EXPECT_EQ(Make().FindWanAdapterKey(), "");
  EXPECT_FALSE(Make().SetWanAddress("", "", "", 1));
}

TEST_F(NicFixture, WanStaticThenDhcpKeepsTheFixedValues) {
  CNicConfigurator nic = Make();
  EXPECT_EQ(nic.FindWanAdapterKey(), "eth1");
  ASSERT_TRUE(nic.SetWanAddress("203.0.113.9", "255.255.255.0", "203.0.113.1", 0));
  const std::string stanza = store.StanzaPath("eth1");
  EXPECT_EQ(test::ReadFileBytes(stanza),
            "# QorMonitor: settings of the server adapter, in force from the next boot.\n"
            "auto eth1\niface eth1 inet static\n    address 203.0.113.9\n    netmask 255.255.255.0\n"
            "    gateway 203.0.113.1\n");
  if (::access("/usr/sbin/ifquery", X_OK) == 0 || ::access("/sbin/ifquery", X_OK) == 0) {
    std::FILE* p = ::popen(("PATH=/usr/sbin:/sbin:$PATH ifquery -i '" + stanza + "' eth1 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    EXPECT_EQ(::pclose(p), 0) << out;
    EXPECT_NE(out.find("address: 203.0.113.9\n"), std::string::npos) << out;
    EXPECT_NE(out.find("netmask: 255.255.255.0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("gateway: 203.0.113.1\n"), std::string::npos) << out;
  } else {
    std::printf("ifquery (Debian ifupdown) is not installed: the stanza is not read back\n");
  }

  ASSERT_TRUE(nic.SetWanAddress("garbage", "ignored", "", 1));
  const auto stored = store.Stored("eth1");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->ipAddress, "203.0.113.9");
  EXPECT_EQ(stored->subnetMask, "255.255.255.0");
  EXPECT_EQ(stored->defaultGateway, "203.0.113.1");
  EXPECT_EQ(stored->enableDhcp, 1);
  EXPECT_EQ(test::ReadFileBytes(stanza),
            "# QorMonitor: settings of the server adapter, in force from the next boot.\n"
            "auto eth1\niface eth1 inet dhcp\n");
  EXPECT_EQ(home.Read("config.txt"), kConfig) << "the WAN change patches no file";
}

TEST_F(NicFixture, HandEditedAdaptersIniFallsBackToTheAdapterValues) {
  home.Write("adapters.ini", "[eth1]\nIPAddress=10.0.0.1\n up reboot\nSubnetMask=255.0.255.0\nEnableDHCP=7\n"
                             "garbage line\n[eth9]\nIPAddress=1.2.3.4\n");
  ASSERT_TRUE(Make().SetWanAddress("", "", "", 1));
  const auto stored = store.Stored("eth1");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->ipAddress, "10.0.0.1") << "a well-formed stored value stands";
  EXPECT_EQ(stored->subnetMask, "255.255.255.0") << "a bad one gives the adapter's own";
  EXPECT_EQ(stored->defaultGateway, "203.0.113.1");
  EXPECT_EQ(stored->enableDhcp, 1);
  EXPECT_TRUE(store.Stored("eth9").has_value()) << "other interfaces' values are kept";
}

TEST(NicConfigurator, WanConnectionNameAndWholeAddressReplacement) {
  const std::pair<const char*, const char*> names[] = {
      {"eth1->Intel e1000,adsl", "eth1"}, {"eth1->Intel e1000", "eth1"}, {"eth1,adsl", "eth1"},
      {"eth1,1,2", "eth1"},               {"a,b->c,adsl", "a,b"},       {"", ""},
      {"enp3s0", "enp3s0"},
  };
  for (const auto& [line, name] : names) {
    SCOPED_TRACE(line);
    EXPECT_EQ(CNicConfigurator::WanConnectionName(line), name);
  }
  const std::vector<std::pair<std::string, std::string>> pairs{{"10.0.0.1", "10.0.0.2"}, {"10.0.0.2", "10.0.0.3"}};
  const std::pair<const char*, const char*> texts[] = {
      {"10.0.0.1", "10.0.0.2"},         {"10.0.0.2", "10.0.0.3"},       {"10.0.0.1,10.0.0.2", "10.0.0.2,10.0.0.3"},
      {"10.0.0.10", "10.0.0.10"},       {"110.0.0.1", "110.0.0.1"},     {"1.10.0.0.1", "1.10.0.0.1"},
      {"10.0.0.1.7", "10.0.0.1.7"},     {"10.0.0.1.", "10.0.0.2."},     {"x10.0.0.1:80", "x10.0.0.2:80"},
  };
  for (const auto& [in, out] : texts) {
    SCOPED_TRACE(in);
    EXPECT_EQ(CNicConfigurator::ReplaceWholeAddresses(in, pairs), out);
  }
}

}  // namespace
}  // namespace qor

// --- the remote adapter command's changes ---
namespace qor {
namespace {

TEST_F(NicFixture, RemoteAddressCommandReadsConfigAfreshAndChangesBothAdapters) {
  CConsoleSettings settings(home.File("qormonitor.ini"));
  CServerAddressChanger changer(sysroot, home.Path(), settings, &adapters);
  std::string failure;
  EXPECT_TRUE(changer.ChangeAddresses(
      {"10.0.0.1", "255.0.0.0", "10.0.0.254", "203.0.113.9", "255.255.255.0", "203.0.113.1", false}, failure))
      << failure;

  std::string expected = kConfig;
  expected.replace(0, 11, "10.0.0.1");
  expected.replace(expected.find("http://192.168.0.1/"), 19, "http://10.0.0.1/");
  expected.replace(expected.find("\r\n192.168.0.254\r\n") + 2, 13, "10.0.0.254");
  EXPECT_EQ(home.Read("config.txt"), expected) << "line 1, the portal's host and the router of the file";
  EXPECT_EQ(test::ReadFileBytes(php), "SMTP = 10.0.0.1\r\nsession.save_path = /tmp\r\n");
  EXPECT_EQ(test::ReadFileBytes(store.StanzaPath("eth0")),
            "# QorMonitor: settings of the server adapter, in force from the next boot.\n"
            "auto eth0\niface eth0 inet static\n    address 10.0.0.1\n    netmask 255.0.0.0\n");
  const auto wan = store.Stored("eth1");
  ASSERT_TRUE(wan.has_value());
  EXPECT_EQ(wan->ipAddress, "203.0.113.9");
  EXPECT_EQ(wan->defaultGateway, "203.0.113.1");
  EXPECT_EQ(wan->enableDhcp, 0);

  // Empty LAN and WAN lines leave both adapters as they are.
  const auto before = Snapshot(home.Path());
  EXPECT_FALSE(CServerAddressChanger(sysroot, home.Path(), settings, &adapters).ChangeAddresses({}, failure));
  EXPECT_EQ(Snapshot(home.Path()), before);
}

TEST_F(NicFixture, TheRemoteRequestIsCheckedWholeWithItsAdaptersBeforeAnythingChanges) {
  CConsoleSettings settings(home.File("qormonitor.ini"));
  CServerAddressChanger changer(sysroot, home.Path(), settings, &adapters);
  const RemoteNicRequest lan{"10.0.0.1", "255.0.0.0", "10.0.0.254", "", "", "", false};
  const RemoteNicRequest wanDhcp{"", "", "", "", "", "", true};
  struct Case {
    int line;
    std::string config;  // config.txt's first line
    std::string wanif;
    RemoteNicRequest request;
    RemoteDrop reason;
  };
  const Case cases[] = {
      {__LINE__, "192.168.0.1", "eth1->e1000", lan, RemoteDrop::None},
      {__LINE__, "192.168.0.1", "eth1->e1000", wanDhcp, RemoteDrop::None},
      // The LAN adapter is found by config.txt's address as the file holds it, the WAN one by wanif.txt.
      {__LINE__, "192.168.0.9", "eth1->e1000", lan, RemoteDrop::AdapterMissing},
      {__LINE__, "192.168.0.9", "eth1->e1000", wanDhcp, RemoteDrop::None},
      {__LINE__, "192.168.0.1", "eth7->e1000", wanDhcp, RemoteDrop::AdapterMissing},
      {__LINE__, "192.168.0.1", "", wanDhcp, RemoteDrop::AdapterMissing},
      // The values' own checks come first.
      {__LINE__, "192.168.0.1", "eth1->e1000", {"10.0.0.1", "255.0.0.0", "11.0.0.1", "", "", "", false},
       RemoteDrop::GatewayOutside},
      {__LINE__, "192.168.0.1", "eth1->e1000", {"10.0.0.1", "", "", "", "", "", false}, RemoteDrop::BadMask},
      {__LINE__, "192.168.0.1", "eth1->e1000", {}, RemoteDrop::NothingToChange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string config = kConfig;
    config.replace(0, config.find('\r'), c.config);
    home.Write("config.txt", config);
    home.Write("wanif.txt", c.wanif + "\r\n");
    const auto before = Snapshot(home.Path());
    std::string refusal;
    EXPECT_EQ(RemoteDropTag(changer.CheckAddresses(c.request, refusal)), std::string(RemoteDropTag(c.reason)));
    EXPECT_EQ(Snapshot(home.Path()), before) << "a check changes nothing";
    if (c.reason != RemoteDrop::None) {
      std::string failure;
      EXPECT_FALSE(changer.ChangeAddresses(c.request, failure));
      EXPECT_FALSE(failure.empty());
      EXPECT_EQ(Snapshot(home.Path()), before);
    }
  }
  // In gateway mode config.txt may keep a router text typed in bridge mode that is no address: it
  // stands in the way only of a change that replaces it with a new router.
  std::string gateway = kConfig;
  gateway.replace(gateway.find("1\r\n192.168.0.254\r\n"), 18, "0\r\n192.168.0.x\r\n");
  home.Write("config.txt", gateway);
  home.Write("wanif.txt", "eth1->e1000\r\n");
  const std::pair<RemoteNicRequest, RemoteDrop> staleRouter[] = {
      {wanDhcp, RemoteDrop::None},
      {{"10.0.0.1", "255.0.0.0", "", "", "", "", false}, RemoteDrop::None},
      {lan, RemoteDrop::BadAddress},
  };
  for (const auto& [request, reason] : staleRouter) {
    std::string refusal;
    EXPECT_EQ(RemoteDropTag(changer.CheckAddresses(request, refusal)), std::string(RemoteDropTag(reason))) << refusal;
  }

  // The store refuses the change (the system's file defines the adapter): known before anything
  // stops, with the message the change would give.
  home.Write("config.txt", kConfig);
  home.Write("wanif.txt", "eth1->e1000\r\n");
  WriteBytes(sysroot + "etc/network/interfaces", "auto eth0\niface eth0 inet static\n  address 192.168.0.1/24\n");
  const std::string expected =
      std::string(NIC_LAN_PART_TEXT) + ADAPTER_LEFT_IN_PLACE_TEXT + "eth0 (" + sysroot + "etc/network/interfaces)";
  std::string refusal;
  EXPECT_EQ(changer.CheckAddresses(lan, refusal), RemoteDrop::AdapterRefused);
  EXPECT_EQ(refusal, expected);
  std::string failure;
  EXPECT_FALSE(changer.ChangeAddresses(lan, failure));
  EXPECT_EQ(failure, expected);
}

// Sets or clears a file's immutable flag; false where the file system or the user cannot.
bool SetImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

TEST(NicConfigurator, AFailedChangePutsBackEveryFileAndTheSameRequestThenSucceeds) {
  const RemoteNicRequest request{"10.0.0.1", "255.0.0.0", "10.0.0.254", "203.0.113.9", "255.255.255.0", "203.0.113.1",
                                 false};
  const std::string lanPart = NIC_LAN_PART_TEXT;
  const std::string wanPart = NIC_WAN_PART_TEXT;
  // config.txt's 13 lines, so that a full disk can be placed after the LAN part's writes.
  const std::string shortConfig =
      "192.168.0.1\r\n1\r\nhttp://192.168.0.1/\r\n3\r\n0\r\n3\r\n0\r\n0\r\n15\r\n0\r\n0\r\n1\r\n192.168.0.254\r\n";
  const std::string paddedIni = "[eth9]\nIPAddress=" + std::string(300, '1') + "\n\n";
  struct Case {
    int line;
    std::function<bool(NicRoot&)> cause;  // false: this system cannot set the cause up
    std::function<std::string(const NicRoot&)> message;
    std::function<void(NicRoot&)> remove;
    std::function<rlim_t(const NicRoot&)> fullAt;  // the disk fills at this file size while the change runs
  };
  const Case cases[] = {
      // The WAN adapter is defined where the store cannot edit it: nothing is written.
      {__LINE__,
       [](NicRoot& r) {
         WriteBytes(r.sysroot + "etc/network/interfaces",
                    test::ReadFileBytes(r.sysroot + "etc/network/interfaces") + "auto eth1\niface eth1 inet dhcp\n");
         return true;
       },
       [&](const NicRoot& r) {
         return wanPart + ADAPTER_LEFT_IN_PLACE_TEXT + "eth1 (" + r.sysroot + "etc/network/interfaces)";
       },
       [](NicRoot& r) { EXPECT_EQ(r.store.Adopt("eth1"), AdoptResult::Adopted); }, nullptr},
      {__LINE__,
       [](NicRoot& r) {
         WriteBytes(r.sysroot + "etc/network/interfaces.d/uplink", "iface eth1 inet dhcp\n");
         return true;
       },
       [&](const NicRoot& r) {
         return wanPart + ADAPTER_LEFT_IN_PLACE_TEXT + "eth1 (" + r.sysroot + "etc/network/interfaces.d/uplink)";
       },
       [](NicRoot& r) { fs::remove(r.sysroot + "etc/network/interfaces.d/uplink"); }, nullptr},
      // A file of the change cannot be written (a folder in its place, an immutable file): nothing is
      // written.
      {__LINE__, [](NicRoot& r) { return fs::create_directory(r.store.StanzaPath("eth1")); },
       [&](const NicRoot& r) { return wanPart + WRITE_FAILED_TEXT + r.store.StanzaPath("eth1"); },
       [](NicRoot& r) { fs::remove(r.store.StanzaPath("eth1")); }, nullptr},
      {__LINE__, [](NicRoot& r) { return fs::create_directory(r.store.StanzaPath("eth0")); },
       [&](const NicRoot& r) { return lanPart + WRITE_FAILED_TEXT + r.store.StanzaPath("eth0"); },
       [](NicRoot& r) { fs::remove(r.store.StanzaPath("eth0")); }, nullptr},
      {__LINE__, [](NicRoot& r) { return fs::create_directory(r.home.File("adapters.ini")); },
       [&](const NicRoot& r) { return lanPart + WRITE_FAILED_TEXT + r.home.File("adapters.ini"); },
       [](NicRoot& r) { fs::remove(r.home.File("adapters.ini")); }, nullptr},
      {__LINE__, [](NicRoot& r) { return SetImmutable(r.php, true); },
       [&](const NicRoot& r) { return lanPart + WRITE_FAILED_TEXT + r.php; },
       [](NicRoot& r) { SetImmutable(r.php, false); }, nullptr},
      // The disk fills at the WAN part, after every write of the LAN part: all of them are put back.
      {__LINE__,
       [&](NicRoot& r) {
         r.home.Write("config.txt", shortConfig);
         return true;
       },
       [&](const NicRoot& r) { return wanPart + WRITE_FAILED_TEXT + r.store.StanzaPath("eth1"); }, [](NicRoot&) {},
       [](const NicRoot&) -> rlim_t {
         return CAdapterSettingsStore::RenderStanza("eth1", {"203.0.113.9", "255.255.255.0", "203.0.113.1", 0, ""})
                    .size() -
                1;
       }},
      // ... and at adapters.ini, written by the LAN part and again, longer, by the WAN part.
      {__LINE__,
       [&](NicRoot& r) {
         r.home.Write("adapters.ini", paddedIni);
         return true;
       },
       [&](const NicRoot& r) { return wanPart + WRITE_FAILED_TEXT + r.home.File("adapters.ini"); }, [](NicRoot&) {},
       // The LAN part adds about 80 bytes to the file, the WAN part about 100 more.
       [&](const NicRoot&) -> rlim_t { return paddedIni.size() + 120; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    NicRoot r;
    r.Prepare();
    CConsoleSettings settings(r.home.File("qormonitor.ini"));
    CServerAddressChanger changer(r.sysroot, r.home.Path(), settings, &r.adapters);
    if (!c.cause(r)) {
      std::printf("line %d: the cause cannot be set up here (an immutable file needs root): row skipped\n", c.line);
      continue;
    }
    // The check before billing stops finds every cause but a disk that fills while the change runs,
    // with the message of the change.
    const auto before = Snapshot(r.home.Path());
    std::string refusal;
    EXPECT_EQ(changer.CheckAddresses(request, refusal), c.fullAt ? RemoteDrop::None : RemoteDrop::AdapterRefused);
    EXPECT_EQ(refusal, c.fullAt ? std::string() : c.message(r));
    EXPECT_EQ(Snapshot(r.home.Path()), before) << "a check changes nothing";
    std::string failure;
    bool changed = false;
    if (c.fullAt) {
      test::FileSizeLimit full(c.fullAt(r));
      changed = changer.ChangeAddresses(request, failure);
    } else {
      changed = changer.ChangeAddresses(request, failure);
    }
    EXPECT_FALSE(changed);
    EXPECT_EQ(failure, c.message(r));
    EXPECT_EQ(Snapshot(r.home.Path()), before) << "every file byte for byte as before, and no other";
    struct stat st {};
    EXPECT_EQ(::stat(r.php.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // The cause removed, the same request goes through.
    c.remove(r);
    ASSERT_TRUE(changer.ChangeAddresses(request, failure)) << failure;
    EXPECT_EQ(r.home.Read("config.txt").rfind("10.0.0.1\r\n", 0), 0u);
    EXPECT_EQ(test::ReadFileBytes(r.php), "SMTP = 10.0.0.1\r\nsession.save_path = /tmp\r\n");
    const auto lan = r.store.Stored("eth0");
    const auto wan = r.store.Stored("eth1");
    ASSERT_TRUE(lan && wan);
    EXPECT_EQ(lan->ipAddress, "10.0.0.1");
    EXPECT_EQ(wan->ipAddress, "203.0.113.9");
    EXPECT_EQ(wan->enableDhcp, 0);
    const CInterfacesFiles system(r.sysroot);
    EXPECT_EQ(system.Definitions("eth0").size(), 1u);
    EXPECT_EQ(system.Definitions("eth1").size(), 1u);
  }
}

}  // namespace
}  // namespace qor

// --- putting back ---
namespace qor {
namespace {

TEST(NicConfigurator, PuttingBackKeepsALinkALinkWithItsFilesOwnerAndNamesOnlyFilesNotPutBack) {
  NicRoot r;
  r.Prepare();
  // The system's interfaces file is a link to the administrator's file elsewhere, of its own owner and
  // mode, that does not read interfaces.d: the store's stanza goes into that file.
  const std::string interfaces = r.store.InterfacesPath();
  const std::string real = r.home.Path() + "admin/interfaces";
  fs::create_directories(r.home.Path() + "admin");
  const std::string original = "auto lo\niface lo inet loopback\n";
  WriteBytes(real, original);
  ::chmod(real.c_str(), 0640);
  const bool root = ::geteuid() == 0;
  const uid_t owner = root ? 1234 : ::geteuid();
  const gid_t group = root ? 2345 : ::getegid();
  if (root) {
    ASSERT_EQ(::chown(real.c_str(), owner, group), 0);
  } else {
    std::printf("not root: the files keep the test's own owner\n");
  }
  fs::remove(interfaces);
  fs::create_symlink(real, interfaces);
  // adapters.ini is larger than the disk takes: its write fails after the interfaces file was written,
  // and writing it again would fail as well, although it is intact.
  const std::string paddedIni = "[eth9]\nIPAddress=" + std::string(300, '1') + "\n\n";
  r.home.Write("adapters.ini", paddedIni);
  CConsoleSettings settings(r.home.File("qormonitor.ini"));
  CServerAddressChanger changer(r.sysroot, r.home.Path(), settings, &r.adapters);
  const RemoteNicRequest request{"10.0.0.1", "255.0.0.0", "", "", "", "", false};
  std::string failure;
  ASSERT_EQ(changer.CheckAddresses(request, failure), RemoteDrop::None) << failure;

  auto expectLinkAndOwner = [&](const std::string& why) {
    SCOPED_TRACE(why);
    struct stat st {};
    ASSERT_EQ(::lstat(interfaces.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(fs::read_symlink(interfaces).string(), real);
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
  };
  const auto before = Snapshot(r.home.Path());
  {
    test::FileSizeLimit full(paddedIni.size() - 1);
    EXPECT_FALSE(changer.ChangeAddresses(request, failure));
  }
  EXPECT_EQ(failure, std::string(NIC_LAN_PART_TEXT) + WRITE_FAILED_TEXT + r.home.File("adapters.ini"))
      << "every file was put back: none is named";
  EXPECT_EQ(Snapshot(r.home.Path()), before);
  expectLinkAndOwner("put back");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "put back with its mode";
  EXPECT_EQ(test::ReadFileBytes(real), original);

  // The change itself writes through the link and keeps the owner and the mode as well: a file the
  // administrator kept from other users' eyes is not opened to them.
  ASSERT_TRUE(changer.ChangeAddresses(request, failure)) << failure;
  expectLinkAndOwner("changed");
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "changed with its mode";
  EXPECT_NE(test::ReadFileBytes(real).find("iface eth0 inet static\n    address 10.0.0.1\n"), std::string::npos);
}

TEST(NicConfigurator, UndoNamesEveryFileNotPutBackAndNoOther) {
  test::TempHome home;
  const std::string kept = home.File("kept.txt");
  const std::string stuck = home.Path() + "stuck/file.txt";
  fs::create_directories(home.Path() + "stuck");
  WriteBytes(kept, "old kept\n");
  WriteBytes(stuck, "old stuck\n");
  AdapterFileEdits edits;
  ASSERT_TRUE(edits.Write(kept, "new kept\n"));
  ASSERT_TRUE(edits.Write(stuck, "new stuck\n"));
  ASSERT_TRUE(edits.Write(home.File("made.txt"), "new\n"));
  // One file can no longer be replaced (immutable as root, its folder read-only otherwise).
  const bool immutable = SetImmutable(stuck, true);
  if (!immutable) ::chmod((home.Path() + "stuck").c_str(), 0555);
  const bool refuses = immutable || ::access((home.Path() + "stuck").c_str(), W_OK) != 0;
  edits.Undo();
  if (immutable) SetImmutable(stuck, false);
  ::chmod((home.Path() + "stuck").c_str(), 0755);
  EXPECT_EQ(test::ReadFileBytes(kept), "old kept\n");
  EXPECT_FALSE(fs::exists(home.File("made.txt")));
  if (refuses) {
    EXPECT_EQ(edits.undoFailed, stuck);
    EXPECT_EQ(test::ReadFileBytes(stuck), "new stuck\n");
  } else {
    std::printf("the file cannot be made unreplaceable here: it is put back too\n");
    EXPECT_EQ(edits.undoFailed, "");
  }
}

}  // namespace
}  // namespace qor
