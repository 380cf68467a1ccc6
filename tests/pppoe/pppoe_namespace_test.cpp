// The PPPoE relay end to end in network namespaces: the console (billing_host), qorfiltersim with its
// PPPoE relay and the portal stand-in run in one namespace whose lan0 faces a client namespace over a
// veth pair. scapy builds the client's PAP request and dissects the console's answer, and forges
// datagrams from the client's side. MariaDB is reached through its socket.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "console/common/basic_config.h"
#include "console/common/database_config.h"
#include "console/common/refusal_budget.h"
#include "console/pppoe/pppoe_relay.h"
#include "console/pppoe/pppoe_server.h"
#include "tests/database/store_fixture.h"
#include "tests/pppoe/pap_peer.h"
#include "tests/platform/net_namespace.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_home.h"
#include "tests/support/testdb.h"

namespace qor::test {
namespace {

constexpr char LAN[] = "192.168.77.1";
constexpr char CLIENT[] = "192.168.77.2";

// One JSON line to a control socket; its answer.
QJsonObject ControlLine(const std::string& path, const QJsonObject& command) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return {};
  }
  const std::string line = QJsonDocument(command).toJson(QJsonDocument::Compact).toStdString() + "\n";
  [[maybe_unused]] const ssize_t sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[65536];
  while (answer.find('\n') == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return QJsonDocument::fromJson(QByteArray::fromStdString(answer)).object();
}

class PppoeNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: creates network namespaces and a veth pair";
    std::string why;
    if (!ScapyAvailable(&why)) GTEST_SKIP() << why;
    for (const char* program : {"billing_host", "qorfiltersim", "qorportalsim"}) {
      if (::access((BinDir() + program).c_str(), X_OK) != 0) GTEST_SKIP() << "needs " << program;
    }
    if (::access("/usr/sbin/ip", X_OK) != 0) GTEST_SKIP() << "ip is missing: scripts/deps.sh installs iproute2";
    const std::string tag = std::to_string(::getpid());
    console_ = "qor16c" + tag;
    client_ = "qor16p" + tag;
    Ip({"netns", "add", console_});
    Ip({"netns", "add", client_});
    created_ = true;
    Ip({"link", "add", "lan0", "netns", console_, "type", "veth", "peer", "name", "cli0", "netns", client_});
    Ip({"-n", console_, "addr", "add", std::string(LAN) + "/24", "dev", "lan0"});
    Ip({"-n", client_, "addr", "add", std::string(CLIENT) + "/24", "dev", "cli0"});
    for (const char* dev : {"lo", "lan0"}) Ip({"-n", console_, "link", "set", dev, "up"});
    for (const char* dev : {"lo", "cli0"}) Ip({"-n", client_, "link", "set", dev, "up"});

    db_ = std::make_unique<TestDatabase>("qordb");
    ASSERT_TRUE(db_->Ok()) << db_->Error();
    ASSERT_FALSE(db_->Env().socket.empty()) << "the test server has no socket";
    LoadEditionScript(*db_);
    // carol is an account of the database that the portal does not know: it refuses her.
    for (const char* name : {"alice", "bob", "carol"}) {
      ASSERT_TRUE(db_->Exec(std::string("insert into users(userid,loginname,password,type,onlines,checked,gpid) "
                                        "values('u-") + name + "','" + name + "','pw','计时',0,'n',0)"));
    }
    DatabaseConfig d;
    d.host = "localhost";  // the socket: TCP 127.0.0.1 of the namespace is not the server's
    d.port = "0";
    d.database = db_->Name();
    ASSERT_TRUE(SaveDatabaseConfig(home_.Path(), d));
    BasicConfig b;
    b.lanAddress = LAN;
    b.portalUrl = std::string("http://") + LAN + "/login.php";  // the portal client asks 127.0.0.1
    b.nat = 1;
    b.clientPppoe = 1;
    b.webLogin = 0;
    ASSERT_TRUE(SaveBasicConfig(home_.Path(), b));
    // 192.168.77.10 to .200, fewer addresses than a flood of 240 requests; DNS 192.168.77.53 and 8.8.4.4.
    home_.Write("pppoe.txt", "172861632\r\n3360532672\r\n894281920\r\n67373064\r\n");
    home_.Write("wanif.txt", "wan0->uplink\r\n");
    deviceDir_ = home_.File("device");
    fifo_ = home_.File("commands");
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);

    ASSERT_TRUE(filter_.Start("/usr/sbin/ip", {"ip", "netns", "exec", console_, BinDir() + "qorfiltersim", "--dir",
                                               deviceDir_, "--pppoe-lan", LAN}));
    ASSERT_TRUE(filter_.WaitForOutput("serving", 10000)) << filter_.Output();
    ASSERT_TRUE(portal_.Start("/usr/sbin/ip", {"ip", "netns", "exec", console_, BinDir() + "qorportalsim", "--listen",
                                               "127.0.0.1:80", "--control", home_.File("portal.ctl"), "--account",
                                               "u-alice", "--account", "u-bob"}));
    ASSERT_TRUE(portal_.WaitForOutput("listening", 10000)) << portal_.Output();
    ASSERT_TRUE(host_.Start("/usr/sbin/ip", {"ip", "netns", "exec", console_, BinDir() + "billing_host", fifo_},
                            {"QOR_HOME=" + home_.Path(), "QOR_DEVICE_DIR=" + deviceDir_,
                             "MYSQL_UNIX_PORT=" + db_->Env().socket}));
    ASSERT_TRUE(host_.WaitForOutput("ready driver=1", 20000)) << host_.Output();
    commands_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(commands_, 0);
  }

  void TearDown() override {
    if (commands_ >= 0) {
      Send("quit", 10000);
      ::close(commands_);
    }
    if (host_.Pid() > 0) host_.Wait(10000);
    for (ChildProcess* p : {&filter_, &portal_}) {
      if (p->Pid() > 0) {
        p->Signal(SIGTERM);
        p->Wait(10000);
      }
    }
    if (created_) {
      Shell("ip netns del " + console_);
      Shell("ip netns del " + client_);
    }
  }

  // The words are the test's own (names made of its process id, fixed addresses).
  void Ip(const std::vector<std::string>& args) {
    std::string command = "ip";
    for (const std::string& word : args) command += " " + word;
    MustRun(command);
  }

  std::string Send(const std::string& command, int timeoutMs = 30000) {
    const std::size_t from = host_.Output().size();
    const std::string numbered = command + " #" + std::to_string(++sent_);
    const std::string line = numbered + "\n";
    if (::write(commands_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    host_.WaitForOutput("done " + numbered + " ", timeoutMs);
    return host_.Output().substr(from);
  }

  // The session count the host reports once the datagrams before now were handled.
  int Sessions() {
    const std::string out = Send("pppoe-tick 0");
    const std::size_t at = out.rfind("sessions=");
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + 9));
  }

  QJsonObject Filter(const QJsonObject& command) { return ControlLine(deviceDir_ + "/QorMonitor.ctl", command); }

  // The relay's log entries of a kind, waiting up to `seconds` for at least `count`.
  std::vector<QJsonObject> Relayed(const char* kind, std::size_t count, int seconds = 10) {
    std::vector<QJsonObject> found;
    for (int i = 0; i < seconds * 10; ++i) {
      found.clear();
      for (const QJsonValue v : Filter({{"cmd", "dump"}}).value("pppoe").toArray()) {
        if (v.toObject().value("kind").toString() == kind) found.push_back(v.toObject());
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return found;
  }

  // A scapy-built request from the client MAC, relayed to the console; the answer as decoded.
  QJsonObject Dial(const std::string& clientMac, const std::string& name, std::size_t answersBefore,
                   const std::string& password = "pw") {
    const auto frames = RunPapPeer("build", {"02:aa:00:00:00:01 " + clientMac + " 0x0777 3 " + ToHex(name) + " " +
                                             ToHex(password)});
    if (frames.size() != 1) return {};
    EXPECT_TRUE(Filter({{"cmd", "pppoe-pap"}, {"hex", QString::fromStdString(frames[0])}}).value("ok").toBool());
    const auto answers = Relayed("answer", answersBefore + 1);
    if (answers.size() != answersBefore + 1) return {};
    return Decoded(answers.back());
  }

  // The request from the client MAC sent as a PAP client sends it, again while unanswered (at most
  // sends times; before each resend the console's clock moves on 1.5 s, past the brake of a request
  // dropped unworked): the answer to that MAC, as decoded, or nothing.
  QJsonObject DialUntilAnswered(const std::string& clientMac, const std::string& name, int sends) {
    const auto frames = RunPapPeer("build", {"02:aa:00:00:00:01 " + clientMac + " 0x0777 3 " + ToHex(name) + " " +
                                             ToHex("pw")});
    if (frames.size() != 1) return {};
    QString macHex = QString::fromStdString(clientMac).remove(':').toLower();
    for (int send = 0; send < sends; ++send) {
      if (send > 0) Send("advance-ms 1500");
      EXPECT_TRUE(Filter({{"cmd", "pppoe-pap"}, {"hex", QString::fromStdString(frames[0])}}).value("ok").toBool());
      for (int i = 0; i < 20; ++i) {
        for (const QJsonObject& answer : Relayed("answer", 0)) {
          if (answer.value("frame").toString().toLower().startsWith(macHex)) return Decoded(answer);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    return {};
  }

  // A relayed answer dissected by scapy.
  QJsonObject Decoded(const QJsonObject& answer) {
    std::string address;
    for (const QString& part : answer.value("address").toString().split('.')) {
      const int octet = part.toInt();
      static constexpr char digits[] = "0123456789abcdef";
      address += digits[octet >> 4];
      address += digits[octet & 15];
    }
    const auto decoded = RunPapPeer("decode", {address + answer.value("frame").toString().toStdString()});
    return decoded.size() == 1 ? QJsonDocument::fromJson(QByteArray::fromStdString(decoded[0])).object() : QJsonObject{};
  }

  TempHome home_;
  std::unique_ptr<TestDatabase> db_;
  ChildProcess filter_;
  ChildProcess portal_;
  ChildProcess host_;
  std::string console_;
  std::string client_;
  std::string deviceDir_;
  std::string fifo_;
  int commands_ = -1;
  int sent_ = 0;
  bool created_ = false;
};

TEST_F(PppoeNamespace, ARelayedRequestIsAdmittedWatchedAndEnded) {
  const std::string out = Send("start");
  ASSERT_NE(out.find("running=1"), std::string::npos) << out;
  EXPECT_EQ(out.find("notice 启动PPPOE服务异常"), std::string::npos) << out;
  const QJsonObject config = Filter({{"cmd", "dump"}}).value("config").toObject();
  EXPECT_EQ(config.value("clientPppoe").toInt(), 1);
  EXPECT_EQ(config.value("pppoeDns1").toString().toStdString(), "192.168.77.53");
  EXPECT_EQ(config.value("pppoeDns2").toString().toStdString(), "8.8.4.4");

  // The request, relayed by the driver's stand-in, is admitted at the first address of the range.
  const QJsonObject ack = Dial("02:cc:00:00:00:10", "alice", 0);
  EXPECT_EQ(ack.value("length").toInt(), 71);
  EXPECT_EQ(ack.value("address").toString().toStdString(), "192.168.77.10");
  EXPECT_EQ(ack.value("dst").toString().toStdString(), "02:cc:00:00:00:10");
  EXPECT_EQ(ack.value("src").toString().toStdString(), "02:aa:00:00:00:01");
  EXPECT_EQ(ack.value("sessionid").toInt(), 0x0777);
  EXPECT_EQ(ack.value("code").toInt(), 2);
  EXPECT_EQ(ack.value("id").toInt(), 3);
  EXPECT_EQ(FromHex(ack.value("message_hex").toString().toStdString()), PAP_WELCOME);
  EXPECT_EQ(db_->Scalar("select count(*) from login where ipaddr='192.168.77.10'"), "1");
  EXPECT_EQ(Sessions(), 1);

  // The probe cycle reaches the driver.
  Send("pppoe-tick 1");
  Send("pppoe-tick 2");
  const auto probes = Relayed("probe", 1);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].value("address").toString().toStdString(), "192.168.77.10");

  // Ended notices forged on the LAN: from the client's own address, and with the console's and the
  // loopback address as source. The first is dropped by the console, the kernel drops the others.
  for (const char* source : {CLIENT, LAN, "127.0.0.1"}) {
    std::string out;
    EXPECT_EQ(Shell("ip netns exec " + client_ + " /usr/bin/python3 '" + PapPeerScript() +
                        "' forge --iface cli0 --src " + source + " --sport 1116 --dst " + LAN + " c0a84d0a",
                    &out),
              0)
        << out;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Sessions(), 1) << "a forged notice ended the session";

  // The driver's own notice ends it: a history row, no terminate back.
  ASSERT_TRUE(Filter({{"cmd", "pppoe-end"}, {"address", "192.168.77.10"}}).value("ok").toBool());
  int sessions = -1;
  for (int i = 0; i < 50 && (sessions = Sessions()) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(sessions, 0);
  EXPECT_EQ(db_->Scalar("select count(*) from history where ipaddr='192.168.77.10'"), "1");
  EXPECT_TRUE(Relayed("terminate", 0).empty());

  // A session the console ends gets exactly one terminate.
  const QJsonObject second = Dial("02:cc:00:00:00:11", "bob", 1);
  EXPECT_EQ(second.value("code").toInt(), 2);
  const std::string address = second.value("address").toString().toStdString();
  EXPECT_EQ(address, "192.168.77.10") << "the ended session's address is free again";
  EXPECT_NE(Send("end " + address).find("sessions=0"), std::string::npos);
  const auto terminates = Relayed("terminate", 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Relayed("terminate", 1).size(), 1u);
  ASSERT_EQ(terminates.size(), 1u);
  EXPECT_EQ(terminates[0].value("address").toString().toStdString(), address);
  EXPECT_NE(Send("stop").find("running=0"), std::string::npos);
}

TEST_F(PppoeNamespace, AnotherPathsSessionOutlivesTheEndedNoticeAndTheSweep) {
  ASSERT_NE(Send("start").find("running=1"), std::string::npos);
  // The database passes carol and the portal refuses her: Naks without an address, and her clients
  // hold none of the pool.
  const char* macs[] = {"02:cc:00:00:00:20", "02:cc:00:00:00:21"};
  for (std::size_t i = 0; i < 2; ++i) {
    const QJsonObject nak = Dial(macs[i], "carol", i);
    EXPECT_EQ(nak.value("code").toInt(), 3);
    EXPECT_EQ(nak.value("address").toString().toStdString(), "0.0.0.0");
  }
  // Then the portal's login queue brings alice online at .10 and bob at .11.
  ASSERT_TRUE(db_->Exec("insert into login(ipaddr,userid,type,remaintime,remaindata) values "
                        "('192.168.77.10','u-alice','计时',3600,0),('192.168.77.11','u-bob','计时',3600,0)"));
  Send("portal-queue");
  ASSERT_EQ(Sessions(), 2);

  // The driver's ended notice for .10; a wrong password behind it shows by its answer that the
  // notice was handled.
  ASSERT_TRUE(Filter({{"cmd", "pppoe-end"}, {"address", "192.168.77.10"}}).value("ok").toBool());
  const QJsonObject wrong = Dial("02:cc:00:00:00:22", "alice", 2, "guess");
  EXPECT_EQ(wrong.value("address").toString().toStdString(), "0.0.0.0");
  EXPECT_EQ(Sessions(), 2);

  // A minute of silence and the sweep.
  Send("advance-ms 61000");
  Send("pppoe-tick 1");
  EXPECT_EQ(Sessions(), 2);
  EXPECT_EQ(db_->Scalar("select count(*) from history"), "0");
  EXPECT_EQ(db_->Scalar("select count(*) from login"), "2");
  EXPECT_TRUE(Relayed("terminate", 0).empty());
  // carol's retry is refused again and takes nothing.
  const QJsonObject retry = Dial(macs[0], "carol", 3);
  EXPECT_EQ(retry.value("code").toInt(), 3);
  EXPECT_EQ(retry.value("address").toString().toStdString(), "0.0.0.0");
  EXPECT_EQ(Sessions(), 2);
}

TEST_F(PppoeNamespace, AJunkFloodLeavesThePoolToAValidClient) {
  ASSERT_NE(Send("start").find("running=1"), std::string::npos);
  // 240 requests with made-up MACs: unknown accounts, wrong and empty passwords, Peer-IDs too long.
  std::vector<std::string> lines;
  for (const JunkPapRequest& junk : JunkPapRequests(240, ':', "alice")) {
    lines.push_back("02:aa:00:00:00:01 " + junk.mac + " 0x0100 7 " + ToHex(junk.peerId) + " " +
                    (junk.password.empty() ? "-" : ToHex(junk.password)));
  }
  const auto frames = RunPapPeer("build", lines);
  ASSERT_EQ(frames.size(), 240u);
  for (const std::string& frame : frames) {
    ASSERT_TRUE(Filter({{"cmd", "pppoe-pap"}, {"hex", QString::fromStdString(frame)}}).value("ok").toBool());
  }
  // The 120 with unusable credentials cost nothing and are all answered; the others, from so many
  // MACs at once, get the share of refused work, and the rest are dropped unanswered.
  const auto naks = Relayed("answer", 120 + CRefusalBudget::SHARE_PER_SECOND, 60);
  ASSERT_GE(naks.size(), 120u + CRefusalBudget::SHARE_PER_SECOND);
  for (const QJsonObject& nak : naks) EXPECT_EQ(nak.value("address").toString().toStdString(), "0.0.0.0");

  // The valid client, dialling as a PAP client does, is answered at the latest at its second request.
  const QJsonObject ack = DialUntilAnswered("02:cc:00:00:00:30", "alice", 2);
  EXPECT_EQ(ack.value("code").toInt(), 2);
  EXPECT_EQ(ack.value("address").toString().toStdString(), "192.168.77.10");
  EXPECT_EQ(Sessions(), 1);
}

TEST_F(PppoeNamespace, AClientDialsAgainWhileOnline) {
  ASSERT_NE(Send("start").find("running=1"), std::string::npos);
  const std::string mac = "02:cc:00:00:00:40";
  const QJsonObject first = Dial(mac, "alice", 0);
  ASSERT_EQ(first.value("code").toInt(), 2);
  ASSERT_EQ(first.value("address").toString().toStdString(), "192.168.77.10");

  // A wrong password: a Nak without an address, and the online session as it was.
  const QJsonObject wrong = Dial(mac, "alice", 1, "guess");
  EXPECT_EQ(wrong.value("code").toInt(), 3);
  EXPECT_EQ(wrong.value("address").toString().toStdString(), "0.0.0.0");
  EXPECT_EQ(FromHex(wrong.value("message_hex").toString().toStdString()), PAP_WRONG_PASSWORD);
  EXPECT_EQ(Sessions(), 1);
  EXPECT_EQ(db_->Scalar("select count(*) from history"), "0");

  // The right password, once the Nak's brake on the client's MAC is over (the console's clock is
  // moved past it: how long scapy takes must not decide whether the request is heard): by the Ack
  // the old session's history row is written, and the new session has the same address.
  Send("advance-ms " + std::to_string(CPppoeServerWnd::REFUSAL_BRAKE_MS));
  const QJsonObject again = Dial(mac, "alice", 2);
  EXPECT_EQ(again.value("code").toInt(), 2);
  EXPECT_EQ(again.value("address").toString().toStdString(), "192.168.77.10");
  EXPECT_EQ(FromHex(again.value("message_hex").toString().toStdString()), PAP_WELCOME);
  EXPECT_EQ(db_->Scalar("select count(*) from history where ipaddr='192.168.77.10' and userid='u-alice'"), "1");
  EXPECT_EQ(db_->Scalar("select count(*) from login where ipaddr='192.168.77.10'"), "1");
  EXPECT_EQ(Sessions(), 1);
  EXPECT_TRUE(Relayed("terminate", 0).empty());
}

}  // namespace
}  // namespace qor::test
