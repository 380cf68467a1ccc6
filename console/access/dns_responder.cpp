#include "console/access/dns_responder.h"

#include <cerrno>
#include <cstring>
#include <span>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QSocketNotifier>

#include "console/access/dns_packet.h"
#include "console/common/datagram_batch.h"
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
  // Best effort: a smaller buffer only drops more of a burst.
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &RECEIVE_BUFFER_BYTES, sizeof RECEIVE_BUFFER_BYTES);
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
  ReceiveQuery();
}

std::size_t CDnsResponderWnd::ReceiveQuery() {
  if (socket_ < 0) return 0;
  // A longer datagram is cut to the slot; the question is at its start.
  if (!batch_) batch_ = std::make_unique<CDatagramBatch>(MAX_READS_PER_ACTIVATION, DNS_MAX_QUERY_BYTES);
  const std::size_t count = batch_->Receive(socket_);
  for (std::size_t i = 0; i < count; ++i) {
    const std::span<std::uint8_t> query = batch_->Datagram(i);
    DnsDrop reason = DnsDrop::None;
    // The answer is built over the query's own bytes: it is never longer than the slot.
    const std::size_t length = BuildDnsAnswer(query.data(), query.size(), answerAddress_, batch_->Slot(i), reason);
    if (length == 0) {
      const sockaddr_in& from = batch_->Sender(i);
      qCDebug(lcDns) << DnsDropTag(reason) << AddressText(from.sin_addr.s_addr).c_str() << ntohs(from.sin_port);
      continue;
    }
    batch_->QueueReply(i, length);
  }
  // Failures (a source port 0, a full buffer) lose that one answer; the client asks again.
  batch_->SendQueued(socket_);
  return count;
}

}  // namespace qor
