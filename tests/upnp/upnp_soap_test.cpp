// The six actions on the device's tables and qorfiltersim's, request by request.

#include <QJsonObject>

#include "console/upnp/upnp_soap.h"
#include "tests/upnp/upnp_fixture.h"

namespace qor::test {
namespace {

class UpnpSoapTest : public UpnpTest {
 protected:
  void SetUp() override {
    UpnpTest::SetUp();
    StartDevice();
    Device().AllowClient(Ip("127.0.0.5"));
  }
  // The driver's entry for the port and protocol, empty when it holds none.
  QJsonObject DriverEntry(int port, int protocol) {
    for (const auto v : DriverTable()) {
      const QJsonObject o = v.toObject();
      if (o.value("externalPort").toInt() == port && o.value("protocol").toInt() == protocol) return o;
    }
    return {};
  }
  std::string Add(const std::string& port, const std::string& protocol, const std::string& peer = "127.0.0.1",
                  const std::string& description = "game") {
    return StatusLine(Request(SoapRequest("AddPortMapping", AddArgs(port, protocol, peer, "5000", description)), peer));
  }
};

TEST_F(UpnpSoapTest, ActionTable) {
  Device().AddReservedPort(8080);
  const struct {
    int line;
    std::string peer;
    std::string request;
    std::string status;
    std::size_t rows;       // the device's table after the request
    int count;              // 127.0.0.1's mapping count after it
    qsizetype driverRows;   // qorfiltersim's table after it
  } rows[] = {
      // A reserved port, whatever the protocol.
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("8080", "TCP", "127.0.0.1")),
       "HTTP/1.1 718 ConflictInMapping Entry", 0, 0, 0},
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("8080", "UDP", "127.0.0.1")),
       "HTTP/1.1 718 ConflictInMapping Entry", 0, 0, 0},
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("6000", "TCP", "127.0.0.1", "5000", "my game server", "3600")),
       "HTTP/1.1 200 OK", 1, 1, 1},
      // A renewal keeps the count; the other protocol is a second row.
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("6000", "TCP", "127.0.0.1", "5001", "my game server", "3600")),
       "HTTP/1.1 200 OK", 1, 1, 1},
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("6000", "UDP", "127.0.0.1")), "HTTP/1.1 200 OK", 2, 2, 2},
      // The "m" prefix is read as well.
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("6001", "UDP", "127.0.0.1"), "m"), "HTTP/1.1 200 OK",
       3, 3, 3},
      // Another client: the port is taken (718), and deleting it is no entry of its own (714).
      {__LINE__, "127.0.0.5", SoapRequest("AddPortMapping", AddArgs("6000", "TCP", "127.0.0.5")),
       "HTTP/1.1 718 ConflictInMapping Entry", 3, 3, 3},
      {__LINE__, "127.0.0.5", SoapRequest("DeletePortMapping", KeyArgs("6000", "TCP")), "HTTP/1.1 714 NoSuchEntryInArray",
       3, 3, 3},
      // Not admitted: 403 for every action.
      {__LINE__, "127.0.0.9", SoapRequest("GetStatusInfo", ""), "HTTP/1.1 403 Forbidden", 3, 3, 3},
      {__LINE__, "127.0.0.9", SoapRequest("AddPortMapping", AddArgs("7000", "TCP", "127.0.0.9")), "HTTP/1.1 403 Forbidden",
       3, 3, 3},
      // Bad arguments.
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("-1", "TCP", "127.0.0.1")), "HTTP/1.1 402 Invalid Args", 3, 3, 3},
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("65536", "TCP", "127.0.0.1")), "HTTP/1.1 402 Invalid Args", 3, 3, 3},
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("1234567", "TCP", "127.0.0.1")), "HTTP/1.1 402 Invalid Args", 3, 3, 3},
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("7000", "ICMP", "127.0.0.1")), "HTTP/1.1 402 Invalid Args", 3, 3, 3},
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("7000", "TCP", "127.0.0.1", "70000")), "HTTP/1.1 402 Invalid Args", 3, 3, 3},
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("7000", "TCP", "127.0.0.7")), "HTTP/1.1 402 Invalid Args", 3, 3, 3},
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("7000", "TCP", "127.0.0.1", "5000", "g", "0", "", "0")),
       "HTTP/1.1 402 Invalid Args", 3, 3, 3},
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("7000", "TCP", "127.0.0.1", "5000", "g", "0", "1.2.3")),
       "HTTP/1.1 402 Invalid Args", 3, 3, 3},
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("7000", "TCP", "127.0.0.1", "5000", "g", "0", "10.1")),
       "HTTP/1.1 402 Invalid Args", 3, 3, 3},
      {__LINE__, "127.0.0.1",
       SoapRequest("AddPortMapping", AddArgs("7000", "TCP", "127.0.0.1", "5000", "g", "0", "255.255.255.255")),
       "HTTP/1.1 402 Invalid Args", 3, 3, 3},
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("7000", "TCP", "127.0.0.1", "5000", std::string(101, 'd'))),
       "HTTP/1.1 402 Invalid Args", 3, 3, 3},
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", "<NewRemoteHost></NewRemoteHost>"), "HTTP/1.1 402 Invalid Args", 3, 3, 3},
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", "<NewRemoteHost>"), "HTTP/1.1 402 Invalid Args", 3, 3, 3},
      // Without its closing element the action has no arguments.
      {__LINE__, "127.0.0.1",
       "POST / HTTP/1.1\r\nContent-Length: 60\r\n\r\n<u:AddPortMapping xmlns:u=\"x\"><NewRemoteHost></NewRemoteHost>",
       "HTTP/1.1 402 Invalid Args", 3, 3, 3},
      {__LINE__, "127.0.0.1", "POST / HTTP/1.1\r\nContent-Length: 20\r\n\r\n<u:AddPortMapping  >", "HTTP/1.1 400 Bad Request", 3, 3, 3},
      {__LINE__, "127.0.0.1", SoapRequest("GetGenericPortMappingEntry", "<NewPortMappingIndex>0</NewPortMappingIndex>"),
       "HTTP/1.1 401 Invalid Action", 3, 3, 3},
      // Blanks inside a value are removed before it is read; "abc" reads as port 0 and is accepted.
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("70 00", "T CP", " 127.0.0.1\r\n")), "HTTP/1.1 200 OK",
       4, 4, 4},
      {__LINE__, "127.0.0.1", SoapRequest("AddPortMapping", AddArgs("abc", "UDP", "127.0.0.1")), "HTTP/1.1 200 OK", 5, 5, 5},
      {__LINE__, "127.0.0.1", SoapRequest("DeletePortMapping", KeyArgs("0", "UDP")), "HTTP/1.1 200 OK", 4, 4, 4},
      {__LINE__, "127.0.0.1", SoapRequest("DeletePortMapping", KeyArgs("0", "UDP")), "HTTP/1.1 714 NoSuchEntryInArray", 4, 4, 4},
      // GetSpecificPortMappingEntry with an empty RemoteHost finds the row added with any remote host.
      {__LINE__, "127.0.0.1", SoapRequest("GetSpecificPortMappingEntry", KeyArgs("6000", "TCP")), "HTTP/1.1 200 OK", 4, 4, 4},
      {__LINE__, "127.0.0.1", SoapRequest("GetSpecificPortMappingEntry", KeyArgs("6000", "TCP", "8.8.8.8")),
       "HTTP/1.1 714 NoSuchEntryInArray", 4, 4, 4},
      {__LINE__, "127.0.0.5", SoapRequest("GetSpecificPortMappingEntry", KeyArgs("6000", "TCP")),
       "HTTP/1.1 714 NoSuchEntryInArray", 4, 4, 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    const std::string answer = Request(r.request, r.peer);
    EXPECT_EQ(StatusLine(answer), r.status) << answer;
    EXPECT_EQ(Device().Mappings().size(), r.rows);
    EXPECT_EQ(Count("127.0.0.1"), r.count);
    EXPECT_EQ(Count("127.0.0.5"), 0);
    EXPECT_EQ(DriverTable().size(), r.driverRows);
    if (r.status == "HTTP/1.1 200 OK") {
      EXPECT_TRUE(WellFormed(BodyOf(answer), home_));
    } else {
      EXPECT_EQ(answer, r.status + "\r\n\r\n") << "a failure is one bare status line";
    }
  }
  // The renewal rewrote the row and the driver's entry; blanks are gone from the description.
  const UpnpPortMapping& m = Device().Mappings().front();
  EXPECT_EQ(m.internalPort, 5001u);
  EXPECT_EQ(m.description, "mygameserver");
  EXPECT_EQ(m.leaseDuration, 3600);
  EXPECT_EQ(DriverEntry(6000, 1).value("internalPort").toInt(), 5001);
  EXPECT_EQ(DriverEntry(6000, 1).value("internalClient").toString(), "127.0.0.1");
  EXPECT_EQ(DriverEntry(6000, 1).value("remoteHost").toString(), "0.0.0.0");
  const std::string entry = BodyOf(Request(SoapRequest("GetSpecificPortMappingEntry", KeyArgs("6000", "TCP"))));
  EXPECT_NE(entry.find("<NewInternalPort>5001</NewInternalPort>\r\n<NewInternalClient>127.0.0.1</NewInternalClient>\r\n"
                       "<NewEnabled>1</NewEnabled>\r\n<NewPortMappingDescription>mygameserver</NewPortMappingDescription>\r\n"
                       "<NewLeaseDuration>3600</NewLeaseDuration>\r\n"),
            std::string::npos)
      << entry;
}

TEST_F(UpnpSoapTest, TwentyMappingsPerClient) {
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Add(std::to_string(10000 + i), "TCP"), "HTTP/1.1 200 OK") << i;
  EXPECT_EQ(Add("10020", "TCP"), "HTTP/1.1 501 Action Failed");
  EXPECT_EQ(Count("127.0.0.1"), 20);
  EXPECT_EQ(DriverTable().size(), 20);
  // Renewing one of the twenty still works, and another client is not held back.
  EXPECT_EQ(Add("10000", "TCP"), "HTTP/1.1 200 OK");
  EXPECT_EQ(Add("10020", "TCP", "127.0.0.5"), "HTTP/1.1 200 OK");
  EXPECT_EQ(StatusLine(Request(SoapRequest("DeletePortMapping", KeyArgs("10005", "TCP")))), "HTTP/1.1 200 OK");
  EXPECT_EQ(Count("127.0.0.1"), 19);
  EXPECT_EQ(Add("10021", "TCP"), "HTTP/1.1 200 OK");
  EXPECT_EQ(Count("127.0.0.1"), 20);
  EXPECT_EQ(DriverTable().size(), 21);
}

TEST_F(UpnpSoapTest, DriverRefusalLeavesNoRow) {
  // A new row: 501, nothing counted, nothing blocked.
  Sim(R"({"cmd":"fail","group":34,"direction":1,"mode":"status0","count":1})");
  EXPECT_EQ(Add("6000", "TCP"), "HTTP/1.1 501 Action Failed");
  EXPECT_TRUE(Device().Mappings().empty());
  EXPECT_EQ(Count("127.0.0.1"), 0);
  EXPECT_EQ(DriverTable().size(), 0);
  EXPECT_EQ(StatusLine(Request(SoapRequest("GetSpecificPortMappingEntry", KeyArgs("6000", "TCP")))),
            "HTTP/1.1 714 NoSuchEntryInArray");
  EXPECT_EQ(Add("6000", "TCP", "127.0.0.5"), "HTTP/1.1 200 OK");
  EXPECT_EQ(Count("127.0.0.5"), 1);

  // A renewal the driver refuses gives the row back its earlier values.
  ASSERT_EQ(StatusLine(Request(SoapRequest("AddPortMapping", AddArgs("7000", "UDP", "127.0.0.1", "5000", "first", "60")))),
            "HTTP/1.1 200 OK");
  Sim(R"({"cmd":"fail","group":34,"direction":1,"mode":"status0","count":1})");
  EXPECT_EQ(StatusLine(Request(SoapRequest("AddPortMapping", AddArgs("7000", "UDP", "127.0.0.1", "5999", "second", "0",
                                                                     "8.8.8.8")))),
            "HTTP/1.1 501 Action Failed");
  ASSERT_EQ(Device().Mappings().size(), 2u);
  const UpnpPortMapping& m = Device().Mappings()[1];
  EXPECT_EQ(m.internalPort, 5000u);
  EXPECT_EQ(m.description, "first");
  EXPECT_EQ(m.leaseDuration, 60);
  EXPECT_EQ(m.remoteHost, 0u);
  EXPECT_EQ(Count("127.0.0.1"), 1);

  // A delete the driver refuses keeps the row.
  Sim(R"({"cmd":"fail","group":34,"direction":2,"mode":"status0","count":1})");
  EXPECT_EQ(StatusLine(Request(SoapRequest("DeletePortMapping", KeyArgs("7000", "UDP")))), "HTTP/1.1 501 Action Failed");
  EXPECT_EQ(Device().Mappings().size(), 2u);
  EXPECT_EQ(Count("127.0.0.1"), 1);
}

TEST_F(UpnpSoapTest, DescriptionsComeBackEscaped) {
  const struct {
    int line;
    std::string sent;    // as the client writes it inside the element
    std::string stored;  // the row's Description
    std::string echoed;  // inside NewPortMappingDescription
  } cases[] = {
      {__LINE__, "a&lt;b&amp;\"c'\xff", "a<b&\"c'?", "a&lt;b&amp;&quot;c&apos;?"},
      // References decode first; the letters and blanks they give are lowercased and removed like
      // written ones, a control character they give becomes "?".
      {__LINE__, "&#65;&#x42;&#x4e2d;", "ab\xe4\xb8\xad", "ab\xe4\xb8\xad"},
      {__LINE__, "My&#32;Game&#x9;&#83;erver", "mygameserver", "mygameserver"},
      {__LINE__, "a&#13;&#10;b&#xA0;c&#x7f;", "ab\xc2\xa0""c?", "ab\xc2\xa0""c?"},
      {__LINE__, "&bogus;&#xd800;&#0;&", "&bogus;&#xd800;&#0;&", "&amp;bogus;&amp;#xd800;&amp;#0;&amp;"},
      {__LINE__, "\xe4\xb8\xad\xc3\x28&#1;", "\xe4\xb8\xad?(?", "\xe4\xb8\xad?(?"},
  };
  int port = 6100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string p = std::to_string(++port);
    const std::string answer = Request(SoapRequest("AddPortMapping", AddArgs(p, "TCP", "127.0.0.1", "5000", c.sent)));
    ASSERT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(Device().Mappings().back().description, c.stored);
    const std::string entry = Request(SoapRequest("GetSpecificPortMappingEntry", KeyArgs(p, "TCP")));
    EXPECT_NE(entry.find("<NewPortMappingDescription>" + c.echoed + "</NewPortMappingDescription>"), std::string::npos)
        << entry;
    EXPECT_TRUE(WellFormed(BodyOf(entry), home_));
  }
}

TEST_F(UpnpSoapTest, StatusTypeAndExternalAddress) {
  clock_.sinceBoot = 100;
  const std::string status = Request(SoapRequest("GetStatusInfo", ""));
  EXPECT_NE(status.find("<NewConnectionStatus>Connected</NewConnectionStatus>\r\n"
                        "<NewLastConnectionError>ERROR_NONE</NewLastConnectionError>\r\n<NewUptime>100</NewUptime>\r\n"),
            std::string::npos)
      << status;
  const std::string type = Request(SoapRequest("GetConnectionTypeInfo", ""));
  EXPECT_NE(type.find("<NewConnectionType>IP_Routed</NewConnectionType>\r\n"
                      "<NewPossibleConnectionTypes>IP_Routed</NewPossibleConnectionTypes>\r\n"),
            std::string::npos);
  const std::string wan = Request(SoapRequest("GetExternalIPAddress", ""));
  EXPECT_NE(wan.find("<NewExternalIPAddress>10.0.0.2</NewExternalIPAddress>\r\n"), std::string::npos);
  for (const std::string& a : {status, type, wan}) {
    // The header's length is the body's.
    const std::string body = BodyOf(a);
    EXPECT_NE(a.find("CONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_TRUE(WellFormed(body, home_));
  }
  // A body naming two actions runs the first of the search order.
  const std::string both = SoapRequest("GetStatusInfo", "<u:AddPortMapping>" + AddArgs("6500", "TCP", "127.0.0.1") +
                                                            "</u:AddPortMapping>");
  EXPECT_EQ(StatusLine(Request(both)), "HTTP/1.1 200 OK");
  ASSERT_EQ(Device().Mappings().size(), 1u);
  EXPECT_EQ(Device().Mappings()[0].externalPort, 6500u);
}

TEST(UpnpSoapText, ArgumentReader) {
  const std::string scope = "<u:x><newremotehost a=\"1\"> 1.2. 3.4 </newremotehost><newexternalport>123456</newexternalport>"
                            "<newprotocol>tcp</newprotocol><newenabled>1";
  EXPECT_EQ(ReadSoapArgument(scope, "<newremotehost", 20).value_or("-"), "1.2.3.4");
  EXPECT_EQ(ReadSoapArgument(scope, "<newexternalport", 6).value_or("-"), "123456");
  EXPECT_FALSE(ReadSoapArgument(scope, "<newexternalport", 5));
  EXPECT_EQ(ReadSoapArgument(scope, "<newprotocol>", 4).value_or("-"), "tcp");
  EXPECT_FALSE(ReadSoapArgument(scope, "<newenabled", 2));       // no closing element
  EXPECT_FALSE(ReadSoapArgument(scope, "<newinternalport", 6));  // missing
  EXPECT_EQ(ReadSoapArgument("<newportmappingdescription>My&#32;Game&#x9;&#83;erver</newportmappingdescription>",
                             "<newportmappingdescription", 100)
                .value_or("-"),
            "mygameserver");
  EXPECT_EQ(XmlEscape("<a href=\"x\">&'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;");
}

// What the device keeps of an argument: every control character, written or referenced, and the two
// code points XML cannot carry come out as one "?" each, so a stored description always makes a
// well-formed answer; other characters stay.
TEST(UpnpSoapText, ArgumentValueTable) {
  struct Case {
    int line;
    std::string raw;
    std::string kept;
  };
  const Case cases[] = {
      {__LINE__, "Web&#32;Server", "webserver"},
      {__LINE__, "a&#1;b\x7f" "c", "a?b?c"},
      {__LINE__, std::string("a\0b", 3), "a?b"},
      {__LINE__, "a&#133;b", "a?b"},              // NEL by reference
      {__LINE__, "a\xc2\x85" "b", "a?b"},          // NEL raw
      {__LINE__, "\xc2\x80\xc2\x9f", "??"},        // both ends of C1
      {__LINE__, "&#x80;&#x9F;&#159;", "???"},
      {__LINE__, "\xc2\xa0x", "\xc2\xa0x"},          // U+00A0 is no control
      {__LINE__, "a&#xFFFE;b&#xffff;c", "a?b?c"},
      {__LINE__, "a\xef\xbf\xbe" "b\xef\xbf\xbf" "c", "a?b?c"},
      {__LINE__, "\xef\xbf\xbd\xef\xbf\xbc", "\xef\xbf\xbd\xef\xbf\xbc"},  // U+FFFD, U+FFFC stay
      {__LINE__, "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {__LINE__, "\xc2" "a\xff", "?a?"},              // broken UTF-8
      {__LINE__, "&#0;&#xD800;", "&#0;&#xd800;"},      // references XML forbids stay as written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string kept = SoapArgumentValue(c.raw);
    EXPECT_EQ(kept, c.kept);
    EXPECT_LE(kept.size(), c.raw.size());
  }
}

}  // namespace
}  // namespace qor::test
