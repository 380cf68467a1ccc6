#include "platform/neighbour_table.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <span>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace qor {
namespace {

// A kernel that does not answer within this time is treated as a failed call, so a caller on a
// user-interface thread never hangs on the table.
constexpr int REPLY_TIMEOUT_SECONDS = 2;
// A dump whose rows changed while it was read is read again this many times at most.
constexpr int DUMP_ATTEMPTS = 3;
// The receive buffer grows to fit the largest message batch the kernel sends, up to this bound.
constexpr std::size_t MAX_RECEIVE_BUFFER = 16u << 20;

std::string SystemError(const char* step, int err) { return std::string(step) + ": " + std::strerror(err); }

// One NETLINK_ROUTE socket, closed with the object.
class NetlinkSocket {
 public:
  NetlinkSocket() = default;
  ~NetlinkSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;

  bool Open(std::string& error) {
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) {
      error = SystemError("netlink socket", errno);
      return false;
    }
    timeval timeout{REPLY_TIMEOUT_SECONDS, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return true;
  }

  bool Send(const std::vector<std::uint8_t>& message, std::string& error) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t n;
    do {
      n = ::sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(message.size())) {
      error = SystemError("netlink send", n < 0 ? errno : EMSGSIZE);
      return false;
    }
    return true;
  }

  // Receives one datagram from the kernel into buffer, first growing buffer to the datagram's size
  // (learnt with MSG_PEEK | MSG_TRUNC), so that no batch of messages is ever cut. Datagrams from
  // other senders than the kernel are dropped. The datagram's length, or -1 with error set.
  ssize_t Receive(std::vector<std::uint8_t>& buffer, std::string& error) {
    for (;;) {
      sockaddr_nl from{};
      iovec iov{buffer.data(), buffer.size()};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      ssize_t n = ::recvmsg(fd_, &msg, MSG_PEEK | MSG_TRUNC);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = SystemError("netlink receive", errno);
        return -1;
      }
      if (static_cast<std::size_t>(n) > buffer.size()) {
        if (static_cast<std::size_t>(n) > MAX_RECEIVE_BUFFER) {
          error = "netlink receive: a message batch of " + std::to_string(n) + " bytes";
          return -1;
        }
        buffer.resize(NLMSG_ALIGN(static_cast<std::size_t>(n)));
        continue;
      }
      iov = {buffer.data(), buffer.size()};
      msg.msg_namelen = sizeof from;
      do {
        n = ::recvmsg(fd_, &msg, 0);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        error = SystemError("netlink receive", errno);
        return -1;
      }
      if (from.nl_pid != 0) continue;
      return n;
    }
  }

 private:
  int fd_ = -1;
};

// Appends a netlink attribute with its padding.
void AppendAttribute(std::vector<std::uint8_t>& out, std::uint16_t type, const void* data, std::size_t size) {
  rtattr attribute{};
  attribute.rta_type = type;
  attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
  const std::size_t at = out.size();
  out.resize(at + RTA_SPACE(size), 0);
  std::memcpy(out.data() + at, &attribute, sizeof attribute);
  std::memcpy(out.data() + at + RTA_LENGTH(0), data, size);
}

// A request: netlink header and neighbour header, the header's length fixed once attributes are in.
std::vector<std::uint8_t> StartRequest(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence,
                                       const ndmsg& neighbour) {
  std::vector<std::uint8_t> out(NLMSG_SPACE(sizeof(ndmsg)), 0);
  nlmsghdr header{};
  header.nlmsg_type = type;
  header.nlmsg_flags = flags;
  header.nlmsg_seq = sequence;
  std::memcpy(out.data(), &header, sizeof header);
  std::memcpy(out.data() + NLMSG_LENGTH(0), &neighbour, sizeof neighbour);
  return out;
}

void FinishRequest(std::vector<std::uint8_t>& out) {
  const std::uint32_t length = static_cast<std::uint32_t>(out.size());
  std::memcpy(out.data() + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
}

// The error code of an NLMSG_ERROR payload (0 is an acknowledgement); EBADMSG when it is cut.
int ErrorOfPayload(std::span<const std::uint8_t> payload) {
  int code = 0;
  if (payload.size() < sizeof code) return EBADMSG;
  std::memcpy(&code, payload.data(), sizeof code);
  return -code;
}

// One RTM_NEWNEIGH message's payload as a row; nullopt for a row that is not an IPv4 neighbour with
// a destination address. Every attribute's length is checked against what remains.
std::optional<NeighbourRow> ParseRow(std::span<const std::uint8_t> payload) {
  ndmsg header{};
  if (payload.size() < sizeof header) return std::nullopt;
  std::memcpy(&header, payload.data(), sizeof header);
  if (header.ndm_family != AF_INET) return std::nullopt;
  NeighbourRow row;
  row.ifindex = header.ndm_ifindex;
  row.state = header.ndm_state;
  row.type = NeighbourTypeOfState(header.ndm_state);
  bool hasAddress = false;
  std::size_t at = NLMSG_ALIGN(sizeof header);
  while (at + sizeof(rtattr) <= payload.size()) {
    rtattr attribute{};
    std::memcpy(&attribute, payload.data() + at, sizeof attribute);
    if (attribute.rta_len < sizeof attribute || attribute.rta_len > payload.size() - at) break;
    const std::uint8_t* data = payload.data() + at + RTA_LENGTH(0);
    const std::size_t size = attribute.rta_len - RTA_LENGTH(0);
    if (attribute.rta_type == NDA_DST && size == sizeof row.address) {
      std::memcpy(&row.address, data, size);
      hasAddress = true;
    } else if (attribute.rta_type == NDA_LLADDR && size == row.mac.size()) {
      std::memcpy(row.mac.data(), data, size);
      row.hasMac = true;
    }
    at += RTA_ALIGN(attribute.rta_len);
  }
  if (!hasAddress) return std::nullopt;
  return row;
}

enum class DumpEnd { Done, Interrupted, Failed };

// Walks one received batch of a dump, appending its rows. Done at NLMSG_DONE; Failed on an error
// message or a malformed header; Interrupted is reported through the flag. More data: nullopt.
std::optional<DumpEnd> WalkDumpBatch(std::span<const std::uint8_t> batch, std::uint32_t sequence,
                                     std::vector<NeighbourRow>& rows, bool& interrupted, std::string& error) {
  while (batch.size() >= sizeof(nlmsghdr)) {
    nlmsghdr header{};
    std::memcpy(&header, batch.data(), sizeof header);
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > batch.size()) {
      error = "RTM_GETNEIGH: malformed message of " + std::to_string(header.nlmsg_len) + " bytes";
      return DumpEnd::Failed;
    }
    const auto payload = batch.subspan(NLMSG_LENGTH(0), header.nlmsg_len - NLMSG_LENGTH(0));
    const std::size_t advance = std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), batch.size());
    batch = batch.subspan(advance);
    if (header.nlmsg_seq != sequence) continue;
    if (header.nlmsg_flags & NLM_F_DUMP_INTR) interrupted = true;
    if (header.nlmsg_type == NLMSG_DONE) {
      // A dump that failed inside the kernel ends with a negative code in its DONE message.
      if (payload.size() >= sizeof(int) && ErrorOfPayload(payload) > 0) {
        error = SystemError("RTM_GETNEIGH", ErrorOfPayload(payload));
        return DumpEnd::Failed;
      }
      return interrupted ? DumpEnd::Interrupted : DumpEnd::Done;
    }
    if (header.nlmsg_type == NLMSG_ERROR) {
      error = SystemError("RTM_GETNEIGH", ErrorOfPayload(payload));
      return DumpEnd::Failed;
    }
    if (header.nlmsg_type == RTM_NEWNEIGH) {
      if (auto row = ParseRow(payload)) rows.push_back(*row);
    }
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t NeighbourTypeOfState(std::uint16_t nudState) {
  if (nudState & NUD_PERMANENT) return NEIGHBOUR_TYPE_STATIC;
  if (nudState & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE)) return NEIGHBOUR_TYPE_DYNAMIC;
  if (nudState & (NUD_INCOMPLETE | NUD_FAILED)) return NEIGHBOUR_TYPE_INVALID;
  return NEIGHBOUR_TYPE_OTHER;
}

std::optional<std::vector<NeighbourRow>> CNeighbourTable::Read() {
  error_.clear();
  for (int attempt = 0; attempt < DUMP_ATTEMPTS; ++attempt) {
    NetlinkSocket socket;
    if (!socket.Open(error_)) return std::nullopt;
    ndmsg filter{};
    filter.ndm_family = AF_INET;
    const std::uint32_t sequence = ++sequence_;
    auto request = StartRequest(RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP, sequence, filter);
    FinishRequest(request);
    if (!socket.Send(request, error_)) return std::nullopt;

    std::vector<std::uint8_t> buffer(std::max<std::size_t>(initialReceiveBuffer_, 1));
    std::vector<NeighbourRow> rows;
    bool interrupted = false;
    std::optional<DumpEnd> end;
    while (!end) {
      const ssize_t n = socket.Receive(buffer, error_);
      if (n < 0) return std::nullopt;
      end = WalkDumpBatch(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)), sequence,
                          rows, interrupted, error_);
    }
    if (*end == DumpEnd::Done) return rows;
    if (*end == DumpEnd::Failed) return std::nullopt;
  }
  error_ = "RTM_GETNEIGH: the table kept changing during the dump";
  return std::nullopt;
}

bool CNeighbourTable::SetStatic(int ifindex, std::uint32_t address, const MacAddress& mac) {
  // REPLACE without CREATE: the kernel answers ENOENT for a row that vanished meanwhile, instead of
  // creating a static row nobody asked for.
  return Change(RTM_NEWNEIGH, NLM_F_REPLACE, ifindex, address, &mac);
}

bool CNeighbourTable::Delete(int ifindex, std::uint32_t address) {
  return Change(RTM_DELNEIGH, 0, ifindex, address, nullptr);
}

bool CNeighbourTable::Change(std::uint16_t messageType, std::uint16_t flags, int ifindex, std::uint32_t address,
                             const MacAddress* mac) {
  error_.clear();
  const char* step = messageType == RTM_NEWNEIGH ? "RTM_NEWNEIGH" : "RTM_DELNEIGH";
  NetlinkSocket socket;
  if (!socket.Open(error_)) return false;
  ndmsg neighbour{};
  neighbour.ndm_family = AF_INET;
  neighbour.ndm_ifindex = ifindex;
  if (mac != nullptr) neighbour.ndm_state = NUD_PERMANENT;
  const std::uint32_t sequence = ++sequence_;
  auto request = StartRequest(messageType, static_cast<std::uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags), sequence,
                              neighbour);
  AppendAttribute(request, NDA_DST, &address, sizeof address);
  if (mac != nullptr) AppendAttribute(request, NDA_LLADDR, mac->data(), mac->size());
  FinishRequest(request);
  if (!socket.Send(request, error_)) return false;

  std::vector<std::uint8_t> buffer(4096);
  for (;;) {
    const ssize_t n = socket.Receive(buffer, error_);
    if (n < 0) return false;
    std::span<const std::uint8_t> batch(buffer.data(), static_cast<std::size_t>(n));
    while (batch.size() >= sizeof(nlmsghdr)) {
      nlmsghdr header{};
      std::memcpy(&header, batch.data(), sizeof header);
      if (header.nlmsg_len < sizeof header || header.nlmsg_len > batch.size()) break;
      const auto payload = batch.subspan(NLMSG_LENGTH(0), header.nlmsg_len - NLMSG_LENGTH(0));
      batch = batch.subspan(std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), batch.size()));
      if (header.nlmsg_seq != sequence || header.nlmsg_type != NLMSG_ERROR) continue;
      const int err = ErrorOfPayload(payload);
      if (err == 0) return true;
      error_ = SystemError(step, err);
      return false;
    }
  }
}

}  // namespace qor
