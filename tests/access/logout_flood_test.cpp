// Logouts beside a slow driver under a flood: the console's own login server (the engine takes its
// socket between slow driver exchanges), the driver answering every call at 0.9 of its time-out,
// refused logins from 1,024 forged addresses at 50,000 a second, and ten guests logging out through
// the login client's own logout sender. Each logout must end its session, billed to the moment it was
// read however long its end waits behind the others; the thread is never held for much longer than
// one driver exchange.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/login_server_load.h"
#include "console/common/login_protocol.h"
#include "console/engine/qor_monitor_view.h"
#include "login-client/logout_sender.h"
#include "tests/access/login_engine_fixture.h"

namespace qor::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A time-out long enough that one held exchange lasts about as long as the kernel's queue holds the
// flood (and far longer than the old 0.4-s spread of the logouts), and that a machine under load does
// not push a 0.9 answer past it.
constexpr int ANSWER_TIMEOUT_MS = 1000;
constexpr int SLOW_ANSWER_MS = ANSWER_TIMEOUT_MS * 9 / 10;
constexpr int GUESTS = 10;

class LogoutFloodTest : public LoginServerEngineTest {
 protected:
  void SetUp() override {
    ::setenv("QOR_DRIVER_TIMEOUT_MS", std::to_string(ANSWER_TIMEOUT_MS).c_str(), 1);
    LoginServerEngineTest::SetUp();
    if (HasFatalFailure()) return;
    // The view's own server, as billing starts it: the engine takes its socket between exchanges.
    server_.Stop();
    Server().Start(Ipv4(lanText_), *view_, view_->Store(), portal_, false, "http://127.0.0.1/");
    ASSERT_GE(Server().Socket(), 0);
  }
  void TearDown() override {
    Server().Stop();
    clock_.onRead = nullptr;
    ::unsetenv("QOR_DRIVER_TIMEOUT_MS");
    LoginServerEngineTest::TearDown();
  }
  CPCServerWnd& Server() { return view_->LoginServer(); }

  // The loop as the console runs it: timer 1 every 3 s and timer 2 every 5 s (of real time, the
  // console's clock following), until done() or limit.
  bool RunConsole(const std::function<bool()>& done, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
      WaitReadable(Server().Socket(), 1);
      SyncClock();
      QCoreApplication::processEvents();
      const auto now = Clock::now();
      if (now >= nextRefresh_) {
        if (beforeRefresh_) std::exchange(beforeRefresh_, nullptr)();
        nextRefresh_ = now + std::chrono::seconds(3);
        clock_.now += 3;
        view_->OnTimer(TIMER_REFRESH);
      }
      if (Clock::now() >= nextIdleRound_) {
        nextIdleRound_ = Clock::now() + std::chrono::seconds(5);
        view_->OnTimer(TIMER_IDLE);
      }
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
    }
  }

  Clock::time_point nextRefresh_ = Clock::time_point::max();
  Clock::time_point nextIdleRound_ = Clock::time_point::max();
  std::function<void()> beforeRefresh_;  // runs once, just before the next refresh
};

TEST_F(LogoutFloodTest, EveryLogoutEndsItsSessionBesideASlowDriver) {
  AddUser("bob", "u-bob");
  portalsim::PortalAccount refused;
  refused.userId = "u-bob";
  refused.pass = "false";
  portalSim_.SetAccount(refused);
  FollowRealTime();
  // Both clocks follow real time at every reading, even within one turn of the loop that a slow
  // driver holds, as the console's own clocks do.
  const std::int64_t wallBase = clock_.now;
  clock_.onRead = [this, wallBase] {
    SyncClock();
    clock_.now = wallBase + static_cast<std::int64_t>((clock_.monotonicMs - realBase_) / 1000u);
  };
  auto msAt = [this](Clock::time_point t) {
    return realBase_ + static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(t - realStart_).count());
  };
  std::vector<std::uint64_t> startMs;
  for (int i = 0; i < GUESTS; ++i) {
    const std::string name = "g" + std::to_string(i);
    Account(name, "u-" + name);
    const auto answer = LoginOnLoop(ClientAddress(i), name, milliseconds(4500));
    ASSERT_TRUE(answer) << name;
    ASSERT_EQ(answer->first, Welcome("time=3600,flow=500")) << name;
    const CSessionRecord* r = view_->Table().RecordOf(Ipv4(ClientAddress(i)));
    ASSERT_NE(r, nullptr) << name;
    startMs.push_back(r->billingStartMs);
  }
  ASSERT_EQ(Server().Clients().size(), static_cast<std::size_t>(GUESTS));

  ASSERT_TRUE(sim_.Control(R"({"cmd":"fail","mode":"delay","ms":)" + std::to_string(SLOW_ANSWER_MS) + "}")
                  .value("ok")
                  .toBool());
  const long dropsBefore = bench::KernelUdpSocket(lanText_.c_str(), port_).drops;
  std::atomic<long> sent{0};
  const std::string request = BuildLoginRequest("bob", LoginProof("bob", "pw"));
  std::jthread flood([&](const std::stop_token& stop) {
    // 127.1.x.y, 1,024 of them in turn.
    FloodFromForgedSources(
        stop, Ipv4(lanText_), port_,
        [&](std::uint32_t i) { return std::pair{htonl(0x7F010000u | (i % 1024)), request}; }, sent);
  });
  // The longest stretch in which the kernel kept dropping what arrived (a rise at least every 25 ms:
  // the flood comes in bursts every 10 ms): the queue stayed full, the thread did not read it. A hold
  // of the thread shows as this less the queue's filling time.
  std::atomic<long> longestHoldMs{0};
  std::jthread watch([&](const std::stop_token& stop) {
    Clock::time_point since;
    Clock::time_point lastRise;
    long last = bench::KernelUdpSocket(lanText_.c_str(), port_).drops;
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(milliseconds(2));
      const long drops = bench::KernelUdpSocket(lanText_.c_str(), port_).drops;
      const auto now = Clock::now();
      if (drops > last) {
        if (now - lastRise > milliseconds(25)) since = now;
        lastRise = now;
        const long held = std::chrono::duration_cast<milliseconds>(now - since).count();
        if (held > longestHoldMs) longestHoldMs = held;
      }
      last = drops;
    }
  });

  // The guests log out together a third of a second into a held refresh, each through the login
  // client's own sender, on a thread of their own.
  QThread clients;
  clients.start();
  QObject context;
  context.moveToThread(&clients);
  RealSleeper sleeper;
  std::vector<std::unique_ptr<CLogoutSender>> senders;
  std::vector<Clock::time_point> sentAt(GUESTS);  // each guest's first logout datagram
  const std::uint32_t lan = Ipv4(lanText_);
  const std::uint16_t port = port_;
  RunConsole([] { return false; }, milliseconds(400));  // the flood under way
  beforeRefresh_ = [&] {
    QMetaObject::invokeMethod(&context, [&] {
      for (int i = 0; i < GUESTS; ++i) {
        senders.push_back(std::make_unique<CLogoutSender>(sleeper));
        CLogoutSender* sender = senders.back().get();
        const QHostAddress from(QString::fromStdString(ClientAddress(i)));
        QTimer::singleShot(milliseconds(SLOW_ANSWER_MS * 3 / 8 + 10 * i), sender,
                           [&sentAt, i, sender, from, lan, port] {
                             sentAt[static_cast<std::size_t>(i)] = Clock::now();
                             sender->Start(lan, port, from);
                           });
      }
    });
  };
  nextRefresh_ = Clock::now();
  nextIdleRound_ = Clock::now() + std::chrono::seconds(2);
  auto allEnded = [&] {
    for (int i = 0; i < GUESTS; ++i) {
      if (view_->Table().RecordOf(Ipv4(ClientAddress(i))) != nullptr) return false;
    }
    return true;
  };
  // Each end costs two slow exchanges; a lost logout leaves its session to the 60-s sweep.
  const bool ended = RunConsole(allEnded, milliseconds(GUESTS * 2 * SLOW_ANSWER_MS + 12000));
  flood.request_stop();
  flood.join();
  watch.request_stop();
  watch.join();
  QMetaObject::invokeMethod(&context, [&] { senders.clear(); }, Qt::BlockingQueuedConnection);
  clients.quit();
  clients.wait();
  const long drops = bench::KernelUdpSocket(lanText_.c_str(), port_).drops - dropsBefore;
  RecordProperty("longest_hold_ms", static_cast<int>(longestHoldMs));
  RecordProperty("kernel_drops", static_cast<int>(drops));

  EXPECT_TRUE(ended) << "a logout was lost";
  EXPECT_GT(sent, 50000) << "not a real flood";
  // About one exchange at a time, with room for a loaded machine; before, one end held it for two
  // exchanges and a batch of logouts for two each.
  EXPECT_LT(longestHoldMs, ANSWER_TIMEOUT_MS * 3 / 2);
  ASSERT_TRUE(sim_.Control(R"({"cmd":"clear-faults"})").value("ok").toBool());
  for (int i = 0; i < GUESTS; ++i) {
    const std::string guest = ClientAddress(i);
    SCOPED_TRACE(guest);
    EXPECT_EQ(HistoryRows(guest), 1);
    EXPECT_EQ(LoginRows(guest), 0);
    // Billed to the read of its logout: at most one held exchange after one of its client's five
    // sends (spread over 2.5 s, the first ones may meet a full queue), never the two exchanges of
    // each end before its own (before, the tenth guest was billed some 18 s more).
    const double sent = static_cast<double>(msAt(sentAt[static_cast<std::size_t>(i)]) - startMs[i]) / 1000.0;
    const std::string row = Scalar("select concat(usetime,' ',timestampdiff(second,starttime,endtime)) from history "
                                   "where ipaddr='" + guest + "'");
    const double billed = std::stod(row.substr(0, row.find(' ')));
    const double span = std::stod(row.substr(row.find(' ') + 1));
    EXPECT_GE(billed, sent - 1) << row;
    EXPECT_LE(billed, sent + 2.5 + 1.5) << "logout sent " << sent << " s into the session";
    EXPECT_NEAR(span, billed, 1) << "the row ends where it is billed to";
  }
  EXPECT_TRUE(Server().Clients().empty());
  ExpectConsistent();
}

}  // namespace
}  // namespace qor::test
