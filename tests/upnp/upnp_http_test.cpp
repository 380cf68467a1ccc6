// The HTTP side over real loopback connections: requests written in pieces, answers read until the
// device closes.

#include "tests/access/captive_test_util.h"
#include "tests/upnp/upnp_fixture.h"

namespace qor::test {
namespace {

class UpnpHttpTest : public UpnpTest {
 protected:
  void SetUp() override {
    UpnpTest::SetUp();
    StartDevice();
    ASSERT_TRUE(Device().Listening()) << "port 1900 of " << lan_ << " could not be bound";
  }
  // Writes the pieces (spinning the loop between them) and reads until the device closes.
  std::string Exchange(const std::vector<std::string>& pieces, bool& closed) {
    TcpClient c;
    EXPECT_TRUE(c.Connect(lan_, 1900));
    EXPECT_TRUE(c.WaitConnected());
    for (const std::string& p : pieces) {
      EXPECT_TRUE(c.Send(p));
      SpinFor(20);
    }
    closed = c.WaitEof(3000);
    return c.Received();
  }
};

std::string Subscription(const std::string& lan, bool subscribe) {
  return "HTTP/1.1 200 OK\r\nHOST: " + lan +
         ":1900\r\nSERVER: QorMonitor/8 UPnP/1.0 8/1\r\nSID: uuid:E4E254D1_B5DC_4A98_97A4_BB9F0DA07883\r\n" +
         (subscribe ? "TIMEOUT: Second-1800\r\n" : "") + "CACHE-CONTROL: no-cache\r\nEXT:\r\nCONNECTION: close\r\n\r\n";
}

TEST_F(UpnpHttpTest, RequestTable) {
  const std::string doc = Device().DeviceDescription();
  ASSERT_NE(doc.find("<URLBase>http://" + lan_ + ":1900</URLBase>"), std::string::npos);
  const std::string docAnswer = "HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nCONTENT-LENGTH: " +
                                std::to_string(doc.size()) + "\r\nHOST: " + lan_ +
                                ":1900\r\nCACHE-CONTROL: no-cache\r\nSERVER: QorMonitor/8 UPnP/1.0 8/1\r\n"
                                "CONNECTION: close\r\n\r\n" + doc;
  const std::string search = "M-SEARCH * HTTP/1.1\r\nMAN:\"ssdp:discover\"\r\nST:upnp:rootdevice\r\n\r\n";
  const std::string add = SoapRequest("AddPortMapping", AddArgs("6000", "TCP", "127.0.0.1"));
  const std::string element = "<u:GetStatusInfo xmlns:u=\"x\"></u:GetStatusInfo>";
  const std::string bigBody = std::string(2000 - element.size(), ' ') + element;
  const struct {
    int line;
    std::vector<std::string> pieces;
    std::string answer;  // exact; "(silent)" for a close without one
  } cases[] = {
      {__LINE__, {"GET /IGD.XML HTTP/1.1\r\nHost: x\r\n\r\n"}, docAnswer},
      {__LINE__, {"GET /igd.xml?x=1 HTTP/1.1\r\n\r\n"}, docAnswer},
      {__LINE__, {"GET /igd.gif HTTP/1.1\r\n\r\n"}, "HTTP/1.1 404 Not Found\r\n\r\n"},
      {__LINE__, {"GE", "T /igd", ".xml HTTP/1.1\r", "\nHost: x\r\n", "\r\n"}, docAnswer},
      {__LINE__, {"G", "E", "T", " ", "/", "c", "o", "n", "n", ".", "x", "m", "l", "\r", "\n", "\r", "\n"},
       "HTTP/1.1 200 OK"},
      {__LINE__, {std::string(2049, 'a')}, "(silent)"},
      {__LINE__, {"SUBSCRIBE /evt/ipconn HTTP/1.1\r\nNT: upnp:event\r\n\r\n"}, Subscription(lan_, true)},
      {__LINE__, {"UNSUBSCRIBE /evt/ipconn HTTP/1.1\r\nSID: x\r\n\r\n"}, Subscription(lan_, false)},
      // The 64-byte minimal search over TCP: a 313-byte answer.
      {__LINE__, {search},
       "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nCACHE-CONTROL: max-age=1800\r\n"
       "EXT:\r\nLOCATION: http://" + lan_ + ":1900/igd.xml\r\nSERVER: QorMonitor/8 UPnP/1.0 8/1\r\n"
       "USN: uuid:E4E254D1_B5DC_4A98_97A4_BB9F0DA07883::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
       "CONNECTION: close\r\n\r\n"},
      {__LINE__, {"M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: ssdp:all\r\n\r\n"}, "HTTP/1.1 400 Bad Request\r\n\r\n"},
      {__LINE__, {"PUT / HTTP/1.1\r\n\r\n"}, "HTTP/1.1 400 Bad Request\r\n\r\n"},
      {__LINE__, {std::string("\x01\x02\xff\xfe\r\n\r\n", 8)}, "HTTP/1.1 400 Bad Request\r\n\r\n"},
      {__LINE__, {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"}, "HTTP/1.1 401 Invalid Action\r\n\r\n"},
      // Content-Length missing, 0, negative, not a number: a silent close.
      {__LINE__, {"POST / HTTP/1.1\r\n\r\nhello"}, "(silent)"},
      {__LINE__, {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}, "(silent)"},
      {__LINE__, {"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nhello"}, "(silent)"},
      {__LINE__, {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\nhello"}, "(silent)"},
      {__LINE__, {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\nhello"}, "(silent)"},
      // Content-Length 2000: handled when the body came whole, a silent close when it is missing.
      {__LINE__, {"POST / HTTP/1.1\r\nContent-Length: 2000\r\n\r\n" + bigBody}, "HTTP/1.1 200 OK"},
      {__LINE__, {"POST / HTTP/1.1\r\nContent-Length: 2000\r\n\r\n"}, "(silent)"},
      // A body split over writes is put together.
      {__LINE__, {add.substr(0, 200), add.substr(200, 300), add.substr(500)}, "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    bool closed = false;
    const std::string received = Exchange(c.pieces, closed);
    EXPECT_TRUE(closed) << "the device did not close";
    if (c.answer == "(silent)") {
      EXPECT_EQ(received, "");
    } else if (c.answer.find("\r\n") == std::string::npos) {
      EXPECT_EQ(StatusLine(received), c.answer) << received;
    } else {
      EXPECT_EQ(received, c.answer);
    }
  }
  EXPECT_EQ(Device().Mappings().size(), 1u);
  EXPECT_TRUE(WellFormed(Device().DeviceDescription(), home_));
  EXPECT_TRUE(WellFormed(Device().ServiceDescription(), home_));
  EXPECT_TRUE(SpinUntil([&] { return Device().ConnectionCount() == 0; }, 3000));
}

TEST_F(UpnpHttpTest, WaitingBodyEndsAtTheAgeLimit) {
  TcpClient c;
  ASSERT_TRUE(c.Connect(lan_, 1900));
  ASSERT_TRUE(c.WaitConnected());
  ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nContent-Length: 1500\r\n\r\n<u:GetStatusInfo"));
  ASSERT_TRUE(SpinUntil([&] { return Device().ConnectionCount() == 1; }, 3000));
  SpinFor(100);
  clock_.monotonicMs += 4999;
  Device().OnUpnpTimer();
  c.Pump();
  EXPECT_FALSE(c.Eof()) << "closed before its age limit";
  EXPECT_EQ(Device().ConnectionCount(), 1);
  clock_.monotonicMs += 1;
  Device().OnUpnpTimer();
  EXPECT_TRUE(c.WaitEof(3000));
  EXPECT_EQ(c.Received(), "");
  EXPECT_EQ(Device().ConnectionCount(), 0);
}

TEST_F(UpnpHttpTest, ResetMidRequestAndBytesAfterTheRequest) {
  TcpClient reset;
  ASSERT_TRUE(reset.Connect(lan_, 1900));
  ASSERT_TRUE(reset.WaitConnected());
  ASSERT_TRUE(reset.Send("POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n<u:Get"));
  ASSERT_TRUE(SpinUntil([&] { return Device().ConnectionCount() == 1; }, 3000));
  reset.Reset();
  EXPECT_TRUE(SpinUntil([&] { return Device().ConnectionCount() == 0; }, 3000));
  // A second request on the same connection is dropped: one answer, then the close.
  TcpClient twice;
  ASSERT_TRUE(twice.Connect(lan_, 1900));
  ASSERT_TRUE(twice.WaitConnected());
  ASSERT_TRUE(twice.Send("GET /nothing HTTP/1.1\r\n\r\nGET /igd.xml HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(twice.WaitEof());
  EXPECT_EQ(twice.Received(), "HTTP/1.1 404 Not Found\r\n\r\n");
}

TEST_F(UpnpHttpTest, ConnectionsAreAdmittedAndBounded) {
  // A client outside the table is closed at accept without an answer.
  {
    TcpClient stranger;
    ASSERT_TRUE(stranger.Connect(lan_, 1900, "127.0.0.2"));
    ASSERT_TRUE(stranger.WaitConnected());
    stranger.Send("GET /igd.xml HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(stranger.WaitEof(3000));
    EXPECT_EQ(stranger.Received(), "");
  }
  // One client: 16 connections at once, the rest closed at accept.
  std::vector<std::unique_ptr<TcpClient>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<TcpClient>());
    ASSERT_TRUE(clients.back()->Connect(lan_, 1900));
    ASSERT_TRUE(clients.back()->WaitConnected());
  }
  ASSERT_TRUE(SpinUntil(
      [&] {
        int closed = 0;
        for (auto& c : clients) {
          c->Pump();
          closed += c->Eof() || c->Failed() ? 1 : 0;
        }
        return closed == 4;
      },
      5000));
  EXPECT_EQ(Device().ConnectionCount(), 16);
  EXPECT_EQ(Device().ConnectionCountOf(Ip("127.0.0.1")), 16);
  // The kept ones still get their answers.
  ASSERT_TRUE(clients[0]->Send("GET /conn.xml HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(clients[0]->WaitEof(3000));
  EXPECT_EQ(StatusLine(clients[0]->Received()), "HTTP/1.1 200 OK");
  clients.clear();
  EXPECT_TRUE(SpinUntil([&] { return Device().ConnectionCount() == 0; }, 3000));
}

}  // namespace
}  // namespace qor::test
