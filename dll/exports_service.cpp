// Service start and stop, raw frames, the reset request and the adapter's packet filter.

#include <cerrno>
#include <new>
#include <sys/eventfd.h>
#include <unistd.h>

#include "dll/channel.h"
#include "dll/service_control.h"

// A raw-frame object: its own event, the caller's buffer and the last transfer's byte count.
struct DriverPacket {
  int eventFd = -1;
  void* buffer = nullptr;
  std::uint32_t length = 0;
  std::uint32_t lastCount = 0;
};

namespace {

using namespace qor::dll;

// The unit name in UTF-8, or empty when it is missing or not valid UTF-16.
std::string UnitName(const char16_t* name) {
  const std::size_t n = BoundedLength(name, 255);
  if (n == 0 || n > 255) return {};
  return Utf16ToUtf8(std::u16string_view(name, n)).value_or(std::string());
}

void ResetEvent(DriverPacket& p) {
  std::uint64_t v;
  while (::read(p.eventFd, &v, sizeof v) < 0 && errno == EINTR) {
  }
}

void SignalEvent(DriverPacket& p) {
  const std::uint64_t one = 1;
  while (::write(p.eventFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool PacketUsable(const DriverPacket* p) { return p != nullptr && (p->buffer != nullptr || p->length == 0); }

}  // namespace

extern "C" {

std::uint32_t DLL_FUNC_01(const char16_t* serviceName) {
  return Guarded([&] { return StartService(UnitName(serviceName)); });
}

std::uint32_t DLL_FUNC_02(const char16_t* serviceName) {
  return Guarded([&] { return StopService(UnitName(serviceName)); });
}

DriverPacket* DLL_FUNC_05(std::uint32_t) {
  auto* p = new (std::nothrow) DriverPacket;
  if (p == nullptr) return nullptr;
  p->eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (p->eventFd < 0) {
    delete p;
    return nullptr;
  }
  return p;
}

void DLL_FUNC_06(DriverPacket* packet, void* buffer, std::uint32_t length) {
  if (packet == nullptr) return;
  packet->buffer = buffer;
  packet->length = length;
}

void DLL_FUNC_07(DriverPacket* packet) {
  if (packet == nullptr) return;
  ::close(packet->eventFd);
  delete packet;
}

std::uint32_t DLL_FUNC_04(DriverAdapter* adapter, DriverPacket* packet, std::uint8_t) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || !PacketUsable(packet) || packet->length > QOR_CHANNEL_MAX_FRAME) return 0;
    ResetEvent(*packet);
    ChannelExchange ex;
    ex.code = QOR_CHANNEL_WRITE_FRAME;
    ex.block = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(packet->buffer), packet->length);
    ex.lengthField = packet->length;
    ex.exactAnswer = true;  // no block comes back
    ex.maxBytesReturned = packet->length;
    ChannelAnswer got;
    if (!Transact(*adapter, ex, &got) || got.deviceResult == 0) return 0;
    // The transfer completed within the call: the wait flag changes nothing.
    packet->lastCount = got.bytesReturned;
    SignalEvent(*packet);
    return got.deviceResult;
  });
}

std::uint32_t DLL_FUNC_10(DriverAdapter* adapter, DriverPacket* packet, std::uint8_t, std::uint32_t* bytes) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || bytes == nullptr || !PacketUsable(packet)) return 0;
    ResetEvent(*packet);
    ChannelExchange ex;
    ex.code = QOR_CHANNEL_READ_FRAME;
    ex.lengthField = packet->length;
    ex.answer = std::span<std::uint8_t>(static_cast<std::uint8_t*>(packet->buffer), packet->length);
    ex.maxBytesReturned = packet->length;
    ex.returnedWithinBlock = true;
    ChannelAnswer got;
    if (!Transact(*adapter, ex, &got) || got.deviceResult == 0) return 0;
    packet->lastCount = got.bytesReturned;
    *bytes = got.bytesReturned;
    SignalEvent(*packet);
    return got.deviceResult;
  });
}

std::uint32_t DLL_FUNC_09(DriverAdapter* adapter, DriverPacket* packet, std::uint32_t* bytes) {
  if (adapter == nullptr || packet == nullptr || bytes == nullptr) return 0;
  *bytes = packet->lastCount;
  return 1;
}

std::uint32_t DLL_FUNC_08(DriverAdapter* adapter) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr) return 0;
    ChannelExchange ex;
    ex.code = IOCTL_DRIVER_RESET;
    ex.exactAnswer = true;
    ChannelAnswer got;
    return Transact(*adapter, ex, &got) ? got.deviceResult : 0;
  });
}

std::uint32_t DLL_FUNC_12(DriverAdapter* adapter, std::uint32_t filter) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr) return 0;
    // The adapter-property block: property, data length 4, the value, 3 spare bytes.
    std::uint8_t block[DRIVER_OID_BLOCK_SIZE] = {};
    PutU32(block, 0, DRIVER_OID_PACKET_FILTER);
    PutU32(block, 4, 4);
    PutU32(block, 8, filter);
    std::uint8_t answer[DRIVER_OID_BLOCK_SIZE] = {};
    ChannelExchange ex;
    ex.code = IOCTL_DRIVER_SET_OID;
    ex.block = block;
    ex.lengthField = DRIVER_OID_BLOCK_SIZE;
    ex.answer = answer;
    ex.exactAnswer = true;
    ex.maxBytesReturned = DRIVER_OID_BLOCK_SIZE;
    ChannelAnswer got;
    return Transact(*adapter, ex, &got) ? got.deviceResult : 0;
  });
}

}  // extern "C"
