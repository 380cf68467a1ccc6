// The device as billing runs it: the real start and stop in gateway mode with UPnP on, against
// qorfiltersim in-process and a fresh qordb on the test server.

#include <QJsonArray>

#include "tests/database/store_fixture.h"
#include "tests/engine/refresh_fixture.h"
#include "tests/upnp/upnp_fixture.h"

namespace qor::test {
namespace {

class UpnpBillingTest : public UpnpTest {
 protected:
  void SetUp() override {
    UpnpTest::SetUp();
    db_ = std::make_unique<TestDatabase>("qordb");
    ASSERT_TRUE(db_->Ok()) << db_->Error();
    LoadEditionScript(*db_);
    DatabaseConfig& d = view_->Database();
    d.host = db_->Env().host;
    d.port = std::to_string(db_->Env().port);
    d.user = "root";
    d.password = "";
    d.database = db_->Name();
    BasicConfig& b = view_->Basic();
    b.portalUrl = "http://" + lan_ + "/login.php";
    b.nat = 1;
    // The LAN on lan0 (the test's loopback address), the WAN on wan0 with a gateway that resolves.
    net_.adapters = std::vector<AdapterInfo>{Adapter("lan0", lan_), Adapter("wan0", "10.0.0.2", "10.0.0.1")};
    net_.macs[Ip(lan_)] = {0x02, 0, 0, 0, 0, 0x01};
    net_.macs[Ip("10.0.0.1")] = {0x02, 0, 0, 0, 0, 0xfe};
    view_->SetHostNetwork(&net_);
    home_.Write("wanif.txt", "wan0->uplink\r\n");
    // The console's own service mapping of port 8080.
    home_.Write("mapservice.txt", "web\r\n8080\r\n192.168.0.9\r\n80\r\n00-11-22-33-44-55\r\n");
  }
  void TearDown() override {
    view_.reset();
    UpnpTest::TearDown();
  }
  void StartBilling() {
    view_->StartStopBilling(1);
    ASSERT_TRUE(view_->BillingRunning()) << (notifier_.messages.empty() ? "" : notifier_.messages.back());
  }
  std::string Add(const std::string& port, const std::string& protocol) {
    return StatusLine(Request(SoapRequest("AddPortMapping", AddArgs(port, protocol, "127.0.0.1"))));
  }

  std::unique_ptr<TestDatabase> db_;
  PreparedNetwork net_;
};

TEST_F(UpnpBillingTest, BillingStartsTheDeviceAndAStartAgainTakesItsMappingsBack) {
  StartBilling();
  EXPECT_TRUE(Device().Started());
  EXPECT_TRUE(Device().Listening());
  EXPECT_EQ(Device().WanText(), "10.0.0.2");
  EXPECT_EQ(Device().ReservedPorts(), std::vector<std::uint32_t>{8080});
  // Not admitted yet; the client login admits it.
  EXPECT_EQ(Add("6000", "TCP"), "HTTP/1.1 403 Forbidden");
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("127.0.0.1"), "alice", "u-alice", "计时", 0, 0, ""), 0);
  EXPECT_EQ(Add("6000", "TCP"), "HTTP/1.1 200 OK");
  EXPECT_EQ(Add("6001", "UDP"), "HTTP/1.1 200 OK");
  EXPECT_EQ(Add("8080", "UDP"), "HTTP/1.1 718 ConflictInMapping Entry");
  EXPECT_EQ(DriverTable().size(), 2);

  // Stopping billing ends the session (the client lingers) and leaves the device running.
  view_->StartStopBilling(0);
  ASSERT_FALSE(view_->BillingRunning());
  EXPECT_TRUE(Device().Listening());
  EXPECT_EQ(Device().Mappings().size(), 2u);
  ASSERT_EQ(Device().Clients().size(), 1u);
  EXPECT_TRUE(Device().Clients()[0].offline);

  StartBilling();
  EXPECT_EQ(DriverTable().size(), 0);
  EXPECT_TRUE(Device().Mappings().empty());
  EXPECT_TRUE(Device().Clients().empty());
  EXPECT_EQ(Device().ReservedPorts(), std::vector<std::uint32_t>{8080}) << "rebuilt after the new start";
  EXPECT_TRUE(Device().Listening());
  view_->OnDestroy();
  EXPECT_EQ(DriverTable().size(), 0);
}

}  // namespace
}  // namespace qor::test
