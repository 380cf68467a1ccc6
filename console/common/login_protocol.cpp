#include "console/common/login_protocol.h"

#include <algorithm>
#include <cstring>

#include "console/common/byte_reader.h"
#include "console/common/gbk.h"
#include "console/common/net_text.h"
#include "console/common/settings_file.h"

namespace qor {
namespace {

constexpr std::string_view USER_FIELD = "user=";
constexpr std::string_view HASH_FIELD = "hash=";
constexpr std::string_view MAC_FIELD = "mac=";
constexpr std::string_view WELCOME = "welcome";

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::optional<LoginRequest> Drop(LoginDrop reason, LoginDrop* why) {
  if (why != nullptr) *why = reason;
  return std::nullopt;
}

}  // namespace

std::optional<LoginRequest> ParseLoginRequest(std::span<const std::uint8_t> datagram, LoginDrop* why) {
  if (why != nullptr) *why = LoginDrop::None;
  // Only the bytes received count: a request cut short before its whole digest is dropped rather
  // than checked against whatever a buffer held before.
  const std::string_view text = AsText(datagram);
  const std::size_t user = text.find(USER_FIELD);
  if (user == std::string_view::npos) return Drop(LoginDrop::NoUserField, why);
  const std::size_t nameStart = user + USER_FIELD.size();
  const std::size_t hash = text.find(HASH_FIELD, nameStart);
  if (hash == std::string_view::npos) return Drop(LoginDrop::NoHashField, why);
  const std::size_t digestStart = hash + HASH_FIELD.size();

  ByteReader reader(datagram);
  reader.skip(digestStart);
  const auto digest = reader.bytes(16);
  if (!reader.ok()) return Drop(LoginDrop::ShortDigest, why);

  LoginRequest request;
  std::copy(digest.begin(), digest.end(), request.digest.begin());
  request.name.assign(text.substr(nameStart, hash - nameStart));

  // The digest is binary and may by chance hold "mac="; look for the field around it only.
  std::string masked(text);
  std::fill_n(masked.begin() + static_cast<std::ptrdiff_t>(digestStart), 16, '\0');
  const std::size_t mac = masked.find(MAC_FIELD);
  request.hasMacField = mac != std::string::npos;
  if (mac != std::string::npos && mac < user) {
    const std::size_t macStart = mac + MAC_FIELD.size();
    if (user >= macStart && user - macStart <= LOGIN_MAC_TEXT_MAX_BYTES) {
      request.macText.assign(text.substr(macStart, user - macStart));
    }
  }
  return request;
}

std::optional<LoginRequest> ParseLoginRequest(std::string_view datagram, LoginDrop* why) {
  return ParseLoginRequest(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size()), why);
}

std::string BuildLoginRequest(std::string_view nameGbk, const Md5Hash& digest, std::string_view macText) {
  std::string out = "version=2";
  if (!macText.empty()) {
    out += MAC_FIELD;
    out += macText;
  }
  out += USER_FIELD;
  out += nameGbk;
  out += HASH_FIELD;
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return out;
}

Md5Hash LoginProof(std::string_view nameGbk, std::string_view passwordGbk) {
  std::string text;
  text.reserve(10 + nameGbk.size() + passwordGbk.size());
  text += "user=";
  text += nameGbk;
  text += "pass=";
  text += passwordGbk;
  const Md5Hash proof = Md5Digest(text);
  explicit_bzero(text.data(), text.size());  // the password does not linger in freed memory
  return proof;
}

std::optional<std::string> DecodeLoginName(std::string_view nameGbk) {
  if (nameGbk.empty() || nameGbk.size() > LOGIN_NAME_MAX_BYTES) return std::nullopt;
  return Utf8FromGbkStrict(nameGbk);
}

std::string BuildLoginReply(const LoginWelcome& welcome) {
  std::string out(WELCOME);
  out += '\0';
  if (welcome.withAllowances) {
    out += "time=" + std::to_string(welcome.remainingTime) + ",flow=" + std::to_string(welcome.remainingFlow);
  }
  if (welcome.ip1) {
    out += ",ip1=" + AddressText(*welcome.ip1);
    if (!welcome.ip2.empty()) out += ",ip2=" + GbkFromUtf8(welcome.ip2);
  }
  if (!welcome.info.empty()) {
    out += ",info=";
    out += GbkCut(GbkFromUtf8(welcome.info), LOGIN_REPLY_INFO_MAX_BYTES);
  }
  return out;
}

std::string BuildLoginRefusal(std::string_view utf8Text) { return GbkFromUtf8(utf8Text); }

LoginReply ParseLoginReply(std::string_view datagram) {
  LoginReply reply;
  if (datagram.substr(0, WELCOME.size()) == WELCOME &&
      (datagram.size() == WELCOME.size() || datagram[WELCOME.size()] == '\0')) {
    reply.success = true;
    if (datagram.size() > WELCOME.size()) reply.text.assign(datagram.substr(WELCOME.size() + 1));
    return reply;
  }
  reply.text.assign(datagram);
  return reply;
}

std::optional<std::string_view> ReadAdmissionField(std::string_view admission, std::string_view field) {
  // ",info=" is always last and its value is the portal's free text, so every other field is looked
  // up in front of it only: a message cannot fake "ip1=" or "time=".
  constexpr std::string_view INFO = ",info=";
  const std::size_t info = admission.find(INFO);
  if (field == "info") {
    if (info == std::string_view::npos) return std::nullopt;
    return admission.substr(info + INFO.size());
  }
  const std::string_view fields = admission.substr(0, info);
  const std::string key = std::string(field) + "=";
  std::size_t at = 0;
  while (at <= fields.size()) {
    const std::size_t end = std::min(fields.find(',', at), fields.size());
    const std::string_view item = fields.substr(at, end - at);
    if (item.substr(0, key.size()) == key) return item.substr(key.size());
    at = end + 1;
  }
  return std::nullopt;
}

bool IsKeepAlive(std::string_view datagram) { return datagram.substr(0, 7) == "contact"; }

std::optional<std::string_view> KeepAliveName(std::string_view datagram) {
  const std::size_t at = datagram.find(KEEP_ALIVE_PREFIX);
  if (at == std::string_view::npos) return std::nullopt;
  return datagram.substr(at + KEEP_ALIVE_PREFIX.size());
}

std::string BuildKeepAlive(std::string_view nameGbk) {
  std::string out(KEEP_ALIVE_PREFIX);
  out += nameGbk;
  return out;
}

bool IsLogout(std::string_view datagram) { return datagram == LOGOUT_DATAGRAM; }

std::uint16_t ReadLoginPort(const std::string& folder) {
  SettingsReader reader(folder + "qorport.txt", 4096);
  const std::optional<int> port = reader.NextInt();
  if (!port || *port < 1 || *port > 65535) return LOGIN_PORT_DEFAULT;
  return static_cast<std::uint16_t>(*port);
}

}  // namespace qor
