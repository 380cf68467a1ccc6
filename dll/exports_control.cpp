// Group 0: the short control requests (admission, counters, filtering start and stop, mode request).

#include <array>
#include <fcntl.h>

#include "dll/channel.h"

namespace {

using qor::dll::Guarded;
using qor::dll::GetU32;
using qor::dll::PutU32;

constexpr std::size_t CONTROL_BLOCK = 32;
static_assert(DRIVER_BLOCK_SIZE[0] == CONTROL_BLOCK);

struct ControlFields {
  std::uint32_t code = 0;
  std::uint32_t address = 0;  // 8
  std::uint32_t value = 0;    // 12
  std::uint32_t event = 0;    // 16
  std::uint32_t extra = 0;    // 20
  std::uint32_t upstream = 0; // 24
};

// Sends one control block; on success the answered block is left in *answer.
std::uint32_t SendControl(DriverAdapter* adapter, const ControlFields& f,
                          std::array<std::uint8_t, CONTROL_BLOCK>* answer, int descriptor = -1) {
  std::array<std::uint8_t, CONTROL_BLOCK> block{};
  qor::dll::WriteRequestHeader(block, 0, 0);
  PutU32(block, 4, f.code);
  PutU32(block, 8, f.address);
  PutU32(block, 12, f.value);
  PutU32(block, 16, f.event);
  PutU32(block, 20, f.extra);
  PutU32(block, 24, f.upstream);
  const std::uint32_t result = qor::dll::SendRequest(adapter, block, descriptor);
  if (result != 0 && answer != nullptr) *answer = block;
  return result;
}

// The counter answered at offset 12, written to *out only on success.
std::uint32_t ReadCounter(DriverAdapter* adapter, std::uint32_t code, std::uint32_t address, std::uint32_t* out) {
  if (out == nullptr) return 0;
  std::array<std::uint8_t, CONTROL_BLOCK> answer{};
  ControlFields f;
  f.code = code;
  f.address = address;
  const std::uint32_t result = SendControl(adapter, f, &answer);
  if (result != 0) *out = GetU32(answer, 12);
  return result;
}

}  // namespace

extern "C" {

std::uint32_t DLL_FUNC_14(DriverAdapter* adapter, std::uint32_t flag, std::int32_t eventFd) {
  return Guarded([&]() -> std::uint32_t {
    ControlFields f;
    if (flag == 0) {
      // Stopping sends 0 in the event field whatever the caller passed.
      f.code = DRIVER_STOP_FILTERING;
      return SendControl(adapter, f, nullptr);
    }
    f.code = DRIVER_START_FILTERING;
    // 0 is the console's "no event" (a null handle on the original platform); it is never sent as
    // a descriptor, even though descriptor 0 may be open.
    if (eventFd == 0) return SendControl(adapter, f, nullptr);
    if (eventFd < 0 || ::fcntl(eventFd, F_GETFD) < 0) return 0;
    f.event = static_cast<std::uint32_t>(eventFd);
    return SendControl(adapter, f, nullptr, eventFd);
  });
}

std::uint32_t DLL_FUNC_15(DriverAdapter* adapter) {
  return Guarded([&]() -> std::uint32_t {
    std::array<std::uint8_t, CONTROL_BLOCK> answer{};
    ControlFields f;
    f.code = DRIVER_QUERY_RUNNING;
    if (SendControl(adapter, f, &answer) == 0) return 0;
    return GetU32(answer, 8) == 1 ? 1 : 0;
  });
}

std::uint32_t DLL_FUNC_16(DriverAdapter* adapter, std::uint32_t address, std::uint32_t downstream,
                          std::uint32_t upstream, std::uint32_t extra) {
  return Guarded([&] {
    ControlFields f;
    f.code = DRIVER_ADMIT_CLIENT;
    f.address = address;
    f.value = downstream;
    f.upstream = upstream;  // upstream at 24, extra at 20: the driver's order, not the arguments'
    f.extra = extra;
    return SendControl(adapter, f, nullptr);
  });
}

std::uint32_t DLL_FUNC_17(DriverAdapter* adapter, std::uint32_t address) {
  return Guarded([&] {
    ControlFields f;
    f.code = DRIVER_REMOVE_CLIENT;
    f.address = address;
    return SendControl(adapter, f, nullptr);
  });
}

std::uint32_t DLL_FUNC_18(DriverAdapter* adapter, std::uint32_t address, std::uint32_t* value) {
  return Guarded([&] { return ReadCounter(adapter, DRIVER_READ_COUNTER, address, value); });
}

std::uint32_t DLL_FUNC_19(DriverAdapter* adapter, std::uint32_t address, std::uint32_t* value) {
  return Guarded([&] { return ReadCounter(adapter, DRIVER_FOLD_COUNTER, address, value); });
}

std::uint32_t DLL_FUNC_20(DriverAdapter* adapter) {
  return Guarded([&] {
    ControlFields f;
    f.code = DRIVER_CLEAR_CLIENTS;
    return SendControl(adapter, f, nullptr);
  });
}

std::uint32_t DLL_FUNC_33(DriverAdapter* adapter, std::uint32_t* value) {
  return Guarded([&] { return ReadCounter(adapter, DRIVER_READ_TOTAL, 0, value); });
}

std::uint32_t DLL_FUNC_34(DriverAdapter* adapter, std::uint32_t* value) {
  return Guarded([&] { return ReadCounter(adapter, DRIVER_RESET_TOTAL, 0, value); });
}

std::uint32_t DLL_FUNC_43(DriverAdapter* adapter) {
  return Guarded([&] {
    ControlFields f;
    f.code = DRIVER_MODE_REQUEST;
    return SendControl(adapter, f, nullptr);
  });
}

}  // extern "C"
