#include "platform/net_info.h"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <arpa/inet.h>
#include <net/if_arp.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "console/common/net_text.h"
#include "tests/platform/net_namespace.h"
#include "tests/support/paths.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

using namespace std::chrono_literals;

std::string DataFile(const std::string& name) { return test::SourceDir() + "/tests/platform/data/" + name; }

std::uint32_t Ip(const char* text) { return ParseAddress(text).value(); }

// The fixture route tables print addresses as a little-endian machine does.
TEST(NetInfoParse, DefaultGatewaysOfRouteTables) {
  static_assert(std::endian::native == std::endian::little, "the route fixtures are little-endian dumps");
  const struct {
    int line;
    const char* file;
    std::map<std::string, std::uint32_t> expected;
  } cases[] = {
      // The first default route of each interface; one without a gateway gives 0; routes that are not up
      // or not 0/0 are no default routes.
      {__LINE__, "route_defaults.txt", {{"eth0", Ip("192.168.1.1")}, {"eth1", Ip("10.77.0.1")}, {"ppp0", 0}}},
      {__LINE__, "route_no_default.txt", {}},
      {__LINE__, "route_empty.txt", {}},
      // Short lines, non-hex and overlong fields are skipped; a last line without newline counts.
      {__LINE__, "route_hostile.txt", {{"eth3", Ip("10.0.0.1")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << " " << c.file);
    EXPECT_EQ(ParseDefaultGateways(test::ReadFileBytes(DataFile(c.file))), c.expected);
  }
}

TEST(NetInfoParse, FirstUsableNameserverOfResolvConf) {
  const struct {
    int line;
    const char* file;
    const char* expected;
  } cases[] = {
      {__LINE__, "resolv_stub.conf", "0.0.0.0"},  // only the local stub resolver
      {__LINE__, "resolv_systemd.conf", "192.168.1.1"},
      // Comments, IPv6, 0/8, 127/8, out-of-range, leading zeros, a wrong keyword, a missing value and
      // five parts are skipped; blanks, a trailing comment and a CR around the address are not.
      {__LINE__, "resolv_mixed.conf", "9.9.9.9"},
      {__LINE__, "resolv_none.conf", "0.0.0.0"},
      {__LINE__, "route_defaults.txt", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << " " << c.file);
    EXPECT_EQ(AddressText(ParseResolvConfNameserver(test::ReadFileBytes(DataFile(c.file)))), c.expected);
  }
}

TEST(NetInfoParse, HostDnsServerFallsBackToTheResolvedList) {
  const struct {
    int line;
    std::string resolvConf, systemdResolvConf;
    const char* expected;
  } cases[] = {
      {__LINE__, DataFile("resolv_stub.conf"), DataFile("resolv_systemd.conf"), "192.168.1.1"},
      {__LINE__, DataFile("resolv_mixed.conf"), DataFile("resolv_systemd.conf"), "9.9.9.9"},
      {__LINE__, DataFile("missing.conf"), DataFile("resolv_systemd.conf"), "192.168.1.1"},
      {__LINE__, DataFile("resolv_stub.conf"), DataFile("missing.conf"), "0.0.0.0"},
      {__LINE__, DataFile("resolv_none.conf"), DataFile("resolv_stub.conf"), "0.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    NetInfoSources sources;
    sources.resolvConf = c.resolvConf;
    sources.systemdResolvConf = c.systemdResolvConf;
    EXPECT_EQ(AddressText(CNetInfo(sources).GetHostDnsServer()), c.expected);
  }
}

TEST(NetInfoParse, AdapterTypesKeepTheWindowsNumbers) {
  const struct {
    long arphrd;
    unsigned expected;
  } cases[] = {{ARPHRD_ETHER, 6},  {ARPHRD_PPP, 23},   {ARPHRD_LOOPBACK, 24}, {ARPHRD_SLIP, 28},
               {ARPHRD_CSLIP, 28}, {ARPHRD_SLIP6, 28}, {ARPHRD_CSLIP6, 28},   {ARPHRD_NONE, 1},
               {ARPHRD_IEEE80211, 1}, {-1, 1}};
  for (const auto& c : cases) EXPECT_EQ(AdapterTypeOfHardwareType(c.arphrd), c.expected) << c.arphrd;
}

// The loopback interface exists everywhere, so the reader runs on the real machine without root; the
// type files and the route table come from fixtures.
TEST(NetInfoAdapters, LoopbackWithTypeAndGatewayFromTheGivenFiles) {
  test::TempHome folder;
  std::filesystem::create_directories(folder.File("net/lo"));
  folder.Write("net/lo/type", "772\n");
  folder.Write("route", "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
                        "lo\t00000000\t0100007F\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
  NetInfoSources sources;
  sources.sysClassNet = folder.File("net");
  sources.procNetRoute = folder.File("route");
  const auto adapters = CNetInfo(sources).ReadAdapters();
  ASSERT_TRUE(adapters.has_value());
  for (std::size_t i = 1; i < adapters->size(); ++i) EXPECT_LT((*adapters)[i - 1].index, (*adapters)[i].index);
  const auto lo = std::find_if(adapters->begin(), adapters->end(), [](const AdapterInfo& a) { return a.name == "lo"; });
  ASSERT_NE(lo, adapters->end());
  EXPECT_EQ(lo->type, ADAPTER_TYPE_LOOPBACK);
  EXPECT_TRUE(lo->loopback);
  EXPECT_EQ(AddressText(lo->address), "127.0.0.1");
  EXPECT_EQ(AddressText(lo->mask), "255.0.0.0");
  EXPECT_EQ(AddressText(lo->gateway), "127.0.0.1");
  EXPECT_EQ(lo->mac, MacAddress{});

  sources.sysClassNet = folder.File("no-such-folder");
  sources.procNetRoute = folder.File("no-such-file");
  const auto bare = CNetInfo(sources).ReadAdapters();
  ASSERT_TRUE(bare.has_value());
  for (const AdapterInfo& adapter : *bare) {
    EXPECT_EQ(adapter.type, ADAPTER_TYPE_OTHER) << adapter.name;
    EXPECT_EQ(adapter.gateway, 0u) << adapter.name;
  }
}

// The MAC that `ip` reports for an interface, in our form; nsName selects another namespace.
MacAddress IpLinkMac(const std::string& ifname, const std::string& nsName = "") {
  std::string json;
  const std::string ns = nsName.empty() ? "" : "-n " + nsName + " ";
  EXPECT_EQ(test::Shell("ip " + ns + "-j link show dev " + ifname, &json), 0);
  const auto links = QJsonDocument::fromJson(QByteArray::fromStdString(json)).array();
  EXPECT_EQ(links.size(), 1);
  return ParseMac(links.at(0).toObject().value("address").toString().toStdString()).value_or(MacAddress{});
}

const AdapterInfo* Find(const std::vector<AdapterInfo>& adapters, const std::string& name) {
  for (const AdapterInfo& adapter : adapters) {
    if (adapter.name == name) return &adapter;
  }
  return nullptr;
}

TEST(NetInfoNamespace, AdaptersOfTheNamespace) {
  QOR_ENTER_NETNS_OR_SKIP();
  test::MustRun("ip link add name qa type veth peer name qb");
  test::MustRun("ip addr add 10.77.0.2/24 dev qa");
  test::MustRun("ip addr add 10.77.0.3/24 dev qa");
  test::MustRun("ip addr add 10.88.0.1/24 dev qa label qa:1");
  test::MustRun("ip link set qa up");
  const CNetInfo netInfo;

  // qb is down, so qa has no carrier and no route yet.
  auto adapters = netInfo.ReadAdapters();
  ASSERT_TRUE(adapters.has_value());
  ASSERT_GE(adapters->size(), 3u);
  EXPECT_EQ(adapters->front().name, "lo");
  const AdapterInfo* qa = Find(*adapters, "qa");
  const AdapterInfo* qb = Find(*adapters, "qb");
  ASSERT_TRUE(qa && qb);
  EXPECT_EQ(AddressText(qa->address), "10.77.0.2");
  EXPECT_EQ(AddressText(qa->mask), "255.255.255.0");
  // Every address, the secondary and the labelled one included; the first is the one above.
  ASSERT_EQ(qa->addresses.size(), 3u);
  EXPECT_EQ(qa->addresses.front(), (AdapterAddress{qa->address, qa->mask}));
  for (const char* held : {"10.77.0.2", "10.77.0.3", "10.88.0.1"}) {
    EXPECT_EQ(FindAdapterHolding(*adapters, Ip(held)), qa) << held;
  }
  EXPECT_EQ(FindAdapterHolding(*adapters, Ip("10.77.0.4")), nullptr);
  EXPECT_EQ(FindAdapterHolding(*adapters, 0), nullptr) << "an adapter without an address holds nothing";
  EXPECT_EQ(qa->type, ADAPTER_TYPE_ETHERNET);
  EXPECT_EQ(qa->mac, IpLinkMac("qa"));
  EXPECT_TRUE(qa->up);
  EXPECT_FALSE(qa->running);
  EXPECT_EQ(qb->address, 0u);
  EXPECT_FALSE(qb->up);
  EXPECT_EQ(Find(*adapters, "lo")->type, ADAPTER_TYPE_LOOPBACK);

  test::MustRun("ip link set qb up");
  test::MustRun("ip route add default via 10.77.0.1");
  adapters = netInfo.ReadAdapters();
  ASSERT_TRUE(adapters.has_value());
  qa = Find(*adapters, "qa");
  ASSERT_NE(qa, nullptr);
  EXPECT_TRUE(qa->running);
  EXPECT_EQ(AddressText(qa->gateway), "10.77.0.1");
  EXPECT_EQ(Find(*adapters, "qb")->gateway, 0u);
}

// The peer namespace is named so that `ip -n` reaches it; it is deleted at the end, and in any case
// lives only in this process's private mount namespace.
class PeerNamespace {
 public:
  PeerNamespace() : name_("qorpeer" + std::to_string(::getpid())) { test::MustRun("ip netns add " + name_); }
  ~PeerNamespace() { test::Shell("ip netns del " + name_ + " 2>/dev/null"); }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

TEST(NetInfoNamespace, QueryMacBySendArpResolvesLocalAndNeighbourAddresses) {
  QOR_ENTER_NETNS_OR_SKIP();
  PeerNamespace peer;
  test::MustRun("ip link add name qa type veth peer name qb netns " + peer.Name());
  test::MustRun("ip addr add 10.77.0.2/24 dev qa");
  test::MustRun("ip link set qa up");
  test::MustRun("ip -n " + peer.Name() + " addr add 10.77.0.1/24 dev qb");
  test::MustRun("ip -n " + peer.Name() + " link set qb up");

  NetInfoSources sources;
  sources.resolveWait = 300ms;
  const CNetInfo netInfo(sources);
  CNeighbourTable table;
  MacAddress mac{};
  EXPECT_TRUE(netInfo.QueryMacBySendArp(Ip("10.77.0.2"), mac, table));
  EXPECT_EQ(mac, IpLinkMac("qa"));
  // Not in the table yet: the datagram to port 9 makes the kernel ask, and the answer is polled for.
  mac = {};
  EXPECT_TRUE(netInfo.QueryMacBySendArp(Ip("10.77.0.1"), mac, table)) << table.Error();
  EXPECT_EQ(mac, IpLinkMac("qb", peer.Name()));
  // The loopback interface's MAC is all zeros, which counts as not found; nobody answers for .99.
  for (const char* absent : {"127.0.0.1", "10.77.0.99", "0.0.0.0"}) {
    mac = {};
    EXPECT_FALSE(netInfo.QueryMacBySendArp(Ip(absent), mac, table)) << absent;
    EXPECT_EQ(mac, MacAddress{}) << absent;
  }
}

}  // namespace
}  // namespace qor
