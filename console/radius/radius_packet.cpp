#include "console/radius/radius_packet.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "console/common/byte_reader.h"

namespace qor {
namespace {

// Walks the attributes from byte 20 to the packet's end. Calls visit(offset, type, length) until it
// returns true; returns that offset.
template <typename Visit>
std::optional<std::size_t> WalkAttributes(RadiusBytes packet, Visit visit) {
  if (packet.size() < RADIUS_HEADER_BYTES) return std::nullopt;
  ByteReader reader(packet);
  reader.skip(RADIUS_HEADER_BYTES);
  while (reader.remaining() >= 2) {
    const std::size_t offset = reader.position();
    const std::uint8_t type = reader.u8();
    const std::uint8_t length = reader.u8();
    // A zero type or an impossible length ends the walk; so does an attribute that would pass the
    // packet's end, which a reader of the whole buffer would have taken from beyond the datagram.
    if (type == 0 || length < 2) return std::nullopt;
    if (reader.remaining() < static_cast<std::size_t>(length - 2)) return std::nullopt;
    reader.skip(length - 2u);
    if (visit(offset, type, length)) return offset;
  }
  return std::nullopt;
}

std::optional<std::size_t> FirstOfType(std::uint8_t type, RadiusBytes packet) {
  return WalkAttributes(packet, [type](std::size_t, std::uint8_t t, std::uint8_t) { return t == type; });
}

Md5Hash Md5Of(std::initializer_list<RadiusBytes> parts) {
  Md5Context context;
  Md5Init(context);
  for (const auto& p : parts) Md5Update(context, p.data(), p.size());
  Md5Hash out{};
  Md5Final(out.data(), context);
  return out;
}

RadiusBytes Span(const Md5Hash& h) { return {h.data(), h.size()}; }

// The Response Authenticator over the reply (bytes 4-19 holding the Request Authenticator) and the
// secret, written into bytes 4-19.
void SignReply(std::string& reply, std::string_view secret) {
  const Md5Hash digest = Md5Of({AsRadiusBytes(reply), AsRadiusBytes(secret)});
  std::memcpy(reply.data() + 4, digest.data(), digest.size());
}

void SetLength(std::string& reply) {
  reply[2] = static_cast<char>((reply.size() >> 8) & 0xFF);
  reply[3] = static_cast<char>(reply.size() & 0xFF);
}

}  // namespace

const char* RadiusLogText(int code) {
  switch (code) {
    case 1: return "来自非法Radius设备的认证请求包，NAS设备IP：%s，时间：%s。\r\n";
    case 2: return "Radius认证请求包长度异常，NAS设备IP：%s，时间：%s。\r\n";
    case 3: return "Radius认证请求包的HAMC-MD5校验和错误，NAS设备IP：%s，时间：%s。\r\n";
    case 4: return "非Radius认证请求包，NAS设备IP：%s，时间：%s。\r\n";
    case 5: return "Radius会话表已满，拒绝认证，NAS设备IP：%s，时间：%s。\r\n";
    case 11: return "来自非法Radius设备的记帐请求包，NAS设备IP：%s，时间：%s。\r\n";
    case 12: return "Radius记帐请求包长度异常，NAS设备IP：%s，时间：%s。\r\n";
    case 13: return "Radius记帐请求包的HAMC-MD5校验和错误，NAS设备IP：%s，时间：%s。\r\n";
    case 14: return "Radius记帐请求包代码错误，NAS设备IP：%s，时间：%s。\r\n";
    case 15: return "Radius错误记帐包，NAS设备IP：%s，时间：%s。\r\n";
    case 16: return "Radius会话表已满，记帐开始未记录，NAS设备IP：%s，时间：%s。\r\n";
    default: return nullptr;
  }
}

bool RadiusLengthMatches(RadiusBytes packet) {
  if (packet.size() < RADIUS_HEADER_BYTES) return false;
  ByteReader reader(packet);
  reader.skip(2);
  const std::size_t length = reader.u16be();
  // RFC 2865 would cut trailing bytes off; a datagram longer than its Length is dropped instead.
  return length == packet.size();
}

int CheckAccessRequest(RadiusBytes packet, std::string_view secret, bool& messageAuthenticator) {
  messageAuthenticator = false;
  if (!RadiusLengthMatches(packet)) return RADIUS_AUTH_BAD_LENGTH;
  const auto at = LocateRadiusAttribute(ATTR_MESSAGE_AUTHENTICATOR, packet);
  if (at) {
    if (packet[*at + 1] != 18) return RADIUS_AUTH_BAD_AUTHENTICATOR;
    std::string copy(reinterpret_cast<const char*>(packet.data()), packet.size());
    std::fill_n(copy.begin() + static_cast<std::ptrdiff_t>(*at + 2), 16, '\0');
    const Md5Hash expected = HmacMd5(AsRadiusBytes(copy), secret);
    if (!std::equal(expected.begin(), expected.end(), packet.begin() + static_cast<std::ptrdiff_t>(*at + 2))) {
      return RADIUS_AUTH_BAD_AUTHENTICATOR;
    }
    messageAuthenticator = true;
  } else if (LocateRadiusAttribute(ATTR_EAP_MESSAGE, packet)) {
    // RFC 3579 section 3.2: a request carrying EAP without a Message-Authenticator is discarded.
    return RADIUS_AUTH_BAD_AUTHENTICATOR;
  }
  if (packet[0] != RADIUS_ACCESS_REQUEST) return RADIUS_AUTH_BAD_CODE;
  return RADIUS_OK;
}

int CheckAccountingRequest(RadiusBytes packet, std::string_view secret) {
  if (!RadiusLengthMatches(packet)) return RADIUS_ACCT_BAD_LENGTH;
  std::string copy(reinterpret_cast<const char*>(packet.data()), packet.size());
  std::fill_n(copy.begin() + 4, 16, '\0');
  const Md5Hash expected = Md5Of({AsRadiusBytes(copy), AsRadiusBytes(secret)});
  if (!std::equal(expected.begin(), expected.end(), packet.begin() + 4)) return RADIUS_ACCT_BAD_AUTHENTICATOR;
  if (packet[0] != RADIUS_ACCOUNTING_REQUEST) return RADIUS_ACCT_BAD_CODE;
  return RADIUS_OK;
}

std::optional<RadiusBytes> FindRadiusAttribute(std::uint8_t type, RadiusBytes packet, std::size_t maxValue) {
  const auto at = FirstOfType(type, packet);
  if (!at) return std::nullopt;
  const std::size_t valueLength = packet[*at + 1] - 2u;
  if (valueLength == 0 || valueLength > maxValue) return std::nullopt;
  return packet.subspan(*at + 2, valueLength);
}

std::string FindRadiusText(std::uint8_t type, RadiusBytes packet, std::size_t maxValue) {
  const auto value = FindRadiusAttribute(type, packet, maxValue);
  if (!value) return {};
  return std::string(reinterpret_cast<const char*>(value->data()), value->size());
}

std::optional<std::uint32_t> FindRadiusInteger(std::uint8_t type, RadiusBytes packet) {
  const auto value = FindRadiusAttribute(type, packet, 4);
  if (!value || value->size() != 4) return std::nullopt;
  return ByteReader(*value).u32be();
}

std::string CopyRadiusAttribute(std::uint8_t type, RadiusBytes packet) {
  const auto at = FirstOfType(type, packet);
  if (!at) return {};
  return std::string(reinterpret_cast<const char*>(packet.data() + *at), packet[*at + 1]);
}

std::optional<std::size_t> LocateRadiusAttribute(std::uint8_t type, RadiusBytes packet) {
  return FirstOfType(type, packet);
}

Md5Hash HmacMd5(RadiusBytes data, std::string_view key) {
  constexpr std::size_t BLOCK = 64;
  std::array<std::uint8_t, BLOCK> k{};
  if (key.size() > BLOCK) {
    const Md5Hash digest = Md5Digest(key);
    std::copy(digest.begin(), digest.end(), k.begin());
  } else {
    std::memcpy(k.data(), key.data(), key.size());
  }
  std::array<std::uint8_t, BLOCK> inner{};
  std::array<std::uint8_t, BLOCK> outer{};
  for (std::size_t i = 0; i < BLOCK; ++i) {
    inner[i] = static_cast<std::uint8_t>(k[i] ^ 0x36);
    outer[i] = static_cast<std::uint8_t>(k[i] ^ 0x5C);
  }
  const Md5Hash innerDigest = Md5Of({RadiusBytes(inner), data});
  return Md5Of({RadiusBytes(outer), Span(innerDigest)});
}

std::string HideUserPassword(std::string_view secret, std::string_view password, RadiusBytes authenticator) {
  const std::size_t length = std::min<std::size_t>(password.size(), RADIUS_PASSWORD_MAX);
  const std::size_t blocks = std::max<std::size_t>(1, (length + 15) / 16);
  std::string out(blocks * 16, '\0');
  std::memcpy(out.data(), password.data(), length);
  RadiusBytes previous = authenticator;
  for (std::size_t b = 0; b < blocks; ++b) {
    const Md5Hash mask = Md5Of({AsRadiusBytes(secret), previous});
    for (std::size_t i = 0; i < 16; ++i) {
      out[b * 16 + i] = static_cast<char>(static_cast<std::uint8_t>(out[b * 16 + i]) ^ mask[i]);
    }
    previous = AsRadiusBytes(std::string_view(out).substr(b * 16, 16));
  }
  return out;
}

std::optional<std::string> RevealUserPassword(std::string_view secret, RadiusBytes hidden, RadiusBytes authenticator) {
  if (hidden.size() < 16 || hidden.size() > RADIUS_PASSWORD_MAX || hidden.size() % 16 != 0) return std::nullopt;
  std::string out(hidden.size(), '\0');
  RadiusBytes previous = authenticator;
  for (std::size_t b = 0; b < hidden.size(); b += 16) {
    const Md5Hash mask = Md5Of({AsRadiusBytes(secret), previous});
    for (std::size_t i = 0; i < 16; ++i) out[b + i] = static_cast<char>(hidden[b + i] ^ mask[i]);
    previous = hidden.subspan(b, 16);
  }
  // The padding is zeros; a password never ends in a zero byte of its own.
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

Md5Hash ChapResponse(std::string_view identifierPart, std::string_view password, RadiusBytes challenge) {
  return Md5Of({AsRadiusBytes(identifierPart), AsRadiusBytes(password), challenge});
}

std::string StartRadiusReply(std::uint8_t code, RadiusBytes request) {
  std::string reply(RADIUS_HEADER_BYTES, '\0');
  reply[0] = static_cast<char>(code);
  if (request.size() >= RADIUS_HEADER_BYTES) {
    reply[1] = static_cast<char>(request[1]);
    std::memcpy(reply.data() + 4, request.data() + 4, 16);
  }
  SetLength(reply);
  return reply;
}

void AppendRadiusAttribute(std::string& out, std::uint8_t type, std::string_view value) {
  const std::size_t n = std::min<std::size_t>(value.size(), 253);
  out += static_cast<char>(type);
  out += static_cast<char>(n + 2);
  out.append(value.substr(0, n));
}

void FinishAccessReply(std::string& reply, RadiusBytes request, std::string_view secret, bool messageAuthenticator) {
  reply += CopyRadiusAttribute(ATTR_PROXY_STATE, request);
  reply += CopyRadiusAttribute(ATTR_SERVICE_TYPE, request);
  if (messageAuthenticator) {
    // RFC 3579 section 3.2: the HMAC covers the reply with the Request Authenticator in place and the
    // attribute's value zeroed; it stays the last attribute.
    const std::size_t at = reply.size();
    reply += static_cast<char>(ATTR_MESSAGE_AUTHENTICATOR);
    reply += static_cast<char>(18);
    reply.append(16, '\0');
    SetLength(reply);
    const Md5Hash mac = HmacMd5(AsRadiusBytes(reply), secret);
    std::memcpy(reply.data() + at + 2, mac.data(), mac.size());
  }
  SetLength(reply);
  SignReply(reply, secret);
}

std::string BuildAccountingResponse(RadiusBytes request, std::string_view secret) {
  std::string reply = StartRadiusReply(RADIUS_ACCOUNTING_RESPONSE, request);
  reply += CopyRadiusAttribute(ATTR_PROXY_STATE, request);
  SetLength(reply);
  SignReply(reply, secret);
  return reply;
}

}  // namespace qor
