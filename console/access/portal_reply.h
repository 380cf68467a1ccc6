#pragma once
// The web portal's HTTP exchange as bytes: the request the console sends, the reply it accepts, and
// the tagged values of a reply body. No sockets here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor {

// The portal's HTTP port unless a test sets another on the portal client.
inline constexpr std::uint16_t PORTAL_HTTP_PORT = 80;
// A reply, head and body together, must fit in this many bytes.
inline constexpr std::size_t PORTAL_REPLY_MAX_BYTES = 4095;
// A tag's value is cut to this many bytes.
inline constexpr std::size_t PORTAL_TAG_MAX_BYTES = 1023;

// Percent-encodes bytes as a URI query component (RFC 3986 section 2.1): every byte outside the
// unreserved set ALPHA / DIGIT / "-" / "." / "_" / "~" becomes "%" and two upper-case hex digits, so
// a value can add no parameter and no line to a request.
std::string PercentEncode(std::string_view bytes);

// The request: "GET " path " HTTP/1.1", then "Accept: */*", "Accept-Language: zh-cn",
// "User-Agent: Mozilla/4.0" and "Host: " host, each ended by CR LF, and an empty line.
std::string BuildPortalRequest(std::string_view path, std::string_view host);

// Collects a reply as it arrives and decides when it is complete: the head ends at the first
// "\r\n\r\n" and must carry a "Content-Length:" line (case as written) whose value, after blanks, is
// a decimal number of at most 4095; the reply is complete once that many body bytes have arrived.
// Anything else fails: no or malformed length, more than 4095 bytes without completion, or a close
// before completion.
class PortalReplyReader {
 public:
  enum class State { Incomplete, Complete, Failed };

  // How many more bytes the reader takes (the caller receives at most this many).
  std::size_t Free() const { return PORTAL_REPLY_MAX_BYTES - data_.size(); }
  // Takes received bytes (beyond Free() they are ignored) and returns the state after them.
  State Feed(std::string_view bytes);
  // The peer closed the connection: an incomplete reply fails.
  State Close();
  State state() const { return state_; }
  // The body, exactly the announced length; empty unless complete.
  std::string_view Body() const;

 private:
  State ParseHead();

  std::string data_;
  std::size_t bodyStart_ = 0;
  std::size_t length_ = 0;
  bool headDone_ = false;
  State state_ = State::Incomplete;
};

// The value between the first "<tag>" of body and the first "</tag>" after it (case-sensitive), cut
// to 1023 bytes on a GBK character boundary; nothing when either tag is missing.
std::optional<std::string> ReadPortalTag(std::string_view body, std::string_view tag);

// The largest remaining time or traffic a reply may give: the portal keeps them in signed 32-bit
// columns, and the console writes them back there.
inline constexpr std::int64_t PORTAL_REMAINING_MAX = 2147483647;

// The remaining time (seconds, "remaintime") and traffic (kilobytes, "remaindata") of a pass: each set
// from its tag when present, left as it was when absent. A present value is taken only as a whole
// decimal number (an optional "+", digits, nothing else) within 0..PORTAL_REMAINING_MAX; blanks, tabs,
// CRs and LFs around it (a pretty-printed page) are skipped. False, with neither set, when a present
// value is anything else, is written with a minus sign ("-0" included: a portal's rounding of an
// account just overdrawn), or a tag is opened and never closed (a page cut off): an account without
// credit, since a value read leniently would be 0 ("not metered") or wrap.
bool ReadPortalRemaining(std::string_view body, std::uint32_t& time, std::uint32_t& flow);

}  // namespace qor
