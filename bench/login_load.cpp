// login_load: the client side of login_load.sh.
//   login_load load ADDRESS PORT N K
//     N accounts u0000 … (password "pw") log in to the login server at ADDRESS:PORT, each from its own
//     loopback address 127.0.X.Y, with K requests in flight; a request unanswered for 1 s is sent
//     again, as the login client does. Prints one line of NAME=VALUE: ok, refused, resends, seconds,
//     rate (logins a second) and the 50th/99th percentile answer times.
//   login_load probe LAN PORTAL_ADDRESS PORTAL_PORT USERID DEVICE_DIR DB_SOCKET DATABASE LOGIN_NAME
//     The round trips one login makes besides its own work, each timed alone against the peers the
//     console uses, through the console's own code: the portal's login check (a new connection each,
//     as the console makes it), one driver admission (DLL_FUNC_16, then its removal untimed), the
//     login's three statements (the account, the login row, the connection limit; the row deleted
//     again untimed) and, for scale, a "select 1" on the database's socket. Prints their medians in
//     microseconds.
#include <arpa/inet.h>
#include <mysql.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "console/access/portal_client.h"
#include "console/common/login_protocol.h"
#include "bench/login_server_load.h"
#include "console/database/mysql_store.h"
#include "dll/include/qormonitor32.h"

namespace {

using namespace qor;
using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// Account i logs in from 127.0.X.Y, X from 1: 127.0.0.0/24 holds the console's own addresses.
std::uint32_t ClientAddress(int i) { return htonl(0x7F000000u | (1u + i / 250) << 8 | (1u + i % 250)); }

std::string AccountName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "u%04d", i);
  return name;
}

struct Pending {
  Clock::time_point first;
  Clock::time_point sent;
};

int Load(const char* address, int port, int n, int k) {
  // One socket for every client: the source address of each request is set per datagram, and an
  // answer's destination address names its client.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  const int buffer = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    std::perror("login_load: bind");
    return 1;
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address, &server.sin_addr);

  std::vector<std::string> requests(static_cast<std::size_t>(n));
  std::unordered_map<std::uint32_t, int> byAddress;
  for (int i = 0; i < n; ++i) {
    const std::string name = AccountName(i);
    requests[static_cast<std::size_t>(i)] = BuildLoginRequest(name, LoginProof(name, "pw"));
    byAddress[ClientAddress(i)] = i;
  }
  auto send = [&](int i) {
    if (!bench::SendFrom(fd, server, requests[static_cast<std::size_t>(i)], ClientAddress(i)))
      std::perror("login_load: sendmsg");
  };

  std::unordered_map<int, Pending> inFlight;
  std::vector<double> answerMs;
  int next = 0, ok = 0, refused = 0, resends = 0;
  std::string firstRefusal;
  const auto start = Clock::now();
  const auto giveUp = start + std::chrono::seconds(120);
  while ((next < n || !inFlight.empty()) && Clock::now() < giveUp) {
    while (next < n && static_cast<int>(inFlight.size()) < k) {
      const auto now = Clock::now();
      inFlight[next] = {now, now};
      send(next++);
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) == 1) {
      for (;;) {
        char bytes[LOGIN_REPLY_CLIENT_MAX_BYTES + 1];
        alignas(cmsghdr) char control[256];
        iovec io{bytes, sizeof bytes};
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd, &m, MSG_DONTWAIT);
        if (got < 0) break;
        std::uint32_t to = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
          if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            to = info.ipi_addr.s_addr;
          }
        }
        const auto who = byAddress.find(to);
        if (who == byAddress.end()) continue;
        const auto pending = inFlight.find(who->second);
        if (pending == inFlight.end()) continue;  // an answer to a resend already counted
        const std::string_view reply(bytes, static_cast<std::size_t>(std::min<ssize_t>(got, LOGIN_REPLY_CLIENT_MAX_BYTES)));
        if (ParseLoginReply(reply).success) {
          ++ok;
        } else {
          if (firstRefusal.empty()) firstRefusal = std::string(reply);
          ++refused;
        }
        answerMs.push_back(Micros(Clock::now() - pending->second.first) / 1000);
        inFlight.erase(pending);
      }
    }
    const auto now = Clock::now();
    for (auto& [i, pending] : inFlight) {
      if (now - pending.sent >= std::chrono::seconds(1)) {
        pending.sent = now;
        ++resends;
        send(i);
      }
    }
  }
  const double seconds = Micros(Clock::now() - start) / 1e6;
  ::close(fd);
  std::printf("ok=%d refused=%d unanswered=%zu resends=%d seconds=%.3f rate=%.0f p50_ms=%.2f p99_ms=%.2f\n", ok,
              refused, inFlight.size() + static_cast<std::size_t>(n - next), resends, seconds, ok / seconds,
              Percentile(answerMs, 0.5), Percentile(answerMs, 0.99));
  if (!firstRefusal.empty()) std::fprintf(stderr, "login_load: first refusal: %s\n", firstRefusal.c_str());
  return ok == n ? 0 : 1;
}

constexpr int SAMPLES = 300;

// A program folder of the probe's own, removed with the object.
struct TempFolder {
  TempFolder() {
    char name[] = "/tmp/login_load_XXXXXX";
    if (::mkdtemp(name) != nullptr) path = std::string(name) + "/";
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;  // with a trailing slash; empty when none could be made
};

double PortalCheck(int argc, char** argv, const char* lan, const char* address, int port, const std::string& userId) {
  QCoreApplication app(argc, argv);
  TempFolder folder;
  if (folder.path.empty()) return -1;
  CPortalClient portal;
  portal.Create(folder.path);
  portal.SetPort(static_cast<std::uint16_t>(port));
  portal.Start(std::string("http://") + address + "/", false, lan);
  std::vector<double> us;
  for (int i = 0; i < SAMPLES; ++i) {
    PortalLoginCheck check;
    const auto t = Clock::now();
    if (portal.CheckUserLogin(userId, check) != 0) return -1;
    us.push_back(Micros(Clock::now() - t));
  }
  portal.Stop();
  portal.Destroy();
  return Percentile(us, 0.5);
}

double DriverAdmission(const char* deviceDir) {
  ::setenv("QOR_DEVICE_DIR", deviceDir, 1);
  DriverAdapter* adapter = DLL_FUNC_03(DRIVER_DEVICE_NAME);
  if (adapter == nullptr) return -1;
  std::vector<double> us;
  const std::uint32_t client = htonl(0x0AFE0001u);  // outside the load's addresses
  for (int i = 0; i < SAMPLES; ++i) {
    const auto t = Clock::now();
    const std::uint32_t done = DLL_FUNC_16(adapter, client, 0, 0, 0);
    us.push_back(Micros(Clock::now() - t));
    DLL_FUNC_17(adapter, client);
    if (done == 0) {
      DLL_FUNC_11(adapter);
      return -1;
    }
  }
  DLL_FUNC_11(adapter);
  return Percentile(us, 0.5);
}

double LoginStatements(const char* socketPath, const char* database, const std::string& loginName) {
  ::setenv("MYSQL_UNIX_PORT", socketPath, 1);
  TempFolder folder;
  if (folder.path.empty()) return -1;
  CMySqlStore store;
  store.SetDirectory(folder.path);
  store.SetConnection("localhost", "0", "root", "", database, 0, 0, 0, 0);
  if (store.Connect() != 1) return -1;
  const std::string address = "10.254.0.1";  // outside the load's addresses
  std::vector<double> us;
  for (int i = 0; i < SAMPLES; ++i) {
    std::string password, userId, userType;
    std::int32_t allowed = 0, limit = 0;
    const auto t = Clock::now();
    if (store.LookupUser(loginName, password, userId, userType, &allowed) != 1) return -1;
    if (store.InsertLogin(address, userId, userType, 3600, 500, "2026-12-17 12:00:00") != 1) return -1;
    store.GetUserSocket(userId, loginName, limit);
    us.push_back(Micros(Clock::now() - t));
    store.DeleteLogin(address, "", "2026-12-17 12:00:00");
  }
  return Percentile(us, 0.5);
}

double DatabaseRoundTrip(const char* socketPath) {
  MYSQL* db = mysql_init(nullptr);
  if (mysql_real_connect(db, "localhost", "root", "", nullptr, 0, socketPath, 0) == nullptr) {
    std::fprintf(stderr, "login_load: database: %s\n", mysql_error(db));
    mysql_close(db);
    return -1;
  }
  std::vector<double> us;
  for (int i = 0; i < 3 * SAMPLES; ++i) {
    const auto t = Clock::now();
    if (mysql_query(db, "select 1") != 0) break;
    mysql_free_result(mysql_store_result(db));
    us.push_back(Micros(Clock::now() - t));
  }
  mysql_close(db);
  return us.empty() ? -1 : Percentile(us, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "load" && argc == 6) {
    return Load(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::max(1, std::atoi(argv[5])));
  }
  if (mode == "probe" && argc == 10) {
    const double portal = PortalCheck(argc, argv, argv[2], argv[3], std::atoi(argv[4]), argv[5]);
    const double driver = DriverAdmission(argv[6]);
    const double statements = LoginStatements(argv[7], argv[8], argv[9]);
    const double select1 = DatabaseRoundTrip(argv[7]);
    std::printf("portal_us=%.0f driver_us=%.0f statements_us=%.0f select1_us=%.0f\n", portal, driver, statements,
                select1);
    return portal < 0 || driver < 0 || statements < 0 || select1 < 0 ? 1 : 0;
  }
  std::fprintf(stderr,
               "usage: login_load load ADDRESS PORT N K\n"
               "       login_load probe LAN PORTAL_ADDRESS PORTAL_PORT USERID DEVICE_DIR DB_SOCKET DATABASE LOGIN_NAME\n");
  return 2;
}
