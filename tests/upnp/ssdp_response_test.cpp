// The SSDP answers and the datagram gate, as pure functions.

#include <gtest/gtest.h>

#include <string>

#include "console/upnp/ssdp_response.h"

namespace qor {
namespace {

const std::string IGD = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
const std::string WANIP = "urn:schemas-upnp-org:service:WANIPConnection:1";

std::string Answer(const std::string& request, const std::string& lan = "192.168.1.1") {
  return BuildSsdpResponse(QByteArray(request.data(), static_cast<qsizetype>(request.size())), lan).toStdString();
}

std::string Expected(const std::string& type, const std::string& lan) {
  return "HTTP/1.1 200 OK\r\nST: " + type + "\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: http://" + lan +
         ":1900/igd.xml\r\nSERVER: QorMonitor/8 UPnP/1.0 8/1\r\nUSN: uuid:E4E254D1_B5DC_4A98_97A4_BB9F0DA07883::" +
         type + "\r\n\r\n";
}

TEST(SsdpResponse, SearchesAndTheTypeTheyAreAnswered) {
  const struct {
    int line;
    std::string request;
    std::string type;  // empty: no answer
  } cases[] = {
      {__LINE__, "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: " + IGD +
                     "\r\n\r\n", IGD},
      // Capitals everywhere: the text is lowercased first.
      {__LINE__, "M-SEARCH * HTTP/1.1\r\nMAN: \"SSDP:DISCOVER\"\r\nST: URN:SCHEMAS-UPNP-ORG:SERVICE:WANIPCONNECTION:1\r\n\r\n",
       WANIP},
      {__LINE__, "m-search * http/1.1\r\nst:upnp:rootdevice\r\nman:\"ssdp:discover\"\r\n\r\n", IGD},
      // The root device is answered with the device type, never with "upnp:rootdevice".
      {__LINE__, "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: upnp:rootdevice\r\n\r\n", IGD},
      {__LINE__, "M-SEARCH * HTTP/1.1\r\nMAN:  \"ssdp:discover\"\r\nST: upnp:rootdevice\r\n\r\n", ""},
      {__LINE__, "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: upnp:rootdevice \r\n\r\n", ""},
      {__LINE__, "M-SEARCH * HTTP/1.0\r\nMAN: \"ssdp:discover\"\r\nST: upnp:rootdevice\r\n\r\n", ""},
      {__LINE__, " M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: upnp:rootdevice\r\n\r\n", ""},
      {__LINE__, "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: ssdp:all\r\n\r\n", ""},
      {__LINE__, "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: urn:schemas-upnp-org:device:WANDevice:1\r\n\r\n",
       ""},
      // No blank line, no MAN, no ST, an ST without its line end.
      {__LINE__, "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: upnp:rootdevice\r\n", ""},
      {__LINE__, "M-SEARCH * HTTP/1.1\r\nST: upnp:rootdevice\r\n\r\n", ""},
      {__LINE__, "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\n\r\n", ""},
      // Another device's announcement.
      {__LINE__, "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
                 "MAN: \"ssdp:discover\"\r\nST: upnp:rootdevice\r\n\r\n", ""},
      // The text ends at its first NUL.
      {__LINE__, std::string("M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\n\0ST: upnp:rootdevice\r\n\r\n", 67), ""},
      {__LINE__, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string answer = Answer(c.request);
    if (c.type.empty()) {
      EXPECT_EQ(answer, "");
    } else {
      EXPECT_EQ(answer, Expected(c.type, "192.168.1.1"));
    }
  }
}

TEST(SsdpResponse, ExactBytesWithTheLongestLanAddress) {
  const std::string lan = "255.255.255.255";
  const struct {
    int line;
    std::string target;
    std::string type;
    std::size_t length;
  } cases[] = {
      {__LINE__, "upnp:rootdevice", IGD, 294},
      {__LINE__, IGD, IGD, 294},
      {__LINE__, WANIP, WANIP, 284},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string answer = Answer("M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: " + c.target + "\r\n\r\n", lan);
    EXPECT_EQ(answer, Expected(c.type, lan));
    EXPECT_EQ(answer.size(), c.length);
  }
  // The minimal search is 64 bytes; its answer is more than four times as long, in a buffer of its own.
  const std::string minimal = "M-SEARCH * HTTP/1.1\r\nMAN:\"ssdp:discover\"\r\nST:upnp:rootdevice\r\n\r\n";
  ASSERT_EQ(minimal.size(), 64u);
  EXPECT_EQ(Answer(minimal, lan).size(), 294u);
}

TEST(SsdpResponse, DatagramGate) {
  const struct {
    int line;
    bool onDeviceSocket;
    unsigned arrival;
    unsigned lan;
    bool admitted;
    bool counts;
  } cases[] = {
      {__LINE__, true, 3, 3, true, true},
      {__LINE__, false, 3, 3, true, false},  // not one of the device's sockets
      {__LINE__, true, 4, 3, true, false},   // came in through the WAN interface
      {__LINE__, true, 3, 3, false, false},  // sender never admitted or gone
      {__LINE__, true, 0, 0, true, false},   // no LAN interface known
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SsdpDatagramCounts(c.onDeviceSocket, c.arrival, c.lan, c.admitted), c.counts);
  }
}

}  // namespace
}  // namespace qor
