#include "simulator/plug_play_relay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <span>

#include "simulator/filter_sim_core.h"

namespace qor::sim {

bool PlugPlayRelay::Open(std::string* error) {
  Close();
  for (std::size_t i = 0; i < PORTS.size(); ++i) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(PORTS[i]);
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      *error = "plug-and-play relay on port " + std::to_string(PORTS[i]) + ": " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      Close();
      return false;
    }
    fds_[i] = fd;
  }
  return true;
}

void PlugPlayRelay::Close() {
  for (int& fd : fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void PlugPlayRelay::Drain(std::size_t i, FilterSimCore& core) const {
  if (i >= fds_.size() || fds_[i] < 0) return;
  std::uint8_t buffer[65536];
  for (;;) {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n = ::recvfrom(fds_[i], buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    core.RecordRelayDatagram(PORTS[i], from.sin_addr.s_addr, ntohs(from.sin_port),
                             std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
  }
}

}  // namespace qor::sim
