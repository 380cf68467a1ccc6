#pragma once
// Serves a FilterSimCore on the device socket <dir>/QorMonitor (SOCK_SEQPACKET, one request per
// message) and the control socket <dir>/QorMonitor.ctl (a stream of JSON objects, one per line),
// from a poll() loop on a thread of its own. A delayed answer holds up only its own connection.

#include <atomic>
#include <string>
#include <thread>

#include "simulator/filter_sim_core.h"
#include "simulator/plug_play_relay.h"
#include "simulator/filter_sim_pppoe.h"

namespace qor::sim {

class FilterSimServer {
 public:
  explicit FilterSimServer(FilterSimCore& core) : core_(core) {}
  ~FilterSimServer() { Stop(); }
  FilterSimServer(const FilterSimServer&) = delete;
  FilterSimServer& operator=(const FilterSimServer&) = delete;

  // Creates dir when missing, binds both sockets (replacing stale socket files) and starts serving.
  // False with the reason in *error when a socket cannot be made, a non-socket file is in the way, or
  // another simulator answers in dir.
  bool Start(const std::string& dir, std::string* error);
  // Ends the thread, closes every connection and removes both socket files; nothing when not started.
  void Stop();

  // Opens the plug-and-play relay's listeners (ports 1113 and 1114) and serves them from the loop;
  // true when they are open. False with the reason in *error.
  bool EnablePlugPlayRelay(std::string* error);

  // Before Start: also serves the PPPoE relay's sockets, sending to lanAddress (network byte order).
  // False with the reason in *error when its ports cannot be bound.
  bool EnablePppoeRelay(std::uint32_t lanAddress, std::string* error);

  const std::string& DevicePath() const { return devicePath_; }
  const std::string& ControlPath() const { return controlPath_; }

 private:
  void Run();

  FilterSimCore& core_;
  std::string devicePath_;
  std::string controlPath_;
  int deviceListen_ = -1;
  int controlListen_ = -1;
  int wake_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> dropDevices_{false};  // a "restart" command asks for every device connection to close
  PlugPlayRelay relay_;
  std::atomic<bool> relayOn_{false};
  std::thread thread_;
  PppoeRelaySockets pppoe_;
};

// The device folder: $QOR_DEVICE_DIR when set and not empty, else /run/qormonitor.
std::string DefaultDeviceDir();

}  // namespace qor::sim
