// Plug-and-play and ARP probes on a real LAN: the test process moves into a network namespace of its
// own with qlan0 at 10.77.0.1/16, whose veth peer sits in a client namespace where socat listens on
// the driver's relay ports. The engine runs here, against qorfiltersim (with its relay listeners)
// and the test server's MariaDB through its socket.
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/database/store_fixture.h"
#include "tests/engine/refresh_fixture.h"
#include "tests/platform/net_namespace.h"
#include "tests/support/process_runner.h"
#include "tests/support/testdb.h"

namespace qor::test {
namespace {

constexpr char LAN[] = "10.77.0.1";
constexpr char CLIENT[] = "10.77.0.9";
// The notice of a visitor with settings from 172.16.0.0/16: host 172.16.5.9, gateway 172.16.0.1.
const std::string NOTICE("\xac\x10\x05\x09\xac\x10\x00\x01\x02\x00\x00\x00\x05\x09", 14);
const std::string GATEWAY_NOTICE("\xac\x10\x00\x01", 4);

void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Pumps the loop until done() holds or ms pass; done()'s last answer.
template <typename F>
bool PumpUntil(F done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class PlugPlayNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client library reads the socket's path once, at its first use.
    TestDbEnv env;
    std::string why;
    if (!LoadTestDbEnv(env, why)) GTEST_SKIP() << why;
    if (env.socket.empty()) GTEST_SKIP() << "the test server has no socket";
    ::setenv("MYSQL_UNIX_PORT", env.socket.c_str(), 1);
    // Its connection is made here, before the namespace: it stays with the test server.
    db_ = std::make_unique<TestDatabase>("qordb");
    ASSERT_TRUE(db_->Ok()) << db_->Error();
    LoadEditionScript(*db_);

    QOR_ENTER_NETNS_OR_SKIP();
    if (Shell("socat -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "socat is missing: scripts/deps.sh installs it";
    client_ = "qor18c" + std::to_string(::getpid());
    MustRun("ip netns add " + client_);
    created_ = true;
    MustRun("ip link add qlan0 type veth peer name qlanp netns " + client_);
    MustRun(std::string("ip addr add ") + LAN + "/16 dev qlan0");
    MustRun("ip link set qlan0 up");
    MustRun("ip -n " + client_ + " addr add " + CLIENT + "/16 dev qlanp");
    MustRun("ip -n " + client_ + " link set qlanp up");
    MustRun("ip -n " + client_ + " link set lo up");
    sim_.EnablePlugPlayRelay();
    for (int i = 0; i < 2; ++i) {
      const std::string port = i == 0 ? "1113" : "1114";
      ASSERT_TRUE(listeners_[i].Start("/usr/sbin/ip", {"ip", "netns", "exec", client_, "socat", "-u",
                                                       "UDP4-RECV:" + port + ",reuseaddr", "-"}));
    }
    ASSERT_TRUE(PumpUntil(
        [this] {
          std::string out;
          Shell("ip netns exec " + client_ + " ss -Hlun", &out);
          return out.find(":1113 ") != std::string::npos && out.find(":1114 ") != std::string::npos;
        },
        5000))
        << "socat does not listen in the client namespace";

    view_ = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
    view_->OnInitialUpdate();
    ASSERT_TRUE(view_->DriverOpen());
    DatabaseConfig& d = view_->Database();
    d.host = "localhost";  // the socket: TCP 127.0.0.1 of this namespace is not the server's
    d.port = "0";
    d.user = env.user;
    d.password = env.password;
    d.database = db_->Name();
    BasicConfig& b = view_->Basic();
    b.lanAddress = LAN;
    b.portalUrl = std::string("http://") + LAN + "/login.php";
    b.plugPlay = 1;
    b.arpProbing = 1;
    b.probeInterval = 3;
    net_.adapters = std::vector<AdapterInfo>{Adapter("qlan0", LAN), Adapter("wan0", "10.0.0.2", "10.0.0.1")};
    net_.macs[Ip(LAN)] = {0x02, 0, 0, 0, 0, 0x01};
    net_.macs[Ip("10.0.0.1")] = {0x02, 0, 0, 0, 0, 0xfe};
    view_->SetHostNetwork(&net_);
    home_.Write("wanif.txt", "wan0->uplink\r\n");
    view_->StartStopBilling(1);
    ASSERT_TRUE(view_->BillingRunning()) << (notifier_.messages.empty() ? "" : notifier_.messages.back());
    ASSERT_TRUE(view_->PlugPlaySocketOpen());
  }

  void TearDown() override {
    if (view_ != nullptr && view_->BillingRunning()) view_->StartStopBilling(0);
    view_.reset();
    for (auto& l : listeners_) {
      if (l.Pid() > 0) {
        l.Signal(SIGTERM);
        l.Wait(5000);
      }
    }
    if (created_) Shell("ip netns del " + client_ + " 2>/dev/null");
  }

  // The datagrams the simulator's relay listeners received on a port.
  std::vector<QJsonObject> Received(int port) {
    std::vector<QJsonObject> out;
    for (const auto r : sim_.Dump().value("plugplay").toObject().value("received").toArray()) {
      if (r.toObject().value("port").toInt() == port) out.push_back(r.toObject());
    }
    return out;
  }
  // What socat printed so far in the client namespace (listener 0: port 1113, 1: port 1114).
  std::string Heard(int i) {
    listeners_[i].WaitForOutput(std::string(1, '\xff') + "never", 50);
    return listeners_[i].Output();
  }
  bool Translated(const std::string& host) {
    for (const auto t : sim_.Dump().value("translations").toArray()) {
      if (t.toObject().value("address").toString().toStdString() == host) return true;
    }
    return false;
  }

  TempHome home_;
  SimulatorFixture sim_;
  std::unique_ptr<TestDatabase> db_;
  CConsoleAppState app_;
  RecordingFrame frame_;
  RecordingNotifier notifier_;
  FakeClock clock_;
  RecordingSleeper sleeper_;
  PreparedNetwork net_;
  std::unique_ptr<CQorMonitorView> view_;
  ChildProcess listeners_[2];
  std::string client_;
  bool created_ = false;
};

TEST_F(PlugPlayNamespace, NoticeBecomesATranslationWithGatewayNoticeEchoAndProbes) {
  // The driver reports the visitor: the console registers its gateway and tells the LAN about it.
  ASSERT_TRUE(sim_.Control(R"({"cmd":"pnp-notice","host":"172.16.5.9","gateway":"172.16.0.1","mac":"02-00-00-00-05-09"})")
                  .value("ok")
                  .toBool());
  ASSERT_TRUE(PumpUntil([this] { return Received(1113).size() == 1; }, 3000)) << "no gateway notice at the relay";
  const QJsonObject notice = Received(1113)[0];
  EXPECT_EQ(notice.value("from").toString().toStdString(), LAN);
  EXPECT_EQ(notice.value("fromPort").toInt(), PLUGPLAY_PORT);
  EXPECT_EQ(notice.value("hex").toString(), "ac100001");
  EXPECT_TRUE(PumpUntil([this] { return Heard(0).find(GATEWAY_NOTICE) != std::string::npos; }, 3000))
      << "no gateway notice in the client namespace";
  EXPECT_FALSE(Translated("172.16.5.9"));

  // Two seconds on, timer 4 translates the host and echoes its notice on port 1114.
  clock_.monotonicMs += 2000;
  view_->OnTimer(TIMER_PLUGPLAY_SETTLE);
  EXPECT_TRUE(Translated("172.16.5.9"));
  EXPECT_EQ(view_->PlugPlayLists().HostCount(), 1u);
  ASSERT_TRUE(PumpUntil([this] { return Received(1114).size() == 1; }, 3000)) << "no echo at the relay";
  EXPECT_EQ(Received(1114)[0].value("hex").toString(), "ac100509ac100001020000000509");
  EXPECT_EQ(Received(1114)[0].value("from").toString().toStdString(), LAN);
  EXPECT_TRUE(PumpUntil([this] { return Heard(1) == NOTICE; }, 3000)) << "no echo in the client namespace";

  // The same notice, and one for a new host, from a client on the LAN: nothing happens.
  for (const char* hostOctet : {"\\011", "\\012"}) {
    SCOPED_TRACE(hostOctet);
    const std::string host = std::string("\\254\\020\\005") + hostOctet;
    const std::string bytes = host + "\\254\\020\\000\\001\\002\\000\\000\\000\\005" + hostOctet;
    ChildProcess sender;
    ASSERT_TRUE(sender.Start("/bin/sh", {"sh", "-c",
                                         "printf '" + bytes + "' | ip netns exec " + client_ + " socat -u - UDP4-SENDTO:" +
                                             LAN + ":11113"}));
    EXPECT_EQ(sender.Wait(10000), 0) << sender.Output();
  }
  Pump(500);
  EXPECT_EQ(Received(1114).size(), 1u) << "a client's datagram was echoed";
  EXPECT_EQ(Received(1113).size(), 1u) << "a client's datagram registered a gateway";
  EXPECT_FALSE(view_->PlugPlayLists().AnyPending());
  EXPECT_EQ(Heard(1), NOTICE);

  // A silent web session at the client's address gets an ARP probe at each probe round.
  view_->AdmitSessionFromManageClient(CLIENT, "web", "web", "计时", 0, 0, "");
  ASSERT_TRUE(view_->IsOnline(Ip(CLIENT)));
  for (std::size_t round = 1; round <= 2; ++round) {
    view_->OnTimer(TIMER_IDLE);
    EXPECT_TRUE(PumpUntil([&] { return Count(Heard(0), "ARPQUERY") == round; }, 3000)) << "round " << round;
  }
  EXPECT_TRUE(notifier_.questions.empty());
}

}  // namespace
}  // namespace qor::test
