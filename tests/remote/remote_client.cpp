#include "tests/remote/remote_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace qor::test {

void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ::usleep(1000);
  }
}

RemoteTestClient::~RemoteTestClient() { Close(); }

bool RemoteTestClient::Connect(int port, const std::string& from) {
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the connect from the listener's backlog; the service accepts it later.
  return ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
         ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

void RemoteTestClient::Send(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string RemoteTestClient::Read(std::size_t n, int timeoutMs) {
  std::string out;
  QElapsedTimer t;
  t.start();
  while (out.size() < n && t.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 2) <= 0) continue;
    char buf[65536];
    const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (got > 0) out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

bool RemoteTestClient::WaitClosed(int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 2) <= 0) continue;
    char buf[4096];
    const ssize_t got = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

bool RemoteTestClient::StaysOpen(int ms) {
  PumpFor(ms);
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return true;
  char c;
  const ssize_t got = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return got > 0;
}

void RemoteTestClient::ShrinkReceiveBuffer(int bytes) { ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

void RemoteTestClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace qor::test
