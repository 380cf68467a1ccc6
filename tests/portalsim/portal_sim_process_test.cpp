// qorportalsim as a program: curl on each page, JSON lines on its control socket, and its database
// writes against the private MariaDB.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <regex>

#include <gtest/gtest.h>

#include "simulator/portal/portal_sim.h"
#include "tests/support/process_runner.h"
#include "tests/support/raw_http.h"
#include "tests/support/temp_home.h"
#include "tests/support/testdb.h"

namespace qor::portalsim {
namespace {

std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// One JSON line over the control socket; the answer line.
std::string Control(const std::string& path, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  std::snprintf(un.sun_path, sizeof un.sun_path, "%s", path.c_str());
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0) {
    const std::string out = line + "\n";
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size())) {
      char c;
      while (::recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
    }
  }
  ::close(fd);
  return answer;
}

class PortalSimProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    control_ = home_.File("portal.sock");
    ASSERT_TRUE(sim_.Start(test::BinDir() + "qorportalsim",
                           {"qorportalsim", "--listen", "127.0.0.1:0", "--control", control_, "--account", "demo"}));
    ASSERT_TRUE(sim_.WaitForOutput("\n", 10000)) << sim_.Output();
    std::smatch m;
    const std::string out = sim_.Output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)"))) << out;
    port_ = m[1];
  }
  std::string Curl(const std::string& target) {
    return RunCommand("curl -si --max-time 5 'http://127.0.0.1:" + port_ + target + "'");
  }

  test::TempHome home_;
  test::ChildProcess sim_;
  std::string control_;
  std::string port_;
};

TEST_F(PortalSimProcess, CurlSeesWholeRepliesWithContentLength) {
  for (const std::string target :
       {"/checkuser.php?userid=x", "/checkuser.php?userid=demo", "/checkuser1.php?loginname=&password=",
        "/mytimer.php"}) {
    SCOPED_TRACE(target);
    const std::string reply = Curl(target);
    EXPECT_NE(reply.find("\r\nContent-Length: "), std::string::npos) << reply;
    EXPECT_LE(reply.size(), 4095u);
  }
  EXPECT_NE(Curl("/checkuser.php?userid=x").find("<pass>false</pass>"), std::string::npos);
  EXPECT_NE(Curl("/checkuser.php?userid=demo").find("<pass>true</pass><remaintime>86400</remaintime>"),
            std::string::npos);

  EXPECT_EQ(Control(control_, R"({"op":"set_account","userid":"u1","info":"欢迎"})"), R"({"ok":true})");
  EXPECT_NE(Curl("/checkuser.php?userid=u1").find("<info>\xbb\xb6\xd3\xad</info>"), std::string::npos);
  EXPECT_EQ(Control(control_, R"({"op":"counts"})"), R"({"checkuser":5,"checkuser1":1,"mytimer":1,"ok":true})");
  EXPECT_EQ(Control(control_, R"({"op":"bogus"})"), R"({"error":"unknown op 'bogus'","ok":false})");

  sim_.Signal(SIGTERM);
  EXPECT_EQ(sim_.Wait(10000), 0);
  EXPECT_FALSE(home_.Exists("portal.sock")) << "the control socket is removed at the end";
}

TEST(PortalSimProcessArgs, BadArgumentsAreRefused) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"qorportalsim"}, {"qorportalsim", "--listen", "127.0.0.1"},
        {"qorportalsim", "--listen", "127.0.0.1:99999"}, {"qorportalsim", "--listen", "127.0.0.1:0", "--db", "x"},
        {"qorportalsim", "--listen", "example.org:80"}}) {
    test::ChildProcess p;
    ASSERT_TRUE(p.Start(test::BinDir() + "qorportalsim", args));
    EXPECT_NE(p.Wait(10000), 0) << args.back();
  }
}

// The tables that the stand-in writes, with the columns the console reads.
const char* const QUEUE_SCHEMA[] = {
    "CREATE TABLE users (userid VARCHAR(20), loginname VARCHAR(20), password VARCHAR(64), type VARCHAR(20), "
    "onlines INT, checked CHAR(1), gpid INT)",
    "CREATE TABLE batusers (loginname VARCHAR(20), password VARCHAR(64), active CHAR(1))",
    "CREATE TABLE login (ipaddr VARCHAR(20), userid VARCHAR(20), type VARCHAR(20), remaintime INT, "
    "remaindata INT, processed CHAR(1), logintime VARCHAR(20), maskword VARCHAR(20), mac VARCHAR(20))",
    "CREATE TABLE logout (ipaddr VARCHAR(20), flag INT)",
    "CREATE TABLE addusertime (userid VARCHAR(20), addtime INT, adddata INT)",
    "CREATE TABLE refresh (flag INT)",
};

TEST(PortalSimDb, ActivatesCardsAndQueuesRowsInQordb) {
  test::TestDatabase db("portalsim");
  ASSERT_TRUE(db.Ok()) << db.Error();
  for (const char* sql : QUEUE_SCHEMA) ASSERT_TRUE(db.Exec(sql)) << db.Error();
  ASSERT_TRUE(db.Exec("INSERT INTO batusers VALUES ('card''1', 'pw', 'n')"));

  CPortalSim sim;
  PortalDbConfig config;
  config.host = db.Env().host;
  config.port = db.Env().port;
  config.user = db.Env().user;
  config.password = db.Env().password;
  config.database = db.Name();
  std::string error;
  ASSERT_TRUE(sim.ConnectDatabase(config, &error)) << error;
  ASSERT_TRUE(sim.Start({}, &error)) << error;
  PortalCard card;
  card.loginName = "card'1";
  card.password = "pw";
  card.userId = "用户9";
  sim.SetCard(card);

  EXPECT_NE(test::HttpGet("127.0.0.1", sim.Port(), "/checkuser1.php?loginname=card%271&password=pw")
                .find("<info>ok</info>"),
            std::string::npos);
  EXPECT_EQ(db.Scalar("SELECT CONCAT(HEX(userid),'|',password,'|',checked) FROM users WHERE loginname='card''1'"),
            "D3C3BBA739|pw|n") << "stored in GBK";
  EXPECT_EQ(db.Scalar("SELECT active FROM batusers WHERE loginname='card''1'"), "y");

  struct Case {
    int line;
    std::string json;
    std::string query;
    std::string row;
  } cases[] = {
      {__LINE__, R"({"op":"insert_login","ipaddr":"192.168.0.9","userid":"u1","type":"2","remaintime":60,"remaindata":"70","mac":"00-11-22-33-44-55"})",
       "SELECT CONCAT_WS('|',ipaddr,userid,type,remaintime,remaindata,IFNULL(processed,'NULL'),maskword,mac) FROM login",
       "192.168.0.9|u1|2|60|70|NULL||00-11-22-33-44-55"},
      {__LINE__, R"({"op":"insert_logout","ipaddr":"192.168.0.9","flag":3})",
       "SELECT CONCAT_WS('|',ipaddr,flag) FROM logout", "192.168.0.9|3"},
      {__LINE__, R"({"op":"insert_addusertime","userid":"u'1","time":600,"data":5})",
       "SELECT CONCAT_WS('|',userid,addtime,adddata) FROM addusertime", "u'1|600|5"},
      {__LINE__, R"({"op":"insert_refresh","flag":9})", "SELECT flag FROM refresh", "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(sim.ExecuteControl(c.json), R"({"ok":true})");
    EXPECT_EQ(db.Scalar(c.query), c.row);
  }
  EXPECT_EQ(db.Scalar("SELECT logintime FROM login").size(), 19u);
}

}  // namespace
}  // namespace qor::portalsim
