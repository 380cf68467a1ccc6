#pragma once
// Raw HTTP over real 127.0.0.x sockets for tests: a client that reads a whole reply, and a scripted
// server peer that answers with exact bytes, in chunks, slowly, or not at all.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qor::test {

// Sends request to address:port and reads until the peer closes (or timeoutMs passes). Empty when
// the connection fails.
inline std::string RawExchange(const std::string& address, std::uint16_t port, const std::string& request,
                               int timeoutMs = 5000) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}

// A GET of target with the console's header lines.
inline std::string HttpGet(const std::string& address, std::uint16_t port, const std::string& target,
                           int timeoutMs = 5000) {
  return RawExchange(address, port, "GET " + target + " HTTP/1.1\r\nHost: " + address + "\r\n\r\n", timeoutMs);
}

// A TCP server on address (a free port) that, for each connection, reads the request head, then
// sends each step's bytes after its delay, and then closes, or holds the connection open until the
// client closes it. With repeatMs > 0 the last step is sent again every repeatMs until the client
// goes away (a trickling peer).
class ScriptedTcpPeer {
 public:
  struct Step {
    std::string bytes;
    int delayMs = 0;
  };

  ScriptedTcpPeer(std::vector<Step> steps, bool closeAtEnd, const std::string& address = "127.0.0.1",
                  int repeatMs = 0)
      : steps_(std::move(steps)), closeAtEnd_(closeAtEnd), repeatMs_(repeatMs) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }

  ~ScriptedTcpPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::uint16_t Port() const { return port_; }
  int Connections() const { return connections_; }
  std::string LastRequest() const {
    std::lock_guard lock(mutex_);
    return lastRequest_;
  }

 private:
  // Waits up to ms for readability; false when stopping.
  bool WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return !stop_ && ::poll(&p, 1, ms) > 0;
  }

  void Sleep(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // True while the client keeps the connection open.
  bool ClientOpen(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    char b;
    return ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  void Serve(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos && WaitReadable(fd, 2000)) {
      char buf[2048];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      lastRequest_ = request;
    }
    for (const auto& step : steps_) {
      Sleep(step.delayMs);
      if (!step.bytes.empty()) ::send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
    }
    if (repeatMs_ > 0 && !steps_.empty()) {
      while (!stop_ && ClientOpen(fd)) {
        Sleep(repeatMs_);
        if (::send(fd, steps_.back().bytes.data(), steps_.back().bytes.size(), MSG_NOSIGNAL) < 0) break;
      }
    }
    if (!closeAtEnd_) {
      while (!stop_ && ClientOpen(fd)) Sleep(20);
    }
    ::close(fd);
  }

  void Run() {
    while (!stop_) {
      if (!WaitReadable(fd_, 50)) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      Serve(c);
    }
  }

  std::vector<Step> steps_;
  bool closeAtEnd_;
  int repeatMs_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string lastRequest_;
  std::thread thread_;
};

}  // namespace qor::test
