#include "console/access/portal_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "simulator/portal/portal_sim.h"
#include "tests/support/fake_clock.h"
#include "tests/support/raw_http.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

using portalsim::CPortalSim;
using portalsim::FaultMode;
using portalsim::PortalAccount;
using test::ScriptedTcpPeer;

// A port on 127.0.0.1 where nothing listens: connections are refused at once.
std::uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string Reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The stand-in runs on its own thread; the client blocks this one, as it blocks the console's.
class PortalClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.Start({}, &error)) << error;
    ASSERT_TRUE(client_.Create(home_.Path()));
    client_.SetClock(clock_);
    client_.SetPort(sim_.Port());
    client_.Start("http://127.0.0.1/portal/", false, "192.168.0.1");
  }

  void SetBody(const std::string& body) {
    PortalAccount a;
    a.userId = "u";
    a.body = body;
    sim_.SetAccount(a);
  }

  std::string LastRaw() {
    const auto log = sim_.Requests();
    return log.empty() ? std::string() : log.back().raw;
  }

  test::TempHome home_;
  test::FakeClock clock_;
  CPortalSim sim_;
  CPortalClient client_;
};

TEST_F(PortalClientTest, RequestsAreTheFiveLinesWithEncodedValues) {
  EXPECT_EQ(client_.objectName(), "QorMonitorTimerCheckWindow");
  PortalLoginCheck check;
  client_.CheckUserLogin("a&b c", check);
  EXPECT_EQ(LastRaw(),
            "GET /checkuser.php?userid=a%26b%20c HTTP/1.1\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n"
            "User-Agent: Mozilla/4.0\r\nHost: 127.0.0.1\r\n\r\n");
  client_.ActivateBatchAccount("你好", "p&w=1");
  EXPECT_EQ(LastRaw().substr(0, LastRaw().find("\r\n")),
            "GET /checkuser1.php?loginname=%C4%E3%BA%C3&password=p%26w%3D1 HTTP/1.1");
  client_.OnTimer();
  EXPECT_EQ(LastRaw().substr(0, LastRaw().find("\r\n")), "GET /mytimer.php HTTP/1.1");
  EXPECT_EQ(sim_.Count("/mytimer.php"), 1u);
}

TEST_F(PortalClientTest, LoginCheckTagTable) {
  struct Case {
    int line;
    std::string body;  // UTF-8, served in GBK
    int result;
    std::uint32_t time;
    std::uint32_t flow;
    int proxy;
    std::string boundAddress;
    std::string boundMac;
    std::string info;
  } cases[] = {
      // Presets: time 0, flow 77, proxy 0, info "帐号无效!".
      {__LINE__, "<pass>true</pass><remaintime>3600</remaintime>", 0, 3600, 77, 0, "", "", ""},
      {__LINE__, "<info>hi</info><remaindata>5</remaindata><pass>true</pass><proxy>true</proxy>", 0, 0, 5, 1, "",
       "", "hi"},
      {__LINE__, "<pass>false</pass><info>余额不足</info>", 2, 0, 77, 0, "", "", "余额不足"},
      {__LINE__, "<pass>false</pass>", 2, 0, 77, 0, "", "", "帐号无效!"},
      {__LINE__, "<remaintime>9</remaintime>", 2, 0, 77, 0, "", "", "帐号无效!"},
      {__LINE__, "<PASS>true</PASS><INFO>x</INFO>", 2, 0, 77, 0, "", "", "帐号无效!"},
      {__LINE__, "<pass>True</pass>", 2, 0, 77, 0, "", "", "帐号无效!"},
      {__LINE__, "<pass>true</pass><info>通过</info>", 0, 0, 77, 0, "", "", ""},
      {__LINE__, "<pass>true</pass><info>pass</info>", 0, 0, 77, 0, "", "", ""},
      {__LINE__, "<pass>false</pass><info>通过</info>", 2, 0, 77, 0, "", "", "通过"},
      // A value that is no number, or out of range, is no credit either: once read as 42 and 0 ("not
      // metered"), or as 136 years.
      {__LINE__, "<pass>true</pass><remaintime> 42abc</remaintime><remaindata>x</remaindata>", 2, 0, 77, 0, "", "",
       "帐号无效!"},
      {__LINE__, "<pass>true</pass><remaintime>abc</remaintime><info>通过</info>", 2, 0, 77, 0, "", "", "帐号无效!"},
      {__LINE__, "<pass>true</pass><remaintime>99999999999</remaintime>", 2, 0, 77, 0, "", "", "帐号无效!"},
      {__LINE__, "<pass>true</pass><remaintime>+100</remaintime>", 0, 100, 77, 0, "", "", ""},
      // A pass without credit is refused with the caller's text: never "not metered" nor 136 years.
      {__LINE__, "<pass>true</pass><remaintime>-100</remaintime><info>通过</info>", 2, 0, 77, 0, "", "", "帐号无效!"},
      {__LINE__, "<pass>true</pass><remaintime>3600</remaintime><remaindata> -1</remaindata><proxy>true</proxy>", 2, 0,
       77, 0, "", "", "帐号无效!"},
      // "-0", a portal's rounding of an account just overdrawn, is no credit: as 0 it was "not metered".
      {__LINE__, "<pass>true</pass><remaintime>-0</remaintime>", 2, 0, 77, 0, "", "", "帐号无效!"},
      {__LINE__, "<pass>true</pass><remaintime>60</remaintime><remaindata>\n  -0\n</remaindata>", 2, 0, 77, 0, "",
       "", "帐号无效!"},
      // A pretty-printed page: blanks and line ends around a number are no part of it.
      {__LINE__, "<pass>true</pass>\r\n<remaintime>\r\n  3600\r\n</remaintime>\r\n<remaindata> 500</remaindata>", 0,
       3600, 500, 0, "", "", ""},
      {__LINE__, "<pass>true</pass><remaintime>+0</remaintime><remaindata>3600\r\n</remaindata>", 0, 0, 3600, 0, "",
       "", ""},
      {__LINE__, "<pass>true</pass><remaintime>36 00</remaintime>", 2, 0, 77, 0, "", "", "帐号无效!"},
      {__LINE__, "<pass>true</pass><bindip>false</bindip><bindmac>false</bindmac>", 0, 0, 77, 0, "", "", ""},
      {__LINE__, "<pass>true</pass><bindip>10.0.0.9</bindip><bindmac>00-AA-bb-CC-dd-EE</bindmac>", 0, 0, 77, 0,
       "10.0.0.9", "00-aa-bb-cc-dd-ee", ""},
      {__LINE__, "<pass>true</pass><bindip>1234567890123456789012</bindip><proxy>TRUE</proxy>", 0, 0, 77, 0,
       "1234567890123456789", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    clock_.Advance(1);  // a check a second: weberror.log keeps each refusal's line
    SetBody(c.body);
    PortalLoginCheck check;
    check.remainingFlow = 77;
    check.info = "帐号无效!";
    EXPECT_EQ(client_.CheckUserLogin("u", check), c.result);
    EXPECT_EQ(check.remainingTime, c.time);
    EXPECT_EQ(check.remainingFlow, c.flow);
    EXPECT_EQ(check.proxy, c.proxy);
    EXPECT_EQ(check.boundAddress, c.boundAddress);
    EXPECT_EQ(check.boundMac, c.boundMac);
    EXPECT_EQ(check.info, c.info);
  }
  // Each pass refused for its values left a line naming them.
  const std::string log = home_.Read("weberror.log");
  EXPECT_NE(log.find(GbkFromUtf8("WEB服务器返回的剩余时间或流量无效，已拒绝：u remaintime= 42abc remaindata=x\r\n")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("remaintime=99999999999 remaindata=-\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("remaintime=60 remaindata=   -0 \r\n"), std::string::npos) << log;
}

TEST_F(PortalClientTest, LongInfoIsCutOnACharacterAndBadGbkIsAbsent) {
  std::string longInfo;
  for (int i = 0; i < 150; ++i) longInfo += "中";  // 300 bytes of GBK
  SetBody("<pass>true</pass><info>" + longInfo + "</info>");
  PortalLoginCheck check;
  EXPECT_EQ(client_.CheckUserLogin("u", check), 0);
  EXPECT_EQ(check.info, longInfo.substr(0, 127 * 3)) << "254 bytes: the next character would pass 255";

  // Bytes that are not GBK come from a raw peer.
  ScriptedTcpPeer peer({{Reply("<pass>false</pass><info>ab\xff\xff</info>")}}, true);
  client_.SetPort(peer.Port());
  PortalLoginCheck refused;
  refused.info = "帐号无效!";
  EXPECT_EQ(client_.CheckUserLogin("u", refused), 2);
  EXPECT_EQ(refused.info, "帐号无效!");
}

TEST_F(PortalClientTest, MalformedRepliesCountAsNoAnswer) {
  SetBody("<pass>true</pass>");
  for (FaultMode mode : {FaultMode::NoContentLength, FaultMode::LowerCaseHeader, FaultMode::EarlyClose,
                         FaultMode::Oversize}) {
    SCOPED_TRACE(static_cast<int>(mode));
    sim_.SetFault("/checkuser.php", mode);
    PortalLoginCheck check;
    EXPECT_EQ(client_.CheckUserLogin("u", check), 1);
    std::uint32_t t = 0, f = 0;
    EXPECT_EQ(client_.CheckUserHeartbeat("u", t, f), 0);
  }
  sim_.SetFault("/checkuser.php", FaultMode::Trickle, 1);
  PortalLoginCheck check;
  EXPECT_EQ(client_.CheckUserLogin("u", check), 0) << "a slow but whole reply is an answer";

  struct Case {
    int line;
    std::vector<ScriptedTcpPeer::Step> steps;
    int result;
  } cases[] = {
      {__LINE__, {{"HTTP/1.1 200 OK\r\nCont"}, {"ent-Length: 17\r\n\r", 20}, {"\n<pass>true", 20}, {"</pass>", 20}}, 0},
      {__LINE__, {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n<pass>true</pass>"}}, 2},
      {__LINE__, {{"HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n<pass>"}}, 1},
      {__LINE__, {{"HTTP/1.1 200 OK\r\nContent-Length: seventeen\r\n\r\n<pass>true</pass>"}}, 1},
      {__LINE__, {{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n<pass>true</pass>"}}, 1},
      {__LINE__, {{"HTTP/1.1 200 OK\r\n" + std::string(5000, 'X')}}, 1},
      {__LINE__, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptedTcpPeer peer(c.steps, true);
    client_.SetPort(peer.Port());
    PortalLoginCheck check;
    EXPECT_EQ(client_.CheckUserLogin("u", check), c.result);
  }
}

TEST_F(PortalClientTest, WebErrorLogFromTheThirdCheckOn) {
  client_.SetPort(ClosedPort());
  PortalLoginCheck check;
  EXPECT_EQ(client_.CheckUserLogin("u", check), 1);
  EXPECT_EQ(client_.CheckUserLogin("u", check), 1);
  EXPECT_FALSE(home_.Exists("weberror.log")) << "the first two failures after a start are not logged";
  EXPECT_EQ(client_.CheckUserLogin("u", check), 1);
  EXPECT_EQ(home_.Read("weberror.log"), GbkFromUtf8("连接WEB服务器失败，用户验证。\r\n"));

  std::uint32_t t = 0, f = 0;
  EXPECT_EQ(client_.CheckUserHeartbeat("u", t, f), 0);
  client_.SetPort(sim_.Port());
  sim_.SetFault("/checkuser.php", FaultMode::NoContentLength);
  EXPECT_EQ(client_.CheckUserLogin("u", check), 1);
  EXPECT_EQ(client_.CheckUserHeartbeat("u", t, f), 0);
  // Trigger and prepaid requests log nothing.
  sim_.SetFault("", FaultMode::NoContentLength);
  client_.OnTimer();
  client_.ActivateBatchAccount("", "");
  EXPECT_EQ(home_.Read("weberror.log"),
            GbkFromUtf8("连接WEB服务器失败，用户验证。\r\n连接WEB服务器失败，通信心跳线。\r\n"
                        "接收数据失败，用户验证。\r\n接收数据失败，通信心跳线。\r\n"));

  // A start counts afresh.
  client_.Start("http://127.0.0.1/", false, "");
  EXPECT_EQ(client_.RequestCount(), 0u);
  EXPECT_EQ(client_.CheckUserLogin("u", check), 1);
  EXPECT_EQ(home_.Read("weberror.log").size(), GbkFromUtf8("连接WEB服务器失败，用户验证。\r\n连接WEB服务器失败，通信心跳线。\r\n"
                                                           "接收数据失败，用户验证。\r\n接收数据失败，通信心跳线。\r\n")
                                                   .size());

  // A log that cannot be opened changes nothing else.
  CPortalClient nowhere;
  nowhere.Create("/nonexistent-folder/qor/");
  nowhere.SetPort(ClosedPort());
  nowhere.Start("http://127.0.0.1/", false, "");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(nowhere.CheckUserLogin("u", check), 1);
}

TEST_F(PortalClientTest, HeartbeatCheck) {
  SetBody("<pass>true</pass><remaintime>60</remaintime><remaindata>7</remaindata><info>x</info>");
  std::uint32_t t = 1, f = 2;
  EXPECT_EQ(client_.CheckUserHeartbeat("u", t, f), 1);
  EXPECT_EQ(t, 60u);
  EXPECT_EQ(f, 7u);
  SetBody("<pass>true</pass>");
  EXPECT_EQ(client_.CheckUserHeartbeat("u", t, f), 1);
  EXPECT_EQ(t, 60u) << "absent tags leave the values";
  SetBody("<pass>false</pass><remaintime>1</remaintime>");
  EXPECT_EQ(client_.CheckUserHeartbeat("u", t, f), 0);
  EXPECT_EQ(t, 60u);
  // A pass without credit: RADIUS rejects it rather than accepting it without a Session-Timeout.
  SetBody("<pass>true</pass><remaintime>-100</remaintime>");
  EXPECT_EQ(client_.CheckUserHeartbeat("u", t, f), 0);
  EXPECT_EQ(t, 60u);
  SetBody("<pass>true</pass><remaintime>60</remaintime><remaindata>1e3</remaindata>");
  EXPECT_EQ(client_.CheckUserHeartbeat("u", t, f), 0);
  EXPECT_EQ(f, 7u);
  EXPECT_EQ(client_.RequestCount(), 5u);
}

TEST_F(PortalClientTest, PrepaidFlagsSurviveStartAndOnlyTheProbeTurnsActivationOff) {
  EXPECT_FALSE(client_.Answered());
  EXPECT_TRUE(client_.PrepaidActivation());
  client_.ActivateBatchAccount("nocard", "pw");
  EXPECT_TRUE(client_.Answered());
  EXPECT_TRUE(client_.PrepaidActivation()) << "one refused card leaves activation on for the others";
  EXPECT_EQ(client_.RequestCount(), 0u) << "card requests are not counted";

  sim_.SetPrepaidOffered(false);
  client_.ActivateBatchAccount("", "");
  EXPECT_FALSE(client_.PrepaidActivation());
  client_.Start("http://127.0.0.1/", true, "");
  EXPECT_TRUE(client_.Answered());
  EXPECT_FALSE(client_.PrepaidActivation());
  const unsigned before = sim_.Count("/checkuser1.php");
  client_.ActivateBatchAccount("", "");
  EXPECT_EQ(sim_.Count("/checkuser1.php"), before) << "nothing is sent while activation is off";

  CPortalClient fresh;
  fresh.Create(home_.Path());
  fresh.SetPort(ClosedPort());
  fresh.ActivateBatchAccount("", "");
  EXPECT_FALSE(fresh.Answered()) << "no complete reply, no answer";
  EXPECT_TRUE(fresh.PrepaidActivation());
}

TEST_F(PortalClientTest, HostAndTriggerTimer) {
  client_.Start("HTTP://192.168.77.1/Portal/", true, "192.168.77.1");
  EXPECT_EQ(client_.Host(), "127.0.0.1") << "the LAN address itself is reached on the loopback";
  EXPECT_TRUE(client_.TriggerTimer().isActive());
  EXPECT_EQ(client_.TriggerTimer().interval(), 20000);
  SetBody("<pass>true</pass>");
  PortalLoginCheck check;
  EXPECT_EQ(client_.CheckUserLogin("u", check), 0);
  client_.Stop();
  EXPECT_FALSE(client_.TriggerTimer().isActive());
  client_.Start("http://127.0.0.1/", true, "");
  client_.Start("http://127.0.0.1/", false, "");
  EXPECT_FALSE(client_.TriggerTimer().isActive()) << "a start without the heartbeat leaves no timer behind";

  const std::size_t requests = sim_.Requests().size();
  for (const char* url : {"http://127.0.0.1:8080/", "short", "http://127.0.0.1", "http://localhost/"}) {
    SCOPED_TRACE(url);
    client_.Start(url, false, "");
    EXPECT_EQ(client_.CheckUserLogin("u", check), 1);
  }
  EXPECT_EQ(sim_.Requests().size(), requests) << "hosts that are not dotted addresses are never reached";
}

// The bounds of one exchange against peers that never complete a reply (real time).
TEST(PortalClientTiming, SilentPeerGivesNoAnswerWithinItsWait) {
  ScriptedTcpPeer silent({}, false);
  CPortalClient client;
  test::TempHome home;
  client.Create(home.Path());
  client.SetPort(silent.Port());
  client.Start("http://127.0.0.1/", false, "");
  PortalLoginCheck check;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.CheckUserLogin("u", check), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
}

TEST(PortalClientTiming, TricklingPeerIsCutOffByTheWholeExchangeBound) {
  ScriptedTcpPeer trickle({{"HTTP/1.1 200 OK\r\n"}, {"X", 0}}, false, "127.0.0.1", 500);
  CPortalClient client;
  test::TempHome home;
  client.Create(home.Path());
  client.SetPort(trickle.Port());
  client.Start("http://127.0.0.1/", false, "");
  PortalLoginCheck check;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.CheckUserLogin("u", check), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9500));
}

}  // namespace
}  // namespace qor
