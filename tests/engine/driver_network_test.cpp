// The driver's network set-up against qorfiltersim, with the host's network prepared by the test
// (its interfaces would need root to set up; the namespace test runs the real ones).
#include <QJsonObject>

#include "console/common/gbk.h"
#include "console/engine/driver_api.h"
#include "console/engine/wan_setup.h"
#include "tests/engine/refresh_fixture.h"

namespace qor::test {
namespace {

class DriverNetworkTest : public RefreshTest {
 protected:
  void SetUp() override {
    RefreshTest::SetUp();
    view_->Basic().lanAddress = "192.168.1.1";
    view_->Basic().nat = 1;
    net_.adapters = std::vector<AdapterInfo>{Adapter("lan0", "192.168.1.1"), Adapter("wan0", "10.0.0.2", "10.0.0.1")};
    net_.macs[Ip("192.168.1.1")] = {0x02, 0x11, 0x11, 0x11, 0x11, 0x01};
    net_.macs[Ip("10.0.0.1")] = {0x02, 0x22, 0x22, 0x22, 0x22, 0xfe};
    net_.dns = Ip("192.0.2.53");
    view_->SetHostNetwork(&net_);
    home_.Write("wanif.txt", "wan0->uplink\r\n");
  }
  QJsonObject Dumped(const char* what) { return sim_.Dump().value(what).toObject(); }
  std::string Field(const char* what, const char* field) { return Dumped(what).value(field).toString().toStdString(); }

  PreparedNetwork net_;
};

TEST_F(DriverNetworkTest, RecordAndWanSettingsOfAGateway) {
  home_.Write("property.txt", "nattype=1\r\nfragement=1");
  view_->ConfigureDriverNetwork();
  EXPECT_TRUE(notifier_.messages.empty()) << notifier_.messages.front();
  const QJsonObject config = Dumped("config");
  EXPECT_EQ(config.value("lanAddress").toString(), "192.168.1.1");
  EXPECT_EQ(config.value("lanMac").toString(), "02-11-11-11-11-01");
  EXPECT_EQ(config.value("dnsServer").toString(), "192.0.2.53");
  EXPECT_EQ(config.value("nat").toInt(), 1);
  EXPECT_EQ(config.value("nattype").toInt(), 1);
  EXPECT_EQ(config.value("fragement").toInt(), 0) << "its line has no line end";
  EXPECT_EQ(Field("wan", "wanDevice"), "\\DEVICE\\wan0");
  EXPECT_EQ(Field("wan", "lanDevice"), "\\DEVICE\\lan0");
  EXPECT_EQ(Field("wan", "wanAddress"), "10.0.0.2");
  EXPECT_EQ(Field("wan", "gateway"), "10.0.0.1");
  EXPECT_EQ(Field("wan", "gatewayMac"), "02-22-22-22-22-fe");
  EXPECT_FALSE(view_->DnsResendPending());
}

TEST_F(DriverNetworkTest, FirstLineOfWanif) {
  struct Case {
    int line;
    std::optional<std::string> file;  // UTF-8; written in GBK; nothing: no file
    std::uint32_t result;
    const char* notice;  // nullptr: none
  };
  const Case cases[] = {
      {__LINE__, "wan0->uplink\r\nlan0->x\r\n", Ip("10.0.0.1"), nullptr},
      {__LINE__, "wan0\r\n", Ip("10.0.0.1"), nullptr},                  // no "->": the whole line
      {__LINE__, "wan0,more->uplink\r\n", Ip("10.0.0.1"), nullptr},     // cut at the first ","
      {__LINE__, "宽带 连接->WAN Miniport,adsl\r\n", ADSL_WAN_STAND_IN, nullptr},
      {__LINE__, "wan 0->uplink\r\n", 0, ADAPTER_FAILURE_TEXT},          // the blank stays in the name
      {__LINE__, "wan0->uplink", Ip("10.0.0.1"), nullptr},               // no line end after the last line
      // LF line ends (a file edited on Linux) and blank lines before the WAN line name the same WAN.
      {__LINE__, "wan0->uplink\n", Ip("10.0.0.1"), nullptr},
      {__LINE__, "\r\nwan0->uplink\r\n", Ip("10.0.0.1"), nullptr},
      {__LINE__, "\r\n\n", 0, WAN_FILE_FAILURE_TEXT},                   // blank lines only
      {__LINE__, std::nullopt, 0, WAN_FILE_FAILURE_TEXT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ::remove(home_.File("wanif.txt").c_str());
    if (c.file) home_.Write("wanif.txt", GbkFromUtf8(*c.file));
    notifier_.messages.clear();
    EXPECT_EQ(view_->ConfigureWanInterface(), c.result);
    if (c.notice != nullptr) {
      EXPECT_EQ(notifier_.messages, std::vector<std::string>{c.notice});
    } else {
      EXPECT_TRUE(notifier_.messages.empty());
    }
  }
}

TEST_F(DriverNetworkTest, AdslSendsTheStandInsAndTheNextTickTheDnsUpdate) {
  home_.Write("wanif.txt", GbkFromUtf8("宽带 连接->WAN Miniport,adsl\r\n"));
  view_->ConfigureDriverNetwork();
  EXPECT_TRUE(notifier_.messages.empty());
  EXPECT_EQ(Field("wan", "wanDevice"), "xxxxxx");
  EXPECT_EQ(Field("wan", "lanDevice"), "\\DEVICE\\lan0");
  EXPECT_EQ(Field("wan", "wanAddress"), "0.0.0.0");
  EXPECT_EQ(Field("wan", "gatewayMac"), "01-01-01-01-01-01");
  ASSERT_TRUE(view_->DnsResendPending());

  // Dialled: the host has its DNS server now.
  net_.dns = Ip("198.51.100.7");
  view_->OnTimer(TIMER_REFRESH);
  EXPECT_FALSE(view_->DnsResendPending());
  const std::string sent = sim_.LastHex(1, 1);
  ASSERT_EQ(sent.size(), 172u * 2) << "header, record, status";
  // The block: header, then the record, all 0 but the DNS server at 96.
  EXPECT_EQ(sent.substr(8, 96 * 2), std::string(96 * 2, '0'));
  EXPECT_EQ(sent.substr(8 + 96 * 2, 8), "c6336407");
  EXPECT_EQ(sent.substr(8 + 100 * 2, 64 * 2), std::string(64 * 2, '0'));
  EXPECT_EQ(Dumped("config").value("lanAddress").toString(), "192.168.1.1") << "the driver keeps the rest";
  const int writes = SimCalls("g1/d1");
  view_->OnTimer(TIMER_REFRESH);
  EXPECT_EQ(SimCalls("g1/d1"), writes) << "once";
}

TEST_F(DriverNetworkTest, FailuresLeaveBillingRunning) {
  // No default route on the WAN.
  net_.adapters->at(1).gateway = 0;
  view_->ConfigureDriverNetwork();
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{WAN_ADDRESS_FAILURE_TEXT});
  EXPECT_TRUE(view_->BillingRunning());

  // No MAC for the LAN address: nothing is sent.
  notifier_.messages.clear();
  net_.macs.erase(Ip("192.168.1.1"));
  const int writes = SimCalls("g1/d1");
  view_->ConfigureDriverNetwork();
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{LAN_MAC_FAILURE_TEXT});
  EXPECT_EQ(SimCalls("g1/d1"), writes);

  // The record refused: no WAN set-up.
  notifier_.messages.clear();
  net_.macs[Ip("192.168.1.1")] = {0x02, 0x11, 0x11, 0x11, 0x11, 0x01};
  net_.adapters->at(1).gateway = Ip("10.0.0.1");
  Sim(R"({"cmd":"fail","group":1,"direction":1,"mode":"status0","count":1})");
  const int wanWrites = SimCalls("g29/d1");
  view_->ConfigureDriverNetwork();
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{CONFIG_WRITE_FAILURE_TEXT});
  EXPECT_EQ(SimCalls("g29/d1"), wanWrites);

  // The WAN settings read back with another address.
  notifier_.messages.clear();
  Sim(R"({"cmd":"fail","group":29,"direction":0,"mode":"patch","offset":204,"value":1,"count":1})");
  EXPECT_EQ(view_->ConfigureWanInterface(), 0u);
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{WAN_SETTINGS_FAILURE_TEXT});
}

TEST_F(DriverNetworkTest, OverlapWithTheWanGatewayIsTold) {
  view_->Basic().clientIsolation = 1;
  net_.adapters = std::vector<AdapterInfo>{Adapter("lan0", "192.168.1.1"), Adapter("wan0", "192.168.0.2", "192.168.0.1")};
  net_.macs[Ip("192.168.0.1")] = {0x02, 0x22, 0x22, 0x22, 0x22, 0xfe};
  view_->ConfigureDriverNetwork();
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{SEGMENT_OVERLAP_TEXT});
  notifier_.messages.clear();
  view_->Basic().clientIsolation = 0;
  view_->ConfigureDriverNetwork();
  EXPECT_TRUE(notifier_.messages.empty()) << "only isolated or plug-and-play segments collide";
}

TEST_F(DriverNetworkTest, PlugPlayDnsFollowsPlugplayTxt) {
  struct Case {
    int line;
    int mode;      // config.txt line 12: 0 gateway, 1 bridge
    int plugPlay;  // line 16
    std::optional<std::string> file;
    int forwards;
    const char* dns;
  };
  const Case cases[] = {
      {__LINE__, 0, 1, "1\r\n", 1, "192.0.2.53"},           // the gateway forwards: the host's DNS
      {__LINE__, 0, 1, "0\r\n8.8.4.4\r\n", 0, "8.8.4.4"},
      {__LINE__, 0, 1, "0\r\nnot-an-address\r\n", 0, "0.0.0.0"},
      {__LINE__, 0, 1, std::nullopt, 0, "0.0.0.0"},
      {__LINE__, 0, 0, "0\r\n8.8.4.4\r\n", 0, "192.0.2.53"},  // plug-and-play off: nothing of it
      {__LINE__, 1, 1, "1\r\n", 1, "0.0.0.0"},
      {__LINE__, 1, 1, "0\r\n8.8.4.4\r\n", 0, "8.8.4.4"},
  };
  view_->Basic().routerAddress = "192.168.1.254";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ::remove(home_.File("plugplay.txt").c_str());
    if (c.file) home_.Write("plugplay.txt", *c.file);
    view_->Basic().mode = c.mode;
    view_->Basic().plugPlay = c.plugPlay;
    view_->LoadPlugPlayConfig();
    view_->ConfigureDriverNetwork();
    const QJsonObject config = Dumped("config");
    EXPECT_EQ(config.value("plugPlay").toInt(), c.plugPlay);
    EXPECT_EQ(config.value("gatewayForwardsDns").toInt(), c.forwards);
    EXPECT_EQ(config.value("dnsServer").toString().toStdString(), c.dns);
  }
}

}  // namespace
}  // namespace qor::test
