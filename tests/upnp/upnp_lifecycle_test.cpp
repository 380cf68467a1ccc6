// The device's life with the view: leases and lingering clients on the fake clock, repeated starts,
// the shut-down, the documents and the external address.

#include <netinet/in.h>
#include <sys/socket.h>

#include "tests/access/captive_test_util.h"
#include "tests/engine/refresh_fixture.h"
#include "tests/upnp/upnp_fixture.h"

namespace qor::test {
namespace {

class UpnpLifecycleTest : public UpnpTest {
 protected:
  void SetUp() override {
    UpnpTest::SetUp();
    StartDevice();
  }
  std::string Add(const std::string& port, const std::string& protocol, const std::string& lease = "0",
                  const std::string& peer = "127.0.0.1") {
    return StatusLine(Request(SoapRequest("AddPortMapping", AddArgs(port, protocol, peer, "5000", "g", lease)), peer));
  }
  // Advances the clock and runs the timer's tick.
  void Tick(int seconds) {
    clock_.Advance(seconds);
    Device().OnUpnpTimer();
  }
};

TEST_F(UpnpLifecycleTest, LeasesExpireWithTheirDriverEntry) {
  ASSERT_EQ(Add("6000", "TCP", "0"), "HTTP/1.1 200 OK");
  ASSERT_EQ(Add("6001", "TCP", "60"), "HTTP/1.1 200 OK");
  ASSERT_EQ(Add("6002", "TCP", "-5"), "HTTP/1.1 200 OK");  // 0 or less never expires
  Tick(60);
  EXPECT_EQ(Device().Mappings().size(), 3u) << "60 s is not later than 60 s";
  Tick(1);
  ASSERT_EQ(Device().Mappings().size(), 2u);
  EXPECT_EQ(Device().Mappings()[0].externalPort, 6000u);
  EXPECT_EQ(Device().Mappings()[1].externalPort, 6002u);
  EXPECT_EQ(DriverTable().size(), 2);
  EXPECT_EQ(Count("127.0.0.1"), 2);
  // A renewal restarts the lease.
  ASSERT_EQ(Add("6003", "UDP", "60"), "HTTP/1.1 200 OK");
  Tick(50);
  ASSERT_EQ(Add("6003", "UDP", "60"), "HTTP/1.1 200 OK");
  Tick(50);
  EXPECT_EQ(Device().Mappings().size(), 3u);
  Tick(11);
  EXPECT_EQ(Device().Mappings().size(), 2u);
  Tick(100000);
  EXPECT_EQ(Device().Mappings().size(), 2u);
  EXPECT_EQ(DriverTable().size(), 2);
}

TEST_F(UpnpLifecycleTest, ClientsLingerSixHundredSeconds) {
  ASSERT_EQ(Add("6000", "TCP"), "HTTP/1.1 200 OK");
  ASSERT_EQ(Add("6000", "UDP"), "HTTP/1.1 200 OK");
  Device().AllowClient(Ip("127.0.0.5"));
  ASSERT_EQ(Add("7000", "TCP", "0", "127.0.0.5"), "HTTP/1.1 200 OK");

  Device().MarkClientOffline(Ip("127.0.0.1"));
  Tick(599);
  // Within the linger every right stays: discovery, actions, mappings.
  EXPECT_TRUE(Device().ClientAdmitted(Ip("127.0.0.1")));
  EXPECT_EQ(Add("6001", "TCP"), "HTTP/1.1 200 OK");
  EXPECT_EQ(Count("127.0.0.1"), 3);
  clock_.Advance(2);  // 601 s: gone for discovery and actions even before the next tick
  EXPECT_FALSE(Device().ClientAdmitted(Ip("127.0.0.1")));
  EXPECT_EQ(Add("6002", "TCP"), "HTTP/1.1 403 Forbidden");
  Device().OnUpnpTimer();
  EXPECT_EQ(Count("127.0.0.1"), -1);
  ASSERT_EQ(Device().Mappings().size(), 1u);
  EXPECT_EQ(Device().Mappings()[0].externalPort, 7000u);
  ASSERT_EQ(DriverTable().size(), 1);
  EXPECT_EQ(DriverTable()[0].toObject().value("externalPort").toInt(), 7000);

  // A login within the linger keeps mappings and count.
  Device().MarkClientOffline(Ip("127.0.0.5"));
  Tick(300);
  Device().AllowClient(Ip("127.0.0.5"));
  Tick(1000);
  EXPECT_EQ(Count("127.0.0.5"), 1);
  EXPECT_EQ(Device().Mappings().size(), 1u);
  // Nobody unknown is told about.
  Device().MarkClientOffline(Ip("127.0.0.77"));
  EXPECT_EQ(Count("127.0.0.77"), -1);
}

TEST_F(UpnpLifecycleTest, RepeatedStartTakesTheMappingsBack) {
  ASSERT_EQ(Add("6000", "TCP"), "HTTP/1.1 200 OK");
  ASSERT_EQ(Add("6001", "UDP"), "HTTP/1.1 200 OK");
  Device().AddReservedPort(80);
  ASSERT_EQ(DriverTable().size(), 2);
  StartDevice();
  EXPECT_EQ(DriverTable().size(), 0);
  EXPECT_TRUE(Device().Mappings().empty());
  EXPECT_TRUE(Device().ReservedPorts().empty());
  ASSERT_TRUE(Device().Listening()) << "the new start could not bind port 1900 again";
  TcpClient c;
  ASSERT_TRUE(c.Connect(lan_, 1900));
  ASSERT_TRUE(c.WaitConnected());
  ASSERT_TRUE(c.Send("GET /conn.xml HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(c.WaitEof());
  EXPECT_EQ(StatusLine(c.Received()), "HTTP/1.1 200 OK");
}

TEST_F(UpnpLifecycleTest, ShutDownTakesTheMappingsBackBeforeTheDriverCloses) {
  ASSERT_EQ(Add("6000", "TCP"), "HTTP/1.1 200 OK");
  ASSERT_EQ(Add("6001", "UDP"), "HTTP/1.1 200 OK");
  ASSERT_EQ(DriverTable().size(), 2);
  view_->OnDestroy();
  EXPECT_FALSE(view_->DriverOpen());
  EXPECT_EQ(DriverTable().size(), 0);
  EXPECT_FALSE(Device().Listening());
}

TEST_F(UpnpLifecycleTest, Documents) {
  // The shipped ones: the first "255.255.255.255" becomes the LAN address.
  EXPECT_EQ(Device().DeviceDescription().find("255.255.255.255"), std::string::npos);
  EXPECT_NE(Device().ServiceDescription().find("<name>GetSpecificPortMappingEntry</name>"), std::string::npos);
  const struct {
    int line;
    std::string lan;
    std::string igd;   // written to igd.xml; "(none)" removes the file
    std::string served;
  } cases[] = {
      {__LINE__, "192.168.1.1", "<a>255.255.255.255 255.255.255.255</a>", "<a>192.168.1.1 255.255.255.255</a>"},
      {__LINE__, "192.168.1.1", "(none)", ""},
      {__LINE__, "192.168.1.1", std::string("<a>x</a>\0tail", 13), "<a>x</a>"},
      {__LINE__, "192.168.1.1", std::string(9000, 'x'), std::string(8191, 'x')},
      // A LAN text that is no address never reaches the document; the device stays silent.
      {__LINE__, "192.168.1.1<x>", "<a>255.255.255.255</a>", "<a>255.255.255.255</a>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.igd == "(none)") {
      std::remove(home_.File("igd.xml").c_str());
    } else {
      home_.Write("igd.xml", c.igd);
    }
    Device().Start(home_.Path(), c.lan, "");
    EXPECT_EQ(Device().DeviceDescription(), c.served);
    if (c.lan.find('<') != std::string::npos) {
      EXPECT_FALSE(Device().Listening());
    }
  }
}

TEST_F(UpnpLifecycleTest, ExternalAddressFromThePppAdapter) {
  PreparedNetwork network;
  view_->SetHostNetwork(&network);
  Device().Start(home_.Path(), lan_, "");
  Device().AllowClient(Ip("127.0.0.1"));
  const std::string request = SoapRequest("GetExternalIPAddress", "");
  // No PPP adapter: 501, asked again at every request.
  network.adapters = std::vector<AdapterInfo>{Adapter("eth0", "192.168.1.1"), Adapter("eth1", "10.0.0.1")};
  EXPECT_EQ(StatusLine(Request(request)), "HTTP/1.1 501 Action Failed");
  AdapterInfo zero = Adapter("ppp0", "0.1.2.3");
  zero.type = ADAPTER_TYPE_PPP;
  AdapterInfo ppp = Adapter("ppp1", "61.2.3.4");
  ppp.type = ADAPTER_TYPE_PPP;
  network.adapters->push_back(zero);
  EXPECT_EQ(StatusLine(Request(request)), "HTTP/1.1 501 Action Failed");
  network.adapters->push_back(ppp);
  EXPECT_NE(Request(request).find("<NewExternalIPAddress>61.2.3.4</NewExternalIPAddress>"), std::string::npos);
  EXPECT_EQ(Device().WanText(), "61.2.3.4");
  // Once known it stays.
  network.adapters.reset();
  EXPECT_NE(Request(request).find("<NewExternalIPAddress>61.2.3.4</NewExternalIPAddress>"), std::string::npos);
  view_->SetHostNetwork(nullptr);
}

TEST_F(UpnpLifecycleTest, UnicastSearchOnTheLoopback) {
  // The loopback as the LAN interface: lo holds the test's address.
  PreparedNetwork network;
  AdapterInfo lo = Adapter("lo", lan_);
  lo.index = 1;
  network.adapters = std::vector<AdapterInfo>{lo};
  view_->SetHostNetwork(&network);
  StartDevice();
  view_->SetHostNetwork(nullptr);
  ASSERT_GE(Device().SsdpSocket(), 0);
  const std::string search = "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: upnp:rootdevice\r\n\r\n";
  const struct {
    int line;
    std::string from;
    bool answered;
  } cases[] = {
      {__LINE__, "127.0.0.1", true},
      {__LINE__, "127.0.0.3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = Ip(c.from);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&me), sizeof me), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1900);
    to.sin_addr.s_addr = Ip(lan_);
    ASSERT_GT(::sendto(fd, search.data(), search.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    char buffer[1024];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n = -1;
    SpinUntil(
        [&] {
          n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
          return n > 0;
        },
        c.answered ? 3000 : 500);
    ::close(fd);
    EXPECT_EQ(n > 0, c.answered);
    if (n > 0) {
      EXPECT_EQ(from.sin_addr.s_addr, Ip(lan_));
      EXPECT_EQ(ntohs(from.sin_port), 1900);
      EXPECT_NE(std::string(buffer, static_cast<std::size_t>(n)).find("LOCATION: http://" + lan_ + ":1900/igd.xml"),
                std::string::npos);
    }
  }
  // The gate over the table: 599 s after logout the sender counts, 601 s after it no longer does.
  const int socket = Device().SsdpSocket();
  Device().MarkClientOffline(Ip("127.0.0.1"));
  clock_.Advance(599);
  EXPECT_TRUE(Device().SsdpDatagramCountsFrom(socket, 1, Ip("127.0.0.1")));
  EXPECT_FALSE(Device().SsdpDatagramCountsFrom(socket, 2, Ip("127.0.0.1")));
  EXPECT_FALSE(Device().SsdpDatagramCountsFrom(socket + 100, 1, Ip("127.0.0.1")));
  clock_.Advance(2);
  EXPECT_FALSE(Device().SsdpDatagramCountsFrom(socket, 1, Ip("127.0.0.1")));
}

}  // namespace
}  // namespace qor::test
