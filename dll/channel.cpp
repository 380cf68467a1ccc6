#include "dll/channel.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace qor::dll {
namespace {

// 0 until a caller sets it: the environment's value, else 5,000 ms.
std::atomic<int> g_answerTimeoutMs{0};

// Descriptors that arrived with an answer are never ours to keep.
void CloseReceivedDescriptors(msghdr& msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < n; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      ::close(fd);
    }
  }
}

bool SendMessage(int sock, const ChannelExchange& ex) {
  std::uint8_t header[QOR_CHANNEL_REQUEST_HEADER];
  PutU32(header, 0, QOR_CHANNEL_MAGIC);
  PutU32(header, 4, ex.code);
  PutU32(header, 8, ex.lengthField);
  iovec iov[2] = {{header, sizeof header},
                  {const_cast<std::uint8_t*>(ex.block.data()), ex.block.size()}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = ex.block.empty() ? 1 : 2;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (ex.descriptor >= 0) {
    std::memset(control, 0, sizeof control);
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &ex.descriptor, sizeof(int));
  }
  const std::size_t total = sizeof header + ex.block.size();
  for (;;) {
    // MSG_NOSIGNAL: a device that went away is a failed call, never SIGPIPE.
    const ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n >= 0 && static_cast<std::size_t>(n) == total;
  }
}

bool ReceiveAnswer(int sock, const ChannelExchange& ex, ChannelAnswer* out) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(AnswerTimeoutMs());
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{sock, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    break;
  }
  std::uint8_t header[QOR_CHANNEL_ANSWER_HEADER];
  iovec iov[2] = {{header, sizeof header}, {ex.answer.data(), ex.answer.size()}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = ex.answer.empty() ? 1 : 2;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;  // an error, or the peer went away
  if (msg.msg_controllen > 0) {
    CloseReceivedDescriptors(msg);
    return false;
  }
  if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return false;
  if (static_cast<std::size_t>(n) < sizeof header) return false;
  const std::size_t blockLength = static_cast<std::size_t>(n) - sizeof header;
  if (ex.exactAnswer && blockLength != ex.answer.size()) return false;
  out->deviceResult = GetU32(header, 0);
  out->bytesReturned = GetU32(header, 4);
  out->blockLength = blockLength;
  if (ex.returnedWithinBlock && out->bytesReturned > blockLength) return false;
  return out->bytesReturned <= ex.maxBytesReturned;
}

}  // namespace

int AnswerTimeoutMs() {
  const int set = g_answerTimeoutMs.load();
  return set > 0 ? set : QorDriverAnswerTimeoutMs();
}
void SetAnswerTimeoutMs(int ms) { g_answerTimeoutMs.store(ms); }

bool Transact(int& sock, const ChannelExchange& exchange, ChannelAnswer* answer) {
  if (sock < 0) return false;
  ChannelAnswer got;
  if (SendMessage(sock, exchange) && ReceiveAnswer(sock, exchange, &got)) {
    *answer = got;
    return true;
  }
  ::close(sock);
  sock = -1;
  return false;
}

bool Transact(DriverAdapter& adapter, const ChannelExchange& exchange, ChannelAnswer* answer) {
  std::lock_guard<std::mutex> hold(adapter.lock);
  return Transact(adapter.socket, exchange, answer);
}

void WriteRequestHeader(Block block, std::uint8_t group, std::uint8_t direction) {
  block[0] = DRIVER_REQUEST_TAG;
  block[1] = group;
  block[2] = direction;
  block[3] = 0;
  PutU32(block, block.size() - 4, 0);
}

std::uint32_t SendRequest(DriverAdapter* adapter, Block block, int descriptor) {
  if (adapter == nullptr) return 0;
  std::vector<std::uint8_t> answerBlock(block.size());
  ChannelExchange ex;
  ex.code = IOCTL_DRIVER_REQUEST;
  ex.block = block;
  ex.lengthField = static_cast<std::uint32_t>(block.size());
  ex.descriptor = descriptor;
  ex.answer = answerBlock;
  ex.exactAnswer = true;
  ex.maxBytesReturned = static_cast<std::uint32_t>(block.size());
  ChannelAnswer answer;
  if (!Transact(*adapter, ex, &answer)) return 0;
  // The result rule: the device call must succeed and the driver must have set the status word.
  if (answer.deviceResult == 0 || GetU32(answerBlock, answerBlock.size() - 4) == 0) return 0;
  std::memcpy(block.data(), answerBlock.data(), block.size());
  return answer.deviceResult;
}

}  // namespace qor::dll
