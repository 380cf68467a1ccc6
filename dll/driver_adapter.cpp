#include "dll/driver_adapter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qor::dll {

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::size_t BoundedLength(const char16_t* text, std::size_t max) {
  if (text == nullptr) return 0;
  std::size_t n = 0;
  while (n <= max && text[n] != u'\0') ++n;
  return n;
}

std::string DeviceFolder() {
  const char* dir = std::getenv("QOR_DEVICE_DIR");
  if (dir == nullptr || *dir == '\0') return QOR_DEFAULT_DEVICE_DIR;
  return dir;
}

std::optional<std::string> DevicePath(std::u16string_view name) {
  if (name.empty() || name.size() > MAX_DEVICE_NAME_UNITS) return std::nullopt;
  if (name == u"." || name == u"..") return std::nullopt;
  if (name.find(u'/') != std::u16string_view::npos || name.find(u'\0') != std::u16string_view::npos) {
    return std::nullopt;
  }
  const auto utf8 = Utf16ToUtf8(name);
  if (!utf8) return std::nullopt;
  std::string path = DeviceFolder();
  if (path.back() != '/') path += '/';
  path += *utf8;
  if (path.size() > sizeof(sockaddr_un::sun_path) - 1) return std::nullopt;
  return path;
}

int ConnectDevice(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // Connected without blocking: a driver that has stopped accepting (its backlog full) refuses at once
  // rather than holding the caller; the exchanges themselves then block, each within the time-out.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  const int flags = rc == 0 ? ::fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace qor::dll

extern "C" DriverAdapter* DLL_FUNC_03(const char16_t* deviceName) {
  try {
    const std::size_t n = qor::dll::BoundedLength(deviceName, qor::dll::MAX_DEVICE_NAME_UNITS);
    if (n == 0 || n > qor::dll::MAX_DEVICE_NAME_UNITS) return nullptr;
    const std::u16string_view name(deviceName, n);
    const auto path = qor::dll::DevicePath(name);
    if (!path) return nullptr;
    auto* adapter = new (std::nothrow) DriverAdapter;
    if (adapter == nullptr) return nullptr;
    // The link name keeps the device's Windows form, "\\.\" followed by the name.
    const char16_t prefix[] = u"\\\\.\\";
    std::memcpy(adapter->linkName, prefix, 4 * sizeof(char16_t));
    std::memcpy(adapter->linkName + 4, name.data(), n * sizeof(char16_t));
    adapter->socket = qor::dll::ConnectDevice(*path);
    if (adapter->socket < 0) {
      delete adapter;
      return nullptr;
    }
    return adapter;
  } catch (...) {
    return nullptr;
  }
}

extern "C" void DLL_FUNC_11(DriverAdapter* adapter) {
  if (adapter == nullptr) return;
  if (adapter->socket >= 0) ::close(adapter->socket);
  delete adapter;
}
