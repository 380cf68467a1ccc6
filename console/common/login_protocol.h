#pragma once
// The client login protocol between the login client QorLogin and the console's login server: four
// UDP datagrams (login request, login reply, keep-alive, logout) in GBK without terminating NULs, and
// the port file qorport.txt that both sides read. Pure functions over bytes, shared by both programs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/common/md5.h"

namespace qor {

// qorport.txt holds the login port on both sides; without a usable number it is this.
inline constexpr std::uint16_t LOGIN_PORT_DEFAULT = 80;
// The server receives at most this many bytes of one datagram.
inline constexpr std::size_t LOGIN_DATAGRAM_MAX_BYTES = 4095;
// A login name has 1 to 19 bytes of GBK.
inline constexpr std::size_t LOGIN_NAME_MAX_BYTES = 19;
// A MAC text longer than this in a request counts as no MAC.
inline constexpr std::size_t LOGIN_MAC_TEXT_MAX_BYTES = 17;
// The portal's message in a success reply is cut to this many GBK bytes.
inline constexpr std::size_t LOGIN_REPLY_INFO_MAX_BYTES = 103;
// The client reads at most this many bytes of a reply.
inline constexpr std::size_t LOGIN_REPLY_CLIENT_MAX_BYTES = 255;

// The refusal texts of a login reply (UTF-8 here, GBK on the wire).
inline constexpr std::string_view REPLY_NO_ACCOUNT = "帐号未开通！";
inline constexpr std::string_view REPLY_WRONG_PASSWORD = "密码错误！";
inline constexpr std::string_view REPLY_TOO_MANY_LOGINS = "已经超过帐号允许的最大并发在线人数";
inline constexpr std::string_view REPLY_ACCOUNT_INVALID = "帐号无效!";
inline constexpr std::string_view REPLY_IP_MISMATCH = "您当前电脑的IP地址和绑定IP地址不符!";
inline constexpr std::string_view REPLY_MAC_MISMATCH = "您当前电脑的MAC地址和绑定MAC地址不符!";

// The logout datagram, sent five times; the keep-alive's fixed start.
inline constexpr std::string_view LOGOUT_DATAGRAM = "logout";
inline constexpr std::string_view KEEP_ALIVE_PREFIX = "contact from ";

// The fields of a login request as the server reads them.
struct LoginRequest {
  std::string name;          // GBK bytes between "user=" and "hash=", as received (may be empty)
  std::string macText;       // bytes after "mac=" when it stands before "user=" with at most 17 bytes
  bool hasMacField = false;  // "mac=" occurs anywhere outside the digest: the name is then remembered
  Md5Hash digest{};          // the 16 bytes after "hash="
};

// Why a datagram is not a login request; each is dropped without an answer.
enum class LoginDrop {
  None,
  NoUserField,   // no "user="
  NoHashField,   // no "hash=" after "user="
  ShortDigest,   // fewer than 16 bytes after "hash="
};

// Parses a login request on its received length. Fields are found by their first occurrence; the
// version marker is optional; bytes after the digest are ignored. Nothing (and the reason in why,
// when given) for a datagram without "user=", without "hash=" after it, or with a cut-short digest.
std::optional<LoginRequest> ParseLoginRequest(std::span<const std::uint8_t> datagram,
                                              LoginDrop* why = nullptr);
std::optional<LoginRequest> ParseLoginRequest(std::string_view datagram, LoginDrop* why = nullptr);

// The request the login client sends: "version=2", "mac=" + macText when macText is not empty,
// "user=" + name, "hash=" + the 16 digest bytes. name and macText are GBK/ASCII bytes.
std::string BuildLoginRequest(std::string_view nameGbk, const Md5Hash& digest, std::string_view macText = {});

// The login proof: the MD5 of "user=" + name + "pass=" + password, both as GBK bytes.
Md5Hash LoginProof(std::string_view nameGbk, std::string_view passwordGbk);

// The UTF-8 form of a received login name, or nothing when it is empty, longer than 19 bytes or not
// valid GBK (the server then answers REPLY_NO_ACCOUNT).
std::optional<std::string> DecodeLoginName(std::string_view nameGbk);

// The parts of a success reply's admission text, in the order they are written.
struct LoginWelcome {
  bool withAllowances = false;        // "time=%u,flow=%u"
  std::uint32_t remainingTime = 0;    // seconds
  std::uint32_t remainingFlow = 0;    // kilobytes
  std::optional<std::uint32_t> ip1;   // ",ip1=" + the sender's address (network byte order)
  std::string ip2;                    // ",ip2=" + the portal host; written only after ip1, when not empty
  std::string info;                   // ",info=" + the portal's message (UTF-8), when not empty
};

// A success reply: "welcome", one NUL, then the admission text in GBK. The info text is cut to at most
// 103 bytes on a character boundary. An empty LoginWelcome gives exactly the 8 bytes "welcome\0".
std::string BuildLoginReply(const LoginWelcome& welcome);

// A refusal reply: the text alone in GBK, without NUL.
std::string BuildLoginRefusal(std::string_view utf8Text);

// A login reply as the client classifies it.
struct LoginReply {
  bool success = false;  // begins with "welcome" followed by a NUL or by nothing
  std::string text;      // GBK bytes: the admission text of a success, else the whole reply
};

// Classifies a received reply (the caller has cut it to LOGIN_REPLY_CLIENT_MAX_BYTES). A refusal text
// that merely contains "welcome" stays a refusal.
LoginReply ParseLoginReply(std::string_view datagram);

// The value of one admission-text field ("time", "flow", "ip1", "ip2", "info"). "info" runs to the
// end of the text; any other field is looked up only before ",info=", at the start of the text or
// after a comma, and runs to the next comma. Nothing when the field is absent.
std::optional<std::string_view> ReadAdmissionField(std::string_view admission, std::string_view field);

// True for a keep-alive: the datagram begins with "contact".
bool IsKeepAlive(std::string_view datagram);
// The name after the first "contact from " in a keep-alive, or nothing without that text.
std::optional<std::string_view> KeepAliveName(std::string_view datagram);
// "contact from " followed by the login name (GBK bytes).
std::string BuildKeepAlive(std::string_view nameGbk);

// True for the logout datagram: exactly the 6 bytes "logout".
bool IsLogout(std::string_view datagram);

// The login port from qorport.txt in folder (a path ending in "/"): the first word read as "%d".
// A missing or empty file, a word that is not a number, or a number outside 1-65535 gives 80.
std::uint16_t ReadLoginPort(const std::string& folder);

}  // namespace qor
