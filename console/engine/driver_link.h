#pragma once
// What the console keeps about its channel to the filter driver between exchanges: whether the driver
// answers, whether the device is to be opened afresh, whether the driver's admitted clients are to be
// checked against the sessions, and the removals the driver has not confirmed yet.

#include <cstdint>
#include <set>

namespace qor {

// Told once when the driver answers the refresh again after it stopped answering.
inline constexpr const char* DRIVER_BACK_TEXT = "过滤驱动程序恢复响应，在线用户已与驱动程序重新核对!";
// Told when billing stops while the driver does not answer: the console's side stops all the same.
inline constexpr const char* DRIVER_GONE_AT_STOP_TEXT =
    "过滤驱动程序没有响应，监视计费器已停止，所有在线用户已记录并断开!";
// The log of the driver's outages in the program folder (GBK, one time-stamped line each).
inline constexpr const char* DRIVER_LOG_FILE = "drivererror.txt";

struct DriverLinkState {
  bool answering = true;      // false from a failed host-table read until a read succeeds again
  bool reopenDue = false;     // an exchange failed: the device is opened afresh before the next one
  bool reconcileDue = false;  // an answer may have been lost: compare the driver's clients and sessions
  // Addresses whose removal the driver has not confirmed; retried each tick until it does, or until
  // its host table no longer lists them. Each is an address the console itself admitted or tried to
  // admit, so the list holds at most one entry per client of the LAN.
  std::set<std::uint32_t> pendingRemovals;
};

}  // namespace qor
