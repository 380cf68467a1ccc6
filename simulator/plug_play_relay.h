#pragma once
// The plug-and-play relay's listeners: UDP 0.0.0.0:1113 (gateway notices, ARP probes) and
// 0.0.0.0:1114 (echoes), where the filter driver picks up what the console broadcasts on the LAN.
// They record every datagram with its source in the core. Off unless enabled: a socket on
// 0.0.0.0:1113 sees every broadcast of its network namespace.

#include <array>
#include <cstdint>
#include <string>

namespace qor::sim {

class FilterSimCore;

class PlugPlayRelay {
 public:
  static constexpr std::array<std::uint16_t, 2> PORTS = {1113, 1114};

  PlugPlayRelay() = default;
  ~PlugPlayRelay() { Close(); }
  PlugPlayRelay(const PlugPlayRelay&) = delete;
  PlugPlayRelay& operator=(const PlugPlayRelay&) = delete;

  // Binds both ports (SO_REUSEADDR, non-blocking). False with the reason in *error; nothing stays open.
  bool Open(std::string* error);
  void Close();
  // The listeners' descriptors, in the order of PORTS; -1 while closed.
  const std::array<int, 2>& Descriptors() const { return fds_; }
  // Reads every datagram waiting on listener i and records it in core.
  void Drain(std::size_t i, FilterSimCore& core) const;

 private:
  std::array<int, 2> fds_ = {-1, -1};
};

}  // namespace qor::sim
