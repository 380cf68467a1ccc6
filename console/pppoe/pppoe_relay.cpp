#include "console/pppoe/pppoe_relay.h"

#include <algorithm>
#include <cstring>

#include "console/common/byte_reader.h"

namespace qor {

const char* PapRequestDropTag(PapRequestDrop reason) {
  switch (reason) {
    case PapRequestDrop::None: return "PPPOE_DROP_NONE";
    case PapRequestDrop::Short: return "PPPOE_DROP_SHORT";
    case PapRequestDrop::Oversized: return "PPPOE_DROP_OVERSIZED";
  }
  return "PPPOE_DROP_UNKNOWN";
}

PapRequestDrop ParsePapRequest(std::span<const std::uint8_t> frame, PapRequest& request) {
  request = PapRequest{};
  if (frame.size() > PPPOE_MAX_DATAGRAM) return PapRequestDrop::Oversized;
  if (frame.size() < PAP_REQUEST_MIN_BYTES) return PapRequestDrop::Short;
  ByteReader r(frame);
  auto copy = [&r](auto& field) {
    const auto bytes = r.bytes(field.size());
    std::copy(bytes.begin(), bytes.end(), field.begin());
  };
  copy(request.destinationMac);
  copy(request.clientMac);
  copy(request.header);
  r.skip(2);  // PAP length: the received bytes bound the fields, not what the client claims
  const std::size_t peerIdLength = r.u8();
  if (peerIdLength < 1 || peerIdLength > PAP_PEER_ID_MAX) return PapRequestDrop::None;
  std::string peerId = r.text(peerIdLength);
  const std::size_t passwordLength = r.u8();
  if (!r.ok() || passwordLength < 1 || passwordLength > PAP_PASSWORD_MAX) return PapRequestDrop::None;
  std::string password = r.text(passwordLength);
  if (!r.ok()) return PapRequestDrop::None;
  request.peerId = std::move(peerId);
  request.password = std::move(password);
  request.credentialsValid = true;
  return PapRequestDrop::None;
}

std::string BuildPapReply(const PapRequest& request, std::uint32_t address, bool ack, std::string_view messageGbk) {
  const std::size_t n = std::min(messageGbk.size(), PAP_MESSAGE_MAX);
  ByteWriter w;
  w.bytes(&address, 4);  // already in network byte order
  w.bytes(request.clientMac.data(), request.clientMac.size());
  w.bytes(request.destinationMac.data(), request.destinationMac.size());
  w.bytes(request.header.data(), 6);           // EtherType, PPPoE version/type, code, session id
  w.u16be(static_cast<std::uint16_t>(n + 7));  // PPPoE length
  w.bytes(request.header.data() + 8, 2);       // PPP protocol
  w.u8(ack ? 2 : 3);                           // Authenticate-Ack or -Nak
  w.u8(request.header[11]);                    // the request's identifier
  w.u16be(static_cast<std::uint16_t>(n + 5));  // PAP length
  w.u8(static_cast<std::uint8_t>(n));          // Msg-Length
  w.bytes(messageGbk.data(), n);
  return w.take();
}

std::uint32_t PppoeAddressKey(std::uint32_t address) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &address, 4);
  return ByteReader(bytes, 4).u32le();
}

std::uint32_t PppoeAddressFromKey(std::uint32_t key) {
  ByteWriter w;
  w.u32le(key);
  std::uint32_t address = 0;
  std::memcpy(&address, w.data().data(), 4);
  return address;
}

}  // namespace qor
