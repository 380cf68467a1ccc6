// logout_flood_load [ROUNDS]: the row of refusal_flood_load.sh for a flood beside a slow driver. The
// console's view headless as billing runs it, over qorfiltersim in this process answering every call
// at 0.9 of a 1-s time-out, with its own login server, the portal stand-in and a database of its own
// on the scripts/testdb.sh server named by $QOR_TESTDB_DIR; timer 1 every 3 s and timer 2 every 5 s.
// Per round: ten guests log in (driver quick), then the driver slows down, refused logins (the
// portal's refusal) come from 1,024 forged addresses at 50,000 a second, and the guests log out one
// after another, 0.6 s apart, each through the login client's own logout sender (on a thread of its
// own). It prints the logouts that ended their sessions within 30 s of the last one, the kernel's
// drops on the server's socket, the longest stretch in which the kernel dropped every datagram (the
// socket's queue full, the thread reading nothing) and the flood's rate; then the medians over the rounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_engine_support.h"
#include "bench/login_server_load.h"
#include "console/access/pc_server.h"
#include "console/access/portal_client.h"
#include "console/common/login_protocol.h"
#include "console/engine/driver_api.h"
#include "console/engine/qor_monitor_view.h"
#include "login-client/logout_sender.h"
#include "simulator/filter_sim_core.h"
#include "simulator/filter_sim_server.h"
#include "simulator/portal/portal_sim.h"

namespace {

using namespace qor;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* LAN = "127.0.0.79";
constexpr std::uint16_t LOGIN_PORT = 18099;
constexpr int GUESTS = 10;
constexpr int ANSWER_TIMEOUT_MS = 1000;
constexpr int SLOW_ANSWER_MS = ANSWER_TIMEOUT_MS * 9 / 10;
constexpr int FORGED_RATE = 50000;
constexpr int LOGOUT_GAP_MS = 600;

std::string Guest(int i) { return "127.0.0." + std::to_string(150 + i); }
std::uint32_t Ip(const std::string& dotted) { return bench::Ipv4Address(dotted.c_str(), 0).sin_addr.s_addr; }

struct Figures {
  int taken = 0;
  long drops = 0;
  long holdMs = 0;
  double rate = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

class World {
 public:
  World() {
    std::string error;
    if (!filter_.Start(ground_.device, &error)) throw std::runtime_error("simulator: " + error);
    std::string users = "insert into users(userid,loginname,password,type,onlines,checked,gpid) values"
                        "('u-bob','bob','pw','t',0,'n',0)";
    if (!portal_.Start({}, &error)) throw std::runtime_error("portal: " + error);
    portalsim::PortalAccount bob;
    bob.userId = "u-bob";
    bob.pass = "false";
    portal_.SetAccount(bob);
    for (int i = 0; i < GUESTS; ++i) {
      users += ",('u-g" + std::to_string(i) + "','g" + std::to_string(i) + "','pw','t',0,'n',0)";
      portalsim::PortalAccount a;
      a.userId = "u-g" + std::to_string(i);
      a.remaintime = "3600";
      portal_.SetAccount(a);
    }
    ground_.Exec(users);
    portal_.SetPrepaidOffered(false);
    { std::ofstream(ground_.home + "/qorport.txt") << LOGIN_PORT << "\r\n"; }
    view_ = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
    view_->OnInitialUpdate();
    if (!view_->DriverOpen()) throw std::runtime_error("the view has no driver");
    view_->Store().SetConnection(ground_.env["host"], ground_.env["port"], ground_.env["user"],
                                 ground_.env["password"], ground_.database, 0, 0, 0, 0);
    if (view_->Store().Connect() != 1) throw std::runtime_error("the store did not connect");
    view_->SetDatabaseConnected(true);
    view_->ResetSessionTable();
    view_->SetBillingRunningForTesting(true);
    Dll().DLL_FUNC_14(view_->DriverHandle(), 1, 0);
    view_->Portal().SetPort(portal_.Port());
    view_->Portal().Start("http://127.0.0.1/", false, LAN);
    view_->LoginServer().Start(Ip(LAN), *view_, view_->Store(), view_->Portal(), false, "http://127.0.0.1/");
    if (view_->LoginServer().Socket() < 0) throw std::runtime_error(std::string("cannot bind ") + LAN);
  }
  ~World() {
    view_->LoginServer().Stop();
    view_->EndAllSessions();
    view_.reset();
    portal_.Stop();
    filter_.Stop();
  }

  CQorMonitorView& View() { return *view_; }
  void Slow(bool slow) {
    core_.Control(slow ? R"({"cmd":"fail","mode":"delay","ms":)" + std::to_string(SLOW_ANSWER_MS) + "}"
                       : std::string(R"({"cmd":"clear-faults"})"));
  }

 private:
  bench::BenchGround ground_{QOR_SOURCE_DIR, "bench_logout_flood_"};
  sim::FilterSimCore core_;
  sim::FilterSimServer filter_{core_};
  portalsim::CPortalSim portal_;
  CConsoleAppState app_;
  bench::QuietFrame frame_;
  bench::QuietNotifier notifier_;
  RealClock clock_;
  bench::NoSleep sleeper_;
  std::unique_ptr<CQorMonitorView> view_;
};

// Runs the loop, with the view's timers 1 and 2 due as set, until done() or limit.
struct Loop {
  CQorMonitorView& view;
  Clock::time_point nextRefresh = Clock::now() + std::chrono::seconds(3);
  Clock::time_point nextIdle = Clock::now() + std::chrono::seconds(5);
  bool Run(const std::function<bool()>& done, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
      pollfd p{view.LoginServer().Socket(), POLLIN, 0};
      ::poll(&p, 1, 1);
      QCoreApplication::processEvents();
      if (Clock::now() >= nextRefresh) {
        nextRefresh = Clock::now() + std::chrono::seconds(3);
        view.OnTimer(TIMER_REFRESH);
      }
      if (Clock::now() >= nextIdle) {
        nextIdle = Clock::now() + std::chrono::seconds(5);
        view.OnTimer(TIMER_IDLE);
      }
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
    }
  }
};

// Logs guest i in as the login client does (sent again after 2 s); whether it got its welcome.
bool LogIn(Loop& loop, int i) {
  const int fd = bench::BoundUdpSocket(Guest(i).c_str());
  const std::string name = "g" + std::to_string(i);
  const std::string request = BuildLoginRequest(name, LoginProof(name, "pw"), "00-11-22-33-44-55");
  const sockaddr_in to = bench::Ipv4Address(LAN, LOGIN_PORT);
  char buffer[512];
  bool welcome = false;
  auto lastSend = Clock::now() - std::chrono::seconds(2);
  loop.Run(
      [&] {
        if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
          welcome = std::string(buffer, 7) == "welcome";
          return true;
        }
        if (Clock::now() - lastSend >= std::chrono::seconds(2)) {
          lastSend = Clock::now();
          ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        return false;
      },
      milliseconds(6000));
  ::close(fd);
  return welcome;
}

Figures Round(World& world) {
  CQorMonitorView& view = world.View();
  Loop loop{view};
  for (int i = 0; i < GUESTS; ++i) {
    if (!LogIn(loop, i)) std::fprintf(stderr, "logout_flood_load: guest %d not logged in\n", i);
  }
  world.Slow(true);
  const long dropsBefore = bench::KernelUdpSocket(LAN, LOGIN_PORT).drops;
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::thread flood([&] {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    const sockaddr_in any = bench::Ipv4Address("0.0.0.0", 0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    const sockaddr_in to = bench::Ipv4Address(LAN, LOGIN_PORT);
    const std::string request = BuildLoginRequest("bob", LoginProof("bob", "pw"), "00-11-22-33-44-55");
    char buffer[512];
    auto paced = Clock::now();
    for (std::uint32_t i = 0; !stop; ++i) {
      if (bench::SendFrom(fd, to, request, htonl(0x7F010000u | (i % 1024)))) ++sent;
      if (i % 256 == 255) {
        while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        paced += std::chrono::microseconds(256 * 1000000 / FORGED_RATE);
        std::this_thread::sleep_until(paced);
      }
    }
    ::close(fd);
  });
  // The longest stretch in which the kernel kept dropping what arrived (a rise at least every 25 ms:
  // the flood comes in bursts every 5 ms): the queue stayed full, the thread did not read it.
  std::atomic<long> longest{0};
  std::thread watch([&] {
    Clock::time_point since;
    Clock::time_point lastRise;
    long last = bench::KernelUdpSocket(LAN, LOGIN_PORT).drops;
    while (!stop) {
      std::this_thread::sleep_for(milliseconds(2));
      const long drops = bench::KernelUdpSocket(LAN, LOGIN_PORT).drops;
      const auto now = Clock::now();
      if (drops > last) {
        if (now - lastRise > milliseconds(25)) since = now;
        lastRise = now;
        longest = std::max<long>(longest, std::chrono::duration_cast<milliseconds>(now - since).count());
      }
      last = drops;
    }
  });
  const auto floodStart = Clock::now();
  loop.Run([] { return false; }, milliseconds(500));

  QThread clients;
  clients.start();
  QObject context;
  context.moveToThread(&clients);
  bench::NoSleep noSleep;
  std::vector<std::unique_ptr<CLogoutSender>> senders;
  QMetaObject::invokeMethod(&context, [&] {
    for (int i = 0; i < GUESTS; ++i) {
      senders.push_back(std::make_unique<CLogoutSender>(noSleep));
      CLogoutSender* sender = senders.back().get();
      const QHostAddress from(QString::fromStdString(Guest(i)));
      QTimer::singleShot(milliseconds(LOGOUT_GAP_MS * i), sender,
                         [sender, from] { sender->Start(Ip(LAN), LOGIN_PORT, from); });
    }
  });
  auto allEnded = [&] {
    for (int i = 0; i < GUESTS; ++i) {
      if (view.Table().RecordOf(Ip(Guest(i))) != nullptr) return false;
    }
    return true;
  };
  loop.Run(allEnded, milliseconds(LOGOUT_GAP_MS * GUESTS + 30000));
  stop = true;
  flood.join();
  watch.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
  QMetaObject::invokeMethod(&context, [&] { senders.clear(); }, Qt::BlockingQueuedConnection);
  clients.quit();
  clients.wait();

  Figures f;
  for (int i = 0; i < GUESTS; ++i) f.taken += view.Table().RecordOf(Ip(Guest(i))) == nullptr ? 1 : 0;
  f.drops = bench::KernelUdpSocket(LAN, LOGIN_PORT).drops - dropsBefore;
  f.holdMs = longest;
  f.rate = static_cast<double>(sent) / seconds;
  world.Slow(false);
  // The sessions whose logout was lost end here, so that the next round begins alike.
  for (int i = 0; i < GUESTS; ++i) view.EndSession(Ip(Guest(i)));
  loop.Run([] { return false; }, milliseconds(200));
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  ::setenv("QOR_DRIVER_TIMEOUT_MS", std::to_string(ANSWER_TIMEOUT_MS).c_str(), 1);
  QCoreApplication app(argc, argv);
  try {
    World world;
    std::vector<double> taken, drops, holds, rates;
    for (int round = 1; round <= rounds; ++round) {
      const Figures f = Round(world);
      std::printf("round %d  slow driver (0.9x of %d ms), portal refusal x1024  flood %8.0f/s  logouts taken %d/%d"
                  "  kernel drops %ld  longest hold %ld ms\n",
                  round, ANSWER_TIMEOUT_MS, f.rate, f.taken, GUESTS, f.drops, f.holdMs);
      std::fflush(stdout);
      taken.push_back(f.taken);
      drops.push_back(static_cast<double>(f.drops));
      holds.push_back(static_cast<double>(f.holdMs));
      rates.push_back(f.rate);
    }
    std::printf("%-22s flood/s %.0f  logouts taken %.0f/%d (min %.0f)  kernel drops %.0f  longest hold %.0f ms"
                " (max %.0f)\n",
                "slow driver x1024", Median(rates), Median(taken), GUESTS, *std::min_element(taken.begin(), taken.end()),
                Median(drops), Median(holds), *std::max_element(holds.begin(), holds.end()));
    std::printf("target: every logout taken, the thread held about one driver time-out at most\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "logout_flood_load: %s\n", e.what());
    return 1;
  }
  return 0;
}
