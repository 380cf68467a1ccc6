#pragma once
// The datagrams between the filter driver's PPPoE relay and the console: the relayed PAP
// Authenticate-Request frame the driver hands over, and the reply the console sends back (the
// assigned address, then the Ethernet frame with the PAP Ack or Nak). No sockets here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qor {

// The console's relay socket listens on the LAN address at this port.
inline constexpr std::uint16_t PPPOE_RELAY_PORT = 11114;
// The kinds of relay datagram, named by the driver's port: the console sends replies, terminates and
// probes to these; the driver sends keep-alives from 1117, ended notices from 1116 and PAP frames from
// any other port.
inline constexpr std::uint16_t PPPOE_PORT_REPLY = 1115;
inline constexpr std::uint16_t PPPOE_PORT_ENDED = 1116;
inline constexpr std::uint16_t PPPOE_PORT_KEEPALIVE = 1117;
inline constexpr std::uint16_t PPPOE_PORT_PROBE = 1118;
// The longest relayed frame taken; a longer datagram is dropped.
inline constexpr std::size_t PPPOE_MAX_DATAGRAM = 4095;
// The shortest frame that holds everything up to the Peer-ID length byte.
inline constexpr std::size_t PAP_REQUEST_MIN_BYTES = 27;
// The Peer-ID and password lengths a request may carry.
inline constexpr std::size_t PAP_PEER_ID_MAX = 20;
inline constexpr std::size_t PAP_PASSWORD_MAX = 50;
// The longest message of a reply.
inline constexpr std::size_t PAP_MESSAGE_MAX = 255;

// The messages of the replies, sent as they stand.
inline constexpr const char* PAP_WELCOME = "Welcome to use QorMonitor PPPOE Service!";
inline constexpr const char* PAP_NO_ADDRESS = "Fail to provide ip address!";
inline constexpr const char* PAP_BAD_CREDENTIALS = "User id or password is invalid!";
inline constexpr const char* PAP_NO_ACCOUNT = "User id is not exist!";
inline constexpr const char* PAP_LOGIN_LIMIT = "User id is used by another!";
inline constexpr const char* PAP_WRONG_PASSWORD = "Password is invalid!";
inline constexpr const char* PAP_MAC_MISMATCH = "User id only can be used in bind mac!";
inline constexpr const char* PAP_ACCOUNT_INVALID = "User id is invalid!";

// Why a relayed frame gets no reply at all.
enum class PapRequestDrop {
  None,       // parsed; credentialsValid tells whether the Peer-ID and password were usable
  Short,      // fewer than 27 bytes: not even the Peer-ID length was received
  Oversized,  // more than 4095 bytes
};
// A stable tag of a drop reason ("PPPOE_DROP_SHORT"), for logs and tests.
const char* PapRequestDropTag(PapRequestDrop reason);

// What the console uses of a relayed request.
struct PapRequest {
  std::array<std::uint8_t, 6> destinationMac{};  // bytes 0-5: the driver's side
  std::array<std::uint8_t, 6> clientMac{};       // bytes 6-11
  std::array<std::uint8_t, 12> header{};         // bytes 12-23: EtherType, PPPoE header, PPP protocol, PAP code, id
  // False when the Peer-ID length is not 1-20, the password length not 1-50, or either runs past the
  // received bytes; peerId and password are empty then.
  bool credentialsValid = false;
  std::string peerId;    // GBK bytes as received
  std::string password;  // bytes as received; the caller wipes it after use
};

// Reads a relayed frame; fills request and returns None, or gives the reason of the drop.
PapRequestDrop ParsePapRequest(std::span<const std::uint8_t> frame, PapRequest& request);

// The reply datagram to port 1115: address (network byte order, 0 for none), the Ethernet frame back
// to the client with the request's header, PAP code 2 (ack) or 3, the request's identifier and the
// message (GBK; cut to 255 bytes). message length + 31 bytes.
std::string BuildPapReply(const PapRequest& request, std::uint32_t address, bool ack, std::string_view messageGbk);

// The order of the session table and the value pppoe.txt holds: the four bytes of an address in
// network byte order read as a little-endian number, on any host.
std::uint32_t PppoeAddressKey(std::uint32_t address);
// The network-order address of such a value.
std::uint32_t PppoeAddressFromKey(std::uint32_t key);

}  // namespace qor
