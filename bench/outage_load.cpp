// outage_load ENVFILE PIDFILE DATABASE: the login server, the captive DNS responder and the database
// store on one Qt loop, as the console runs them, under load from threads of this process:
//   flood   127.0.0.2 sends wrong-password logins for a real account as fast as it can;
//   login   127.0.0.3 sends a correct login every 50 ms and times the answer;
//   dns     127.0.0.4 sends a DNS query every 20 ms and times the answer.
// Phase 1 floods (about 20,000 a second) with the database well; then, without the flood, the database
// is stopped (SIGSTOP, pid from PIDFILE) for 60 s and let go on, and logins must be answered again.
// Prints per phase the 50th/99th percentile and maximum answer times, the answers lost, and the share
// of the time the loop was blocked (a 5 ms heartbeat's lateness). Run through outage_load.sh.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/login_server_load.h"
#include "console/access/dns_packet.h"
#include "console/access/dns_responder.h"
#include "console/access/pc_server.h"
#include "console/access/portal_client.h"
#include "console/common/clock.h"
#include "console/common/login_protocol.h"
#include "console/database/mysql_store.h"
#include "simulator/portal/portal_sim.h"

namespace {

using namespace qor;
using Clock = std::chrono::steady_clock;
constexpr const char* LAN = "127.0.0.77";
constexpr std::uint16_t LOGIN_PORT = 18099;

sockaddr_in To(std::uint16_t port) { return bench::Ipv4Address(LAN, port); }

std::string DnsQuery(std::uint16_t id) {
  std::string q;
  q += static_cast<char>(id >> 8);
  q += static_cast<char>(id & 0xFF);
  q += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  q += std::string("\x07" "example" "\x03" "com" "\x00", 13);
  q += std::string("\x00\x01\x00\x01", 4);
  return q;
}

// Answer times of one prober in one phase, in ms; a lost answer counts as lost.
struct Samples {
  std::mutex mutex;
  std::vector<double> ms;
  int lost = 0;
  void Add(double v) {
    std::lock_guard<std::mutex> lock(mutex);
    ms.push_back(v);
  }
  void Lose() {
    std::lock_guard<std::mutex> lock(mutex);
    ++lost;
  }
  std::string Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::sort(ms.begin(), ms.end());
    char line[160];
    auto at = [&](double p) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, std::size_t(p * ms.size()))]; };
    std::snprintf(line, sizeof line, "n=%zu p50=%.1f ms p99=%.1f ms max=%.1f ms lost=%d", ms.size(), at(0.5), at(0.99),
                  ms.empty() ? 0.0 : ms.back(), lost);
    ms.clear();
    lost = 0;
    return line;
  }
};

// Sends one request every periodMs and waits up to 5 s for its answer.
void Probe(const char* from, std::uint16_t port, const std::function<std::string(int)>& request, int periodMs,
           const std::atomic<bool>& stop, Samples& samples) {
  const int fd = bench::BoundUdpSocket(from);
  const sockaddr_in to = To(port);
  char buffer[4096];
  for (int i = 0; !stop; ++i) {
    const auto sent = Clock::now();
    const std::string bytes = request(i);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
      samples.Add(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    } else {
      samples.Lose();
    }
    std::this_thread::sleep_until(sent + std::chrono::milliseconds(periodMs));
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: outage_load ENVFILE PIDFILE DATABASE\n");
    return 2;
  }
  const std::string host = "127.0.0.1", port = bench::DatabasePort(argv[1]);
  int dbPid = 0;
  std::ifstream(argv[2]) >> dbPid;
  QCoreApplication app(argc, argv);
  const std::string home = bench::LoginServerHome("outage_load", LOGIN_PORT);
  if (home.empty()) return 1;

  RealClock clock;
  CMySqlStore store;
  store.SetDirectory(home);
  store.SetConnection(host, port, "root", "", argv[3], 0, 0, 0, 0);
  int notices = 0;
  store.SetLinkObserver([&](bool) { ++notices; });
  if (store.Connect() != 1) {
    std::fprintf(stderr, "outage_load: no database\n");
    return 1;
  }
  portalsim::CPortalSim sim;
  std::string error;
  if (!sim.Start({}, &error)) return 1;
  portalsim::PortalAccount bob;
  bob.userId = "u-bob";
  bob.remaintime = "3600";
  bob.remaindata = "500";
  sim.SetAccount(bob);
  CPortalClient portal;
  portal.Create(home);
  portal.SetPort(sim.Port());
  portal.Start("http://127.0.0.1/", false, LAN);
  bench::CountingAdmission admission;
  in_addr lan{};
  ::inet_pton(AF_INET, LAN, &lan);
  CPCServerWnd server(clock);
  server.Create(home);
  server.Start(lan.s_addr, admission, store, portal, false, "http://127.0.0.1/");
  CDnsResponderWnd dns;
  dns.Create();
  if (server.Socket() < 0 || !dns.Start(lan.s_addr, lan.s_addr)) {
    std::fprintf(stderr, "outage_load: cannot bind %s\n", LAN);
    return 1;
  }
  // The loop's heartbeat: its lateness is time the loop was blocked.
  std::atomic<std::int64_t> blockedUs{0};
  auto last = Clock::now();
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    const auto late = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count() - 5000;
    if (late > 2000) blockedUs += late;
    last = now;
  });
  heartbeat.start(5);
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { store.ReplayPending(); });
  tick.start(1000);

  std::atomic<bool> stop{false}, flooding{false};
  Samples logins, lookups;
  const std::string right = BuildLoginRequest("bob", LoginProof("bob", "pw"));
  const std::string guess = BuildLoginRequest("alice", LoginProof("alice", "guess"));
  std::thread flood([&] {
    const int fd = bench::BoundUdpSocket("127.0.0.2");
    const sockaddr_in to = To(LOGIN_PORT);
    char buffer[512];
    // About 20,000 datagrams a second, in bursts of 100 every 5 ms.
    auto next = Clock::now();
    while (!stop) {
      for (int i = 0; flooding && i < 100; ++i) {
        ::sendto(fd, guess.data(), guess.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      }
      while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
      }
      next += std::chrono::milliseconds(5);
      std::this_thread::sleep_until(next);
    }
    ::close(fd);
  });
  std::thread loginProbe(
      [&] { Probe("127.0.0.3", LOGIN_PORT, [&](int) { return right; }, 50, stop, logins); });
  std::thread dnsProbe([&] {
    Probe("127.0.0.4", DNS_REDIRECT_PORT, [](int i) { return DnsQuery(static_cast<std::uint16_t>(i)); }, 20, stop,
          lookups);
  });

  std::thread control([&] {
    auto phase = [&](const char* name, int seconds) {
      const std::int64_t before = blockedUs;
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      const double share = static_cast<double>(blockedUs - before) / (seconds * 1e6);
      std::printf("%-32s login %s\n%-32s dns   %s\n%-32s loop blocked %.1f%% of the time\n", name,
                  logins.Take().c_str(), "", lookups.Take().c_str(), "", share * 100);
      std::fflush(stdout);
    };
    std::this_thread::sleep_for(std::chrono::seconds(1));
    logins.Take();
    lookups.Take();
    flooding = true;
    phase("flood, database well", 10);
    flooding = false;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    logins.Take();
    lookups.Take();
    ::kill(dbPid, SIGSTOP);
    phase("database stopped, first 30 s", 30);
    phase("database stopped, next 30 s", 30);
    ::kill(dbPid, SIGCONT);
    phase("database back (pause runs out)", 45);
    std::printf("operator notices: %d (one when the database stopped answering, one when it was back)\n"
                "target: p99 of the login and DNS answers below 100 ms while flooded; no DNS answer later than\n"
                "about 3 s and the loop blocked below 10%% while the database is stopped\n",
                notices);
    stop = true;
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  const int rc = app.exec();
  control.join();
  flood.join();
  loginProbe.join();
  dnsProbe.join();
  server.Stop();
  dns.Destroy();
  sim.Stop();
  return rc;
}
