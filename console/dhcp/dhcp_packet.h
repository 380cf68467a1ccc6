#pragma once
// DHCP packets as pure functions, bytes in and bytes out: the checks of a request, its message type and
// requested address, and the reply's header and options. Addresses are in network byte order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qor {

// Every reply is this long; a request shorter than this carries no message type.
inline constexpr std::size_t DHCP_REPLY_BYTES = 300;
// A datagram is read into this many bytes; a longer one is cut.
inline constexpr std::size_t DHCP_MAX_DATAGRAM = 1024;
// Where the magic cookie and the options start.
inline constexpr std::size_t DHCP_COOKIE_OFFSET = 236;
inline constexpr std::size_t DHCP_OPTIONS_OFFSET = 240;
// The requested address (option 50) is looked for among the options that start before this byte.
inline constexpr std::size_t DHCP_REQUESTED_LIMIT = 296;
inline constexpr std::uint16_t DHCP_RELAY_PORT = 67;

// Why a request got no reply (each has a stable tag for the debug log).
enum class DhcpDrop {
  None,
  Short,          // under 300 bytes: no message type
  Relayed,        // from port 67: relay agents are not served
  NotRequest,     // op, htype or hlen is not a BOOTREQUEST over Ethernet
  ZeroMac,        // chaddr all zero
  ForeignServer,  // siaddr names another server
  NoMessageType,  // no cookie, no option 53, or an option walk past the data
  BadServerId,    // option 54 whose length is not 4
  OtherServer,    // a REQUEST whose option 54 names another server: the client chose that one
  NoAnswer,       // handled without a reply (RELEASE, DECLINE, INFORM, nothing free)
};
const char* DhcpDropTag(DhcpDrop reason);

// The value of option 53, or 0: only for at least 300 bytes with the magic cookie; a walk that runs
// past the data, or an option 53 of length 0, gives 0.
std::uint8_t GetDhcpMessageType(const std::uint8_t* packet, std::size_t length);
// Option 50 of length 4 among the options that start before byte 296; 0 when there is none.
std::uint32_t GetRequestedAddress(const std::uint8_t* packet, std::size_t length);
// Option 54, the server identifier, looked for among all the options.
struct DhcpServerId {
  bool present = false;
  bool wellFormed = true;     // false for a length other than 4
  std::uint32_t address = 0;  // network byte order
};
DhcpServerId GetServerIdentifier(const std::uint8_t* packet, std::size_t length);
// The checks before the allocators, in order: length, sender port, op/htype/hlen, chaddr, siaddr, the
// message type (set on success) and option 54: malformed in any request, or in a REQUEST another
// address than the LAN address.
DhcpDrop CheckDhcpRequest(const std::uint8_t* packet, std::size_t length, std::uint16_t senderPort,
                          std::uint32_t lanAddress, std::uint8_t& messageType);
// chaddr's six bytes as "%02X-%02X-%02X-%02X-%02X-%02X" (the fixed table's key).
std::string DhcpMacKey(const std::uint8_t* packet);
// The client address (ciaddr).
std::uint32_t DhcpClientAddress(const std::uint8_t* packet);

// Turns the first 236 bytes of a request into a reply's header: op 2, ciaddr 0, yiaddr, siaddr the
// LAN address, giaddr 0; xid, secs, flags, chaddr, sname and file stay.
void WriteDhcpReplyHeader(std::uint8_t* packet, std::uint32_t yiaddr, std::uint32_t lanAddress);

// The options of a reply.
struct DhcpReplyOptions {
  std::uint8_t messageType = 0;
  std::uint32_t mask = 0;
  std::uint32_t leaseSeconds = 0;
  std::uint32_t serverId = 0;
  std::uint32_t router = 0;
  std::span<const std::uint32_t> dns;  // 0 to 3
};
// Clears bytes 236-299 and writes the cookie and the options: 53; for a NAK only 54 and 255 follow;
// otherwise 1, 58 (T1 = L / 2), 59 (T2 = L x 7 / 8), 51 (L), 54, 3, 6 (4 bytes per server, length 0
// without one) and 255.
void BuildOptions(std::uint8_t* packet, const DhcpReplyOptions& options);

}  // namespace qor
