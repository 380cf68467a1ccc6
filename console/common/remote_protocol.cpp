#include "console/common/remote_protocol.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "console/common/base64.h"
#include "console/common/byte_reader.h"
#include "console/common/decimal_text.h"
#include "console/common/gbk.h"
#include "console/common/net_text.h"
#include "console/common/settings_file.h"

namespace qor {
namespace {

constexpr std::string_view CRLF = "\r\n";

// A whole decimal number in int range: an optional "-", then digits only.
std::optional<int> WholeDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') return std::nullopt;
  const auto value = ParseWholeDecimal(text, INT_MIN, INT_MAX);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// "%d" then CR LF.
void AppendNumberLine(std::string& out, int value) {
  out += std::to_string(value);
  out += CRLF;
}

// A text of lines 1 and 3 of the basic settings: "aaaa" for the empty text.
void AppendMarkedText(std::string& out, const std::string& utf8) {
  out += utf8.empty() ? std::string(BASIC_CONFIG_EMPTY_TEXT) : GbkFromUtf8(CutAtLineEnd(utf8));
  out += CRLF;
}

std::optional<std::string> MarkedText(std::string_view gbk) {
  if (gbk == BASIC_CONFIG_EMPTY_TEXT) return std::string();
  return Utf8FromGbkStrict(gbk);
}

// A text as one line of a push: CR, LF and NUL become blanks.
void AppendPushLine(std::string& out, std::string_view utf8) {
  const std::size_t at = out.size();
  out += utf8;
  for (std::size_t i = at; i < out.size(); ++i) {
    char& c = out[i];
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  out += CRLF;
}

}  // namespace

std::string EncodeRemoteFrame(std::uint8_t kind, std::uint8_t code, std::string_view payload) {
  ByteWriter w;
  w.u8(kind);
  w.u8(code);
  w.u32le(static_cast<std::uint32_t>(payload.size()));
  w.bytes(payload.data(), payload.size());
  return w.take();
}

std::string EncodeRemoteReply(std::uint8_t code, std::string_view payload) {
  return EncodeRemoteFrame(REMOTE_KIND_REPLY, code, payload);
}

std::optional<RemoteHeader> ParseRemoteHeader(std::string_view bytes) {
  ByteReader r(bytes.data(), bytes.size());
  RemoteHeader h;
  h.kind = r.u8();
  h.code = r.u8();
  h.length = r.u32le();
  if (!r.ok()) return std::nullopt;
  return h;
}

void RemoteFrameReader::Feed(std::string_view bytes) {
  if (failed_) return;
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  buffer_.append(bytes.data(), bytes.size());
  CheckLength();
}

void RemoteFrameReader::CheckLength() {
  if (failed_ || Pending() < headerBytes_) return;
  ByteReader r(buffer_.data() + start_ + headerBytes_ - 4, 4);
  // Compared before 6 + length is formed, so no declared length can wrap the sum.
  if (r.u32le() > maxLength_) {
    failed_ = true;
    buffer_.clear();
    start_ = 0;
  }
}

std::optional<std::string> RemoteFrameReader::Next() {
  if (failed_ || Pending() < headerBytes_) return std::nullopt;
  ByteReader r(buffer_.data() + start_ + headerBytes_ - 4, 4);
  const std::size_t whole = headerBytes_ + r.u32le();
  if (Pending() < whole) return std::nullopt;
  std::string frame = buffer_.substr(start_, whole);
  start_ += whole;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  CheckLength();
  return frame;
}

void RemoteFrameReader::Clear() {
  buffer_.clear();
  start_ = 0;
  failed_ = false;
}

std::vector<std::string_view> SplitPayloadLines(std::string_view payload) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < payload.size()) {
    const std::size_t end = payload.find(CRLF, pos);
    if (end == std::string_view::npos) {
      lines.push_back(payload.substr(pos));
      break;
    }
    lines.push_back(payload.substr(pos, end - pos));
    pos = end + CRLF.size();
  }
  return lines;
}

std::string_view PayloadLine(const std::vector<std::string_view>& lines, std::size_t index) {
  return index < lines.size() ? lines[index] : std::string_view();
}

RemoteBasicSettings RemoteSettingsFrom(const BasicConfig& c) {
  return RemoteBasicSettings{c.lanAddress,    c.webLogin,      c.portalUrl,   c.refreshInterval,
                             c.arpProbing,    c.probeInterval, c.accessRules, c.clientAntiProxy,
                             c.idleTimeout,   c.siteLogging,   c.bandwidthManagement};
}

void ApplyRemoteSettings(const RemoteBasicSettings& s, BasicConfig& c) {
  c.lanAddress = s.lanAddress;
  c.webLogin = s.webLogin;
  c.portalUrl = s.portalUrl;
  c.refreshInterval = s.refreshInterval;
  c.arpProbing = s.arpProbing;
  c.probeInterval = s.probeInterval;
  c.accessRules = s.accessRules;
  c.clientAntiProxy = s.clientAntiProxy;
  c.idleTimeout = s.idleTimeout;
  c.siteLogging = s.siteLogging;
  c.bandwidthManagement = s.bandwidthManagement;
}

std::string EncodeRemoteBasicSettings(const RemoteBasicSettings& s) {
  std::string out;
  AppendMarkedText(out, s.lanAddress);
  AppendNumberLine(out, s.webLogin);
  AppendMarkedText(out, s.portalUrl);
  for (int v : {s.refreshInterval, s.arpProbing, s.probeInterval, s.accessRules, s.clientAntiProxy,
                s.idleTimeout, s.siteLogging, s.bandwidthManagement}) {
    AppendNumberLine(out, v);
  }
  return out;
}

std::optional<RemoteBasicSettings> ParseRemoteBasicSettings(std::string_view payload, RemoteDrop* reason) {
  auto refuse = [reason](RemoteDrop why) {
    if (reason != nullptr) *reason = why;
    return std::nullopt;
  };
  const auto lines = SplitPayloadLines(payload);
  if (lines.size() < 11) return refuse(RemoteDrop::MissingLine);
  RemoteBasicSettings s;
  auto lan = MarkedText(lines[0]);
  auto url = MarkedText(lines[2]);
  if (!lan || !url) return refuse(RemoteDrop::BadText);
  s.lanAddress = std::move(*lan);
  s.portalUrl = std::move(*url);
  int* numbers[] = {&s.webLogin,        &s.refreshInterval, &s.arpProbing,  &s.probeInterval,
                    &s.accessRules,     &s.clientAntiProxy, &s.idleTimeout, &s.siteLogging,
                    &s.bandwidthManagement};
  const std::size_t numberLines[] = {1, 3, 4, 5, 6, 7, 8, 9, 10};
  for (std::size_t i = 0; i < 9; ++i) {
    auto v = WholeDecimal(lines[numberLines[i]]);
    if (!v) return refuse(RemoteDrop::BadNumber);
    *numbers[i] = *v;
  }
  if (reason != nullptr) *reason = RemoteDrop::None;
  return s;
}

std::string EncodeRemoteStatus(const RemoteStatus& status) {
  std::string out;
  AppendNumberLine(out, status.driverOpen);
  AppendNumberLine(out, status.billingRunning);
  AppendNumberLine(out, status.paused);
  return out;
}

RemoteStatus ParseRemoteStatus(std::string_view payload) {
  const auto lines = SplitPayloadLines(payload);
  auto flag = [&](std::size_t i) {
    const auto v = ParseLeadingInt(PayloadLine(lines, i));
    return v && *v > 0 ? 1 : 0;
  };
  return RemoteStatus{flag(0), flag(1), flag(2)};
}

std::string EncodeStatusPush(const StatusPush& push) {
  // Most texts (addresses, times, counters) are ASCII and go as they are; the others are gathered,
  // one per line, and converted to GBK in one call, then put back in their places.
  std::string wide;
  std::size_t total = 0;
  auto gather = [&](const std::string& text) {
    total += text.size() + 2;
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return;
    AppendPushLine(wide, text);
  };
  gather(push.statusText);
  for (const auto& row : push.rows) {
    for (const auto& text : row) gather(text);
  }
  const std::string converted = GbkFromUtf8(wide);
  std::size_t next = 0;

  ByteWriter w;
  w.u32le(0);
  std::string out = w.take();
  out.reserve(REMOTE_PUSH_HEADER_BYTES + std::min<std::size_t>(total + total / 2, REMOTE_MAX_PUSH));
  auto put = [&](const std::string& text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      AppendPushLine(out, text);
      return;
    }
    // Its GBK line, CR LF included (GBK trail bytes are never CR or LF).
    const std::size_t end = converted.find(CRLF, next);
    const std::size_t stop = end == std::string::npos ? converted.size() : end + CRLF.size();
    out.append(converted, next, stop - next);
    next = stop;
  };
  put(push.statusText);
  std::size_t whole = out.size();  // the end of the last whole row that fits
  if (whole > REMOTE_MAX_PUSH) whole = REMOTE_PUSH_HEADER_BYTES;
  for (const auto& row : push.rows) {
    for (const auto& text : row) put(text);
    if (out.size() > REMOTE_MAX_PUSH) break;
    whole = out.size();
  }
  out.resize(whole);
  const auto length = static_cast<std::uint32_t>(out.size() - REMOTE_PUSH_HEADER_BYTES);
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return out;
}

StatusPush ParseStatusPush(std::string_view text) {
  const auto lines = SplitPayloadLines(text);
  StatusPush push;
  push.statusText = Utf8FromGbk(PayloadLine(lines, 0));
  const std::size_t groups = lines.empty() ? 0 : (lines.size() - 1) / REMOTE_ROW_COLUMNS;
  push.rows.reserve(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    StatusPush::Row row;
    for (std::size_t c = 0; c < REMOTE_ROW_COLUMNS; ++c) row[c] = Utf8FromGbk(lines[1 + g * REMOTE_ROW_COLUMNS + c]);
    push.rows.push_back(std::move(row));
  }
  return push;
}

namespace {

std::optional<std::uint32_t> EndSessionKey(std::string_view line) {
  if (line.find('.') != std::string_view::npos) return ParseAddress(line);
  if (line.empty() || line.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : line) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::uint32_t> ParseEndSessionKey(std::string_view line, RemoteDrop* reason) {
  const auto key = EndSessionKey(line);
  if (reason != nullptr) *reason = key ? RemoteDrop::None : RemoteDrop::BadAddress;
  return key;
}

const char* RemoteDropTag(RemoteDrop reason) {
  switch (reason) {
    case RemoteDrop::None: return "REMOTE_ACCEPTED";
    case RemoteDrop::FrameTooLong: return "REMOTE_DROP_FRAME_TOO_LONG";
    case RemoteDrop::ProofRefused: return "REMOTE_DROP_PROOF_REFUSED";
    case RemoteDrop::LoginTimeout: return "REMOTE_DROP_LOGIN_TIMEOUT";
    case RemoteDrop::RequestTimeout: return "REMOTE_DROP_REQUEST_TIMEOUT";
    case RemoteDrop::Braked: return "REMOTE_DROP_BRAKED";
    case RemoteDrop::StrangerStatus: return "REMOTE_DROP_STRANGER_STATUS";
    case RemoteDrop::RepliesUnread: return "REMOTE_DROP_REPLIES_UNREAD";
    case RemoteDrop::MissingLine: return "REMOTE_DROP_MISSING_LINE";
    case RemoteDrop::BadNumber: return "REMOTE_DROP_BAD_NUMBER";
    case RemoteDrop::BadText: return "REMOTE_DROP_BAD_TEXT";
    case RemoteDrop::OutOfRange: return "REMOTE_DROP_OUT_OF_RANGE";
    case RemoteDrop::BadAddress: return "REMOTE_DROP_BAD_ADDRESS";
    case RemoteDrop::BadMask: return "REMOTE_DROP_BAD_MASK";
    case RemoteDrop::NotAHost: return "REMOTE_DROP_NOT_A_HOST";
    case RemoteDrop::GatewayOutside: return "REMOTE_DROP_GATEWAY_OUTSIDE";
    case RemoteDrop::DhcpWithValues: return "REMOTE_DROP_DHCP_WITH_VALUES";
    case RemoteDrop::NothingToChange: return "REMOTE_DROP_NOTHING_TO_CHANGE";
    case RemoteDrop::AdapterMissing: return "REMOTE_DROP_ADAPTER_MISSING";
    case RemoteDrop::AdapterRefused: return "REMOTE_DROP_ADAPTER_REFUSED";
    case RemoteDrop::ChangeFailed: return "REMOTE_DROP_CHANGE_FAILED";
  }
  return "REMOTE_DROP_UNKNOWN";
}

std::string MakePasswordProof(std::string_view password) {
  std::string gbk = GbkFromUtf8(password);
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  std::string proof;
  if (EVP_Digest(gbk.data(), gbk.size(), digest.data(), &size, EVP_sha1(), nullptr) == 1) {
    proof = Base64Encode(std::span<const std::uint8_t>(digest.data(), size));
  }
  OPENSSL_cleanse(digest.data(), digest.size());
  OPENSSL_cleanse(gbk.data(), gbk.size());
  return proof;
}

bool IsPasswordProofForm(std::string_view text) {
  if (text.size() != REMOTE_PROOF_LENGTH || text.back() != '=') return false;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

bool ProofMatches(std::string_view received, std::string_view stored) {
  if (received.size() != stored.size() || stored.empty()) return false;
  return CRYPTO_memcmp(received.data(), stored.data(), stored.size()) == 0;
}

}  // namespace qor
