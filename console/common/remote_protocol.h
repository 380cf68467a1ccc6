#pragma once
// The remote-management protocol between the console (server) and the remote console QorRemoteMonitor
// (client), over two TCP connections: the command connection carries the password proof, then requests
// and replies; the status connection carries the server's status pushes. Integers are little-endian,
// texts GBK lines ending in CR LF. Pure functions over bytes, shared by both programs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/common/basic_config.h"

namespace qor {

// The service's port on every IPv4 interface, unless remote.txt says otherwise.
inline constexpr std::uint16_t REMOTE_PORT_DEFAULT = 2000;
// remote.txt's port must lie in 1 to this.
inline constexpr int REMOTE_PORT_MAX = 65000;
// The proof is the Base64 of a 20-byte SHA-1 digest: 28 characters, the last one "=".
inline constexpr std::size_t REMOTE_PROOF_LENGTH = 28;
// The server's answer to an accepted proof, raw.
inline constexpr std::string_view REMOTE_LOGIN_ACCEPTED = "11";

// Request and reply headers: kind, code, u32 payload length. A push header: u32 text length.
inline constexpr std::size_t REMOTE_HEADER_BYTES = 6;
inline constexpr std::size_t REMOTE_PUSH_HEADER_BYTES = 4;
// A whole request (header and payload) is at most this; so is a reply the client accepts.
inline constexpr std::size_t REMOTE_MAX_REQUEST = 65536;
inline constexpr std::uint32_t REMOTE_MAX_REQUEST_PAYLOAD = REMOTE_MAX_REQUEST - REMOTE_HEADER_BYTES;
// A whole push (header and text) that the server sends is at most this; the client accepts a text of
// up to this length.
inline constexpr std::size_t REMOTE_MAX_PUSH = 524288;
inline constexpr std::uint32_t REMOTE_MAX_PUSH_TEXT = REMOTE_MAX_PUSH - REMOTE_PUSH_HEADER_BYTES;

// Kinds: a query is 0, anything else a command (clients send 1); a reply is always 1.
inline constexpr std::uint8_t REMOTE_KIND_QUERY = 0;
inline constexpr std::uint8_t REMOTE_KIND_COMMAND = 1;
inline constexpr std::uint8_t REMOTE_KIND_REPLY = 1;

// Query codes.
inline constexpr std::uint8_t REMOTE_QUERY_SETTINGS = 1;
inline constexpr std::uint8_t REMOTE_QUERY_STATUS = 8;
// Command codes.
inline constexpr std::uint8_t REMOTE_CMD_SET_SETTINGS = 1;
inline constexpr std::uint8_t REMOTE_CMD_SET_NIC = 2;
inline constexpr std::uint8_t REMOTE_CMD_RESEND_FREE_MACS = 3;
inline constexpr std::uint8_t REMOTE_CMD_BILLING = 9;
inline constexpr std::uint8_t REMOTE_CMD_END_SESSION = 11;

// The columns of one pushed row: address, user code, user type, start, elapsed, traffic, rates.
inline constexpr std::size_t REMOTE_ROW_COLUMNS = 8;

// Why the service refuses what a peer sent: a link it ends, a connection it turns away, or a command
// it does not act on (that one still gets its plain reply). Each has a stable tag for the log.
enum class RemoteDrop {
  None,
  FrameTooLong,      // a declared length above the largest frame
  ProofRefused,      // the login's proof is not the stored one
  LoginTimeout,      // no whole proof within the login time-out
  RequestTimeout,    // a request not whole within the request time-out of its first byte
  Braked,            // a connection from an address whose refused proofs have paused it
  StrangerStatus,    // the second connection comes from another address than the first
  RepliesUnread,     // the console leaves too many reply bytes unread
  MissingLine,       // a command with fewer lines than it needs
  BadNumber,         // a line that must be a whole decimal number is not
  BadText,           // a text line that is not GBK
  OutOfRange,        // values the settings' own checks refuse
  BadAddress,        // a line that must be a dotted IPv4 address (or a session key) is not
  BadMask,           // a subnet mask missing or not contiguous
  NotAHost,          // an address that is its segment's network or broadcast address
  GatewayOutside,    // a router or gateway that is no usable host of its adapter's segment
  DhcpWithValues,    // DHCP asked for the WAN with an address, mask or gateway beside it
  NothingToChange,   // an adapter command that names neither adapter
  AdapterMissing,    // the adapter a change needs is not there
  AdapterRefused,    // the adapter settings or a file of the change cannot be changed as asked
  ChangeFailed,      // the adapters' change failed after its checks passed
};

// The stable tag of a reason ("REMOTE_DROP_PROOF_REFUSED"), for logs.
const char* RemoteDropTag(RemoteDrop reason);

// A request or reply header as it stands on the wire.
struct RemoteHeader {
  std::uint8_t kind = 0;
  std::uint8_t code = 0;
  std::uint32_t length = 0;  // payload bytes
  bool operator==(const RemoteHeader&) const = default;
};
using RemoteRequestHeader = RemoteHeader;
using RemoteReplyHeader = RemoteHeader;

// The 6 header bytes followed by the payload.
std::string EncodeRemoteFrame(std::uint8_t kind, std::uint8_t code, std::string_view payload);
// A reply {1, code, length} with its payload.
std::string EncodeRemoteReply(std::uint8_t code, std::string_view payload = {});
// The header at the start of bytes; nothing when fewer than 6 bytes are there.
std::optional<RemoteHeader> ParseRemoteHeader(std::string_view bytes);

// Gathers frames of one connection from reads of any size. A frame is a header of headerBytes whose
// last 4 bytes are the payload length (little-endian), then the payload. A declared length above
// maxLength fails the reader for good before anything is added to it; the caller then ends the link.
class RemoteFrameReader {
 public:
  RemoteFrameReader(std::size_t headerBytes, std::uint32_t maxLength)
      : headerBytes_(headerBytes), maxLength_(maxLength) {}

  // Appends received bytes (nothing once failed).
  void Feed(std::string_view bytes);
  // The next whole frame (header and payload), removed from the reader; nothing while it is
  // incomplete or after a failure.
  std::optional<std::string> Next();
  bool Failed() const { return failed_; }
  // RemoteDrop::FrameTooLong once failed, else RemoteDrop::None.
  RemoteDrop Drop() const { return failed_ ? RemoteDrop::FrameTooLong : RemoteDrop::None; }
  // Bytes held that belong to no whole frame yet (a request under way).
  std::size_t Pending() const { return buffer_.size() - start_; }
  void Clear();

 private:
  // Checks the declared length of the frame at start_ once its header is there.
  void CheckLength();
  std::size_t headerBytes_;
  std::uint32_t maxLength_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool failed_ = false;
};

// The lines of a payload: split at CR LF; a last line without CR LF counts; a bare LF is part of its
// line. The views point into payload.
std::vector<std::string_view> SplitPayloadLines(std::string_view payload);
// Line index (0-based) of lines, or the empty text when there is no such line.
std::string_view PayloadLine(const std::vector<std::string_view>& lines, std::size_t index);

// The 11 values of the basic settings that query 1 returns and command 1 sets (UTF-8 texts). The
// idle time-out travels in seconds.
struct RemoteBasicSettings {
  std::string lanAddress;   // 1 ("aaaa" on the wire when empty)
  int webLogin = 0;         // 2
  std::string portalUrl;    // 3 ("aaaa" on the wire when empty)
  int refreshInterval = 0;  // 4
  int arpProbing = 0;       // 5
  int probeInterval = 0;    // 6
  int accessRules = 0;      // 7
  int clientAntiProxy = 0;  // 8
  int idleTimeout = 0;      // 9 seconds
  int siteLogging = 0;      // 10
  int bandwidthManagement = 0;  // 11
  bool operator==(const RemoteBasicSettings&) const = default;
};
RemoteBasicSettings RemoteSettingsFrom(const BasicConfig& config);
// Stores the 11 values into config; the other settings stay.
void ApplyRemoteSettings(const RemoteBasicSettings& settings, BasicConfig& config);
// The 11 lines in GBK; an empty line 1 or 3 as "aaaa", numbers "%d".
std::string EncodeRemoteBasicSettings(const RemoteBasicSettings& settings);
// Reads the 11 lines. Every line must be there and parse: numbers are whole decimal texts in int range
// (an optional "-", digits, nothing else); texts valid GBK, "aaaa" on lines 1 and 3 standing for
// the empty text. Nothing otherwise, with the reason in reason when given.
std::optional<RemoteBasicSettings> ParseRemoteBasicSettings(std::string_view payload, RemoteDrop* reason = nullptr);

// The reply to query 8: driver open, billing running, paused (always 0 from the console).
struct RemoteStatus {
  int driverOpen = 0;
  int billingRunning = 0;
  int paused = 0;
  bool operator==(const RemoteStatus&) const = default;
};
std::string EncodeRemoteStatus(const RemoteStatus& status);
// Each line is 1 when its number is greater than 0; a missing or unreadable line is 0.
RemoteStatus ParseRemoteStatus(std::string_view payload);

// One status push: the total-rate text and the online list's rows in display order (UTF-8 texts).
struct StatusPush {
  using Row = std::array<std::string, REMOTE_ROW_COLUMNS>;
  std::string statusText;
  std::vector<Row> rows;
  bool operator==(const StatusPush&) const = default;
};
// The whole push, header included: the texts with CR, LF and NUL turned into blanks (so no text can
// add lines), converted to GBK once, and cut after the last whole row that keeps the push within
// REMOTE_MAX_PUSH bytes.
std::string EncodeStatusPush(const StatusPush& push);
// A push's text (without its header): the first line is the status text; the rest in whole groups of
// 8 lines are rows, a short last group is left out. Invalid GBK decodes to replacement characters.
StatusPush ParseStatusPush(std::string_view text);

// The session key of command 11's line: a text with a "." must be a strict dotted IPv4 address (the
// key is its network-order value); any other text must be 1 to 10 decimal digits up to 4,294,967,295
// (the key as the console stores it). Nothing otherwise, with RemoteDrop::BadAddress in reason when
// given.
std::optional<std::uint32_t> ParseEndSessionKey(std::string_view line, RemoteDrop* reason = nullptr);

// The proof of a password (UTF-8): Base64 of the SHA-1 of its GBK bytes. 28 characters.
std::string MakePasswordProof(std::string_view password);
// True for a text of the proof's form: 28 characters of the Base64 alphabet, the last one "=".
bool IsPasswordProofForm(std::string_view text);
// Compares a received proof with the stored one in constant time for texts of the same length;
// texts of different lengths never match.
bool ProofMatches(std::string_view received, std::string_view stored);

}  // namespace qor
