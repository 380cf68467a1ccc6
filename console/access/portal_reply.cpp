#include "console/access/portal_reply.h"

#include "console/common/decimal_text.h"
#include "console/common/gbk.h"

namespace qor {

std::string PercentEncode(std::string_view bytes) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += static_cast<char>(b);
    } else {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 15];
    }
  }
  return out;
}

std::string BuildPortalRequest(std::string_view path, std::string_view host) {
  std::string request = "GET ";
  request += path;
  request += " HTTP/1.1\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nUser-Agent: Mozilla/4.0\r\nHost: ";
  request += host;
  request += "\r\n\r\n";
  return request;
}

PortalReplyReader::State PortalReplyReader::Feed(std::string_view bytes) {
  if (state_ != State::Incomplete) return state_;
  data_.append(bytes.substr(0, Free()));
  if (!headDone_ && ParseHead() == State::Failed) return state_ = State::Failed;
  if (headDone_ && data_.size() - bodyStart_ >= length_) return state_ = State::Complete;
  if (Free() == 0) state_ = State::Failed;  // the buffer is full and the reply still not whole
  return state_;
}

PortalReplyReader::State PortalReplyReader::Close() {
  if (state_ == State::Incomplete) state_ = State::Failed;
  return state_;
}

std::string_view PortalReplyReader::Body() const {
  if (state_ != State::Complete) return {};
  return std::string_view(data_).substr(bodyStart_, length_);
}

PortalReplyReader::State PortalReplyReader::ParseHead() {
  const std::size_t end = data_.find("\r\n\r\n");
  if (end == std::string::npos) return State::Incomplete;
  // The length line stands at the start of a header line; the status line comes first, so it always
  // follows a CR LF.
  const std::string_view head = std::string_view(data_).substr(0, end + 2);
  constexpr std::string_view FIELD = "\r\nContent-Length:";
  const std::size_t at = head.find(FIELD);
  if (at == std::string_view::npos) return State::Failed;
  std::size_t i = at + FIELD.size();
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
  std::size_t value = 0;
  std::size_t digits = 0;
  for (; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i, ++digits) {
    value = value * 10 + static_cast<std::size_t>(head[i] - '0');
    if (value > PORTAL_REPLY_MAX_BYTES) return State::Failed;  // could never fit
  }
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
  if (digits == 0 || head.substr(i, 2) != "\r\n") return State::Failed;
  headDone_ = true;
  bodyStart_ = end + 4;
  length_ = value;
  return State::Incomplete;
}

namespace {

// The whole text between the first <tag> and the </tag> after it.
std::optional<std::string_view> WholeTagText(std::string_view body, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const std::size_t start = body.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t valueStart = start + open.size();
  const std::size_t end = body.find(close, valueStart);
  if (end == std::string_view::npos) return std::nullopt;
  return body.substr(valueStart, end - valueStart);
}

}  // namespace

std::optional<std::string> ReadPortalTag(std::string_view body, std::string_view tag) {
  const auto text = WholeTagText(body, tag);
  if (!text) return std::nullopt;
  return GbkCut(*text, PORTAL_TAG_MAX_BYTES);
}

bool ReadPortalRemaining(std::string_view body, std::uint32_t& time, std::uint32_t& flow) {
  // Uncut: a value cut to its first bytes could read as a number it is not (its leading zeros).
  const auto timeText = WholeTagText(body, "remaintime");
  const auto flowText = WholeTagText(body, "remaindata");
  // A tag opened and never closed is a page cut off in its value (a portal script that died there):
  // no value, and not "none given" either, which would mean not metered.
  if ((!timeText && body.find("<remaintime>") != std::string_view::npos) ||
      (!flowText && body.find("<remaindata>") != std::string_view::npos)) {
    return false;
  }
  // A remaining allowance written with a minus sign is none, "-0" too: read as 0 it would mean
  // not metered. The blanks and line ends of a pretty-printed page around the number are no part of it.
  const auto credit = [](std::string_view text) -> std::optional<std::uint32_t> {
    const auto amount = ParsePortalAmount(text);
    if (!amount || amount->minusSign) return std::nullopt;
    return static_cast<std::uint32_t>(amount->value);
  };
  std::optional<std::uint32_t> timeValue;
  std::optional<std::uint32_t> flowValue;
  if (timeText && !(timeValue = credit(*timeText))) return false;
  if (flowText && !(flowValue = credit(*flowText))) return false;
  if (timeValue) time = *timeValue;
  if (flowValue) flow = *flowValue;
  return true;
}

}  // namespace qor
