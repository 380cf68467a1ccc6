#pragma once
// The open device behind a DriverAdapter pointer, and how a device name becomes its socket path.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "dll/include/qormonitor32.h"

// One connection to the driver's device. The mutex keeps one exchange at a time on the socket, so
// answers can never cross even when a caller shares the adapter between threads.
struct DriverAdapter {
  int socket = -1;             // -1 once the device went away or the channel fell out of step
  char16_t linkName[124] = {};  // "\\.\" + the device name, terminated
  std::mutex lock;
};

namespace qor::dll {

// Longest device name that fits the link name with its "\\.\" prefix and terminator.
constexpr std::size_t MAX_DEVICE_NAME_UNITS = 119;

// The UTF-8 form of a UTF-16 text; nothing when it holds an unpaired surrogate.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

// Length of a terminated wide text, scanning at most max + 1 units: a result above max means "longer
// than max". Null counts as empty.
std::size_t BoundedLength(const char16_t* text, std::size_t max);

// The device folder: $QOR_DEVICE_DIR when set and not empty, else /run/qormonitor.
std::string DeviceFolder();

// The socket path of a device name in the device folder, or nothing when the name is refused: empty,
// over 119 units, holding "/" or a NUL, "." or "..", an unpaired surrogate, or a path over 107 bytes
// (the room of sun_path).
std::optional<std::string> DevicePath(std::u16string_view name);

// A connected SOCK_SEQPACKET socket to the device at path (close-on-exec, blocking), or -1; never
// waits for a driver that does not accept.
int ConnectDevice(const std::string& path);

}  // namespace qor::dll
