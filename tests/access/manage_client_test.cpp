// The portal command listener on UDP 11115 of its own 127.0.0.x LAN address, with real datagrams
// from the portal's addresses, the private MariaDB for login names and a recording engine. Each
// datagram is taken from the listener's socket by ReceiveCommand before its effect is checked.
#include "console/access/manage_client.h"

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <optional>

#include "console/common/gbk.h"
#include "simulator/portal/portal_command.h"
#include "tests/access/service_fixture.h"

namespace qor::test {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

class ManageClientTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (HasFatalFailure()) return;
    lanText_ = FreeLoopbackAddress(PORTAL_COMMAND_PORT);
    ASSERT_TRUE(listener_.Create(home_.Path()));
  }

  void StartListener(const std::string& portalUrl) {
    listener_.Start(Ipv4(lanText_), CManageClientWnd::AllowedPeerFromUrl(portalUrl), admission_, *store_);
    ASSERT_GE(listener_.Socket(), 0) << lanText_;
  }

  // Sends bytes from the address from to the listener, and has it take them.
  void Send(const std::string& from, const std::string& bytes) {
    std::string error;
    ASSERT_TRUE(portalsim::SendDatagramFrom(from, lanText_, PORTAL_COMMAND_PORT, bytes, &error)) << error;
    Take();
  }

  void Take() {
    ASSERT_TRUE(WaitReadable(listener_.Socket(), 5000));
    listener_.ReceiveCommand();
  }

  std::string lanText_;
  CManageClientWnd listener_;
};

struct DatagramCase {
  int line;
  std::string datagram;
  std::string effect;  // the engine call it causes, as "op address user-id"; empty: none
};

std::string Effect(const RecordingAdmission::Call& call) {
  return call.op + " " + call.addressText + " " + call.userId;
}

TEST_F(ManageClientTest, OnlyWholeCommandsReachTheEngine) {
  EXPECT_EQ(listener_.objectName(), "QorMonitorManageClientWindow");
  StartListener("http://127.0.0.3/portal/");
  AddUser("u1", "alice", "pw", 0, "计时");
  AddUser("u2", "o'ne", "pw");
  ASSERT_TRUE(db_->Exec("insert into users(userid,loginname,password,type,onlines,checked) "
                        "values('u3','barred','pw','1',0,'y')"));
  const auto text = portalsim::PortalCommandText;
  const std::vector<DatagramCase> cases = {
      {__LINE__, text("1", {{"ip", "10.0.0.5"}, {"id", "u1"}, {"tp", "计时"}, {"tm", "3600"}, {"dt", "500"},
                            {"mc", "00-11-22-33-44-55"}}),
       "manage 10.0.0.5 u1"},
      {__LINE__, text("1", {{"mc", ""}, {"dt", "0"}, {"tm", "60"}, {"tp", "1"}, {"id", "u2"}, {"ip", "10.0.0.6"}}),
       "manage 10.0.0.6 u2"},
      {__LINE__, text("1", {{"ip", "10.0.0.7"}, {"id", "u1"}, {"tp", "1"}, {"tm", "1"}, {"dt", "1"},
                            {"mc", "00-AA-BB-CC-DD-EE"}}),
       "manage 10.0.0.7 u1"},
      {__LINE__, text("2", {{"ip", "10.0.0.5"}}), "logoff 10.0.0.5 "},
      {__LINE__, text("3", {{"dt", "100"}, {"tm", "600"}, {"id", "u1"}}), "topup  u1"},
      // An account that is missing or not usable gives no login name: dropped.
      {__LINE__, text("1", {{"ip", "10.0.0.8"}, {"id", "u3"}, {"tp", "1"}, {"tm", "1"}, {"dt", "1"}, {"mc", ""}}), ""},
      {__LINE__, text("1", {{"ip", "10.0.0.8"}, {"id", "u9"}, {"tp", "1"}, {"tm", "1"}, {"dt", "1"}, {"mc", ""}}), ""},
      {__LINE__, text("2", {{"ip", "300.1.1.1"}}), ""},
      {__LINE__, text("2", {{"ip", "abc"}}), ""},
      {__LINE__, text("3", {{"id", "u1"}, {"tm", "123456789"}, {"dt", "1"}}), ""},
      {__LINE__, text("3", {{"id", std::string(21, 'u')}, {"tm", "1"}, {"dt", "1"}}), ""},
      {__LINE__, "<data=2><ip=10.0.0.5", ""},
      {__LINE__, "<data=2><ip=10.0.0.5></data>", ""},
      {__LINE__, text("4", {{"ip", "10.0.0.5"}, {"id", "u1"}, {"tp", "1"}, {"tm", "1"}, {"dt", "1"}, {"mc", ""}}), ""},
      // Amounts that are no numbers: no credit, logged (a login once came in unmetered).
      {__LINE__, text("1", {{"ip", "10.0.0.9"}, {"id", "u1"}, {"tp", "1"}, {"tm", "abc"}, {"dt", "abc"}, {"mc", ""}}),
       ""},
      {__LINE__, text("1", {{"ip", "10.0.0.9"}, {"id", "u1"}, {"tp", "1"}, {"tm", "1e3"}, {"dt", "0"}, {"mc", ""}}),
       ""},
      {__LINE__, text("3", {{"id", "u1"}, {"tm", "0x10"}, {"dt", "1"}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::size_t before = admission_.calls.size();
    Send("127.0.0.1", c.datagram);
    if (c.effect.empty()) {
      EXPECT_EQ(admission_.calls.size(), before);
    } else {
      ASSERT_EQ(admission_.calls.size(), before + 1);
      EXPECT_EQ(Effect(admission_.calls.back()), c.effect);
    }
  }

  // The values the engine got: the account's login name, the command's texts and numbers.
  const auto logins = admission_.Of("manage");
  ASSERT_EQ(logins.size(), 3u);
  EXPECT_EQ(logins[0].loginName, "alice");
  EXPECT_EQ(logins[0].userType, "计时");
  EXPECT_EQ(logins[0].time, 3600u);
  EXPECT_EQ(logins[0].flow, 500u);
  EXPECT_EQ(logins[0].mac, "00-11-22-33-44-55");
  EXPECT_EQ(logins[1].loginName, "o'ne");
  EXPECT_EQ(logins[1].mac, "");
  EXPECT_EQ(logins[2].mac, "00-aa-bb-cc-dd-ee");
  EXPECT_EQ(admission_.Of("logoff")[0].flag, 0);
  EXPECT_EQ(admission_.Of("topup")[0].time, 600u);
  EXPECT_EQ(admission_.Of("topup")[0].flow, 100u);
  const std::string log = home_.Read("weberror.log");
  const std::string refused = GbkFromUtf8("WEB服务器命令的剩余时间或流量无效，已拒绝：");
  std::size_t lines = 0;
  for (std::size_t at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1)) ++lines;
  EXPECT_EQ(lines, 3u) << log;
  EXPECT_NE(log.find("<tm=1e3>"), std::string::npos) << log;
}

// Every command the listener drops leaves one line in weberror.log: why, then the command as the
// portal wrote it, on one line. A command carried out leaves none, and nothing from a foreign sender
// is written (anyone could fill the log).
TEST_F(ManageClientTest, EveryDroppedCommandLeavesOneLine) {
  StartListener("http://127.0.0.3/");
  AddUser("u1", "alice", "pw");
  const std::string end = "</data>\r\n";
  const std::string login = "<data=1><ip=10.0.0.5><id=u1><tp=1>";
  struct Case {
    int line;
    std::string from;
    std::string datagram;
    std::string message;  // UTF-8; empty: no line
    std::string effect;   // as in the table above
  };
  const std::vector<Case> cases = {
      {__LINE__, "127.0.0.1", "<data=1 ip=10.0.0.5> id=u1> tp=1> tm= 3600> dt=500\r\n> mc=>" + end, "",
       "manage 10.0.0.5 u1"},
      {__LINE__, "127.0.0.3", "<data=3><id=u1><tm=-0><dt=+0>" + end, "", "topup  u1"},
      {__LINE__, "127.0.0.1", login + "<tm=-0><dt=0><mc=>" + end, "WEB服务器命令的剩余时间或流量无效，已拒绝：", ""},
      {__LINE__, "127.0.0.3", "<data=2><ip=10.0.0.5></data>\n", "WEB服务器命令缺少<data=或</data>结尾，已丢弃：", ""},
      {__LINE__, "127.0.0.1", "<data=2><ip=10.0.0.5>" + end + "<data=2><ip=10.0.0.6>" + end,
       "WEB服务器的一个数据包中有多条命令，已丢弃：", ""},
      {__LINE__, "127.0.0.1", "<data=9><ip=10.0.0.5>" + end, "WEB服务器命令的类型无效，已丢弃：", ""},
      {__LINE__, "127.0.0.1", "<data=2><ip=10.0.0.256>" + end, "WEB服务器命令的IP地址(ip=)无效，已丢弃：", ""},
      {__LINE__, "127.0.0.1", "<data=3><id=><tm=1><dt=1>" + end, "WEB服务器命令的用户编号(id=)无效，已丢弃：", ""},
      {__LINE__, "127.0.0.1", "<data=1><ip=10.0.0.5><id=u1><tp=123456789><tm=1><dt=1><mc=>" + end,
       "WEB服务器命令的用户类型(tp=)无效，已丢弃：", ""},
      {__LINE__, "127.0.0.1", "<data=3><id=u1><tm=         1><dt=1>" + end, "WEB服务器命令的时间(tm=)无效，已丢弃：", ""},
      {__LINE__, "127.0.0.1", "<data=3><id=u1><tm=1>" + end, "WEB服务器命令的流量(dt=)无效，已丢弃：", ""},
      {__LINE__, "127.0.0.1", login + "<tm=1><dt=1><mc=" + std::string(21, 'm') + ">" + end,
       "WEB服务器命令的MAC地址(mc=)无效，已丢弃：", ""},
      {__LINE__, "127.0.0.1", "<data=1><ip=10.0.0.5><id=u9><tp=1><tm=1><dt=1><mc=>" + end,
       "WEB服务器登录命令的用户编号找不到唯一可用的账户，已丢弃：", ""},
      {__LINE__, "127.0.0.9", "<data=9>" + end, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string before = home_.Read("weberror.log");
    const std::size_t calls = admission_.calls.size();
    Send(c.from, c.datagram);
    if (c.effect.empty()) {
      EXPECT_EQ(admission_.calls.size(), calls);
    } else {
      ASSERT_EQ(admission_.calls.size(), calls + 1);
      EXPECT_EQ(Effect(admission_.calls.back()), c.effect);
    }
    std::string text = c.datagram;
    for (char& ch : text) {
      if (ch == '\r' || ch == '\n') ch = ' ';
    }
    EXPECT_EQ(home_.Read("weberror.log"), c.message.empty() ? before : before + GbkFromUtf8(c.message) + text + "\r\n");
  }
  const auto logins = admission_.Of("manage");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].time, 3600u);
  EXPECT_EQ(logins[0].flow, 500u);
  EXPECT_EQ(admission_.Of("topup")[0].time, 0u);
}

// The count of a line "<message>另有N条同类记录未写入(S秒内)" of weberror.log; nothing for another line.
std::optional<std::uint64_t> LeftOutCount(const std::string& line, const std::string& message) {
  const std::string prefix = GbkFromUtf8(message + "另有");
  if (line.rfind(prefix, 0) != 0) return std::nullopt;
  return std::stoull(line.substr(prefix.size()));
}

// A minute of junk from the portal's address (a faulty portal in a loop), 200 datagrams a second of
// four faults: weberror.log keeps a few lines of each fault a window and then one line with the
// count left out, the windows growing while the junk goes on. Every datagram is a line or counted,
// and every fault shows. Before the bound the log took one line per datagram, 72 MB in 5 s.
TEST_F(ManageClientTest, AMinuteOfJunkWritesABoundedLogNamingTheCountLeftOut) {
  StartListener("http://127.0.0.3/");
  listener_.SetClock(clock_);
  const std::string end = "</data>\r\n";
  struct Junk {
    std::string message;
    std::string datagram;
    std::uint64_t lines = 0;
    std::uint64_t counted = 0;
  };
  std::vector<Junk> junk = {
      {"WEB服务器命令缺少<data=或</data>结尾，已丢弃：", "<data=2><ip=10.0.0.5>"},
      {"WEB服务器命令的类型无效，已丢弃：", "<data=9>" + end},
      {"WEB服务器命令的IP地址(ip=)无效，已丢弃：", "<data=2><ip=10.0.0.256>" + end},
      {"WEB服务器命令的剩余时间或流量无效，已拒绝：", "<data=3><id=u1><tm=x><dt=0>" + end},
  };
  constexpr int SECONDS = 60;
  constexpr int PER_SECOND = 200;
  std::string error;
  for (int second = 0; second < SECONDS; ++second) {
    for (int i = 0; i < PER_SECOND; ++i) {
      ASSERT_TRUE(portalsim::SendDatagramFrom("127.0.0.3", lanText_, PORTAL_COMMAND_PORT,
                                              junk[static_cast<std::size_t>(i) % junk.size()].datagram, &error))
          << error;
    }
    while (WaitReadable(listener_.Socket(), 0)) listener_.ReceiveCommand();
    clock_.Advance(1);
  }
  // The last windows' counts, once they have ended.
  clock_.Advance(60);
  listener_.Log().WriteLeftOut();

  const std::string log = home_.Read("weberror.log");
  EXPECT_LT(log.size(), 32u * 1024) << "a bounded log";
  std::size_t lines = 0;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t next = log.find("\r\n", at);
    ASSERT_NE(next, std::string::npos);
    const std::string line = log.substr(at, next - at);
    at = next + 2;
    ++lines;
    bool known = false;
    for (Junk& j : junk) {
      std::string text = j.datagram;
      for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
      }
      if (line == GbkFromUtf8(j.message) + text) {
        ++j.lines;
        known = true;
      } else if (const auto count = LeftOutCount(line, j.message)) {
        j.counted += *count;
        known = true;
      }
    }
    EXPECT_TRUE(known) << line;
  }
  EXPECT_LT(lines, 250u);
  for (const Junk& j : junk) {
    SCOPED_TRACE(j.message);
    EXPECT_GE(j.lines, static_cast<std::uint64_t>(CLogLimiter::LINES_PER_WINDOW));
    EXPECT_GT(j.counted, 0u);
    EXPECT_EQ(j.lines + j.counted, static_cast<std::uint64_t>(SECONDS * PER_SECOND) / junk.size());
  }
}

// Sends bytes with socat, as a portal host would, from the address from.
int SendWithSocat(const std::string& bytes, const std::string& to, const std::string& from) {
  QProcess socat;
  socat.start("socat", {"-u", "-",
                        QString::fromStdString("UDP4-SENDTO:" + to + ":" + std::to_string(PORTAL_COMMAND_PORT) +
                                               ",bind=" + from)});
  if (!socat.waitForStarted(10000)) return -1;
  socat.write(bytes.data(), static_cast<qint64>(bytes.size()));
  socat.closeWriteChannel();
  if (!socat.waitForFinished(10000)) return -1;
  return socat.exitStatus() == QProcess::NormalExit ? socat.exitCode() : -1;
}

TEST_F(ManageClientTest, OnlyThePortalHostAndLoopbackAreHeard) {
  StartListener("http://127.0.0.3/");
  ASSERT_EQ(listener_.AllowedPeer(), Ipv4("127.0.0.3"));
  struct From {
    int line;
    std::string address;
    bool heard;
  };
  for (const From& f : {From{__LINE__, "127.0.0.3", true}, From{__LINE__, "127.0.0.1", true},
                        From{__LINE__, "127.0.0.2", false}}) {
    SCOPED_TRACE(f.line);
    const std::size_t before = admission_.calls.size();
    const std::string logout = portalsim::PortalCommandText("2", {{"ip", "10.0.0.5"}});
    ASSERT_EQ(SendWithSocat(logout, lanText_, f.address), 0);
    Take();
    EXPECT_EQ(admission_.calls.size(), before + (f.heard ? 1 : 0));
  }

  // A portal URL without a dotted host leaves 127.0.0.1 alone.
  StartListener("portal.example/");
  EXPECT_EQ(listener_.AllowedPeer(), std::nullopt);
  const std::size_t before = admission_.calls.size();
  Send("127.0.0.3", portalsim::PortalCommandText("2", {{"ip", "10.0.0.5"}}));
  Send("127.0.0.1", portalsim::PortalCommandText("2", {{"ip", "10.0.0.5"}}));
  EXPECT_EQ(admission_.calls.size(), before + 1);
}

// A burst of commands is served in one wake-up, up to its bound; the rest waits for the next, and a
// datagram from another host in the burst is dropped without ending it.
TEST_F(ManageClientTest, ABurstIsTakenInOneWakeupUpToItsBound) {
  StartListener("http://127.0.0.3/");
  const int burst = CManageClientWnd::COMMANDS_PER_WAKEUP + 6;
  std::string error;
  for (int i = 0; i < burst; ++i) {
    const std::string logout = portalsim::PortalCommandText("2", {{"ip", "10.0.1." + std::to_string(i + 1)}});
    ASSERT_TRUE(portalsim::SendDatagramFrom(i == 1 ? "127.0.0.2" : "127.0.0.3", lanText_, PORTAL_COMMAND_PORT,
                                            logout, &error))
        << error;
  }
  Take();
  ASSERT_EQ(admission_.calls.size(), static_cast<std::size_t>(CManageClientWnd::COMMANDS_PER_WAKEUP - 1));
  EXPECT_EQ(Effect(admission_.calls[0]), "logoff 10.0.1.1 ");
  EXPECT_EQ(Effect(admission_.calls[1]), "logoff 10.0.1.3 ");  // 10.0.1.2 came from another host
  Take();
  ASSERT_EQ(admission_.calls.size(), static_cast<std::size_t>(burst - 1));
  EXPECT_EQ(Effect(admission_.calls.back()), "logoff 10.0.1." + std::to_string(burst) + " ");
  listener_.ReceiveCommand();  // nothing waits: nothing happens
  EXPECT_EQ(admission_.calls.size(), static_cast<std::size_t>(burst - 1));
}

// The listening sockets that ss reports for UDP.
std::string ListeningUdp() {
  QProcess ss;
  ss.start("ss", {"-uln"});
  if (!ss.waitForFinished(10000)) return {};
  return ss.readAllStandardOutput().toStdString();
}

TEST_F(ManageClientTest, Port11115IsBoundOnTheLanAddressOnlyWhileStarted) {
  const std::string bound = lanText_ + ":" + std::to_string(PORTAL_COMMAND_PORT) + " ";
  EXPECT_EQ(ListeningUdp().find(bound), std::string::npos);
  StartListener("http://127.0.0.3/");
  EXPECT_NE(ListeningUdp().find(bound), std::string::npos);
  listener_.Stop();
  EXPECT_EQ(listener_.Socket(), -1);
  EXPECT_EQ(ListeningUdp().find(bound), std::string::npos);
}

TEST_F(ManageClientTest, CommandsArriveThroughTheEventLoop) {
  StartListener("http://127.0.0.3/");
  AddUser("u1", "alice", "pw");
  std::string error;
  ASSERT_TRUE(portalsim::SendDatagramFrom(
      "127.0.0.3", lanText_, PORTAL_COMMAND_PORT,
      portalsim::PortalCommandText("1", {{"ip", "10.0.0.5"}, {"id", "u1"}, {"tp", "1"}, {"tm", "1"}, {"dt", "1"},
                                         {"mc", ""}}),
      &error))
      << error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (admission_.calls.empty() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ASSERT_EQ(admission_.calls.size(), 1u);
  EXPECT_EQ(admission_.calls[0].loginName, "alice");
  EXPECT_TRUE(admission_.IsOnline(Ipv4("10.0.0.5")));
}

}  // namespace
}  // namespace qor::test
