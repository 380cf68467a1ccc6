#pragma once
// The driver interface library QORMONITOR32: the numbered exports through which the console reaches
// the filter driver, the driver's request codes and block sizes, and the messages of the device
// channel. The console binds the exports by ordinal (export nn has ordinal nn + 1) through
// QorMonitor32Ordinals; the driver simulator shares the constants.
//
// Conventions of every export: addresses are IPv4 in network byte order; counts are int32_t and are
// clamped to 0..the room of their block; results are non-zero on success and 0 on failure; out-values
// are written only on success. A null adapter, or a null array with a count above 0, gives 0.

#include <cstdint>
#include <cstdlib>

#include "dll/include/qormonitor32_layouts.h"

// --- requests ------------------------------------------------------------------------------------

constexpr std::uint8_t DRIVER_REQUEST_TAG = 0x99;

// The direction byte of a request.
constexpr std::uint8_t DRIVER_GET = 0;
constexpr std::uint8_t DRIVER_SET = 1;
constexpr std::uint8_t DRIVER_DELETE = 2;  // or a group's second form
constexpr std::uint8_t DRIVER_LOOKUP = 3;

// Device control codes (device type 0x8000, any access, buffered).
constexpr std::uint32_t IOCTL_DRIVER_SET_OID = 0x80000000u;
constexpr std::uint32_t IOCTL_DRIVER_REQUEST = 0x80000004u;
constexpr std::uint32_t IOCTL_DRIVER_RESET = 0x80000008u;
constexpr std::uint32_t IOCTL_DRIVER_LIST_ADAPTERS = 0x8000000Cu;

// The code at offset 4 of a group-0 request.
enum DriverControlCode : std::uint32_t {
  DRIVER_ADMIT_CLIENT = 1,     // address 8, downstream 12, extra 20, upstream 24
  DRIVER_REMOVE_CLIENT = 2,    // address 8
  DRIVER_READ_COUNTER = 3,     // address 8; answer at 12: bytes down + up since the last fold
  DRIVER_FOLD_COUNTER = 4,     // as 3, then the client's counters restart at 0
  DRIVER_CLEAR_CLIENTS = 5,
  DRIVER_START_FILTERING = 6,  // event descriptor at 16
  DRIVER_STOP_FILTERING = 7,
  DRIVER_QUERY_RUNNING = 8,    // answer at 8: 1 while filtering runs
  DRIVER_READ_TOTAL = 9,       // answer at 12
  DRIVER_RESET_TOTAL = 10,     // answer at 12, then the total restarts at 0
  DRIVER_MODE_REQUEST = 11,    // sent before filtering starts in bridge mode
};

// The event record type whose value is a client whose URL log is ready (group 33).
constexpr std::uint8_t DRIVER_EVENT_URL_LOG = 5;

// Block size of each request group, 0 to 40; 0 for the groups that do not exist (5 and 13).
constexpr int DRIVER_GROUP_COUNT = 41;
constexpr std::uint32_t DRIVER_BLOCK_SIZE[DRIVER_GROUP_COUNT] = {
    32,    172,   47116, 9228,  76,    0,     1812,  9228,  164,   22540, 10252, 12,    65548, 0,
    160,   1036,  28,    2300,  92,    24728, 60,    24,    132,   16396, 36880, 12,    16,    16396,
    16,    224,   168,   292,   4104,  32780, 28,    1212,  32784, 612,   8204,  8204,  52,
};
// The largest request block (group 12).
constexpr std::uint32_t DRIVER_MAX_BLOCK_SIZE = 65548;

// Bytes of event records one fetch copies at most (the caller's buffer of DLL_FUNC_42).
constexpr int DRIVER_EVENT_BYTES_MAX = 1024;
// Bytes of a client's URL log (DLL_FUNC_70's buffer).
constexpr int DRIVER_URL_LOG_BYTES = 32768;
// The adapter-property block of DLL_FUNC_12 and the property it sets (the current packet filter).
constexpr std::uint32_t DRIVER_OID_BLOCK_SIZE = 15;
constexpr std::uint32_t DRIVER_OID_PACKET_FILTER = 0x0001010Eu;
// The answer buffer of the adapter list.
constexpr std::uint32_t DRIVER_ADAPTER_ANSWER_SIZE = 5120;

// --- the device and its channel ---------------------------------------------------------------------

// The driver's device name; the device is the SOCK_SEQPACKET socket of that name in the device folder.
constexpr const char16_t* DRIVER_DEVICE_NAME = u"QorMonitor";
// The device folder is $QOR_DEVICE_DIR, else this.
constexpr const char* QOR_DEFAULT_DEVICE_DIR = "/run/qormonitor";
// Each exchange waits at most 5 s for its answer ($QOR_DRIVER_TIMEOUT_MS, 1 to 60,000 ms, when set).
// An exchange that fails (no answer in time, a malformed answer, a device that went away) closes the
// adapter's connection, since a late answer would put it out of step: every later call on that
// adapter then fails at once, until the caller opens the device again with DLL_FUNC_03.

// The answer time-out of an exchange in milliseconds as the environment sets it; the console budgets
// its ticks' driver work by it.
inline int QorDriverAnswerTimeoutMs() {
  constexpr int DEFAULT_MS = 5000;
  const char* text = std::getenv("QOR_DRIVER_TIMEOUT_MS");
  if (text == nullptr || *text == '\0') return DEFAULT_MS;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  if (*end != '\0' || ms < 1 || ms > 60000) return DEFAULT_MS;
  return static_cast<int>(ms);
}

// A request message: u32 magic, u32 code, u32 length, then the block (little-endian). An answer:
// u32 device result, u32 bytes returned, then the block. The codes are the four IOCTL codes and
// the two raw-frame codes below. The length is the block's size, except for a frame read, where no
// block follows and the length is the caller's buffer size.
constexpr std::uint32_t QOR_CHANNEL_MAGIC = 0x4D524F51u;  // "QORM"
constexpr std::uint32_t QOR_CHANNEL_WRITE_FRAME = 1;
constexpr std::uint32_t QOR_CHANNEL_READ_FRAME = 2;
constexpr std::uint32_t QOR_CHANNEL_REQUEST_HEADER = 12;
constexpr std::uint32_t QOR_CHANNEL_ANSWER_HEADER = 8;
// The largest raw frame the channel carries.
constexpr std::uint32_t QOR_CHANNEL_MAX_FRAME = 65536;

// The handle of an open device (DLL_FUNC_03 to DLL_FUNC_11) and a raw-frame object (DLL_FUNC_05 to
// DLL_FUNC_07); both opaque to callers.
struct DriverAdapter;
struct DriverPacket;

extern "C" {

// --- service control and raw frames ----------------------------------------------------------------

// Starts the named systemd unit and waits (at most 60 s) while it is activating; non-zero when the
// unit was seen running. 0 for a name that is not a valid unit name or starts with "-".
std::uint32_t DLL_FUNC_01(const char16_t* serviceName);
// Asks systemd to stop the unit without waiting; non-zero when the request was accepted.
std::uint32_t DLL_FUNC_02(const char16_t* serviceName);
// Opens the device of that name ("QorMonitor"); null when the name is refused (empty, over 119
// units, "/", ".", "..", an unpaired surrogate, a socket path over 107 bytes) or nothing answers.
DriverAdapter* DLL_FUNC_03(const char16_t* deviceName);
// Writes the packet's buffer to the device as one frame; the transfer completes within the call, so
// the result is the completion's whatever the wait flag.
std::uint32_t DLL_FUNC_04(DriverAdapter* adapter, DriverPacket* packet, std::uint8_t wait);
// A new raw-frame object, or null when its eventfd cannot be made. The argument is unused.
DriverPacket* DLL_FUNC_05(std::uint32_t unused);
// Sets the packet's frame buffer (owned by the caller) and its length in bytes.
void DLL_FUNC_06(DriverPacket* packet, void* buffer, std::uint32_t length);
// Frees a packet; null does nothing.
void DLL_FUNC_07(DriverPacket* packet);
// Sends the reset request; the device call's result.
std::uint32_t DLL_FUNC_08(DriverAdapter* adapter);
// The byte count of the packet's last transfer, at once (transfers complete within their call).
std::uint32_t DLL_FUNC_09(DriverAdapter* adapter, DriverPacket* packet, std::uint32_t* bytes);
// Reads one frame into the packet's buffer; its length goes to *bytes.
std::uint32_t DLL_FUNC_10(DriverAdapter* adapter, DriverPacket* packet, std::uint8_t wait, std::uint32_t* bytes);
// Closes the device and frees the adapter; null does nothing.
void DLL_FUNC_11(DriverAdapter* adapter);
// Sets the adapter's packet filter; the device call's result.
std::uint32_t DLL_FUNC_12(DriverAdapter* adapter, std::uint32_t filter);
// Lists the driver's adapters (at most 10) into the table through a connection of its own; the number
// listed. Names and descriptions over 127 units are cut to 127 and a terminator.
std::uint32_t DLL_FUNC_13(DriverAdapterList* table, const char16_t* deviceName);

// --- group 0: client control -----------------------------------------------------------------------

// Flag non-zero: start filtering with the event descriptor (an eventfd, handed over with the request;
// 0 means no event, any other value that is not an open descriptor fails). Flag 0: stop filtering.
std::uint32_t DLL_FUNC_14(DriverAdapter* adapter, std::uint32_t flag, std::int32_t eventFd);
// Non-zero only when the driver answers that filtering runs.
std::uint32_t DLL_FUNC_15(DriverAdapter* adapter);
// Admits a client with its bandwidth pair (bytes per second) and the extra value.
std::uint32_t DLL_FUNC_16(DriverAdapter* adapter, std::uint32_t address, std::uint32_t downstream,
                          std::uint32_t upstream, std::uint32_t extra);
// Removes a client and forgets its counters.
std::uint32_t DLL_FUNC_17(DriverAdapter* adapter, std::uint32_t address);
// A client's bytes down + up since its last fold.
std::uint32_t DLL_FUNC_18(DriverAdapter* adapter, std::uint32_t address, std::uint32_t* value);
// As DLL_FUNC_18, then the driver restarts the client's counters at 0.
std::uint32_t DLL_FUNC_19(DriverAdapter* adapter, std::uint32_t address, std::uint32_t* value);
// Forgets every admitted client.
std::uint32_t DLL_FUNC_20(DriverAdapter* adapter);

// --- groups 1 to 8: configuration and lists --------------------------------------------------------

// Writes the driver configuration record (group 1).
std::uint32_t DLL_FUNC_21(DriverAdapter* adapter, const DriverConfigRecord* record);
// Reads the driver configuration record back.
std::uint32_t DLL_FUNC_22(DriverAdapter* adapter, DriverConfigRecord* record);
// Fills the caller's host table; the count word is at most 2048 afterwards.
std::uint32_t DLL_FUNC_23(DriverHostTable* table, DriverAdapter* adapter);
// Up to 256 values and an 8,192-byte text buffer (copied whole when its first byte is not 0).
std::uint32_t DLL_FUNC_24(DriverAdapter* adapter, const std::uint32_t* values, std::int32_t count, const char* text);
// Out: up to 256 values, their count and an 8,192-byte text buffer.
std::uint32_t DLL_FUNC_25(DriverAdapter* adapter, std::uint32_t* values, std::int32_t* count, char* text);
// Up to 32 16-bit values (group 4).
std::uint32_t DLL_FUNC_26(DriverAdapter* adapter, const std::uint16_t* values, std::int32_t count);
// Out: up to 32 values and their count.
std::uint32_t DLL_FUNC_27(DriverAdapter* adapter, std::uint16_t* values, std::int32_t* count);
// Send nothing; always 1.
std::uint32_t DLL_FUNC_28(DriverAdapter* adapter, std::uint32_t a, std::uint32_t b, std::uint32_t c);
// As DLL_FUNC_28: sends nothing, always 1.
std::uint32_t DLL_FUNC_29(DriverAdapter* adapter, std::uint32_t a, std::uint32_t b, std::uint32_t c);
// The free MAC list: count MACs of 6 bytes each, at most 300.
std::uint32_t DLL_FUNC_30(DriverAdapter* adapter, const std::uint8_t* macs, std::int32_t count);
// Up to 50 entries of 3 bytes.
std::uint32_t DLL_FUNC_31(DriverAdapter* adapter, const std::uint8_t* entries, std::int32_t count);
// Up to 2304 values.
std::uint32_t DLL_FUNC_32(DriverAdapter* adapter, const std::uint32_t* values, std::int32_t count);
// The total byte counter; DLL_FUNC_34 then resets it.
std::uint32_t DLL_FUNC_33(DriverAdapter* adapter, std::uint32_t* value);
// As DLL_FUNC_33, then the driver resets the total to 0.
std::uint32_t DLL_FUNC_34(DriverAdapter* adapter, std::uint32_t* value);

// --- tables ----------------------------------------------------------------------------------------

// Fills the caller's group-9 table.
std::uint32_t DLL_FUNC_35(DriverGroup9Table* table, DriverAdapter* adapter);
// Fills the caller's activity table; the count word is at most 2048 afterwards.
std::uint32_t DLL_FUNC_36(HostActivityTable* table, DriverAdapter* adapter);
// Sends the value at 4 of the caller's block.
std::uint32_t DLL_FUNC_37(DriverGroup11Block* block, DriverAdapter* adapter, std::uint32_t value);
// Fills the caller's slot table: per session slot the four most recent destinations.
std::uint32_t DLL_FUNC_38(DriverSlotTable* table, DriverAdapter* adapter);
// Does nothing.
void DLL_FUNC_39(DriverAdapter* adapter);
// Sends nothing; always 0.
std::uint32_t DLL_FUNC_40(void);
// The LAN firewall rule set: five switches, ports, free clients, address and port pairs (each list
// at most 10).
std::uint32_t DLL_FUNC_41(DriverAdapter* adapter, std::uint32_t lanOn, std::uint32_t dropIcmp, std::uint32_t dropUdp,
                          std::uint32_t dropIgmp, std::uint32_t checkPorts, std::int32_t portCount,
                          const std::uint16_t* ports, std::int32_t clientCount, const std::uint32_t* clients,
                          std::int32_t pairCount, const std::uint32_t* pairAddresses, const std::uint16_t* pairPorts);
// Fetches the queued event records (5 bytes each, at most 1,024 bytes) into the buffer; the
// number of bytes copied goes to *length.
std::uint32_t DLL_FUNC_42(DriverAdapter* adapter, std::uint8_t* buffer, std::int32_t* length);
// The mode request of bridge mode.
std::uint32_t DLL_FUNC_43(DriverAdapter* adapter);
// Sets a plug-and-play translation of a host; the translated address goes to *translated.
std::uint32_t DLL_FUNC_44(DriverAdapter* adapter, std::uint32_t address, std::uint32_t gateway,
                          std::uint32_t* translated, const std::uint8_t* mac);
// Deletes the translation of a host.
std::uint32_t DLL_FUNC_45(DriverAdapter* adapter, std::uint32_t address);
// Reads the translation list: count, host addresses, translated addresses, flag bytes (254 each).
std::uint32_t DLL_FUNC_46(DriverAdapter* adapter, std::int32_t* count, std::uint32_t* first, std::uint32_t* second,
                          std::uint8_t* flags);
// Default open web-site addresses: at most 20.
std::uint32_t DLL_FUNC_47(DriverAdapter* adapter, const std::uint32_t* addresses, std::int32_t count);
// Out: up to 20 default open site addresses and their count.
std::uint32_t DLL_FUNC_48(DriverAdapter* adapter, std::uint32_t* addresses, std::int32_t* count);
// Writes a client's rules: the caller's block, as it is.
std::uint32_t DLL_FUNC_49(DriverAdapter* adapter, AccessControlBlock* block);
// Reads a client's rules (the block's clientIp says which) back into the block.
std::uint32_t DLL_FUNC_50(DriverAdapter* adapter, AccessControlBlock* block);
// Sets a plug-and-play gateway entry.
std::uint32_t DLL_FUNC_51(DriverAdapter* adapter, std::uint32_t value);
// The gateway entry's second form (direction 2).
std::uint32_t DLL_FUNC_52(DriverAdapter* adapter, std::uint32_t value);
// Reads the gateway entries: 40 bytes and three words.
std::uint32_t DLL_FUNC_53(DriverAdapter* adapter, std::uint8_t* entries40, std::uint32_t* a, std::uint32_t* b,
                          std::uint32_t* c);
// A client's limits; in a set, 0 leaves a value unchanged.
std::uint32_t DLL_FUNC_54(DriverAdapter* adapter, std::uint32_t address, std::uint32_t downstream,
                          std::uint32_t upstream, std::uint32_t connections);
// Reads a client's limits.
std::uint32_t DLL_FUNC_55(DriverAdapter* adapter, std::uint32_t address, std::uint32_t* downstream,
                          std::uint32_t* upstream, std::uint32_t* connections);
// The forbidden MAC list: at most 20.
std::uint32_t DLL_FUNC_56(DriverAdapter* adapter, const std::uint8_t* macs, std::int32_t count);
// Fixed-pass host addresses: at most 4096.
std::uint32_t DLL_FUNC_57(DriverAdapter* adapter, const std::uint32_t* addresses, std::int32_t count);
// Out: up to 4096 fixed-pass addresses and their count.
std::uint32_t DLL_FUNC_58(DriverAdapter* adapter, std::uint32_t* addresses, std::int32_t* count);
// Looks a translated address up; the host's address goes to *address.
std::uint32_t DLL_FUNC_59(DriverAdapter* adapter, std::uint32_t translated, std::uint32_t* address);
// A client's visited destinations: at most 1,024 ascending addresses and as many 32-byte names (a name
// may fill its 32 bytes without a NUL).
std::uint32_t DLL_FUNC_60(DriverAdapter* adapter, std::uint32_t address, std::int32_t* count,
                          std::uint32_t* destinations, std::uint8_t* names);
// Flag 0 sends the value with direction 1, any other flag with direction 0.
std::uint32_t DLL_FUNC_61(DriverAdapter* adapter, std::uint32_t value, std::uint32_t flag);
// One value by key (group 26).
std::uint32_t DLL_FUNC_62(DriverAdapter* adapter, std::uint32_t key, std::uint32_t* value);
// Up to 4096 values (group 27).
std::uint32_t DLL_FUNC_63(DriverAdapter* adapter, const std::uint32_t* values, std::int32_t count);
// One u32 and one u16 (group 28, unaligned at 3 and 7).
std::uint32_t DLL_FUNC_64(DriverAdapter* adapter, const DriverWordPair* record);
// The WAN interface settings: text A (the WAN device) goes to 103, text B (the LAN device) to 3, each
// cut to 99 bytes; the WAN address, the gateway and the gateway MAC's two parts follow.
std::uint32_t DLL_FUNC_65(DriverAdapter* adapter, const char* textA, const char* textB, std::uint32_t wanAddress,
                          std::uint32_t gateway, const DriverWordPair* gatewayMac);
// Reads them back; textA and textB are 100-byte buffers, always terminated.
std::uint32_t DLL_FUNC_66(DriverAdapter* adapter, char* textA, char* textB, std::uint32_t* wanAddress,
                          std::uint32_t* gateway, DriverWordPair* gatewayMac);
// The WAN firewall rule set: seven switches, then the lists as DLL_FUNC_41.
std::uint32_t DLL_FUNC_67(DriverAdapter* adapter, std::uint32_t wanOn, std::uint32_t forbidAll, std::uint32_t dropTcp,
                          std::uint32_t dropIcmp, std::uint32_t dropUdp, std::uint32_t dropIgmp,
                          std::uint32_t checkPorts, std::int32_t portCount, const std::uint16_t* ports,
                          std::int32_t clientCount, const std::uint32_t* clients, std::int32_t pairCount,
                          const std::uint32_t* pairAddresses, const std::uint16_t* pairPorts);
// The service port mapping table: at most 20 rows of mapped port, server port, server address and
// server MAC (6 bytes each).
std::uint32_t DLL_FUNC_68(DriverAdapter* adapter, std::int32_t count, const std::uint16_t* mappedPorts,
                          const std::uint16_t* serverPorts, const std::uint32_t* serverAddresses,
                          const std::uint8_t* serverMacs);
// The extensions the URL log leaves out ("jpg|gif|"), cut to 4,095 bytes.
std::uint32_t DLL_FUNC_69(DriverAdapter* adapter, const char* text);
// A client's URL log into a 32,768-byte buffer.
std::uint32_t DLL_FUNC_70(DriverAdapter* adapter, std::uint32_t address, std::uint8_t* buffer);
// Adds a UPnP port mapping, identified by the external port and the protocol.
std::uint32_t DLL_FUNC_71(DriverAdapter* adapter, std::uint16_t externalPort, std::uint32_t remoteHost,
                          std::uint32_t internalClient, std::uint16_t internalPort, std::uint32_t protocol);
// Deletes a UPnP mapping.
std::uint32_t DLL_FUNC_72(DriverAdapter* adapter, std::uint16_t externalPort, std::uint32_t protocol);
// Reads a UPnP mapping.
std::uint32_t DLL_FUNC_73(DriverAdapter* adapter, std::uint16_t externalPort, std::uint32_t protocol,
                          std::uint32_t* remoteHost, std::uint32_t* internalClient, std::uint16_t* internalPort);
// The WAN link table: at most 50 rows of six values; the fifth array lives at 1008, the sixth at 808.
std::uint32_t DLL_FUNC_74(DriverAdapter* adapter, std::int32_t count, const std::uint32_t* a1, const std::uint32_t* a2,
                          const std::uint32_t* a3, const std::uint32_t* a4, const std::uint32_t* a5,
                          const std::uint32_t* a6);
// Reads the WAN link table: count (at most 50) and six arrays of 50.
std::uint32_t DLL_FUNC_75(DriverAdapter* adapter, std::int32_t* count, std::uint32_t* a1, std::uint32_t* a2,
                          std::uint32_t* a3, std::uint32_t* a4, std::uint32_t* a5, std::uint32_t* a6);
// One value and two lists of up to 4096 values (group 36).
std::uint32_t DLL_FUNC_76(DriverAdapter* adapter, std::uint32_t value, std::int32_t count, const std::uint32_t* first,
                          const std::uint32_t* second);
// Out: up to 100 pairs of a u16 and a u32, and their count.
std::uint32_t DLL_FUNC_77(DriverAdapter* adapter, std::uint16_t* halves, std::uint32_t* words, std::int32_t* count);
// Up to 4096 16-bit values (group 38).
std::uint32_t DLL_FUNC_78(DriverAdapter* adapter, const std::uint16_t* values, std::int32_t count);
// Up to 4096 16-bit values (group 39).
std::uint32_t DLL_FUNC_79(DriverAdapter* adapter, const std::uint16_t* values, std::int32_t count);
// Default open ports (network byte order): at most 20.
std::uint32_t DLL_FUNC_80(DriverAdapter* adapter, const std::uint16_t* ports, std::int32_t count);

// The exports by ordinal: entry nn + 1 is DLL_FUNC_nn; entries 0 and 1 are null.
extern void (*const QorMonitor32Ordinals[82])(void);

}  // extern "C"

// X(nn) for every export, in ordinal order; for tables built from the list of exports.
#define QORMONITOR32_EXPORTS(X)                                                                          \
  X(01) X(02) X(03) X(04) X(05) X(06) X(07) X(08) X(09) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) \
  X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31) X(32) X(33) X(34) \
  X(35) X(36) X(37) X(38) X(39) X(40) X(41) X(42) X(43) X(44) X(45) X(46) X(47) X(48) X(49) X(50) X(51) \
  X(52) X(53) X(54) X(55) X(56) X(57) X(58) X(59) X(60) X(61) X(62) X(63) X(64) X(65) X(66) X(67) X(68) \
  X(69) X(70) X(71) X(72) X(73) X(74) X(75) X(76) X(77) X(78) X(79) X(80)
