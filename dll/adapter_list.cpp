#include "dll/adapter_list.h"

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "dll/block_io.h"
#include "dll/channel.h"

namespace qor::dll {
namespace {

// Reads one terminated text from byte pos; false when no terminator comes before the end.
bool ReadText(std::span<const std::uint8_t> a, std::size_t& pos, char16_t* field) {
  std::size_t n = 0;
  while (pos + 2 <= a.size()) {
    const char16_t unit = GetU16(a, pos);
    pos += 2;
    if (unit == 0) {
      field[n] = 0;
      return true;
    }
    if (n < DRIVER_ADAPTER_TEXT_UNITS - 1) field[n++] = unit;
  }
  return false;
}

}  // namespace

int ParseAdapterList(std::span<const std::uint8_t> answer, DriverAdapterList* table) {
  std::memset(table, 0, sizeof *table);
  if (answer.size() < 4) return 0;
  table->first = GetU32(answer, 0);
  std::size_t pos = 4;
  int count = 0;
  while (count < DRIVER_ADAPTER_LIST_MAX && pos + 2 <= answer.size() && GetU16(answer, pos) != 0) {
    char16_t name[DRIVER_ADAPTER_TEXT_UNITS] = {};
    char16_t description[DRIVER_ADAPTER_TEXT_UNITS] = {};
    if (!ReadText(answer, pos, name)) break;
    while (pos + 2 <= answer.size() && GetU16(answer, pos) == 0) pos += 2;
    if (!ReadText(answer, pos, description)) break;
    std::memcpy(table->name[count], name, sizeof name);
    std::memcpy(table->description[count], description, sizeof description);
    ++count;
  }
  return count;
}

}  // namespace qor::dll

extern "C" std::uint32_t DLL_FUNC_13(DriverAdapterList* table, const char16_t* deviceName) {
  using namespace qor::dll;
  return Guarded([&]() -> std::uint32_t {
    if (table == nullptr) return 0;
    const std::size_t n = BoundedLength(deviceName, MAX_DEVICE_NAME_UNITS);
    if (n == 0 || n > MAX_DEVICE_NAME_UNITS) return 0;
    const auto path = DevicePath(std::u16string_view(deviceName, n));
    if (!path) return 0;
    // A connection of its own for its one request, as the original opened the device by itself.
    int sock = ConnectDevice(*path);
    if (sock < 0) return 0;
    std::vector<std::uint8_t> answer(DRIVER_ADAPTER_ANSWER_SIZE);
    ChannelExchange ex;
    ex.code = IOCTL_DRIVER_LIST_ADAPTERS;
    ex.answer = answer;
    ex.maxBytesReturned = DRIVER_ADAPTER_ANSWER_SIZE;
    ChannelAnswer got;
    const bool ok = Transact(sock, ex, &got);
    if (sock >= 0) ::close(sock);
    if (!ok || got.deviceResult == 0) return 0;
    // Bytes past the answer's block stay 0, as in the zero-filled buffer the driver writes into.
    DriverAdapterList parsed;
    const int count = ParseAdapterList(answer, &parsed);
    std::memcpy(table, &parsed, sizeof parsed);
    return static_cast<std::uint32_t>(count);
  });
}
