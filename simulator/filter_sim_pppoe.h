#pragma once
// The PPPoE relay's sockets: the driver's side of the console's PPPoE service. Four UDP sockets on
// every address with SO_REUSEADDR: 1115 sends PAP frames and receives the answers, 1116 sends ended
// notices and receives terminates, 1117 sends keep-alives, 1118 receives probes. Everything goes to
// the console's LAN address at 11114. Served from the simulator server's poll loop.

#include <poll.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "simulator/filter_sim_core.h"

namespace qor::sim {

class PppoeRelaySockets {
 public:
  PppoeRelaySockets() = default;
  ~PppoeRelaySockets() { Close(); }
  PppoeRelaySockets(const PppoeRelaySockets&) = delete;
  PppoeRelaySockets& operator=(const PppoeRelaySockets&) = delete;

  // Opens the four sockets; false with the reason in *error (none is left open then).
  bool Open(std::string* error);
  void Close();
  bool IsOpen() const { return fds_[0] >= 0; }

  // Appends the poll entries of the receiving sockets.
  void AddPollEntries(std::vector<pollfd>& fds) const;
  // Reads what arrived on the entries from fds[k] on (advancing k) and hands it to the core.
  void Serve(FilterSimCore& core, const std::vector<pollfd>& fds, std::size_t& k);
  // Sends what the core queued to its LAN address at 11114.
  void Flush(FilterSimCore& core);

 private:
  static constexpr std::array<std::uint16_t, 4> PORTS = {1115, 1116, 1117, 1118};
  std::array<int, 4> fds_ = {-1, -1, -1, -1};
};

}  // namespace qor::sim
