#include "login-client/dhcp_lease.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "console/common/net_text.h"
#include "tests/support/paths.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

std::string Leases(const std::string& sub) { return test::SourceDir() + "/tests/login-client/data/leases/" + sub; }

TEST(DhcpLease, ServerOfEachInterfaceFromTheLeaseFiles) {
  const CDhcpLeaseFinder finder({Leases("networkd"), Leases("nm"), Leases("dhclient")});
  const struct {
    int line;
    unsigned ifindex;
    const char* ifname;
    const char* expected;
  } cases[] = {
      {__LINE__, 3, "eth0", "192.168.10.1"},    // networkd's lease comes first
      {__LINE__, 5, "wlan0", "10.20.0.2"},      // NetworkManager's, CR LF lines
      {__LINE__, 11, "my-eth0", "10.99.0.1"},
      {__LINE__, 6, "eth0", "192.168.1.254"},   // the last complete dhclient lease, not my-eth0's
      {__LINE__, 8, "eth1", "172.16.0.1"},
      {__LINE__, 7, "eth1", "172.16.0.1"},      // a garbled networkd value falls through
      {__LINE__, 9, "eth2", "0.0.0.0"},         // lease6 and a cut lease only
      {__LINE__, 10, "eth3", "0.0.0.0"},        // no server identifier
      {__LINE__, 10, "eth4", "0.0.0.0"},        // a server identifier that is no address
      {__LINE__, 10, "eth5", "0.0.0.0"},        // a NetworkManager name without a uuid
      {__LINE__, 10, "eth6", "0.0.0.0"},        // only in a file that is not dhclient*.leases
      {__LINE__, 0, "", "0.0.0.0"},
      {__LINE__, 12, "../nm", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << " " << c.ifname);
    EXPECT_EQ(AddressText(finder.FindDhcpServer(c.ifindex, c.ifname)), c.expected);
  }
  const CDhcpLeaseFinder nowhere({"/nonexistent/a", "/nonexistent/b", "/nonexistent/c"});
  EXPECT_EQ(nowhere.FindDhcpServer(3, "eth0"), 0u);
}

TEST(DhcpLease, NewestFileWins) {
  test::TempHome folder;
  std::filesystem::create_directories(folder.File("dhcp"));
  const std::string lease = "lease {\n  interface \"eth0\";\n  option dhcp-server-identifier ";
  folder.Write("dhcp/dhclient.eth0.leases", lease + "10.0.0.1;\n}\n");
  folder.Write("dhcp/dhclient.leases", lease + "10.0.0.2;\n}\n");
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(folder.File("dhcp/dhclient.eth0.leases"), now);
  std::filesystem::last_write_time(folder.File("dhcp/dhclient.leases"), now - std::chrono::hours(1));
  const CDhcpLeaseFinder finder({folder.File("none"), folder.File("none"), folder.File("dhcp")});
  EXPECT_EQ(AddressText(finder.FindDhcpServer(2, "eth0")), "10.0.0.1");
  std::filesystem::last_write_time(folder.File("dhcp/dhclient.leases"), now + std::chrono::hours(1));
  EXPECT_EQ(AddressText(finder.FindDhcpServer(2, "eth0")), "10.0.0.2");
}

TEST(DhcpLease, ParsersTakeOnlyWellFormedValues) {
  const struct {
    int line;
    const char* text;
    const char* expected;
  } networkd[] = {
      {__LINE__, "SERVER_ADDRESS=10.1.2.3\n", "10.1.2.3"},
      {__LINE__, "  SERVER_ADDRESS=10.1.2.3  \r\n", "10.1.2.3"},
      {__LINE__, "SERVER_ADDRESS=10.1.2.3.4\nSERVER_ADDRESS=10.1.2.5\n", "10.1.2.5"},
      {__LINE__, "XSERVER_ADDRESS=10.1.2.3\n", "0.0.0.0"},
      {__LINE__, "SERVER_ADDRESS=\n", "0.0.0.0"},
      {__LINE__, "", "0.0.0.0"},
  };
  for (const auto& c : networkd) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    EXPECT_EQ(AddressText(ParseNetworkdLeaseServer(c.text)), c.expected);
  }
  const struct {
    int line;
    const char* text;
    const char* expected;
  } dhclient[] = {
      {__LINE__, "lease {\ninterface \"eth0\";\noption dhcp-server-identifier 10.0.0.1;\n}\n", "10.0.0.1"},
      {__LINE__, "lease{\ninterface \"eth0\";\noption dhcp-server-identifier 10.0.0.1 ;\r\n}\n", "10.0.0.1"},
      {__LINE__, "lease {\ninterface \"eth00\";\noption dhcp-server-identifier 10.0.0.1;\n}\n", "0.0.0.0"},
      {__LINE__, "lease {\ninterface \"eth0;\noption dhcp-server-identifier 10.0.0.1;\n}\n", "0.0.0.0"},
      {__LINE__, "interface \"eth0\";\noption dhcp-server-identifier 10.0.0.1;\n}\n", "0.0.0.0"},
      {__LINE__, "lease {\ninterface \"eth0\";\noption dhcp-server-identifier 10.0.0.1;\n", "0.0.0.0"},
  };
  for (const auto& c : dhclient) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    EXPECT_EQ(AddressText(ParseDhclientLeaseServer(c.text, "eth0")), c.expected);
  }
}

}  // namespace
}  // namespace qor
