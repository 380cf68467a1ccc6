// Debian's upnpc (miniupnpc) against the device over loopback: it reads the description, maps,
// shows and deletes a port through the driver.

#include <QJsonObject>

#include "tests/access/captive_test_util.h"
#include "tests/upnp/upnp_fixture.h"

namespace qor::test {
namespace {

class UpnpcTest : public UpnpTest {
 protected:
  void SetUp() override {
    UpnpTest::SetUp();
    if (!HavePeer("upnpc")) GTEST_SKIP() << "upnpc (miniupnpc) is missing";
    StartDevice("10.0.0.2");
    ASSERT_TRUE(Device().Listening());
    url_ = "http://" + lan_ + ":1900/igd.xml";
  }
  PeerResult Upnpc(std::vector<std::string> args) {
    args.insert(args.begin(), {"-u", url_});
    return RunPeer("upnpc", args, 20000);
  }
  std::string url_;
};

TEST_F(UpnpcTest, AddShowDelete) {
  const PeerResult add = Upnpc({"-e", "my game", "-a", "@", "5000", "6000", "TCP", "3600"});
  EXPECT_EQ(add.exitCode, 0) << add.out << add.err;
  EXPECT_NE(add.out.find("is redirected to internal 127.0.0.1:5000"), std::string::npos) << add.out << add.err;
  ASSERT_EQ(DriverTable().size(), 1);
  EXPECT_EQ(DriverTable()[0].toObject(),
            (QJsonObject{{"externalPort", 6000}, {"protocol", 1}, {"remoteHost", "0.0.0.0"},
                         {"internalClient", "127.0.0.1"}, {"internalPort", 5000}}));
  ASSERT_EQ(Device().Mappings().size(), 1u);
  EXPECT_EQ(Device().Mappings()[0].description, "mygame");
  EXPECT_EQ(Device().Mappings()[0].leaseDuration, 3600);

  const PeerResult status = Upnpc({"-s"});
  EXPECT_NE(status.out.find("Connected"), std::string::npos) << status.out << status.err;

  const PeerResult del = Upnpc({"-d", "6000", "TCP"});
  EXPECT_EQ(del.exitCode, 0) << del.out << del.err;
  EXPECT_TRUE(Device().Mappings().empty());
  EXPECT_EQ(DriverTable().size(), 0);
}

TEST_F(UpnpcTest, RefusedMappings) {
  // A reserved port: the bare status line reaches upnpc as an HTTP error.
  Device().AddReservedPort(6000);
  const PeerResult reserved = Upnpc({"-a", "@", "5000", "6000", "TCP", "3600"});
  EXPECT_NE(reserved.exitCode, 0);
  EXPECT_NE((reserved.out + reserved.err).find("failed with code -3 (Miniupnpc HTTP error)"), std::string::npos)
      << reserved.out << reserved.err;
  // Not admitted: closed at accept.
  Device().MarkClientOffline(Ip("127.0.0.1"));
  clock_.Advance(601);
  const PeerResult stranger = Upnpc({"-a", "@", "5000", "6001", "TCP", "3600"});
  EXPECT_NE(stranger.exitCode, 0) << stranger.out;
  EXPECT_TRUE(Device().Mappings().empty());
  EXPECT_EQ(DriverTable().size(), 0);
}

}  // namespace
}  // namespace qor::test
