#pragma once
// Building RADIUS requests in tests: attributes, the header with its Length, the Message-Authenticator
// of an Access-Request and the Request Authenticator of an Accounting-Request.

#include <cstdint>
#include <string>

#include "console/radius/radius_packet.h"

namespace qor::test {

// The bytes of a hex text ("0a1b..."); blanks are skipped.
std::string Unhex(const std::string& hex);
std::string LowerHex(const std::string& bytes);
// One attribute; the length byte is 2 + the value's size unless given.
std::string Attr(std::uint8_t type, const std::string& value, int length = -1);
std::string IntAttr(std::uint8_t type, std::uint32_t value);
// A packet: code, identifier, Length = 20 + attributes (unless given), authenticator (16 bytes).
std::string Packet(std::uint8_t code, std::uint8_t id, const std::string& authenticator, const std::string& attributes,
                   int length = -1);
// A fixed Request Authenticator.
std::string TestAuthenticator();
// Appends a Message-Authenticator (RFC 3579 section 3.2) and fixes Length; wrong gives a damaged one.
std::string WithMessageAuthenticator(std::string packet, const std::string& secret, bool wrong = false);
// An Accounting-Request with its Request Authenticator (RFC 2866 section 3).
std::string AccountingRequest(std::uint8_t id, const std::string& attributes, const std::string& secret,
                              std::uint8_t code = RADIUS_ACCOUNTING_REQUEST);
// True when reply's Response Authenticator is right for the request's authenticator and secret.
bool ResponseAuthenticatorOk(const std::string& reply, const std::string& request, const std::string& secret);

}  // namespace qor::test
