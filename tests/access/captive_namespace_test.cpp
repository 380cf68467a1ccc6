// End to end in network namespaces: a client namespace whose port 53 and port 80 traffic the
// console's namespace steers to ports 11112 and 11111 with nftables DNAT rules, standing in for the
// filter driver's steering of clients that have not logged in.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <QStandardPaths>

#include "tests/access/captive_test_util.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

constexpr char CONSOLE_ADDRESS[] = "10.209.9.1";
constexpr char CLIENT_ADDRESS[] = "10.209.9.2";
const std::string PORTAL_URL = "http://10.209.9.1/login.php";

class CaptiveNamespace : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root: creates network namespaces, a veth pair and nftables rules";
    }
    for (const char* tool : {"ip", "nft", "dig", "curl"}) {
      if (!test::HavePeer(tool)) GTEST_SKIP() << tool << " is missing: scripts/deps.sh installs it";
    }
    if (::access((test::BinDir() + "captive_host").c_str(), X_OK) != 0) GTEST_SKIP() << "needs captive_host";
    const std::string tag = std::to_string(::getpid());
    console_ = "qor9s" + tag;
    client_ = "qor9c" + tag;
    Ip({"netns", "add", console_});
    Ip({"netns", "add", client_});
    created_ = true;
    const std::string vs = "q9s" + tag, vc = "q9c" + tag;
    Ip({"link", "add", vs, "netns", console_, "type", "veth", "peer", "name", vc, "netns", client_});
    Ip({"-n", console_, "addr", "add", std::string(CONSOLE_ADDRESS) + "/30", "dev", vs});
    Ip({"-n", console_, "link", "set", vs, "up"});
    Ip({"-n", console_, "link", "set", "lo", "up"});
    Ip({"-n", client_, "addr", "add", std::string(CLIENT_ADDRESS) + "/30", "dev", vc});
    Ip({"-n", client_, "link", "set", vc, "up"});
    Ip({"-n", client_, "link", "set", "lo", "up"});
    Ip({"-n", client_, "route", "add", "default", "via", CONSOLE_ADDRESS});

    home_ = std::make_unique<test::TempHome>();
    home_->Write("steer.nft",
                "table ip qor_captive {\n"
                "  chain prerouting {\n"
                "    type nat hook prerouting priority dstnat;\n"
                "    iifname \"" + vs + "\" udp dport 53 dnat to " + CONSOLE_ADDRESS + ":11112\n"
                "    iifname \"" + vs + "\" tcp dport 80 dnat to " + CONSOLE_ADDRESS + ":11111\n"
                "  }\n"
                "}\n");
    Ip({"netns", "exec", console_, "nft", "-f", home_->File("steer.nft")});
  }

  void TearDown() override {
    if (host_.Pid() > 0) {
      host_.Signal(SIGTERM);
      host_.Wait(10000);
    }
    if (created_) {
      test::RunPeer("ip", {"netns", "del", console_});
      test::RunPeer("ip", {"netns", "del", client_});
    }
  }

  void Ip(const std::vector<std::string>& args) {
    const auto r = test::RunPeer("ip", args);
    ASSERT_EQ(r.exitCode, 0) << "ip " << testing::PrintToString(args) << ": " << r.err;
  }

  test::PeerResult InClient(const std::vector<std::string>& command) {
    std::vector<std::string> args = {"netns", "exec", client_};
    args.insert(args.end(), command.begin(), command.end());
    return test::RunPeer("ip", args);
  }

  std::unique_ptr<test::TempHome> home_;  // made only once the test runs as root
  std::string console_, client_;
  bool created_ = false;
  test::ChildProcess host_;
};

TEST_F(CaptiveNamespace, AnyNameAndAnyAddressLeadToThePortal) {
  const std::string ip = QStandardPaths::findExecutable("ip").toStdString();
  ASSERT_TRUE(host_.Start(ip, {ip, "netns", "exec", console_, test::BinDir() + "captive_host", "--lan",
                               CONSOLE_ADDRESS, "--portal-url", PORTAL_URL}));
  ASSERT_TRUE(host_.WaitForOutput("ready", 10000)) << host_.Output();

  // Whatever server the client asks, the steering delivers the query to the responder.
  for (const std::string name : {"example.com", "www.bank.example", "printer"}) {
    SCOPED_TRACE(name);
    const auto dig = InClient({"dig", "@10.209.77.53", "+noadflag", "+tries=2", "+time=2", "+short", name, "A"});
    EXPECT_EQ(dig.out, std::string(CONSOLE_ADDRESS) + "\n") << dig.err;
  }
  for (const std::string target : {"http://10.209.88.80/some/page", "http://10.209.9.1/"}) {
    SCOPED_TRACE(target);
    const auto curl = InClient({"curl", "-si", "--max-time", "5", "--max-redirs", "0", target});
    EXPECT_EQ(curl.out, "HTTP/1.1 302 Moved Temporarily\r\nLocation: " + PORTAL_URL + "\r\nConnection: close\r\n\r\n")
        << curl.err;
  }
}

}  // namespace
}  // namespace qor
