// Billing and the WAN set-up on real interfaces: the engine (billing_host) runs inside a network
// namespace with veth pairs lan0 and wan0, whose peers sit in a second namespace that plays the LAN
// and the WAN gateway; qorfiltersim runs in this process and MariaDB is reached through its socket.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/common/basic_config.h"
#include "console/common/database_config.h"
#include "tests/database/store_fixture.h"
#include "tests/support/process_runner.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/temp_home.h"
#include "tests/support/testdb.h"

namespace qor::test {
namespace {

constexpr char LAN[] = "10.66.1.1";
constexpr char LAN_PEER[] = "10.66.1.2";
constexpr char WAN[] = "10.66.2.2";
constexpr char GATEWAY[] = "10.66.2.1";
constexpr char NAMESERVER[] = "10.66.2.53";

struct Result {
  int exitCode = -1;
  std::string out;
};

// Runs a program found in /usr/sbin, /usr/bin or /sbin and waits for it.
Result RunTool(const std::string& program, const std::vector<std::string>& args) {
  std::string path;
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    if (::access((dir + program).c_str(), X_OK) == 0) {
      path = dir + program;
      break;
    }
  }
  Result r;
  if (path.empty()) return r;
  ChildProcess child;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!child.Start(path, argv)) return r;
  r.exitCode = child.Wait(30000);
  r.out = child.Output();
  return r;
}

class BillingNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: creates network namespaces and veth pairs";
    for (const char* tool : {"ip", "ss"}) {
      if (RunTool(tool, {"-V"}).exitCode != 0) GTEST_SKIP() << tool << " is missing: scripts/deps.sh installs iproute2";
    }
    if (::access((BinDir() + "billing_host").c_str(), X_OK) != 0) GTEST_SKIP() << "needs billing_host";
    const std::string tag = std::to_string(::getpid());
    console_ = "qor6c" + tag;
    peer_ = "qor6p" + tag;
    Ip({"netns", "add", console_});
    Ip({"netns", "add", peer_});
    created_ = true;
    Ip({"link", "add", "lan0", "netns", console_, "type", "veth", "peer", "name", "lanp", "netns", peer_});
    Ip({"link", "add", "wan0", "netns", console_, "type", "veth", "peer", "name", "gwp", "netns", peer_});
    Ip({"-n", console_, "addr", "add", std::string(LAN) + "/24", "dev", "lan0"});
    Ip({"-n", console_, "addr", "add", std::string(WAN) + "/24", "dev", "wan0"});
    Ip({"-n", peer_, "addr", "add", std::string(LAN_PEER) + "/24", "dev", "lanp"});
    Ip({"-n", peer_, "addr", "add", std::string(GATEWAY) + "/24", "dev", "gwp"});
    for (const char* dev : {"lo", "lan0", "wan0"}) Ip({"-n", console_, "link", "set", dev, "up"});
    for (const char* dev : {"lo", "lanp", "gwp"}) Ip({"-n", peer_, "link", "set", dev, "up"});
    // ip netns exec mounts this file over /etc/resolv.conf: the loopback stub is of no use to clients.
    netnsEtc_ = "/etc/netns/" + console_;
    std::filesystem::create_directories(netnsEtc_);
    home_.Write("resolv.conf", std::string("nameserver 127.0.0.53\nnameserver ") + NAMESERVER + "\n");
    std::filesystem::copy_file(home_.File("resolv.conf"), netnsEtc_ + "/resolv.conf");

    db_ = std::make_unique<TestDatabase>("qordb");
    ASSERT_TRUE(db_->Ok()) << db_->Error();
    ASSERT_FALSE(db_->Env().socket.empty()) << "the test server has no socket";
    LoadEditionScript(*db_);
    DatabaseConfig d;
    d.host = "localhost";  // the socket: TCP 127.0.0.1 of this namespace is not the server's
    d.port = "0";
    d.database = db_->Name();
    ASSERT_TRUE(SaveDatabaseConfig(home_.Path(), d));
    home_.Write("wanif.txt", "wan0->uplink\r\n");
    home_.Write("qorport.txt", "18080\r\n");
    fifo_ = home_.File("commands");
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }

  void TearDown() override {
    if (commands_ >= 0) {
      Send("quit", 10000);
      ::close(commands_);
    }
    if (host_.Pid() > 0) host_.Wait(10000);
    if (created_) {
      RunTool("ip", {"netns", "del", console_});
      RunTool("ip", {"netns", "del", peer_});
    }
    if (!netnsEtc_.empty()) std::filesystem::remove_all(netnsEtc_);
  }

  void Ip(const std::vector<std::string>& args) {
    const Result r = RunTool("ip", args);
    ASSERT_EQ(r.exitCode, 0) << "ip " << testing::PrintToString(args) << ": " << r.out;
  }

  // The basic settings of the run: the LAN on lan0, and the options whose ports the test looks for.
  void WriteConfig(bool every) {
    BasicConfig b;
    b.lanAddress = LAN;
    b.portalUrl = std::string("http://") + LAN + "/login.php";
    b.nat = 1;
    if (every) {
      b.webLogin = b.dnsTakeover = b.arpProbing = b.urlLogging = b.clientIsolation = b.dialUpClient = 1;
      b.siteLogging = 1;
      b.visitLogPath = home_.File("iplog.xls");
    }
    ASSERT_TRUE(SaveBasicConfig(home_.Path(), b));
  }

  void StartHost() {
    ASSERT_TRUE(host_.Start(
        "/usr/sbin/ip", {"ip", "netns", "exec", console_, BinDir() + "billing_host", fifo_},
        {"QOR_HOME=" + home_.Path(), "QOR_DEVICE_DIR=" + sim_.Dir(), "MYSQL_UNIX_PORT=" + db_->Env().socket}));
    ASSERT_TRUE(host_.WaitForOutput("ready driver=1", 20000)) << host_.Output();
    commands_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(commands_, 0);
  }

  // Sends a command and waits for its answer; the output from the command on.
  std::string Send(const std::string& command, int timeoutMs = 30000) {
    const std::size_t from = host_.Output().size();
    // Numbered, so that each answer is told from an earlier one to the same command.
    const std::string numbered = command + " #" + std::to_string(++sent_);
    const std::string line = numbered + "\n";
    if (::write(commands_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    host_.WaitForOutput("done " + numbered + " ", timeoutMs);
    return host_.Output().substr(from);
  }

  // The sockets listening in the console's namespace on the LAN address.
  std::vector<std::string> ConsolePorts() {
    const Result r = RunTool("ip", {"netns", "exec", console_, "ss", "-H", "-lntu"});
    std::vector<std::string> ports;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string proto, state, rq, sq, local;
      words >> proto >> state >> rq >> sq >> local;
      if (local.rfind(std::string(LAN) + ":", 0) == 0) ports.push_back(proto + " " + local.substr(local.find(':') + 1));
    }
    std::sort(ports.begin(), ports.end());
    return ports;
  }

  // The local addresses of the UDP sockets bound to port 67 in the console's namespace.
  std::vector<std::string> DhcpSockets() {
    const Result r = RunTool("ip", {"netns", "exec", console_, "ss", "-H", "-lunp", "sport = :67"});
    std::vector<std::string> sockets;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      // With -u alone ss leaves out the protocol column: state, queues, local, peer.
      std::istringstream words(line);
      std::string state, rq, sq, local;
      words >> state >> rq >> sq >> local;
      if (!local.empty()) sockets.push_back(local);
    }
    return sockets;
  }

  std::string LinkMac(const std::string& ns, const std::string& dev) {
    const Result r = RunTool("ip", {"-n", ns, "-j", "link", "show", dev});
    const QJsonArray a = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).array();
    return a.isEmpty() ? "" : a[0].toObject().value("address").toString().replace(':', '-').toStdString();
  }

  QJsonObject Dumped(const char* what) { return sim_.Dump().value(what).toObject(); }

  TempHome home_;
  SimulatorFixture sim_;
  std::unique_ptr<TestDatabase> db_;
  ChildProcess host_;
  std::string console_;
  std::string peer_;
  std::string netnsEtc_;
  std::string fifo_;
  int commands_ = -1;
  int sent_ = 0;
  bool created_ = false;
};

TEST_F(BillingNamespace, WanSetUpOnRealInterfaces) {
  Ip({"-n", console_, "route", "add", "default", "via", GATEWAY});
  WriteConfig(false);
  StartHost();
  const std::string out = Send("start");
  EXPECT_NE(out.find("running=1"), std::string::npos) << out;
  EXPECT_EQ(out.find("notice"), std::string::npos) << out;
  const QJsonObject config = Dumped("config");
  EXPECT_EQ(config.value("lanAddress").toString().toStdString(), LAN);
  EXPECT_EQ(config.value("lanMac").toString().toStdString(), LinkMac(console_, "lan0"));
  EXPECT_EQ(config.value("dnsServer").toString().toStdString(), NAMESERVER) << "the loopback stub is skipped";
  const QJsonObject wan = Dumped("wan");
  EXPECT_EQ(wan.value("wanDevice").toString().toStdString(), "\\DEVICE\\wan0");
  EXPECT_EQ(wan.value("lanDevice").toString().toStdString(), "\\DEVICE\\lan0");
  EXPECT_EQ(wan.value("wanAddress").toString().toStdString(), WAN);
  EXPECT_EQ(wan.value("gateway").toString().toStdString(), GATEWAY);
  EXPECT_EQ(wan.value("gatewayMac").toString().toStdString(), LinkMac(peer_, "gwp"));
  EXPECT_NE(Send("stop").find("running=0"), std::string::npos);
}

TEST_F(BillingNamespace, WithoutADefaultRouteBillingRunsOn) {
  WriteConfig(false);
  StartHost();
  const std::string out = Send("start");
  EXPECT_NE(out.find("notice WAN网卡没有可用的IP地址、网关或网关MAC地址"), std::string::npos) << out;
  EXPECT_NE(out.find("running=1"), std::string::npos) << out;
  EXPECT_TRUE(Dumped("wan").isEmpty()) << "no WAN settings were sent";
  EXPECT_TRUE(sim_.Dump().value("running").toBool());
  Send("stop");
}

TEST_F(BillingNamespace, TheStopReleasesEveryPortItsStartOpened) {
  Ip({"-n", console_, "route", "add", "default", "via", GATEWAY});
  WriteConfig(true);
  // The DHCP server of the isolation: segment 7, on lan0 only.
  home_.Write("dhcpconfig.txt", "7\r\n10\r\n254\r\n12\r\n");
  StartHost();
  ASSERT_NE(Send("start").find("running=1"), std::string::npos) << host_.Output();
  EXPECT_EQ(ConsolePorts(), (std::vector<std::string>{"tcp 11111", "udp 11112", "udp 11113", "udp 18080"}));
  EXPECT_EQ(DhcpSockets(), std::vector<std::string>{"0.0.0.0%lan0:67"});
  EXPECT_EQ(Dumped("config").value("isolationSegment").toInt(), 7);
  EXPECT_NE(Send(std::string("admit ") + LAN_PEER + " alice").find("admitted 0"), std::string::npos);
  EXPECT_NE(Send("admit 10.66.1.3 bob").find("admitted 0"), std::string::npos);
  Send("change");
  const std::string out = Send("stop");
  EXPECT_NE(out.find("running=0 sessions=0"), std::string::npos) << out;
  EXPECT_TRUE(ConsolePorts().empty()) << testing::PrintToString(ConsolePorts());
  EXPECT_TRUE(DhcpSockets().empty()) << testing::PrintToString(DhcpSockets());
  const QJsonObject dump = sim_.Dump();
  EXPECT_FALSE(dump.value("running").toBool());
  for (const QJsonValue c : dump.value("clients").toArray()) EXPECT_FALSE(c.toObject().value("admitted").toBool());
  EXPECT_EQ(db_->Scalar("select count(*) from history where ipaddr in ('10.66.1.2','10.66.1.3')"), "2");
}

}  // namespace
}  // namespace qor::test
