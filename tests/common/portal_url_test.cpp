#include "console/common/portal_url.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>

namespace qor {
namespace {


struct UrlCase {
  int line;
  std::string url;
  std::string dnsHost;       // with the LAN address 192.168.0.1
  std::string baseUrl;
  std::string listenerHost;
};

TEST(PortalUrl, HostsAndBase) {
  const UrlCase cases[] = {
      {__LINE__, "http://192.168.0.2/", "192.168.0.2", "http://192.168.0.2/", "192.168.0.2"},
      {__LINE__, "http://192.168.0.2/login/index.php", "192.168.0.2", "http://192.168.0.2/login/", "192.168.0.2"},
      {__LINE__, "http://192.168.0.2:8080/x", "192.168.0.2", "http://192.168.0.2:8080/", "192.168.0.2"},
      // Upper case: the DNS host and the base are taken lower-cased, the listener's search is exact.
      {__LINE__, "HTTP://Portal.LAN/Login.php", "portal.lan", "http://portal.lan/", "HTTP://Portal.LAN/Login.php"},
      {__LINE__, "http://Portal.LAN/", "portal.lan", "http://portal.lan/", "Portal.LAN"},
      // No "/" after the host: the DNS host falls back to the LAN address, the listener to the URL.
      {__LINE__, "http://192.168.0.2", "192.168.0.1", "http://", "http://192.168.0.2"},
      {__LINE__, "http://192.168.0.2:80", "192.168.0.1", "http://", "http://192.168.0.2:80"},
      // No "http://".
      {__LINE__, "192.168.0.2/", "192.168.0.1", "192.168.0.2/", "192.168.0.2/"},
      {__LINE__, "https://192.168.0.2/", "192.168.0.1", "https://192.168.0.2/", "https://192.168.0.2/"},
      {__LINE__, "192.168.0.2", "192.168.0.1", "192.168.0.2", "192.168.0.2"},
      // A "/" only at the start is no cut.
      {__LINE__, "/Login.php", "192.168.0.1", "/login.php", "/Login.php"},
      {__LINE__, "", "192.168.0.1", "", ""},
      // "http://" later in the text counts from where it stands.
      {__LINE__, "x=http://10.0.0.9/y", "10.0.0.9", "x=http://10.0.0.9/", "10.0.0.9"},
      {__LINE__, "http:///", "", "http:///", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(PortalHostForDns(c.url, "192.168.0.1"), c.dnsHost);
    EXPECT_EQ(PortalBaseUrl(c.url), c.baseUrl);
    EXPECT_EQ(PortalHostForListener(c.url), c.listenerHost);
  }
  EXPECT_EQ(PortalHostForDns("portal", "10.1.1.1:99"), "10.1.1.1") << "the fallback is cut at \":\" too";
}


TEST(PortalUrl, DerivationsTable) {
  const std::uint32_t lan = inet_addr("192.168.0.1");
  struct Case {
    int line;
    std::string url;
    std::string clientHost;  // with LAN text "192.168.0.1"
    std::string replyHost;   // ",ip2=" with LAN 192.168.0.1
  } cases[] = {
      {__LINE__, "http://10.0.0.5/", "10.0.0.5", "10.0.0.5"},
      {__LINE__, "http://10.0.0.5/portal/index.php", "10.0.0.5", "10.0.0.5"},
      {__LINE__, "HTTP://10.0.0.5/Portal/", "10.0.0.5", ""},
      {__LINE__, "http://192.168.0.1/", "127.0.0.1", ""},
      {__LINE__, "http://10.0.0.5:8080/", "10.0.0.5:8080", "10.0.0.5"},
      {__LINE__, "http://10.0.0.5", "", "http://10.0.0.5"},
      {__LINE__, "http://", "", "http://"},
      {__LINE__, "", "", ""},
      {__LINE__, "short", "", ""},
      {__LINE__, "10.0.0.5/", ".5", ""},  // no "http://": the search starts at the seventh character
      {__LINE__, "xxxxxx10.0.0.5/a", "10.0.0.5", ""},
      {__LINE__, "abcdef", "", ""},
      {__LINE__, "Http://Portal.Example/x", "portal.example", ""},
      {__LINE__, "see http://10.0.0.7/x", "10.0.0.7", "10.0.0.7"},
      {__LINE__, "http:///x", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(PortalHostForClient(c.url, "192.168.0.1"), c.clientHost);
    EXPECT_EQ(PortalHostForLoginReply(c.url, lan), c.replyHost);
  }
}

}  // namespace
}  // namespace qor
