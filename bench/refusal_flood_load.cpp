// refusal_flood_load ENVFILE DATABASE [SECONDS] [ROUNDS]: the login server and the database store on one
// Qt loop, as the console runs them, while one host floods refused logins of one kind at a time, from
// threads of this process:
//   flood  127.0.0.2 sends the same refused login request as fast as one thread can; for the
//          many-address kinds the request comes from 1,024, 4,096, 65,536 or 200,000 addresses in turn
//          (127.1.0.0 on, set per datagram with IP_PKTINFO), 50,000 a second; the varied kind sends
//          each datagram its own wrong proof of an account;
//   guest  127.0.0.3 logs in, sends a keep-alive and logs out (the logout once) every 50 ms, times the
//          login's answer from its first send (sent again after 2 s as the login client does, lost
//          after 4.5 s) and counts a logout lost when the engine has not heard of it within a second.
// The kinds: none (the guest alone, for reference), wrong password, unknown account, disabled account,
// prepaid card with a wrong password, login limit reached, portal refusal, then portal refusal from
// 1,024 addresses, unknown account from 4,096, portal refusal from 65,536 and varied wrong passwords
// from 200,000 (each its own, so no refusal is remembered). A round runs every kind in
// turn for SECONDS (4) each; ROUNDS (3) rounds. Per round and kind it prints the flood's rate, the
// guest's answer times (p50, p99, max), answers and logouts lost, the flooder's answers and the
// portal's checks of its account (per second), the kernel's drops on the server socket, and the loop's
// CPU per flood datagram it read (the main thread's CPU time less the guest-alone rate, over the
// datagrams sent less the kernel's drops), and on a line of its own the database's statements a second
// (all sessions'). Then per kind the medians and the spread over the rounds.
// Run through refusal_flood_load.sh, which makes the accounts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/login_server_load.h"
#include "console/access/pc_server.h"
#include "console/access/portal_client.h"
#include "console/common/clock.h"
#include "console/common/login_protocol.h"
#include "console/common/md5.h"
#include "console/database/mysql_store.h"
#include "simulator/portal/portal_sim.h"

namespace {

using namespace qor;
using Clock = std::chrono::steady_clock;
constexpr const char* LAN = "127.0.0.78";
constexpr const char* FLOODER = "127.0.0.2";
constexpr const char* GUEST = "127.0.0.3";
constexpr std::uint16_t LOGIN_PORT = 18098;

void Send(int fd, const std::string& bytes) {
  static const sockaddr_in to = bench::Ipv4Address(LAN, LOGIN_PORT);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

double At(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The kernel's drop count of the UDP socket bound to address:port.
long KernelDrops(const char* address, std::uint16_t port) {
  return std::max(0L, bench::KernelUdpSocket(address, port).drops);
}

double ThreadCpuSeconds(clockid_t cpu) {
  timespec t{};
  ::clock_gettime(cpu, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Kind {
  const char* name;
  std::string request;  // empty: no flood
  std::string userId;   // whose portal checks are counted
  int sources = 1;      // 1: from FLOODER as fast as one thread sends; more: forged addresses at FORGED_RATE
  bool varied = false;  // each datagram its own proof of the request's account
};

constexpr int FORGED_RATE = 50000;

// The forged source address i (127.1.0.0 + i), network byte order.
std::uint32_t ForgedAddress(int i) { return htonl(0x7F010000u + static_cast<std::uint32_t>(i & 0xFFFFF)); }

// The server's count of statements (every session's), or -1.
long Statements(MYSQL* conn) {
  if (conn == nullptr || mysql_query(conn, "show global status like 'Questions'") != 0) return -1;
  long value = -1;
  if (MYSQL_RES* res = mysql_store_result(conn)) {
    if (MYSQL_ROW row = mysql_fetch_row(res)) value = std::atol(row[1]);
    mysql_free_result(res);
  }
  return value;
}

// Sends bytes to the server from the address source.
void SendFrom(int fd, const std::string& bytes, std::uint32_t source) {
  static const sockaddr_in to = bench::Ipv4Address(LAN, LOGIN_PORT);
  bench::SendFrom(fd, to, bytes, source);
}

struct Figures {
  double rate = 0, p50 = 0, p99 = 0, max = 0, answersPerSecond = 0, checksPerSecond = 0, cpuUs = 0;
  double statementsPerSecond = 0;
  long lost = 0, logoutsLost = 0, drops = 0, logins = 0;
};

// The guest's side: what it measured since the last Take.
struct Guest {
  std::mutex mutex;
  std::vector<double> ms;
  long lost = 0, logoutsLost = 0;
  void Take(Figures& f) {
    std::lock_guard<std::mutex> lock(mutex);
    f.logins = static_cast<long>(ms.size());
    f.p50 = At(ms, 0.5);
    f.p99 = At(ms, 0.99);
    f.max = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    f.lost = lost;
    f.logoutsLost = logoutsLost;
    ms.clear();
    lost = logoutsLost = 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: refusal_flood_load ENVFILE DATABASE [SECONDS] [ROUNDS]\n");
    return 2;
  }
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 4;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  const std::string port = bench::DatabasePort(argv[1]);
  QCoreApplication app(argc, argv);
  const std::string home = bench::LoginServerHome("refusal_flood", LOGIN_PORT);
  if (home.empty()) return 1;

  RealClock clock;
  CMySqlStore store;
  store.SetDirectory(home);
  store.SetConnection("127.0.0.1", port, "root", "", argv[2], 0, 0, 0, 0);
  if (store.Connect() != 1) {
    std::fprintf(stderr, "refusal_flood_load: no database\n");
    return 1;
  }
  // The one login the account "one" allows is taken elsewhere.
  store.InsertLogin("10.0.0.7", "u-one", "1", 0, 0, "2024-01-01 00:00:00");
  portalsim::CPortalSim sim;
  std::string error;
  if (!sim.Start({}, &error)) return 1;
  for (const char* id : {"u-guest", "u-one", "u-bob"}) {
    portalsim::PortalAccount a;
    a.userId = id;
    a.remaintime = "3600";
    if (std::string(id) == "u-bob") a.pass = "false";
    sim.SetAccount(a);
  }
  CPortalClient portal;
  portal.Create(home);
  portal.SetPort(sim.Port());
  portal.Start("http://127.0.0.1/", false, LAN);
  bench::CountingAdmission admission;
  CPCServerWnd server(clock);
  server.Create(home);
  server.Start(bench::Ipv4Address(LAN, 0).sin_addr.s_addr, admission, store, portal, false, "http://127.0.0.1/");
  if (server.Socket() < 0) {
    std::fprintf(stderr, "refusal_flood_load: cannot bind %s\n", LAN);
    return 1;
  }
  clockid_t loopCpu{};
  pthread_getcpuclockid(pthread_self(), &loopCpu);

  auto request = [](const char* name, const char* password) {
    return BuildLoginRequest(name, LoginProof(name, password), "00-11-22-33-44-55");
  };
  const std::vector<Kind> kinds = {
      {"none", "", ""},
      {"wrong password", request("alice", "guess"), "u-alice"},
      {"unknown account", request("nobody", "pw"), ""},
      {"disabled account", request("off", "pw"), "u-off"},
      {"card, wrong password", request("card1", "guess"), ""},
      {"login limit", request("one", "pw"), "u-one"},
      {"portal refusal", request("bob", "pw"), "u-bob"},
      {"portal refusal x1024", request("bob", "pw"), "u-bob", 1024},
      {"unknown account x4096", request("nobody", "pw"), "", 4096},
      {"portal refusal x65536", request("bob", "pw"), "u-bob", 65536},
      {"varied refusals x200000", request("alice", "guess"), "u-alice", 200000, true},
  };

  std::atomic<bool> stop{false};
  std::atomic<int> flooding{-1};
  std::atomic<long> floodSent{0}, floodAnswers{0};
  std::thread flood([&] {
    const int fd = bench::BoundUdpSocket(FLOODER);
    // The forged addresses' socket: bound to any, so that the answers to them all arrive here.
    const int forged = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(forged, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    const sockaddr_in any = bench::Ipv4Address("0.0.0.0", 0);
    ::bind(forged, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    char buffer[512];
    int next = 0;
    auto paced = Clock::now();
    while (!stop) {
      const int k = flooding;
      if (k < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        paced = Clock::now();
        continue;
      }
      const Kind& kind = kinds[static_cast<std::size_t>(k)];
      if (kind.sources == 1) {
        for (int i = 0; i < 256; ++i) Send(fd, kind.request);
      } else {
        // 256 datagrams every 5.12 ms: 50,000 a second.
        for (int i = 0; i < 256; ++i) {
          const int n = next++;
          if (kind.varied) {
            Md5Hash proof{};  // any bytes but the right proof are a wrong password
            std::memcpy(proof.data(), &n, sizeof n);
            SendFrom(forged, BuildLoginRequest("alice", proof), ForgedAddress(n % kind.sources));
          } else {
            SendFrom(forged, kind.request, ForgedAddress(n % kind.sources));
          }
        }
        paced += std::chrono::microseconds(256 * 1000000 / FORGED_RATE);
        std::this_thread::sleep_until(paced);
      }
      floodSent += 256;
      while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++floodAnswers;
      while (::recv(forged, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++floodAnswers;
    }
    ::close(fd);
    ::close(forged);
  });
  Guest guest;
  std::thread guestThread([&] {
    const int fd = bench::BoundUdpSocket(GUEST);
    const std::string login = request("guest", "pw");
    const std::string keepAlive = BuildKeepAlive("guest");
    char buffer[4096];
    while (!stop) {
      const auto sent = Clock::now();
      // As the login client: the request, and once more after 2 s without an answer; given up 2.5 s
      // after the second.
      Send(fd, login);
      pollfd p{fd, POLLIN, 0};
      bool answered = ::poll(&p, 1, 2000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 0;
      if (!answered && !stop) {
        Send(fd, login);
        answered = ::poll(&p, 1, 2500) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 0;
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
      {
        std::lock_guard<std::mutex> lock(guest.mutex);
        if (answered) {
          guest.ms.push_back(ms);
        } else {
          ++guest.lost;
        }
      }
      if (answered) {
        const int once = bench::BoundUdpSocket(GUEST);
        Send(once, keepAlive);
        ::close(once);
        const long before = admission.logoffs;
        const int bye = bench::BoundUdpSocket(GUEST);
        Send(bye, std::string(LOGOUT_DATAGRAM));
        ::close(bye);
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        while (admission.logoffs == before && Clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (admission.logoffs == before) {
          std::lock_guard<std::mutex> lock(guest.mutex);
          ++guest.logoutsLost;
        }
      }
      std::this_thread::sleep_until(sent + std::chrono::milliseconds(50));
    }
    ::close(fd);
  });

  std::map<std::string, std::vector<Figures>> results;
  std::thread control([&] {
    MYSQL* statements = mysql_init(nullptr);
    if (mysql_real_connect(statements, "127.0.0.1", "root", "", nullptr, static_cast<unsigned>(std::atoi(port.c_str())),
                           nullptr, 0) == nullptr) {
      mysql_close(statements);
      statements = nullptr;
    }
    auto checksOf = [&](const std::string& userId) {
      if (userId.empty()) return 0u;
      unsigned n = 0;
      for (const auto& r : sim.Requests()) n += r.raw.find("userid=" + userId + " ") != std::string::npos ? 1 : 0;
      return n;
    };
    double quietCpuPerSecond = 0;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int round = 1; round <= rounds; ++round) {
      for (std::size_t k = 0; k < kinds.size(); ++k) {
        const Kind& kind = kinds[k];
        Figures f;
        guest.Take(f);
        // The stand-in keeps its last 10,000 requests: counted afresh for each kind.
        sim.ClearRequests();
        const unsigned checks = checksOf(kind.userId);
        const long drops = KernelDrops(LAN, LOGIN_PORT);
        const long sent = floodSent;
        const long answers = floodAnswers;
        const double cpu = ThreadCpuSeconds(loopCpu);
        const long statementsBefore = Statements(statements);
        const auto start = Clock::now();
        flooding = kind.request.empty() ? -1 : static_cast<int>(k);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        flooding = -1;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double used = ThreadCpuSeconds(loopCpu) - cpu;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last datagrams read
        guest.Take(f);
        f.drops = KernelDrops(LAN, LOGIN_PORT) - drops;
        const long flooded = floodSent - sent;
        f.rate = static_cast<double>(flooded) / elapsed;
        f.checksPerSecond = (checksOf(kind.userId) - checks) / elapsed;
        f.answersPerSecond = static_cast<double>(floodAnswers - answers) / elapsed;
        f.statementsPerSecond = static_cast<double>(Statements(statements) - statementsBefore) / elapsed;
        if (kind.request.empty()) {
          quietCpuPerSecond = used / elapsed;
        } else {
          const long read = flooded - f.drops;
          f.cpuUs = read > 0 ? std::max(0.0, used - quietCpuPerSecond * elapsed) * 1e6 / static_cast<double>(read) : 0;
        }
        std::printf("round %d  %-22s flood %8.0f/s  guest n=%-4ld p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms  lost %ld"
                    "  logouts lost %ld  flood answers %.2f/s  portal checks %.2f/s  kernel drops %ld"
                    "  loop CPU %.3f us/datagram\n",
                    round, kind.name, f.rate, f.logins, f.p50, f.p99, f.max, f.lost, f.logoutsLost,
                    f.answersPerSecond, f.checksPerSecond, f.drops, f.cpuUs);
        std::printf("round %d  %-22s database statements %.1f/s\n", round, kind.name, f.statementsPerSecond);
        std::fflush(stdout);
        results[kind.name].push_back(f);
      }
    }
    std::printf("\nmedians over %d rounds (spread min-max)\n", rounds);
    for (const Kind& kind : kinds) {
      const auto& all = results[kind.name];
      auto column = [&](double Figures::*field) {
        std::vector<double> v;
        for (const Figures& f : all) v.push_back(f.*field);
        char text[64];
        std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", At(v, 0.5), *std::min_element(v.begin(), v.end()),
                      *std::max_element(v.begin(), v.end()));
        return std::string(text);
      };
      long lost = 0, logoutsLost = 0, drops = 0;
      for (const Figures& f : all) {
        lost += f.lost;
        logoutsLost += f.logoutsLost;
        drops += f.drops;
      }
      std::printf("%-22s flood/s %s  p50 ms %s  p99 ms %s  answers/s %s  portal checks/s %s  us/datagram %s"
                  "  lost %ld  logouts lost %ld  kernel drops %ld\n",
                  kind.name, column(&Figures::rate).c_str(), column(&Figures::p50).c_str(),
                  column(&Figures::p99).c_str(), column(&Figures::answersPerSecond).c_str(),
                  column(&Figures::checksPerSecond).c_str(),
                  column(&Figures::cpuUs).c_str(), lost, logoutsLost, drops);
      std::printf("%-22s database statements/s %s\n", kind.name, column(&Figures::statementsPerSecond).c_str());
    }
    std::printf("target: every guest answer within 1 s (p99 well below), no answer or logout lost, at most about one\n"
                "portal check a second for the flooding address; from many addresses every answer within two sends\n"
                "(4.5 s), no logout lost, at most about 20 portal checks a second\n");
    std::fflush(stdout);
    if (statements != nullptr) mysql_close(statements);
    stop = true;
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  const int rc = app.exec();
  control.join();
  flood.join();
  guestThread.join();
  server.Stop();
  sim.Stop();
  std::filesystem::remove_all(home);
  return rc;
}
