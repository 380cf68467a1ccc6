#include "console/engine/driver_event_thread.h"

#include <algorithm>
#include <cstring>

#include "console/common/byte_reader.h"

namespace qor {

std::vector<DriverEvent> ParseDriverEvents(std::span<const std::uint8_t> batch) {
  const std::size_t length = std::min(batch.size(), DRIVER_EVENT_BATCH_MAX);
  // Whole records only: a trailing fragment is padded with zeros.
  std::vector<std::uint8_t> padded(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(length));
  padded.resize((length + 4) / 5 * 5, 0);
  std::vector<DriverEvent> events;
  events.reserve(padded.size() / 5);
  ByteReader reader(padded);
  while (reader.remaining() >= 5) {
    DriverEvent e;
    e.type = reader.u8();
    // The address bytes stand in network order, as the session table keeps addresses.
    const auto value = reader.bytes(4);
    std::memcpy(&e.value, value.data(), 4);
    events.push_back(e);
  }
  return events;
}

}  // namespace qor
