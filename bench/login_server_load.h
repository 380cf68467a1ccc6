#pragma once
// What the login server's load programs (outage_load, refusal_flood_load) share: an engine that
// admits every session and counts the logoffs, and UDP sockets on loopback addresses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "console/access/session_admission.h"

namespace qor::bench {

// The engine as the login server sees it. Called on the loop's thread; logoffs may be read anywhere.
class CountingAdmission final : public ISessionAdmission {
 public:
  int AdmitSessionFromClientLogin(std::uint32_t address, const std::string&, const std::string&, const std::string&,
                                  std::uint32_t, std::uint32_t, const std::string&) override {
    online_.insert(address);
    return 0;
  }
  int AdmitSessionFromManageClient(const std::string&, const std::string&, const std::string&, const std::string&,
                                   std::uint32_t, std::uint32_t, const std::string&) override {
    return 4;
  }
  int LogoffByIp(std::uint32_t address, int) override {
    if (online_.erase(address) != 0) ++logoffs;
    return 1;
  }
  void AddTimeAndFlow(const std::string&, std::int64_t, std::int64_t) override {}
  bool IsOnline(std::uint32_t address) const override { return online_.count(address) != 0; }

  std::atomic<long> logoffs{0};  // sessions ended

 private:
  std::set<std::uint32_t> online_;
};

inline sockaddr_in Ipv4Address(const char* dotted, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, dotted, &a.sin_addr);
  return a;
}

// A UDP socket bound to address and a free port.
inline int BoundUdpSocket(const char* address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Ipv4Address(address, 0);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  return fd;
}

// Sends bytes to `to` from the address source (network byte order), set with IP_PKTINFO on a socket
// bound to any: a load from many clients' addresses through one socket. Whether all of it went.
inline bool SendFrom(int fd, const sockaddr_in& to, const std::string& bytes, std::uint32_t source) {
  iovec io{const_cast<char*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr m{};
  m.msg_name = const_cast<sockaddr_in*>(&to);
  m.msg_namelen = sizeof to;
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_spec_dst.s_addr = source;
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  return ::sendmsg(fd, &m, 0) == static_cast<ssize_t>(bytes.size());
}

// What the kernel tells of the UDP socket bound to address:port (dotted text, host-order port), from
// /proc/net/udp: the bytes waiting in its receive queue and the datagrams it dropped for a full queue
// since it was made. Both -1 when no such socket is open.
struct KernelUdpFigures {
  long queued = -1;
  long drops = -1;
};
inline KernelUdpFigures KernelUdpSocket(const char* address, std::uint16_t port) {
  in_addr a{};
  ::inet_pton(AF_INET, address, &a);
  char local[32];
  std::snprintf(local, sizeof local, "%08X:%04X", a.s_addr, port);
  std::ifstream in("/proc/net/udp");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string slot, bound, remote, state, queues, last;
    words >> slot >> bound >> remote >> state >> queues;
    if (bound != local) continue;
    for (std::string w; words >> w;) last = w;
    KernelUdpFigures f;
    const auto colon = queues.find(':');
    f.queued = colon == std::string::npos ? 0 : std::strtol(queues.c_str() + colon + 1, nullptr, 16);
    f.drops = std::atol(last.c_str());
    return f;
  }
  return {};
}

// The database port from the env file scripts/testdb.sh writes ("port=...").
inline std::string DatabasePort(const char* envFile) {
  std::string port;
  std::ifstream env(envFile);
  for (std::string line; std::getline(env, line);) {
    if (line.rfind("port=", 0) == 0) port = line.substr(5);
  }
  return port;
}

// A fresh program folder under /tmp named after prefix, with qorport.txt holding loginPort; its path
// ending in "/", or empty on failure.
inline std::string LoginServerHome(const std::string& prefix, std::uint16_t loginPort) {
  std::string folder = "/tmp/" + prefix + "_XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return {};
  const std::string home = folder + "/";
  std::ofstream(home + "qorport.txt") << loginPort << "\r\n";
  return home;
}

}  // namespace qor::bench
