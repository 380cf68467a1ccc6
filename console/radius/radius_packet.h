#pragma once
// RADIUS packets (RFC 2865 authentication, RFC 2866 accounting, RFC 3579 EAP carriage) as pure
// functions over the received bytes: the checks every request passes before it is served, the
// attribute walks, HMAC-MD5, the hidden User-Password, the CHAP and EAP-MD5 digests and the finishing
// of a reply. No sockets and no Qt; the bytes are untrusted and every walk ends at the packet's end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/common/md5.h"

namespace qor {

using RadiusBytes = std::span<const std::uint8_t>;

inline constexpr std::size_t RADIUS_HEADER_BYTES = 20;
// A datagram over this size is dropped unread: the receive buffer holds 4,096 bytes, of which the
// server serves at most 4,000.
inline constexpr std::size_t RADIUS_MAX_DATAGRAM = 4000;
// The longest value an attribute can carry (a length byte of 255).
inline constexpr std::size_t RADIUS_MAX_VALUE = 253;
// RFC 2865 section 5.2: a hidden User-Password is 16 to 128 bytes, in whole 16-byte blocks.
inline constexpr std::size_t RADIUS_PASSWORD_MAX = 128;

// The longest values the server reads: User-Name, and the Calling-Station-Id and Acct-Session-Id it
// keeps; a longer value counts as absent.
inline constexpr std::size_t RADIUS_USER_NAME_MAX = 20;
inline constexpr std::size_t RADIUS_ID_MAX = 99;

// Packet codes.
inline constexpr std::uint8_t RADIUS_ACCESS_REQUEST = 1;
inline constexpr std::uint8_t RADIUS_ACCESS_ACCEPT = 2;
inline constexpr std::uint8_t RADIUS_ACCESS_REJECT = 3;
inline constexpr std::uint8_t RADIUS_ACCOUNTING_REQUEST = 4;
inline constexpr std::uint8_t RADIUS_ACCOUNTING_RESPONSE = 5;
inline constexpr std::uint8_t RADIUS_ACCESS_CHALLENGE = 11;

// Attribute types.
inline constexpr std::uint8_t ATTR_USER_NAME = 1;
inline constexpr std::uint8_t ATTR_USER_PASSWORD = 2;
inline constexpr std::uint8_t ATTR_CHAP_PASSWORD = 3;
inline constexpr std::uint8_t ATTR_SERVICE_TYPE = 6;
inline constexpr std::uint8_t ATTR_REPLY_MESSAGE = 18;
inline constexpr std::uint8_t ATTR_STATE = 24;
inline constexpr std::uint8_t ATTR_VENDOR_SPECIFIC = 26;
inline constexpr std::uint8_t ATTR_SESSION_TIMEOUT = 27;
inline constexpr std::uint8_t ATTR_CALLING_STATION_ID = 31;
inline constexpr std::uint8_t ATTR_PROXY_STATE = 33;
inline constexpr std::uint8_t ATTR_ACCT_STATUS_TYPE = 40;
inline constexpr std::uint8_t ATTR_ACCT_INPUT_OCTETS = 42;
inline constexpr std::uint8_t ATTR_ACCT_OUTPUT_OCTETS = 43;
inline constexpr std::uint8_t ATTR_ACCT_SESSION_ID = 44;
inline constexpr std::uint8_t ATTR_ACCT_INPUT_GIGAWORDS = 52;
inline constexpr std::uint8_t ATTR_ACCT_OUTPUT_GIGAWORDS = 53;
inline constexpr std::uint8_t ATTR_CHAP_CHALLENGE = 60;
inline constexpr std::uint8_t ATTR_EAP_MESSAGE = 79;
inline constexpr std::uint8_t ATTR_MESSAGE_AUTHENTICATOR = 80;

// The codes of radius_error.txt; 0 means the packet passed.
enum RadiusLogCode : int {
  RADIUS_OK = 0,
  RADIUS_AUTH_UNKNOWN_NAS = 1,
  RADIUS_AUTH_BAD_LENGTH = 2,
  RADIUS_AUTH_BAD_AUTHENTICATOR = 3,
  RADIUS_AUTH_BAD_CODE = 4,
  RADIUS_AUTH_TABLE_FULL = 5,   // an Access-Accept refused: the session table is full of started sessions
  RADIUS_ACCT_UNKNOWN_NAS = 11,
  RADIUS_ACCT_BAD_LENGTH = 12,
  RADIUS_ACCT_BAD_AUTHENTICATOR = 13,
  RADIUS_ACCT_BAD_CODE = 14,
  RADIUS_ACCT_MISSING_IDS = 15,
  RADIUS_ACCT_TABLE_FULL = 16,  // an accounting Start not taken: the same
};

// The line format of a log code ("%s" the NAS address, then the time), UTF-8; null for other codes.
const char* RadiusLogText(int code);

// The Length field checked against the bytes received: equal, and at least a header. Every later
// walk may then take the packet's size as its end.
bool RadiusLengthMatches(RadiusBytes packet);

// The checks of an Access-Request, in order: Length (code 2), Message-Authenticator (code 3: a wrong
// value, one that is not 16 bytes, or an EAP-Message without one, RFC 3579 section 3.2), Code 1
// (code 4). messageAuthenticator tells whether the request carried a valid one, so that the reply
// carries one too.
int CheckAccessRequest(RadiusBytes packet, std::string_view secret, bool& messageAuthenticator);
// The checks of an Accounting-Request: Length (12), Request Authenticator (13, RFC 2866 section 3),
// Code 4 (14).
int CheckAccountingRequest(RadiusBytes packet, std::string_view secret);

// The attribute scan from byte 20: it ends without a find at a type 0, at a length below 2 and at an
// attribute that would pass the packet's end; attributes of every other length (up to 255) are read
// whole. The value of the first attribute of type; nothing when absent, empty, or longer than
// maxValue (each caller gives the bound of the field it reads). The result views packet.
std::optional<RadiusBytes> FindRadiusAttribute(std::uint8_t type, RadiusBytes packet, std::size_t maxValue);
// The value as text (raw bytes), empty when absent.
std::string FindRadiusText(std::uint8_t type, RadiusBytes packet, std::size_t maxValue);
// A 4-byte value in network order; nothing when absent or not exactly 4 bytes.
std::optional<std::uint32_t> FindRadiusInteger(std::uint8_t type, RadiusBytes packet);
// The first attribute of type copied whole (type, length, value). Empty when absent.
std::string CopyRadiusAttribute(std::uint8_t type, RadiusBytes packet);
// The offset of the first attribute of type found by the walk of every attribute up to Length, for
// the checks. Nothing when absent.
std::optional<std::size_t> LocateRadiusAttribute(std::uint8_t type, RadiusBytes packet);

// RFC 2104 HMAC with MD5 and a 64-byte block; a key over 64 bytes is replaced by its digest.
Md5Hash HmacMd5(RadiusBytes data, std::string_view key);

// RFC 2865 section 5.2: the password zero-padded to whole 16-byte blocks (at least one, at most eight;
// a longer password is cut to 128 bytes), each block XORed with MD5(secret + previous block), the
// first with MD5(secret + Request Authenticator).
std::string HideUserPassword(std::string_view secret, std::string_view password, RadiusBytes authenticator);
// The reverse of HideUserPassword: the clear password of a hidden value, its zero padding removed.
// Nothing when the value is not 16 to 128 bytes in whole blocks.
std::optional<std::string> RevealUserPassword(std::string_view secret, RadiusBytes hidden, RadiusBytes authenticator);
// RFC 1994 / RFC 2865 section 5.3: MD5(identifier part + password + challenge).
Md5Hash ChapResponse(std::string_view identifierPart, std::string_view password, RadiusBytes challenge);

// Finishes an Access reply whose first 20 bytes hold Code, the request's Identifier, any Length and
// the Request Authenticator, followed by the method's attributes: appends the request's first
// Proxy-State and first Service-Type, then (with messageAuthenticator) a Message-Authenticator over the
// whole reply (RFC 3579 section 3.2), sets Length and writes the Response Authenticator (RFC 2865
// section 3). The request has passed its checks.
void FinishAccessReply(std::string& reply, RadiusBytes request, std::string_view secret, bool messageAuthenticator);
// The Accounting-Response of a checked request: Code 5, its Identifier, its first Proxy-State, the
// Response Authenticator (RFC 2866 section 3).
std::string BuildAccountingResponse(RadiusBytes request, std::string_view secret);
// The first 20 bytes of a reply to request: code, the request's Identifier, Length 20, the Request
// Authenticator.
std::string StartRadiusReply(std::uint8_t code, RadiusBytes request);
// Appends one attribute (value of at most 253 bytes).
void AppendRadiusAttribute(std::string& out, std::uint8_t type, std::string_view value);

inline RadiusBytes AsRadiusBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace qor
