// The configuration and list requests: the driver's configuration record, the WAN settings, the MAC,
// host, site and port lists, the firewall rule sets and the lists no console part uses.

#include <cstring>

#include "dll/channel.h"

namespace {

using namespace qor::dll;

// A list of u32 values at `at` with its clamped count at `countAt`.
std::uint32_t SendU32List(DriverAdapter* adapter, std::uint8_t group, std::size_t at, std::size_t countAt,
                          std::int32_t max, const std::uint32_t* values, std::int32_t count) {
  if (adapter == nullptr || !ArrayOk(values, count)) return 0;
  const std::int32_t n = ClampCount(count, max);
  RequestBlock r(group, DRIVER_SET);
  PutU32s(r.bytes(), at, values, n);
  PutU32(r.bytes(), countAt, static_cast<std::uint32_t>(n));
  return r.Send(adapter);
}

std::uint32_t SendU16List(DriverAdapter* adapter, std::uint8_t group, std::size_t at, std::size_t countAt,
                          std::int32_t max, const std::uint16_t* values, std::int32_t count) {
  if (adapter == nullptr || !ArrayOk(values, count)) return 0;
  const std::int32_t n = ClampCount(count, max);
  RequestBlock r(group, DRIVER_SET);
  PutU16s(r.bytes(), at, values, n);
  PutU32(r.bytes(), countAt, static_cast<std::uint32_t>(n));
  return r.Send(adapter);
}

// Entries of `width` bytes packed from byte 3 (the byte-wide payloads start right after the header).
std::uint32_t SendByteEntries(DriverAdapter* adapter, std::uint8_t group, std::size_t countAt, std::int32_t max,
                              std::size_t width, const std::uint8_t* entries, std::int32_t count) {
  if (adapter == nullptr || !ArrayOk(entries, count)) return 0;
  const std::int32_t n = ClampCount(count, max);
  RequestBlock r(group, DRIVER_SET);
  PutBytes(r.bytes(), 3, entries, width * static_cast<std::size_t>(n));
  PutU32(r.bytes(), countAt, static_cast<std::uint32_t>(n));
  return r.Send(adapter);
}

// Reads a u32 list back: at most max values, whatever count the driver reports.
std::uint32_t ReadU32List(DriverAdapter* adapter, std::uint8_t group, std::size_t at, std::size_t countAt,
                          std::int32_t max, std::uint32_t* values, std::int32_t* count) {
  if (adapter == nullptr || values == nullptr || count == nullptr) return 0;
  RequestBlock r(group, DRIVER_GET);
  const std::uint32_t result = r.Send(adapter);
  if (result == 0) return 0;
  const std::int32_t n = BoundCount(GetU32(r.answer(), countAt), max);
  GetU32s(r.answer(), at, values, n);
  *count = n;
  return result;
}

// The three lists shared by both firewall rule sets: ports, free clients, address and port pairs.
struct FirewallLists {
  std::int32_t portCount;
  const std::uint16_t* ports;
  std::int32_t clientCount;
  const std::uint32_t* clients;
  std::int32_t pairCount;
  const std::uint32_t* pairAddresses;
  const std::uint16_t* pairPorts;

  bool Usable() const {
    return ArrayOk(ports, portCount) && ArrayOk(clients, clientCount) && ArrayOk(pairAddresses, pairCount) &&
           ArrayOk(pairPorts, pairCount);
  }
  // Writes the lists from `at` (the ports): ports, their count at +20, clients at +24 with their
  // count at +64, pair addresses at +68, pair ports at +108, the pair count at +128.
  void Write(Block b, std::size_t at) const {
    const std::int32_t np = ClampCount(portCount, 10);
    const std::int32_t nc = ClampCount(clientCount, 10);
    const std::int32_t nr = ClampCount(pairCount, 10);
    PutU16s(b, at, ports, np);
    PutU32(b, at + 20, static_cast<std::uint32_t>(np));
    PutU32s(b, at + 24, clients, nc);
    PutU32(b, at + 64, static_cast<std::uint32_t>(nc));
    PutU32s(b, at + 68, pairAddresses, nr);
    PutU16s(b, at + 108, pairPorts, nr);
    PutU32(b, at + 128, static_cast<std::uint32_t>(nr));
  }
};

// Copies a caller's text into a field: at most limit bytes, then a NUL (the block is zero-filled).
void PutText(Block b, std::size_t at, const char* text, std::size_t limit) {
  if (text == nullptr) return;
  PutBytes(b, at, text, ::strnlen(text, limit));
}

}  // namespace

extern "C" {

std::uint32_t DLL_FUNC_21(DriverAdapter* adapter, const DriverConfigRecord* record) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || record == nullptr) return 0;
    RequestBlock r(1, DRIVER_SET);
    PutBytes(r.bytes(), 4, record, sizeof *record);
    return r.Send(adapter);
  });
}

std::uint32_t DLL_FUNC_22(DriverAdapter* adapter, DriverConfigRecord* record) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || record == nullptr) return 0;
    RequestBlock r(1, DRIVER_GET);
    const std::uint32_t result = r.Send(adapter);
    if (result != 0) std::memcpy(record, r.answer().data() + 4, sizeof *record);
    return result;
  });
}

std::uint32_t DLL_FUNC_24(DriverAdapter* adapter, const std::uint32_t* values, std::int32_t count, const char* text) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || !ArrayOk(values, count)) return 0;
    const std::int32_t n = ClampCount(count, 256);
    RequestBlock r(3, DRIVER_SET);
    PutU32s(r.bytes(), 4, values, n);
    // The text argument is an 8,192-byte buffer, sent whole unless it is empty.
    if (text != nullptr && text[0] != '\0') PutBytes(r.bytes(), 1028, text, 8192);
    PutU32(r.bytes(), 9220, static_cast<std::uint32_t>(n));
    return r.Send(adapter);
  });
}

std::uint32_t DLL_FUNC_25(DriverAdapter* adapter, std::uint32_t* values, std::int32_t* count, char* text) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || values == nullptr || count == nullptr || text == nullptr) return 0;
    RequestBlock r(3, DRIVER_GET);
    const std::uint32_t result = r.Send(adapter);
    if (result == 0) return 0;
    const std::int32_t n = BoundCount(GetU32(r.answer(), 9220), 256);
    GetU32s(r.answer(), 4, values, n);
    *count = n;
    if (r.answer()[1028] != 0) {
      std::memcpy(text, r.answer().data() + 1028, 8192);
    } else {
      text[0] = '\0';
    }
    return result;
  });
}

std::uint32_t DLL_FUNC_26(DriverAdapter* adapter, const std::uint16_t* values, std::int32_t count) {
  return Guarded([&] { return SendU16List(adapter, 4, 4, 68, 32, values, count); });
}

std::uint32_t DLL_FUNC_27(DriverAdapter* adapter, std::uint16_t* values, std::int32_t* count) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || values == nullptr || count == nullptr) return 0;
    RequestBlock r(4, DRIVER_GET);
    const std::uint32_t result = r.Send(adapter);
    if (result == 0) return 0;
    const std::int32_t n = BoundCount(GetU32(r.answer(), 68), 32);
    GetU16s(r.answer(), 4, values, n);
    *count = n;
    return result;
  });
}

std::uint32_t DLL_FUNC_28(DriverAdapter*, std::uint32_t, std::uint32_t, std::uint32_t) { return 1; }
std::uint32_t DLL_FUNC_29(DriverAdapter*, std::uint32_t, std::uint32_t, std::uint32_t) { return 1; }

std::uint32_t DLL_FUNC_30(DriverAdapter* adapter, const std::uint8_t* macs, std::int32_t count) {
  return Guarded([&] { return SendByteEntries(adapter, 6, 1804, 300, 6, macs, count); });
}

std::uint32_t DLL_FUNC_31(DriverAdapter* adapter, const std::uint8_t* entries, std::int32_t count) {
  return Guarded([&] { return SendByteEntries(adapter, 8, 156, 50, 3, entries, count); });
}

std::uint32_t DLL_FUNC_32(DriverAdapter* adapter, const std::uint32_t* values, std::int32_t count) {
  return Guarded([&] { return SendU32List(adapter, 7, 4, 9220, 2304, values, count); });
}

void DLL_FUNC_39(DriverAdapter*) {}

std::uint32_t DLL_FUNC_40(void) { return 0; }

std::uint32_t DLL_FUNC_41(DriverAdapter* adapter, std::uint32_t lanOn, std::uint32_t dropIcmp, std::uint32_t dropUdp,
                          std::uint32_t dropIgmp, std::uint32_t checkPorts, std::int32_t portCount,
                          const std::uint16_t* ports, std::int32_t clientCount, const std::uint32_t* clients,
                          std::int32_t pairCount, const std::uint32_t* pairAddresses, const std::uint16_t* pairPorts) {
  return Guarded([&]() -> std::uint32_t {
    const FirewallLists lists{portCount, ports, clientCount, clients, pairCount, pairAddresses, pairPorts};
    if (adapter == nullptr || !lists.Usable()) return 0;
    // The LAN rule set goes out with direction 0 although it sets rules: the driver expects it so.
    RequestBlock r(14, DRIVER_GET);
    const std::uint32_t switches[5] = {lanOn, dropIcmp, dropUdp, dropIgmp, checkPorts};
    PutU32s(r.bytes(), 4, switches, 5);
    lists.Write(r.bytes(), 24);
    return r.Send(adapter);
  });
}

std::uint32_t DLL_FUNC_47(DriverAdapter* adapter, const std::uint32_t* addresses, std::int32_t count) {
  return Guarded([&] { return SendU32List(adapter, 18, 4, 84, 20, addresses, count); });
}

std::uint32_t DLL_FUNC_48(DriverAdapter* adapter, std::uint32_t* addresses, std::int32_t* count) {
  return Guarded([&] { return ReadU32List(adapter, 18, 4, 84, 20, addresses, count); });
}

std::uint32_t DLL_FUNC_56(DriverAdapter* adapter, const std::uint8_t* macs, std::int32_t count) {
  return Guarded([&] { return SendByteEntries(adapter, 22, 124, 20, 6, macs, count); });
}

std::uint32_t DLL_FUNC_57(DriverAdapter* adapter, const std::uint32_t* addresses, std::int32_t count) {
  return Guarded([&] { return SendU32List(adapter, 23, 4, 16388, 4096, addresses, count); });
}

std::uint32_t DLL_FUNC_58(DriverAdapter* adapter, std::uint32_t* addresses, std::int32_t* count) {
  return Guarded([&] { return ReadU32List(adapter, 23, 4, 16388, 4096, addresses, count); });
}

std::uint32_t DLL_FUNC_61(DriverAdapter* adapter, std::uint32_t value, std::uint32_t flag) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr) return 0;
    RequestBlock r(25, flag == 0 ? DRIVER_SET : DRIVER_GET);
    PutU32(r.bytes(), 4, value);
    return r.Send(adapter);
  });
}

std::uint32_t DLL_FUNC_63(DriverAdapter* adapter, const std::uint32_t* values, std::int32_t count) {
  return Guarded([&] { return SendU32List(adapter, 27, 4, 16388, 4096, values, count); });
}

std::uint32_t DLL_FUNC_64(DriverAdapter* adapter, const DriverWordPair* record) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || record == nullptr) return 0;
    RequestBlock r(28, DRIVER_SET);
    PutU32(r.bytes(), 3, record->word);  // unaligned: the byte-wide payload starts at 3
    PutU16(r.bytes(), 7, record->half);
    return r.Send(adapter);
  });
}

std::uint32_t DLL_FUNC_65(DriverAdapter* adapter, const char* textA, const char* textB, std::uint32_t wanAddress,
                          std::uint32_t gateway, const DriverWordPair* gatewayMac) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || gatewayMac == nullptr) return 0;
    RequestBlock r(29, DRIVER_SET);
    // Text B (the LAN device) takes the first field and text A (the WAN device) the second; each
    // field holds 99 bytes and its terminator.
    PutText(r.bytes(), 3, textB, 99);
    PutText(r.bytes(), 103, textA, 99);
    PutU32(r.bytes(), 204, wanAddress);
    PutU32(r.bytes(), 208, gateway);
    PutU32(r.bytes(), 212, gatewayMac->word);
    PutU16(r.bytes(), 216, gatewayMac->half);
    return r.Send(adapter);
  });
}

std::uint32_t DLL_FUNC_66(DriverAdapter* adapter, char* textA, char* textB, std::uint32_t* wanAddress,
                          std::uint32_t* gateway, DriverWordPair* gatewayMac) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || textA == nullptr || textB == nullptr || wanAddress == nullptr || gateway == nullptr ||
        gatewayMac == nullptr) {
      return 0;
    }
    RequestBlock r(29, DRIVER_GET);
    const std::uint32_t result = r.Send(adapter);
    if (result == 0) return 0;
    const auto a = r.answer();
    // The driver's fields are copied as bytes and always end terminated in the caller's buffers.
    std::memcpy(textA, a.data() + 103, 100);
    textA[99] = '\0';
    std::memcpy(textB, a.data() + 3, 100);
    textB[99] = '\0';
    *wanAddress = GetU32(a, 204);
    *gateway = GetU32(a, 208);
    gatewayMac->word = GetU32(a, 212);
    gatewayMac->half = GetU16(a, 216);
    return result;
  });
}

std::uint32_t DLL_FUNC_67(DriverAdapter* adapter, std::uint32_t wanOn, std::uint32_t forbidAll, std::uint32_t dropTcp,
                          std::uint32_t dropIcmp, std::uint32_t dropUdp, std::uint32_t dropIgmp,
                          std::uint32_t checkPorts, std::int32_t portCount, const std::uint16_t* ports,
                          std::int32_t clientCount, const std::uint32_t* clients, std::int32_t pairCount,
                          const std::uint32_t* pairAddresses, const std::uint16_t* pairPorts) {
  return Guarded([&]() -> std::uint32_t {
    const FirewallLists lists{portCount, ports, clientCount, clients, pairCount, pairAddresses, pairPorts};
    if (adapter == nullptr || !lists.Usable()) return 0;
    RequestBlock r(30, DRIVER_SET);
    const std::uint32_t switches[7] = {wanOn, forbidAll, dropTcp, dropIcmp, dropUdp, dropIgmp, checkPorts};
    PutU32s(r.bytes(), 4, switches, 7);
    lists.Write(r.bytes(), 32);
    return r.Send(adapter);
  });
}

std::uint32_t DLL_FUNC_68(DriverAdapter* adapter, std::int32_t count, const std::uint16_t* mappedPorts,
                          const std::uint16_t* serverPorts, const std::uint32_t* serverAddresses,
                          const std::uint8_t* serverMacs) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || !ArrayOk(mappedPorts, count) || !ArrayOk(serverPorts, count) ||
        !ArrayOk(serverAddresses, count) || !ArrayOk(serverMacs, count)) {
      return 0;
    }
    const std::int32_t n = ClampCount(count, 20);
    RequestBlock r(31, DRIVER_SET);
    // Each list is packed into its own column.
    PutU16s(r.bytes(), 4, mappedPorts, n);
    PutU16s(r.bytes(), 44, serverPorts, n);
    PutU32s(r.bytes(), 84, serverAddresses, n);
    PutBytes(r.bytes(), 164, serverMacs, 6 * static_cast<std::size_t>(n));
    PutU32(r.bytes(), 284, static_cast<std::uint32_t>(n));
    return r.Send(adapter);
  });
}

std::uint32_t DLL_FUNC_69(DriverAdapter* adapter, const char* text) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr) return 0;
    RequestBlock r(32, DRIVER_SET);
    PutText(r.bytes(), 3, text, 4095);
    return r.Send(adapter);
  });
}

std::uint32_t DLL_FUNC_76(DriverAdapter* adapter, std::uint32_t value, std::int32_t count, const std::uint32_t* first,
                          const std::uint32_t* second) {
  return Guarded([&]() -> std::uint32_t {
    if (adapter == nullptr || !ArrayOk(first, count) || !ArrayOk(second, count)) return 0;
    const std::int32_t n = ClampCount(count, 4096);
    RequestBlock r(36, DRIVER_SET);
    PutU32(r.bytes(), 4, value);
    PutU32(r.bytes(), 8, static_cast<std::uint32_t>(n));
    PutU32s(r.bytes(), 12, first, n);
    PutU32s(r.bytes(), 16396, second, n);
    return r.Send(adapter);
  });
}

std::uint32_t DLL_FUNC_78(DriverAdapter* adapter, const std::uint16_t* values, std::int32_t count) {
  return Guarded([&] { return SendU16List(adapter, 38, 8, 4, 4096, values, count); });
}

std::uint32_t DLL_FUNC_79(DriverAdapter* adapter, const std::uint16_t* values, std::int32_t count) {
  return Guarded([&] { return SendU16List(adapter, 39, 8, 4, 4096, values, count); });
}

std::uint32_t DLL_FUNC_80(DriverAdapter* adapter, const std::uint16_t* ports, std::int32_t count) {
  return Guarded([&] { return SendU16List(adapter, 40, 4, 44, 20, ports, count); });
}

}  // extern "C"
