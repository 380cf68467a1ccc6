// Discovery on real interfaces (root): the test's own network namespace is the gateway, with a LAN
// veth to a client namespace and a WAN veth to an outside namespace. upnpc discovers the device by
// multicast from the client; searches from the WAN side get no answer, whatever address they name.
// The searches are sent by a few lines of python3, which print each answer's source address.

#include <net/if.h>
#include <unistd.h>

#include "tests/access/captive_test_util.h"
#include "tests/platform/net_namespace.h"
#include "tests/upnp/upnp_fixture.h"

namespace qor::test {
namespace {

// A named namespace for `ip netns exec`, deleted with the object.
class PeerNamespace {
 public:
  explicit PeerNamespace(const std::string& prefix) : name_(prefix + std::to_string(::getpid())) {
    MustRun("ip netns add " + name_);
  }
  ~PeerNamespace() { Shell("ip netns del " + name_ + " 2>/dev/null"); }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

// Sends one search to target:1900 and prints "source-address:port" and the answer of each datagram
// that comes back within a second.
const char* SEARCH_SCRIPT = R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(1.0)
s.sendto(b'M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: "ssdp:discover"\r\nMX: 1\r\n'
         b'ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n', (sys.argv[1], 1900))
try:
    while True:
        data, peer = s.recvfrom(2048)
        print('%s:%d' % peer)
        print(data.decode('latin-1'))
except socket.timeout:
    pass
)";

// The addresses of the three namespaces' interfaces, each list in the order they are added.
struct Layout {
  std::vector<std::string> lan;  // lan0, the gateway's LAN side
  std::vector<std::string> wan;  // wan0, its WAN side
  std::string out;               // out0, the outside peer
  std::string outGateway;        // the outside peer's default route
};

class UpnpNamespaceTest : public UpnpTest {
 protected:
  // The LAN address 10.77.0.1 alone on lan0. On wan0 a public address beside the private one,
  // inside the namespaces only: upnpc calls an IGD with a private external address "not connected".
  // Nothing is sent to it.
  virtual Layout Addresses() const {
    return {{"10.77.0.1/24"}, {"10.77.1.1/24", "11.11.11.1/32"}, "10.77.1.2/24", "10.77.1.1"};
  }
  // Starts the device as the WAN set-up would, with the public WAN address.
  virtual void StartOnLan() { Device().Start(view_->ProgramFolderPath(), lan_, "11.11.11.1"); }

  void SetUp() override {
    QOR_ENTER_NETNS_OR_SKIP();
    if (!HavePeer("upnpc") || !HavePeer("python3")) GTEST_SKIP() << "upnpc or python3 is missing";
    const Layout layout = Addresses();
    cli_ = std::make_unique<PeerNamespace>("qorupnpcli");
    out_ = std::make_unique<PeerNamespace>("qorupnpout");
    const std::string c = "ip -n " + cli_->Name() + " ", o = "ip -n " + out_->Name() + " ";
    MustRun("ip link add name lan0 type veth peer name cli0 netns " + cli_->Name());
    for (const std::string& a : layout.lan) MustRun("ip addr add " + a + " dev lan0");
    MustRun("ip link set lan0 up");
    MustRun(c + "addr add 10.77.0.2/24 dev cli0");
    MustRun(c + "link set cli0 up");
    MustRun(c + "link set lo up");
    MustRun(c + "route add default via 10.77.0.1");
    MustRun("ip link add name wan0 type veth peer name out0 netns " + out_->Name());
    for (const std::string& a : layout.wan) MustRun("ip addr add " + a + " dev wan0");
    MustRun("ip link set wan0 up");
    MustRun(o + "addr add " + layout.out + " dev out0");
    MustRun(o + "link set out0 up");
    MustRun(o + "link set lo up");
    MustRun(o + "route add default via " + layout.outGateway);
    MustRun("sysctl -qw net.ipv4.ip_forward=1");
    UpnpTest::SetUp();
    lan_ = "10.77.0.1";
    view_->Basic().lanAddress = lan_;
    StartOnLan();
    ASSERT_GE(Device().SsdpSocket(), 0);
    ASSERT_GE(Device().GroupSocket(), 0);
    ASSERT_TRUE(Device().Listening());
  }
  void TearDown() override {
    UpnpTest::TearDown();
    cli_.reset();
    out_.reset();
  }
  PeerResult InNamespace(const PeerNamespace& ns, const std::vector<std::string>& args, int timeoutMs = 20000) {
    std::vector<std::string> all{"netns", "exec", ns.Name()};
    all.insert(all.end(), args.begin(), args.end());
    return RunPeer("ip", all, timeoutMs);
  }
  // One search sent from the namespace to the target; each answer's source and text.
  std::string Search(const PeerNamespace& ns, const std::string& target) {
    const PeerResult r = InNamespace(ns, {"python3", "-c", SEARCH_SCRIPT, target}, 10000);
    if (r.exitCode != 0) ADD_FAILURE() << r.err;
    return r.out;
  }

  std::unique_ptr<PeerNamespace> cli_, out_;
};

TEST_F(UpnpNamespaceTest, ClientDiscoversAndMapsByMulticast) {
  Device().AllowClient(Ip("10.77.0.2"));
  const PeerResult status = InNamespace(*cli_, {"upnpc", "-m", "cli0", "-s"});
  EXPECT_NE(status.out.find("Found valid IGD"), std::string::npos) << status.out << status.err;
  const PeerResult add = InNamespace(*cli_, {"upnpc", "-m", "cli0", "-a", "@", "5000", "6000", "UDP"});
  EXPECT_EQ(add.exitCode, 0) << add.out << add.err;
  ASSERT_EQ(Device().Mappings().size(), 1u);
  EXPECT_EQ(Device().Mappings()[0].internalClient, Ip("10.77.0.2"));
  EXPECT_EQ(Device().Mappings()[0].protocol, 0u);
  ASSERT_EQ(DriverTable().size(), 1);
}

TEST_F(UpnpNamespaceTest, NobodyUnknownFindsIt) {
  const PeerResult status = InNamespace(*cli_, {"upnpc", "-m", "cli0", "-s"});
  EXPECT_NE((status.out + status.err).find("No IGD UPnP Device found"), std::string::npos) << status.out << status.err;
}

TEST_F(UpnpNamespaceTest, SearchesFromTheWanSideGetNoAnswer) {
  Device().AllowClient(Ip("10.77.1.2"));
  Device().AllowClient(Ip("10.77.0.2"));
  EXPECT_EQ(Search(*out_, "239.255.255.250"), "") << "the group, from the WAN side";
  EXPECT_EQ(Search(*out_, "10.77.0.1"), "") << "the LAN address routed in through wan0";
  EXPECT_EQ(Search(*out_, "10.77.1.1"), "") << "the WAN address";
  const std::string answer = Search(*cli_, "10.77.0.1");
  EXPECT_TRUE(answer.starts_with("10.77.0.1:1900\nHTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("LOCATION: http://10.77.0.1:1900/igd.xml"), std::string::npos) << answer;
}

}  // namespace
}  // namespace qor::test

namespace qor::test {
namespace {

// The LAN address as the second address of its interface, behind one of the same subnet: the
// console's WAN set-up finds lan0 by it and starts the device, which joins the SSDP group on lan0.
class UpnpSecondaryLanTest : public UpnpNamespaceTest {
 protected:
  Layout Addresses() const override {
    return {{"10.77.0.9/24", "10.77.0.1/24"}, {"11.11.11.1/24"}, "11.11.11.2/24", "11.11.11.1"};
  }
  void StartOnLan() override {
    MustRun("ip route add default via 11.11.11.2 dev wan0");
    home_.Write("wanif.txt", "wan0\r\n");
    EXPECT_EQ(view_->ConfigureWanInterface(), Ip("11.11.11.2"));
    EXPECT_EQ(notifier_.messages, std::vector<std::string>{});
  }
};

TEST_F(UpnpSecondaryLanTest, WanSetUpStartsTheDeviceAndUpnpcFindsIt) {
  EXPECT_EQ(Device().LanInterfaceIndex(), ::if_nametoindex("lan0"));
  Device().AllowClient(Ip("10.77.0.2"));
  const PeerResult status = InNamespace(*cli_, {"upnpc", "-m", "cli0", "-s"});
  EXPECT_NE(status.out.find("Found valid IGD"), std::string::npos) << status.out << status.err;
  EXPECT_NE(status.out.find("ExternalIPAddress = 11.11.11.1"), std::string::npos) << status.out;
  const PeerResult add = InNamespace(*cli_, {"upnpc", "-m", "cli0", "-e", "My Game", "-a", "@", "5000", "6000", "TCP"});
  EXPECT_EQ(add.exitCode, 0) << add.out << add.err;
  ASSERT_EQ(Device().Mappings().size(), 1u);
  EXPECT_EQ(Device().Mappings()[0].internalClient, Ip("10.77.0.2"));
  EXPECT_EQ(Device().Mappings()[0].description, "mygame");
  // The answer to a search comes from the LAN address, not from lan0's first address.
  const std::string answer = Search(*cli_, "239.255.255.250");
  EXPECT_TRUE(answer.starts_with("10.77.0.1:1900\nHTTP/1.1 200 OK\r\n")) << answer;
}

}  // namespace
}  // namespace qor::test
