#include "tests/access/captive_test_util.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

namespace qor::test {

bool SpinUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  // A ticking timer keeps the wait for events short, so that done() is checked often.
  QTimer tick;
  tick.start(2);
  // The loop runs at least once, so the services see what the test did just before.
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (done()) return true;
    if (clock.elapsed() > timeoutMs) return false;
  }
}

void SpinFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

PeerResult RunPeer(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
  PeerResult result;
  QProcess process;
  QStringList list;
  for (const auto& a : args) list << QString::fromStdString(a);
  process.start(QString::fromStdString(program), list);
  if (!process.waitForStarted(5000)) return result;
  QEventLoop loop;
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  if (process.state() != QProcess::NotRunning) loop.exec();
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(2000);
    return result;
  }
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = process.readAllStandardOutput().toStdString();
  result.err = process.readAllStandardError().toStdString();
  return result;
}

bool HavePeer(const std::string& program) {
  return !QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty();
}

TcpClient::~TcpClient() { Close(); }

bool TcpClient::Connect(const std::string& address, std::uint16_t port) {
  Close();
  received_.clear();
  eof_ = failed_ = false;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = Ip(address);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
    failed_ = true;
  }
  return true;
}

bool TcpClient::WaitConnected(int timeoutMs) {
  bool ok = false;
  SpinUntil(
      [&] {
        if (fd_ < 0 || failed_) return true;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
        ok = error == 0;
        failed_ = !ok;
        return true;
      },
      timeoutMs);
  return ok;
}

bool TcpClient::Send(const std::string& bytes, int timeoutMs) {
  std::size_t sent = 0;
  bool error = false;
  SpinUntil(
      [&] {
        while (sent < bytes.size()) {
          const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n > 0) {
            sent += static_cast<std::size_t>(n);
          } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return false;
          } else {
            error = true;
            return true;
          }
        }
        return true;
      },
      timeoutMs);
  return !error && sent == bytes.size();
}

void TcpClient::Pump() {
  if (fd_ < 0 || eof_ || failed_) return;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      received_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      eof_ = true;
      return;
    } else {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) failed_ = true;
      return;
    }
  }
}

bool TcpClient::WaitEof(int timeoutMs) {
  return SpinUntil(
      [this] {
        Pump();
        return eof_ || failed_;
      },
      timeoutMs);
}

void TcpClient::Reset() {
  if (fd_ < 0) return;
  const linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Close();
}

void TcpClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::uint16_t TcpClient::LocalPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

}  // namespace qor::test
