#pragma once
// Batches of UDP datagrams on a native IPv4 socket: one recvmmsg reads what is waiting, up to the
// batch's capacity, and one sendmmsg sends the replies queued for it. A busy service then pays two
// system calls per wake-up instead of two per datagram.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qor {

class CDatagramBatch {
 public:
  // capacity datagrams per receive, each read into a slot of slotBytes (a longer one is cut to it).
  // The buffers are allocated here, once.
  CDatagramBatch(std::size_t capacity, std::size_t slotBytes);
  CDatagramBatch(const CDatagramBatch&) = delete;
  CDatagramBatch& operator=(const CDatagramBatch&) = delete;

  std::size_t Capacity() const { return capacity_; }

  // Reads the datagrams waiting on fd without blocking, at most Capacity(), and forgets the replies
  // queued before. Returns how many were read: 0 when none was waiting or the socket failed.
  std::size_t Receive(int fd);
  // Datagram i of the last receive (i below its count): its bytes, as received or cut to the slot.
  std::span<std::uint8_t> Datagram(std::size_t i);
  // The writable slot of datagram i, slotBytes long: a reply may be built there in place.
  std::span<std::uint8_t> Slot(std::size_t i);
  // Its sender; only meaningful when FromIpv4(i).
  const sockaddr_in& Sender(std::size_t i) const { return senders_[i]; }
  // Whether datagram i came with a whole IPv4 sender address.
  bool FromIpv4(std::size_t i) const;

  // Queues the first length bytes of slot i as a reply to datagram i's sender. Replies leave in the
  // order they were queued.
  void QueueReply(std::size_t i, std::size_t length);
  std::size_t QueuedReplies() const { return queued_; }
  // Sends the queued replies on fd with as few sendmmsg calls as the kernel allows: after a partial
  // send the rest follows, and a reply the kernel refuses (a full buffer, a port 0, an unreachable
  // address) is dropped alone, as one sendto would have lost it. Returns how many were sent; the queue
  // is then empty.
  std::size_t SendQueued(int fd);

 private:
  std::size_t capacity_;
  std::size_t slotBytes_;
  std::vector<std::uint8_t> buffer_;  // capacity_ slots of slotBytes_
  std::vector<mmsghdr> received_;
  std::vector<iovec> receiveVectors_;
  std::vector<sockaddr_in> senders_;
  std::vector<mmsghdr> replies_;
  std::vector<iovec> replyVectors_;
  std::size_t queued_ = 0;
};

}  // namespace qor
