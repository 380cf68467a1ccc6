// The table reads and the per-client requests: host, activity and slot tables, the event queue,
// plug-and-play translations and gateway entries, rules and limits, visited destinations, URL logs,
// UPnP mappings and the lists no console part uses.

#include <algorithm>
#include <cstring>

#include "dll/channel.h"

namespace {

using namespace qor::dll;

// A caller's block sent as it is: header written, status cleared, the answer copied back on success.
template <class T>
std::uint32_t SendCallerBlock(T* table, DriverAdapter* adapter, std::uint8_t group, std::uint8_t direction) {
  static_assert(sizeof(T) > 4);
  if (table == nullptr || adapter == nullptr) return 0;
  const Block block(reinterpret_cast<std::uint8_t*>(table), sizeof(T));
  if (block.size() != DRIVER_BLOCK_SIZE[group]) return 0;
  WriteRequestHeader(block, group, direction);
  return SendRequest(adapter, block);
}

// One value at 4 with the given direction (plug-and-play gateway entries).
std::uint32_t SendValue(DriverAdapter* adapter, std::uint8_t group, std::uint8_t direction, std::uint32_t value) {
  if (adapter == nullptr) return 0;
  RequestBlock r(group, direction);
  PutU32(r.bytes(), 4, value);
  return r.Send(adapter);
}

// The WAN link table's arrays in argument order: the fifth lives at 1008 and the sixth at 808.
constexpr std::size_t WAN_LINK_COLUMN[6] = {8, 208, 408, 608, 1008, 808};

}  // namespace

extern "C" {

std::uint32_t DLL_FUNC_23(DriverHostTable* table, DriverAdapter* adapter) {
  return Guarded([&]() -> std::uint32_t {
    const std::uint32_t result = SendCallerBlock(table, adapter, 2, DRIVER_GET);
    // The refresh walks entries 0 to count - 1: a count beyond the table would read past it.
    if (result != 0) table->count = std::min<std::uint32_t>(table->count, DRIVER_TABLE_ROWS);
    return result;
  });
}

std::uint32_t DLL_FUNC_35(DriverGroup9Table* table, DriverAdapter* adapter) {
  return Guarded([&] { return SendCallerBlock(table, adapter, 9, DRIVER_GET); });
}

std::uint32_t DLL_FUNC_36(HostActivityTable* table, DriverAdapter* adapter) {
  return Guarded([&]() -> std::uint32_t {
    const std::uint32_t result = SendCallerBlock(table, adapter, 10, DRIVER_GET);
    if (result != 0) table->count = std::min<std::uint32_t>(table->count, DRIVER_TABLE_ROWS);
    return result;
  });
}

std::uint32_t DLL_FUNC_37(DriverGroup11Block* block, DriverAdapter* adapter, std::uint32_t value) {
  return Guarded([&]() -> std::uint32_t {
    if (block == nullptr) return 0;
    block->value = value;
    return SendCallerBlock(block, adapter, 11, DRIVER_GET);
  });
}

std::uint32_t DLL_FUNC_38(DriverSlotTable* table, DriverAdapter* adapter) {
  return Guarded([&] { return SendCallerBlock(table, adapter, 12, DRIVER_GET); });
}

std::uint32_t DLL_FUNC_42(DriverAdapter* adapter, std::uint8_t* buffer, std::int32_t* length) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || buffer == nullptr || length == nullptr) return 0;
    RequestBlock r(15, DRIVER_GET);
    const std::uint32_t result = r.Send(adapter);
    if (result == 0) return 0;
    // The records field spans bytes 3 to 1027, but the caller's buffer holds 1,024 bytes.
    const std::int32_t n = BoundCount(GetU32(r.answer(), 1028), DRIVER_EVENT_BYTES_MAX);
    std::memcpy(buffer, r.answer().data() + 3, static_cast<std::size_t>(n));
    *length = n;
    return result;
  });
}

std::uint32_t DLL_FUNC_44(DriverAdapter* adapter, std::uint32_t address, std::uint32_t gateway,
                          std::uint32_t* translated, const std::uint8_t* mac) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || translated == nullptr || mac == nullptr) return 0;
    RequestBlock r(16, DRIVER_SET);
    PutU32(r.bytes(), 4, address);
    PutU32(r.bytes(), 8, gateway);
    PutBytes(r.bytes(), 16, mac, 6);
    const std::uint32_t result = r.Send(adapter);
    if (result != 0) *translated = GetU32(r.answer(), 12);
    return result;
  });
}

std::uint32_t DLL_FUNC_45(DriverAdapter* adapter, std::uint32_t address) {
  return Guarded([&] { return SendValue(adapter, 16, DRIVER_DELETE, address); });
}

std::uint32_t DLL_FUNC_46(DriverAdapter* adapter, std::int32_t* count, std::uint32_t* first, std::uint32_t* second,
                          std::uint8_t* flags) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || count == nullptr || first == nullptr || second == nullptr || flags == nullptr) return 0;
    RequestBlock r(17, DRIVER_GET);
    const std::uint32_t result = r.Send(adapter);
    if (result == 0) return 0;
    const std::int32_t n = BoundCount(GetU32(r.answer(), 2292), 254);
    GetU32s(r.answer(), 4, first, n);
    GetU32s(r.answer(), 1020, second, n);
    std::memcpy(flags, r.answer().data() + 2036, static_cast<std::size_t>(n));
    *count = n;
    return result;
  });
}

std::uint32_t DLL_FUNC_49(DriverAdapter* adapter, AccessControlBlock* block) {
  return Guarded([&] { return SendCallerBlock(block, adapter, 19, DRIVER_SET); });
}

std::uint32_t DLL_FUNC_50(DriverAdapter* adapter, AccessControlBlock* block) {
  return Guarded([&] { return SendCallerBlock(block, adapter, 19, DRIVER_GET); });
}

std::uint32_t DLL_FUNC_51(DriverAdapter* adapter, std::uint32_t value) {
  return Guarded([&] { return SendValue(adapter, 20, DRIVER_SET, value); });
}

std::uint32_t DLL_FUNC_52(DriverAdapter* adapter, std::uint32_t value) {
  return Guarded([&] { return SendValue(adapter, 20, DRIVER_DELETE, value); });
}

std::uint32_t DLL_FUNC_53(DriverAdapter* adapter, std::uint8_t* entries40, std::uint32_t* a, std::uint32_t* b,
                          std::uint32_t* c) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || entries40 == nullptr || a == nullptr || b == nullptr || c == nullptr) return 0;
    RequestBlock r(20, DRIVER_GET);
    const std::uint32_t result = r.Send(adapter);
    if (result == 0) return 0;
    std::memcpy(entries40, r.answer().data() + 4, 40);
    *a = GetU32(r.answer(), 44);
    *b = GetU32(r.answer(), 48);
    *c = GetU32(r.answer(), 52);
    return result;
  });
}

std::uint32_t DLL_FUNC_54(DriverAdapter* adapter, std::uint32_t address, std::uint32_t downstream,
                          std::uint32_t upstream, std::uint32_t connections) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr) return 0;
    RequestBlock r(21, DRIVER_SET);
    PutU32(r.bytes(), 4, address);
    PutU32(r.bytes(), 8, downstream);
    PutU32(r.bytes(), 12, upstream);
    PutU32(r.bytes(), 16, connections);
    return r.Send(adapter);
  });
}

std::uint32_t DLL_FUNC_55(DriverAdapter* adapter, std::uint32_t address, std::uint32_t* downstream,
                          std::uint32_t* upstream, std::uint32_t* connections) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || downstream == nullptr || upstream == nullptr || connections == nullptr) return 0;
    RequestBlock r(21, DRIVER_GET);
    PutU32(r.bytes(), 4, address);
    const std::uint32_t result = r.Send(adapter);
    if (result == 0) return 0;
    *downstream = GetU32(r.answer(), 8);
    *upstream = GetU32(r.answer(), 12);
    *connections = GetU32(r.answer(), 16);
    return result;
  });
}

std::uint32_t DLL_FUNC_59(DriverAdapter* adapter, std::uint32_t translated, std::uint32_t* address) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || address == nullptr) return 0;
    RequestBlock r(16, DRIVER_LOOKUP);
    PutU32(r.bytes(), 12, translated);
    const std::uint32_t result = r.Send(adapter);
    if (result != 0) *address = GetU32(r.answer(), 4);
    return result;
  });
}

std::uint32_t DLL_FUNC_60(DriverAdapter* adapter, std::uint32_t address, std::int32_t* count,
                          std::uint32_t* destinations, std::uint8_t* names) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || count == nullptr || destinations == nullptr || names == nullptr) return 0;
    RequestBlock r(24, DRIVER_GET);
    PutU32(r.bytes(), 4, address);
    const std::uint32_t result = r.Send(adapter);
    if (result == 0) return 0;
    const std::int32_t n = BoundCount(GetU32(r.answer(), 8), 1024);
    GetU32s(r.answer(), 12, destinations, n);
    // Names are copied as their 32-byte fields; one may fill its field without a NUL.
    std::memcpy(names, r.answer().data() + 4108, 32 * static_cast<std::size_t>(n));
    *count = n;
    return result;
  });
}

std::uint32_t DLL_FUNC_62(DriverAdapter* adapter, std::uint32_t key, std::uint32_t* value) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || value == nullptr) return 0;
    RequestBlock r(26, DRIVER_GET);
    PutU32(r.bytes(), 4, key);
    const std::uint32_t result = r.Send(adapter);
    if (result != 0) *value = GetU32(r.answer(), 8);
    return result;
  });
}

std::uint32_t DLL_FUNC_70(DriverAdapter* adapter, std::uint32_t address, std::uint8_t* buffer) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || buffer == nullptr) return 0;
    RequestBlock r(33, DRIVER_GET);
    PutU32(r.bytes(), 4, address);
    const std::uint32_t result = r.Send(adapter);
    if (result != 0) std::memcpy(buffer, r.answer().data() + 8, DRIVER_URL_LOG_BYTES);
    return result;
  });
}

std::uint32_t DLL_FUNC_71(DriverAdapter* adapter, std::uint16_t externalPort, std::uint32_t remoteHost,
                          std::uint32_t internalClient, std::uint16_t internalPort, std::uint32_t protocol) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr) return 0;
    // The driver's order is 4, 8, 16, 12, 20: the internal client precedes the internal port.
    RequestBlock r(34, DRIVER_SET);
    PutU16(r.bytes(), 4, externalPort);
    PutU32(r.bytes(), 8, remoteHost);
    PutU32(r.bytes(), 16, internalClient);
    PutU16(r.bytes(), 12, internalPort);
    PutU32(r.bytes(), 20, protocol);
    return r.Send(adapter);
  });
}

std::uint32_t DLL_FUNC_72(DriverAdapter* adapter, std::uint16_t externalPort, std::uint32_t protocol) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr) return 0;
    RequestBlock r(34, DRIVER_DELETE);
    PutU16(r.bytes(), 4, externalPort);
    PutU32(r.bytes(), 20, protocol);
    return r.Send(adapter);
  });
}

std::uint32_t DLL_FUNC_73(DriverAdapter* adapter, std::uint16_t externalPort, std::uint32_t protocol,
                          std::uint32_t* remoteHost, std::uint32_t* internalClient, std::uint16_t* internalPort) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || remoteHost == nullptr || internalClient == nullptr || internalPort == nullptr) return 0;
    RequestBlock r(34, DRIVER_GET);
    PutU16(r.bytes(), 4, externalPort);
    PutU32(r.bytes(), 20, protocol);
    const std::uint32_t result = r.Send(adapter);
    if (result == 0) return 0;
    *remoteHost = GetU32(r.answer(), 8);
    *internalClient = GetU32(r.answer(), 16);
    *internalPort = GetU16(r.answer(), 12);
    return result;
  });
}

std::uint32_t DLL_FUNC_74(DriverAdapter* adapter, std::int32_t count, const std::uint32_t* a1, const std::uint32_t* a2,
                          const std::uint32_t* a3, const std::uint32_t* a4, const std::uint32_t* a5,
                          const std::uint32_t* a6) {
  return Guarded([&]() -> std::uint32_t {
    const std::uint32_t* columns[6] = {a1, a2, a3, a4, a5, a6};
    if (adapter == nullptr) return 0;
    for (const auto* c : columns) {
      if (!ArrayOk(c, count)) return 0;
    }
    const std::int32_t n = ClampCount(count, 50);
    RequestBlock r(35, DRIVER_SET);
    PutU32(r.bytes(), 4, static_cast<std::uint32_t>(n));
    for (int i = 0; i < 6; ++i) PutU32s(r.bytes(), WAN_LINK_COLUMN[i], columns[i], n);
    return r.Send(adapter);
  });
}

std::uint32_t DLL_FUNC_75(DriverAdapter* adapter, std::int32_t* count, std::uint32_t* a1, std::uint32_t* a2,
                          std::uint32_t* a3, std::uint32_t* a4, std::uint32_t* a5, std::uint32_t* a6) {
  return Guarded([&]() -> std::uint32_t {
    std::uint32_t* columns[6] = {a1, a2, a3, a4, a5, a6};
    if (adapter == nullptr || count == nullptr) return 0;
    for (const auto* c : columns) {
      if (c == nullptr) return 0;
    }
    RequestBlock r(35, DRIVER_GET);
    const std::uint32_t result = r.Send(adapter);
    if (result == 0) return 0;
    const std::int32_t n = BoundCount(GetU32(r.answer(), 4), 50);
    for (int i = 0; i < 6; ++i) GetU32s(r.answer(), WAN_LINK_COLUMN[i], columns[i], n);
    *count = n;
    return result;
  });
}

std::uint32_t DLL_FUNC_77(DriverAdapter* adapter, std::uint16_t* halves, std::uint32_t* words, std::int32_t* count) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || halves == nullptr || words == nullptr || count == nullptr) return 0;
    RequestBlock r(37, DRIVER_GET);
    const std::uint32_t result = r.Send(adapter);
    if (result == 0) return 0;
    const std::int32_t n = BoundCount(GetU32(r.answer(), 604), 100);
    GetU16s(r.answer(), 4, halves, n);
    GetU32s(r.answer(), 204, words, n);
    *count = n;
    return result;
  });
}

}  // extern "C"
