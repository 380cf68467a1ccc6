#include "tests/radius/radius_test_util.h"

#include <cstring>

#include "console/common/md5.h"

namespace qor::test {

std::string Unhex(const std::string& hex) {
  std::string out;
  int high = -1;
  for (const char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return out;
}

std::string LowerHex(const std::string& bytes) {
  static const char* DIGITS = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += DIGITS[(static_cast<unsigned char>(c) >> 4) & 0xF];
    out += DIGITS[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

std::string Attr(std::uint8_t type, const std::string& value, int length) {
  std::string out;
  out += static_cast<char>(type);
  out += static_cast<char>(length >= 0 ? length : static_cast<int>(value.size()) + 2);
  return out + value;
}

std::string IntAttr(std::uint8_t type, std::uint32_t value) {
  std::string v;
  for (int i = 3; i >= 0; --i) v += static_cast<char>((value >> (8 * i)) & 0xFF);
  return Attr(type, v);
}

std::string Packet(std::uint8_t code, std::uint8_t id, const std::string& authenticator, const std::string& attributes,
                   int length) {
  const std::size_t n = length >= 0 ? static_cast<std::size_t>(length) : 20 + attributes.size();
  std::string out;
  out += static_cast<char>(code);
  out += static_cast<char>(id);
  out += static_cast<char>((n >> 8) & 0xFF);
  out += static_cast<char>(n & 0xFF);
  out += authenticator.substr(0, 16);
  out.resize(20, '\0');
  return out + attributes;
}

std::string TestAuthenticator() { return Unhex("0f403f9473978057bd83d5cb98f4227a"); }

namespace {
void FixLength(std::string& p) {
  p[2] = static_cast<char>((p.size() >> 8) & 0xFF);
  p[3] = static_cast<char>(p.size() & 0xFF);
}
}  // namespace

std::string WithMessageAuthenticator(std::string packet, const std::string& secret, bool wrong) {
  const std::size_t at = packet.size();
  packet += Attr(ATTR_MESSAGE_AUTHENTICATOR, std::string(16, '\0'));
  FixLength(packet);
  Md5Hash mac = HmacMd5(AsRadiusBytes(packet), secret);
  if (wrong) mac[0] ^= 1;
  std::memcpy(packet.data() + at + 2, mac.data(), 16);
  return packet;
}

std::string AccountingRequest(std::uint8_t id, const std::string& attributes, const std::string& secret,
                              std::uint8_t code) {
  std::string p = Packet(code, id, std::string(16, '\0'), attributes);
  const Md5Hash digest = Md5Digest(p + secret);
  std::memcpy(p.data() + 4, digest.data(), 16);
  return p;
}

bool ResponseAuthenticatorOk(const std::string& reply, const std::string& request, const std::string& secret) {
  if (reply.size() < 20 || request.size() < 20) return false;
  std::string copy = reply;
  std::memcpy(copy.data() + 4, request.data() + 4, 16);
  const Md5Hash digest = Md5Digest(copy + secret);
  return std::memcmp(digest.data(), reply.data() + 4, 16) == 0;
}

}  // namespace qor::test
