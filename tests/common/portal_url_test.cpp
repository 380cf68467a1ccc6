#include "console/common/portal_url.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

namespace qor {
namespace {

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
