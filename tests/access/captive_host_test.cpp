// captive_host, the two captive services on a loop of their own, driven by dig and curl.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/access/captive_test_util.h"
#include "tests/support/process_runner.h"

namespace qor {
namespace {

std::string CaptiveHost() { return test::BinDir() + "captive_host"; }

bool HaveTools() { return ::access(CaptiveHost().c_str(), X_OK) == 0 && test::HavePeer("dig") && test::HavePeer("curl"); }

std::string DigShort(const std::string& server, const std::string& name) {
  return test::RunPeer("dig", {"@" + server, "-p", "11112", "+noadflag", "+tries=1", "+time=2", "+short", name, "A"})
      .out;
}

TEST(CaptiveHost, AnswersWithThePortalHostAndRedirects) {
  if (!HaveTools()) GTEST_SKIP() << "needs build/bin/captive_host, dig and curl (scripts/deps.sh)";
  const std::string lan = "127.0.9.30";
  const std::string url = "http://10.0.0.1/login.php";
  test::ChildProcess host;
  ASSERT_TRUE(host.Start(CaptiveHost(), {CaptiveHost(), "--lan", lan, "--portal-url", url}));
  ASSERT_TRUE(host.WaitForOutput("ready", 10000)) << host.Output();

  EXPECT_EQ(DigShort(lan, "example.com"), "10.0.0.1\n");
  const auto dig = test::RunPeer("dig", {"@" + lan, "-p", "11112", "+noadflag", "+tries=1", "+time=2",
                                         "+noall", "+answer", "example.com"});
  EXPECT_NE(dig.out.find("example.com.\t\t3\tIN\tA\t10.0.0.1"), std::string::npos) << dig.out;
  const auto curl = test::RunPeer("curl", {"-si", "--max-redirs", "0", "http://" + lan + ":11111/"});
  EXPECT_EQ(curl.out, "HTTP/1.1 302 Moved Temporarily\r\nLocation: " + url + "\r\nConnection: close\r\n\r\n");

  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(10000), 0) << host.Output();
}

TEST(CaptiveHost, TheDnsAnswerIsTheUrlsHostOrTheLanAddress) {
  if (!HaveTools()) GTEST_SKIP() << "needs build/bin/captive_host, dig and curl (scripts/deps.sh)";
  const std::string lan = "127.0.9.31";
  const struct {
    int line;
    std::string url, answer;
  } cases[] = {
      {__LINE__, "http://10.0.0.5:8080/portal/index.php", "10.0.0.5"},
      {__LINE__, "HTTP://10.0.0.6/", "10.0.0.6"},
      {__LINE__, "http://10.0.0.8", lan},   // no "/" after the host
      {__LINE__, "10.0.0.9/login.php", lan},  // no "http://"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.url);
    test::ChildProcess host;
    ASSERT_TRUE(host.Start(CaptiveHost(), {CaptiveHost(), "--lan", lan, "--portal-url", c.url}));
    ASSERT_TRUE(host.WaitForOutput("ready", 10000)) << host.Output();
    EXPECT_EQ(DigShort(lan, "any.name"), c.answer + "\n");
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(10000), 0) << host.Output();
  }
}

TEST(CaptiveHost, RefusesBadArguments) {
  if (::access(CaptiveHost().c_str(), X_OK) != 0) GTEST_SKIP() << "needs build/bin/captive_host";
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--lan", "127.0.9.32"},
      {"--lan", "nonsense", "--portal-url", "http://10.0.0.1/"},
      {"--lan", "127.0.9.32", "--portal-url", "http://portal.example/login.php"},
      {"--lan", "127.0.9.32", "--portal-url", "http://10.0.0.1/", "--extra", "1"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv = {CaptiveHost()};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildProcess host;
    ASSERT_TRUE(host.Start(CaptiveHost(), argv));
    EXPECT_EQ(host.Wait(10000), 2) << host.Output();
  }
}

}  // namespace
}  // namespace qor
