#include "login-client/logout_sender.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "console/common/clock.h"
#include "console/common/login_protocol.h"

namespace qor {

CLogoutSender::CLogoutSender(ISleeper& sleeper, QObject* parent) : QObject(parent), sleeper_(sleeper) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &CLogoutSender::OnTimer);
}

CLogoutSender::~CLogoutSender() { FinishOnTime(); }

void CLogoutSender::Start(std::uint32_t server, std::uint16_t port, const QHostAddress& local) {
  Close();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  bool isIpv4 = false;
  const std::uint32_t from = local.toIPv4Address(&isIpv4);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = isIpv4 ? htonl(from) : htonl(INADDR_ANY);
  // Unbound, the system picks the source address; a bound one only matters on a host of several.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  to_ = sockaddr_in{};
  to_.sin_family = AF_INET;
  to_.sin_port = htons(port);
  to_.sin_addr.s_addr = server;
  sent_ = 0;
  started_.start();
  SendOne();
  ArmTimer();
}

void CLogoutSender::SendRemainingNow() {
  while (Running()) SendOne();
}

void CLogoutSender::FinishOnTime() {
  // The time of the run so far: what the sleeper waited counts even when its waits are not real.
  qint64 clock = Running() ? started_.elapsed() : 0;
  while (Running()) {
    const qint64 at = LOGOUT_SEND_AT_MS[static_cast<std::size_t>(sent_)];
    if (at > clock) {
      sleeper_.Sleep(static_cast<unsigned>(at - clock));
      clock = at;
    }
    SendOne();
    clock = std::max(clock, started_.elapsed());
  }
}

void CLogoutSender::OnTimer() {
  // The loop may have been held past a send's time: every send that is due goes now.
  while (Running() && started_.elapsed() >= static_cast<qint64>(LOGOUT_SEND_AT_MS[static_cast<std::size_t>(sent_)])) {
    SendOne();
  }
  ArmTimer();
}

void CLogoutSender::SendOne() {
  if (!Running()) return;
  ::sendto(fd_, LOGOUT_DATAGRAM.data(), LOGOUT_DATAGRAM.size(), 0, reinterpret_cast<const sockaddr*>(&to_),
           sizeof to_);
  if (++sent_ >= LOGOUT_SENDS) Close();
}

void CLogoutSender::ArmTimer() {
  if (!Running()) return;
  const qint64 due = static_cast<qint64>(LOGOUT_SEND_AT_MS[static_cast<std::size_t>(sent_)]) - started_.elapsed();
  timer_.start(static_cast<int>(std::max<qint64>(due, 0)));
}

void CLogoutSender::Close() {
  timer_.stop();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace qor
