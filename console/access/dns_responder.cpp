#include "console/access/dns_responder.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QSocketNotifier>

#include "console/access/dns_packet.h"
#include "console/common/net_text.h"

namespace qor {
namespace {

// Drops are frequent on a busy LAN and never the operator's business: debug level, off by default.
Q_LOGGING_CATEGORY(lcDns, "qor.access.dns", QtInfoMsg)

}  // namespace

CDnsResponderWnd::CDnsResponderWnd(QObject* parent) : QObject(parent) {}

CDnsResponderWnd::~CDnsResponderWnd() { Close(); }

int CDnsResponderWnd::Create() {
  setObjectName(QStringLiteral("QorMonitorDNSWindow"));
  return 1;
}

void CDnsResponderWnd::Destroy() { Close(); }

bool CDnsResponderWnd::Start(std::uint32_t bindAddress, std::uint32_t answerAddress) {
  if (bindAddress != 0) bindAddress_ = bindAddress;
  if (answerAddress != 0) answerAddress_ = answerAddress;
  Close();
  // Without a LAN address the responder would answer on every interface, the WAN side included.
  if (bindAddress_ == 0) return false;

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(DNS_REDIRECT_PORT);
  local.sin_addr.s_addr = bindAddress_;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    qCInfo(lcDns) << "DNS_BIND_FAILED" << AddressText(bindAddress_).c_str() << std::strerror(errno);
    ::close(fd);
    return false;
  }
  socket_ = fd;
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this,
          [this](QSocketDescriptor socket) { OnSocketMessage(static_cast<int>(socket)); });
  return true;
}

void CDnsResponderWnd::Close() {
  if (notifier_) {
    notifier_->setEnabled(false);
    notifier_.reset();
  }
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
}

void CDnsResponderWnd::OnSocketMessage(int socket) {
  if (socket < 0 || socket != socket_) return;
  for (int i = 0; i < MAX_READS_PER_ACTIVATION && socket_ >= 0; ++i) {
    if (!ReceiveQuery()) break;
  }
}

bool CDnsResponderWnd::ReceiveQuery() {
  if (socket_ < 0) return false;
  std::array<std::uint8_t, DNS_MAX_QUERY_BYTES> query;
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  // A longer datagram is cut to the buffer; the question is at its start.
  const ssize_t n = ::recvfrom(socket_, query.data(), query.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0) return errno == EINTR;
  std::array<std::uint8_t, DNS_MAX_ANSWER_BYTES> answer;
  DnsDrop reason = DnsDrop::None;
  const std::size_t length =
      BuildDnsAnswer(query.data(), static_cast<std::size_t>(n), answerAddress_, answer, reason);
  if (length == 0) {
    qCDebug(lcDns) << DnsDropTag(reason) << AddressText(from.sin_addr.s_addr).c_str() << ntohs(from.sin_port);
    return true;
  }
  // Failures (a source port 0, a full buffer) lose this one answer; the client asks again.
  (void)::sendto(socket_, answer.data(), length, MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&from), fromLength);
  return true;
}

}  // namespace qor
