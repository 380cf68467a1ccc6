#include "console/common/datagram_batch.h"

#include <cerrno>

namespace qor {

CDatagramBatch::CDatagramBatch(std::size_t capacity, std::size_t slotBytes)
    : capacity_(capacity),
      slotBytes_(slotBytes),
      buffer_(capacity * slotBytes),
      received_(capacity),
      receiveVectors_(capacity),
      senders_(capacity),
      replies_(capacity),
      replyVectors_(capacity) {}

std::size_t CDatagramBatch::Receive(int fd) {
  queued_ = 0;
  if (fd < 0 || capacity_ == 0) return 0;
  for (std::size_t i = 0; i < capacity_; ++i) {
    receiveVectors_[i] = {buffer_.data() + i * slotBytes_, slotBytes_};
    received_[i] = {};
    received_[i].msg_hdr.msg_iov = &receiveVectors_[i];
    received_[i].msg_hdr.msg_iovlen = 1;
    received_[i].msg_hdr.msg_name = &senders_[i];
    received_[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    senders_[i] = {};
  }
  int n;
  do {
    n = ::recvmmsg(fd, received_.data(), static_cast<unsigned>(capacity_), MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::span<std::uint8_t> CDatagramBatch::Datagram(std::size_t i) {
  // msg_len is the datagram's full length only with MSG_TRUNC; here it is at most the slot.
  return Slot(i).first(received_[i].msg_len < slotBytes_ ? received_[i].msg_len : slotBytes_);
}

std::span<std::uint8_t> CDatagramBatch::Slot(std::size_t i) {
  return {buffer_.data() + i * slotBytes_, slotBytes_};
}

bool CDatagramBatch::FromIpv4(std::size_t i) const {
  return senders_[i].sin_family == AF_INET && received_[i].msg_hdr.msg_namelen == sizeof(sockaddr_in);
}

void CDatagramBatch::QueueReply(std::size_t i, std::size_t length) {
  if (queued_ >= capacity_ || length > slotBytes_) return;
  replyVectors_[queued_] = {buffer_.data() + i * slotBytes_, length};
  mmsghdr& reply = replies_[queued_];
  reply = {};
  reply.msg_hdr.msg_iov = &replyVectors_[queued_];
  reply.msg_hdr.msg_iovlen = 1;
  reply.msg_hdr.msg_name = &senders_[i];
  reply.msg_hdr.msg_namelen = received_[i].msg_hdr.msg_namelen;
  ++queued_;
}

std::size_t CDatagramBatch::SendQueued(int fd) {
  std::size_t next = 0;
  std::size_t sent = 0;
  while (fd >= 0 && next < queued_) {
    const int n = ::sendmmsg(fd, replies_.data() + next, static_cast<unsigned>(queued_ - next),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      next += static_cast<std::size_t>(n);
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      ++next;  // the kernel refused the reply at next: it alone is lost, the client asks again
    }
  }
  queued_ = 0;
  return sent;
}

}  // namespace qor
