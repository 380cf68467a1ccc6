#include "simulator/portal/portal_sim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "simulator/portal/portal_command.h"
#include "simulator/portal/portal_pages.h"
#include "tests/support/raw_http.h"

namespace qor::portalsim {
namespace {

using test::HttpGet;

std::string BodyOf(const std::string& reply) {
  const std::size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

TEST(PortalPages, RequestLineAndQuery) {
  const auto r = ParseHttpRequest("GET /checkuser1.php?loginname=a%26b+c&password=%C4%E3&x HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->path, "/checkuser1.php");
  EXPECT_EQ(QueryValue(*r, "loginname"), "a&b c");
  EXPECT_EQ(QueryValue(*r, "password"), "\xc4\xe3");
  EXPECT_EQ(QueryValue(*r, "x"), "");
  EXPECT_EQ(QueryValue(*r, "y"), std::nullopt);
  // As PHP reads a query, the last occurrence of a key wins.
  EXPECT_EQ(QueryValue(*ParseHttpRequest("GET /p?userid=a&userid=b HTTP/1.0\r\n\r\n"), "userid"), "b");
  EXPECT_FALSE(ParseHttpRequest("GARBAGE\r\n\r\n"));
  EXPECT_FALSE(ParseHttpRequest("GET /x FTP/1.0\r\n\r\n"));
  EXPECT_EQ(PercentDecode("%zz%4"), "%zz%4");
  EXPECT_EQ(PercentDecode("%41%62"), "Ab");
}

TEST(PortalPages, CheckUserBodyWritesSetTagsInGbk) {
  PortalAccount a;
  a.userId = "u1";
  a.remaintime = "3600";
  a.bindmac = "00-11-22-33-44-55";
  a.info = "通过";
  EXPECT_EQ(CheckUserBody(&a),
            "<pass>true</pass><remaintime>3600</remaintime><bindmac>00-11-22-33-44-55</bindmac><info>\xcd\xa8\xb9\xfd"
            "</info>");
  a.pass.reset();
  a.body = "<PASS>true</PASS>";
  EXPECT_EQ(CheckUserBody(&a), "<PASS>true</PASS>");
  EXPECT_EQ(CheckUserBody(nullptr), "<pass>false</pass>");
}

class PortalSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.Start({}, &error)) << error;
  }
  std::string Get(const std::string& target) { return HttpGet("127.0.0.1", sim_.Port(), target); }

  CPortalSim sim_;
};

TEST_F(PortalSimTest, EveryPageAnswersWholeWithContentLength) {
  PortalAccount alice;
  alice.userId = "7";
  alice.remaintime = "3600";
  alice.remaindata = "100";
  sim_.SetAccount(alice);
  struct Case {
    int line;
    std::string target;
    std::string body;
  } cases[] = {
      {__LINE__, "/checkuser.php?userid=7", "<pass>true</pass><remaintime>3600</remaintime><remaindata>100</remaindata>"},
      {__LINE__, "/checkuser.php?userid=8", "<pass>false</pass>"},
      {__LINE__, "/checkuser1.php?loginname=&password=", "<info>ok</info>"},
      {__LINE__, "/mytimer.php", "ok"},
      {__LINE__, "/other.php", "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string reply = Get(c.target);
    EXPECT_NE(reply.find("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_LE(reply.size(), 4095u);
    EXPECT_EQ(BodyOf(reply), c.body);
  }
  EXPECT_EQ(sim_.Count("/checkuser.php"), 2u);
  EXPECT_EQ(sim_.Count("/checkuser1.php"), 1u);
  EXPECT_EQ(sim_.Count("/mytimer.php"), 1u);
  const auto log = sim_.Requests();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].peer, "127.0.0.1");
  EXPECT_EQ(log[0].path, "/checkuser.php");
  EXPECT_EQ(log[0].raw, "GET /checkuser.php?userid=7 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST_F(PortalSimTest, AccountsAreKeyedByTheDecodedGbkUserId) {
  PortalAccount a;
  a.userId = "你好";
  a.info = "欢迎";
  sim_.SetAccount(a);
  EXPECT_EQ(BodyOf(Get("/checkuser.php?userid=%C4%E3%BA%C3")), "<pass>true</pass><info>\xbb\xb6\xd3\xad</info>");
}

TEST_F(PortalSimTest, PrepaidCardsActivateOnceAndThenPass) {
  PortalCard card;
  card.loginName = "card1";
  card.password = "p w&";
  card.remaintime = "60";
  sim_.SetCard(card);
  EXPECT_EQ(BodyOf(Get("/checkuser1.php?loginname=card1&password=wrong")), "<info>error</info>");
  EXPECT_EQ(BodyOf(Get("/checkuser.php?userid=card1")), "<pass>false</pass>");
  EXPECT_EQ(BodyOf(Get("/checkuser1.php?loginname=card1&password=p%20w%26")), "<info>ok</info>");
  EXPECT_EQ(BodyOf(Get("/checkuser.php?userid=card1")), "<pass>true</pass><remaintime>60</remaintime><remaindata>0</remaindata>");
  EXPECT_EQ(BodyOf(Get("/checkuser1.php?loginname=card1&password=p%20w%26")), "<info>error</info>") << "used";
  sim_.SetPrepaidOffered(false);
  EXPECT_EQ(BodyOf(Get("/checkuser1.php?loginname=&password=")), "<info>no</info>");
}

TEST_F(PortalSimTest, FaultModesShapeTheReply) {
  PortalAccount one;
  one.userId = "1";
  sim_.SetAccount(one);
  const std::string normal = Get("/checkuser.php?userid=1");
  struct Case {
    int line;
    FaultMode mode;
    bool hasLength;
    bool hasLowerLength;
    bool bodyShort;
    bool oversize;
  } cases[] = {
      {__LINE__, FaultMode::NoContentLength, false, false, false, false},
      {__LINE__, FaultMode::LowerCaseHeader, false, true, false, false},
      {__LINE__, FaultMode::EarlyClose, true, false, true, false},
      {__LINE__, FaultMode::Oversize, true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sim_.SetFault("/checkuser.php", c.mode);
    const std::string reply = Get("/checkuser.php?userid=1");
    EXPECT_EQ(reply.find("Content-Length:") != std::string::npos, c.hasLength) << reply;
    EXPECT_EQ(reply.find("content-length:") != std::string::npos, c.hasLowerLength);
    EXPECT_EQ(reply.size() > 4095, c.oversize);
    if (c.bodyShort) {
      EXPECT_EQ(BodyOf(reply), "<pass>true</pass>");
      EXPECT_NE(reply.find("Content-Length: 117\r\n"), std::string::npos);
    }
  }
  // A fault of one page leaves the others whole.
  EXPECT_NE(Get("/mytimer.php").find("Content-Length: 2"), std::string::npos);

  sim_.SetFault("/checkuser.php", FaultMode::Trickle, 1);
  EXPECT_EQ(Get("/checkuser.php?userid=1"), normal) << "a trickle still delivers the whole reply";
}

TEST_F(PortalSimTest, StallHoldsTheConnectionWhileOthersAreServed) {
  sim_.SetFault("/checkuser.php", FaultMode::Stall);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(sim_.Port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = "GET /checkuser.php?userid=1 HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // Meanwhile another page is served at once.
  EXPECT_EQ(BodyOf(Get("/mytimer.php")), "ok");
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 200), 0) << "the stalled connection stays silent and open";
  ::close(fd);
}

TEST_F(PortalSimTest, SendsPortalCommandsFromTheChosenAddress) {
  const int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.5", &addr.sin_addr);
  ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);
  const auto port = ntohs(addr.sin_port);

  const std::string json = R"({"op":"send_command","from":"127.0.0.3","to":"127.0.0.5","port":)" +
                           std::to_string(port) +
                           R"(,"command":"1","fields":[["ip","192.168.0.9"],["id","用户"],["mc",""]]})";
  EXPECT_EQ(sim_.ExecuteControl(json), R"({"ok":true})");
  char buf[512];
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  pollfd p{rx, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  const ssize_t n = ::recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
            "<data=1><ip=192.168.0.9><id=\xd3\xc3\xbb\xa7><mc=></data>\r\n");
  char text[INET_ADDRSTRLEN];
  EXPECT_STREQ(::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text), "127.0.0.3");

  std::string error;
  EXPECT_FALSE(sim_.SendCommand("nowhere", "127.0.0.5", port, "x", &error));
  EXPECT_NE(error.find("not dotted"), std::string::npos);
  ::close(rx);
}

TEST_F(PortalSimTest, ControlLinesDriveTheTablesAndReportErrors) {
  struct Case {
    int line;
    std::string json;
    std::string answerStart;
  } cases[] = {
      {__LINE__, R"({"op":"ping"})", R"({"ok":true})"},
      {__LINE__, R"({"op":"set_account","userid":"u2","pass":null,"remaintime":42,"body":null})", R"({"ok":true})"},
      {__LINE__, R"({"op":"set_fault","path":"/mytimer.php","mode":"sideways"})", R"({"error":"unknown fault mode)"},
      {__LINE__, R"({"op":"fly"})", R"({"error":"unknown op 'fly'")"},
      {__LINE__, R"(not json)", R"({"error":"not a JSON object)"},
      {__LINE__, R"({"op":"insert_refresh","flag":1})", R"({"error":"no database)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(sim_.ExecuteControl(c.json).rfind(c.answerStart, 0), 0u) << sim_.ExecuteControl(c.json);
  }
  EXPECT_EQ(BodyOf(Get("/checkuser.php?userid=u2")), "<remaintime>42</remaintime>");
  EXPECT_NE(sim_.ExecuteControl(R"({"op":"counts"})").find(R"("checkuser":1)"), std::string::npos);
}

}  // namespace
}  // namespace qor::portalsim
