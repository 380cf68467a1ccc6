#pragma once
// The driver's event records and the worker thread that fetches them while billing runs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qor {

// The most bytes of event records one batch carries.
constexpr std::size_t DRIVER_EVENT_BATCH_MAX = 1024;

// One 5-byte event record: the type and its value (for a URL-log event the client's address, network
// byte order).
struct DriverEvent {
  std::uint8_t type = 0;
  std::uint32_t value = 0;
};

// The records of a batch: the length clamped to DRIVER_EVENT_BATCH_MAX, ceil(length / 5) records, bytes
// beyond the length read as 0 (a trailing fragment is a record of type 0).
std::vector<DriverEvent> ParseDriverEvents(std::span<const std::uint8_t> batch);

}  // namespace qor
