#include "console/dhcp/dhcp_packet.h"

#include <cstdio>
#include <cstring>

namespace qor {
namespace {

constexpr std::uint8_t MAGIC_COOKIE[4] = {99, 130, 83, 99};

std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// Walks the options from byte 240 up to limit (options starting there or later are not seen); calls
// visit(code, value, length) for each; false when the walk runs past the data.
template <class Visit>
bool WalkOptions(const std::uint8_t* packet, std::size_t length, std::size_t limit, Visit visit) {
  std::size_t i = DHCP_OPTIONS_OFFSET;
  while (i < length && i < limit) {
    const std::uint8_t code = packet[i];
    if (code == 0) {
      ++i;
      continue;
    }
    if (code == 255) return true;
    if (i + 1 >= length) return false;
    const std::size_t size = packet[i + 1];
    if (i + 2 + size > length) return false;
    if (visit(code, packet + i + 2, size)) return true;
    i += 2 + size;
  }
  return true;
}

std::uint8_t* PutOption32(std::uint8_t* p, std::uint8_t code, std::uint32_t networkOrder) {
  p[0] = code;
  p[1] = 4;
  Store32(p + 2, networkOrder);
  return p + 6;
}

std::uint32_t Net32(std::uint32_t host) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(host >> 24), static_cast<std::uint8_t>(host >> 16),
                             static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host)};
  return Load32(b);
}

}  // namespace

const char* DhcpDropTag(DhcpDrop reason) {
  switch (reason) {
    case DhcpDrop::None: return "DHCP_OK";
    case DhcpDrop::Short: return "DHCP_DROP_SHORT";
    case DhcpDrop::Relayed: return "DHCP_DROP_RELAYED";
    case DhcpDrop::NotRequest: return "DHCP_DROP_NOT_REQUEST";
    case DhcpDrop::ZeroMac: return "DHCP_DROP_ZERO_MAC";
    case DhcpDrop::ForeignServer: return "DHCP_DROP_FOREIGN_SERVER";
    case DhcpDrop::NoMessageType: return "DHCP_DROP_NO_TYPE";
    case DhcpDrop::BadServerId: return "DHCP_DROP_BAD_SERVER_ID";
    case DhcpDrop::OtherServer: return "DHCP_DROP_OTHER_SERVER";
    case DhcpDrop::NoAnswer: return "DHCP_DROP_NO_ANSWER";
  }
  return "DHCP_DROP";
}

std::uint8_t GetDhcpMessageType(const std::uint8_t* packet, std::size_t length) {
  if (length < DHCP_REPLY_BYTES || std::memcmp(packet + DHCP_COOKIE_OFFSET, MAGIC_COOKIE, 4) != 0) return 0;
  std::uint8_t type = 0;
  bool found = false;
  const bool whole = WalkOptions(packet, length, length, [&](std::uint8_t code, const std::uint8_t* value, std::size_t size) {
    if (code != 53) return false;
    found = true;
    type = size >= 1 ? value[0] : 0;
    return true;
  });
  return whole && found ? type : 0;
}

std::uint32_t GetRequestedAddress(const std::uint8_t* packet, std::size_t length) {
  if (length < DHCP_OPTIONS_OFFSET || std::memcmp(packet + DHCP_COOKIE_OFFSET, MAGIC_COOKIE, 4) != 0) return 0;
  std::uint32_t address = 0;
  const bool whole = WalkOptions(packet, length, DHCP_REQUESTED_LIMIT,
                                 [&](std::uint8_t code, const std::uint8_t* value, std::size_t size) {
                                   if (code != 50) return false;
                                   if (size == 4) address = Load32(value);
                                   return true;
                                 });
  return whole ? address : 0;
}

DhcpServerId GetServerIdentifier(const std::uint8_t* packet, std::size_t length) {
  DhcpServerId id;
  if (length < DHCP_OPTIONS_OFFSET || std::memcmp(packet + DHCP_COOKIE_OFFSET, MAGIC_COOKIE, 4) != 0) return id;
  WalkOptions(packet, length, length, [&](std::uint8_t code, const std::uint8_t* value, std::size_t size) {
    if (code != 54) return false;
    id.present = true;
    id.wellFormed = size == 4;
    if (id.wellFormed) id.address = Load32(value);
    return true;
  });
  return id;
}

DhcpDrop CheckDhcpRequest(const std::uint8_t* packet, std::size_t length, std::uint16_t senderPort,
                          std::uint32_t lanAddress, std::uint8_t& messageType) {
  messageType = 0;
  if (senderPort == DHCP_RELAY_PORT) return DhcpDrop::Relayed;
  if (length < DHCP_REPLY_BYTES) return DhcpDrop::Short;
  if (packet[0] != 1 || packet[1] != 1 || packet[2] != 6) return DhcpDrop::NotRequest;
  static constexpr std::uint8_t ZERO[6] = {};
  if (std::memcmp(packet + 28, ZERO, 6) == 0) return DhcpDrop::ZeroMac;
  const std::uint32_t siaddr = Load32(packet + 20);
  if (siaddr != 0 && siaddr != lanAddress) return DhcpDrop::ForeignServer;
  const std::uint8_t type = GetDhcpMessageType(packet, length);
  if (type == 0) return DhcpDrop::NoMessageType;
  const DhcpServerId server = GetServerIdentifier(packet, length);
  if (server.present && !server.wellFormed) return DhcpDrop::BadServerId;
  // RFC 2131 4.3.2: a REQUEST naming another server declines this server's offer; it gets no answer
  // and changes nothing here. One without option 54 (renewing, rebinding, INIT-REBOOT) is served.
  if (type == 3 && server.present && server.address != lanAddress) return DhcpDrop::OtherServer;
  messageType = type;
  return DhcpDrop::None;
}

std::string DhcpMacKey(const std::uint8_t* packet) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", packet[28], packet[29], packet[30], packet[31],
                packet[32], packet[33]);
  return text;
}

std::uint32_t DhcpClientAddress(const std::uint8_t* packet) { return Load32(packet + 12); }

void WriteDhcpReplyHeader(std::uint8_t* packet, std::uint32_t yiaddr, std::uint32_t lanAddress) {
  packet[0] = 2;
  Store32(packet + 12, 0);
  Store32(packet + 16, yiaddr);
  Store32(packet + 20, lanAddress);
  Store32(packet + 24, 0);
}

void BuildOptions(std::uint8_t* packet, const DhcpReplyOptions& o) {
  std::memset(packet + DHCP_COOKIE_OFFSET, 0, DHCP_REPLY_BYTES - DHCP_COOKIE_OFFSET);
  std::memcpy(packet + DHCP_COOKIE_OFFSET, MAGIC_COOKIE, 4);
  std::uint8_t* p = packet + DHCP_OPTIONS_OFFSET;
  *p++ = 53;
  *p++ = 1;
  *p++ = o.messageType;
  if (o.messageType == 6) {
    // RFC 2131 asks for the server identifier in a NAK; clients ignore a NAK without one.
    p = PutOption32(p, 54, o.serverId);
    *p = 255;
    return;
  }
  const std::uint32_t lease = o.leaseSeconds;
  p = PutOption32(p, 1, o.mask);
  p = PutOption32(p, 58, Net32(lease / 2));
  p = PutOption32(p, 59, Net32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(lease) * 7 / 8)));
  p = PutOption32(p, 51, Net32(lease));
  p = PutOption32(p, 54, o.serverId);
  p = PutOption32(p, 3, o.router);
  const std::size_t servers = o.dns.size() < 3 ? o.dns.size() : 3;
  *p++ = 6;
  *p++ = static_cast<std::uint8_t>(4 * servers);
  for (std::size_t i = 0; i < servers; ++i) {
    Store32(p, o.dns[i]);
    p += 4;
  }
  *p = 255;
}

}  // namespace qor
