#include "platform/device_udp_socket.h"

#include <cerrno>
#include <cstring>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qor {

CDeviceUdpSocket::~CDeviceUdpSocket() { Close(); }

bool CDeviceUdpSocket::FindInterface(std::uint32_t address, std::string& name, int& index) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || it->ifa_name == nullptr) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (in->sin_addr.s_addr != address) continue;
    const unsigned i = ::if_nametoindex(it->ifa_name);
    if (i == 0) continue;
    name = it->ifa_name;
    // An alias label "eth0:1" names the device before the colon.
    if (const auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    index = static_cast<int>(i);
    found = true;
    break;
  }
  ::freeifaddrs(list);
  return found;
}

CDeviceUdpSocket::OpenResult CDeviceUdpSocket::Open(std::uint32_t address, std::uint16_t port) {
  Close();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return OpenResult::NoSocket;
  std::string name;
  int index = 0;
  if (!FindInterface(address, name, index)) {
    ::close(fd);
    return OpenResult::NoInterface;
  }
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size() + 1)) != 0) {
    ::close(fd);
    return OpenResult::OptionFailed;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return OpenResult::BindFailed;
  }
  fd_ = fd;
  address_ = address;
  interfaceName_ = name;
  interfaceIndex_ = index;
  return OpenResult::Ok;
}

void CDeviceUdpSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  interfaceIndex_ = 0;
  interfaceName_.clear();
}

long CDeviceUdpSocket::Receive(std::uint8_t* buffer, std::size_t capacity, std::uint32_t& sender,
                               std::uint16_t& senderPort) {
  if (fd_ < 0) return -1;
  sockaddr_in from{};
  iovec iov{buffer, capacity};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  int arrivedOn = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      arrivedOn = info.ipi_ifindex;
    }
  }
  sender = from.sin_addr.s_addr;
  senderPort = ntohs(from.sin_port);
  if (arrivedOn != interfaceIndex_) return 0;
  return static_cast<long>(n);
}

bool CDeviceUdpSocket::Send(const std::uint8_t* data, std::size_t length, std::uint32_t address, std::uint16_t port) {
  if (fd_ < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = address;
  iovec iov{const_cast<std::uint8_t*>(data), length};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr msg{};
  msg.msg_name = &to;
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_ifindex = interfaceIndex_;
  info.ipi_spec_dst.s_addr = address_;
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  return ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

}  // namespace qor
