#pragma once
// The SOAP side of the WANIPConnection:1 service: reading the arguments of an action out of the
// lowercased request text, the answers, and the escaping of every value placed in them. The six
// action handlers are members of CUpnpGatewayWnd (upnp_soap.cpp), since they act on its tables.

#include <QByteArray>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qor {

// The one-line failure answers: a status line and an empty line, no header, no body.
inline constexpr std::string_view UPNP_400 = "HTTP/1.1 400 Bad Request\r\n\r\n";
inline constexpr std::string_view UPNP_401 = "HTTP/1.1 401 Invalid Action\r\n\r\n";
inline constexpr std::string_view UPNP_402 = "HTTP/1.1 402 Invalid Args\r\n\r\n";
inline constexpr std::string_view UPNP_403 = "HTTP/1.1 403 Forbidden\r\n\r\n";
inline constexpr std::string_view UPNP_404 = "HTTP/1.1 404 Not Found\r\n\r\n";
inline constexpr std::string_view UPNP_501 = "HTTP/1.1 501 Action Failed\r\n\r\n";
inline constexpr std::string_view UPNP_714 = "HTTP/1.1 714 NoSuchEntryInArray\r\n\r\n";
inline constexpr std::string_view UPNP_718 = "HTTP/1.1 718 ConflictInMapping Entry\r\n\r\n";

// The actions, in the order a body is searched for them, as the standard writes their names.
inline constexpr std::string_view UPNP_ACTIONS[] = {"AddPortMapping",       "DeletePortMapping",
                                                    "GetExternalIPAddress", "GetSpecificPortMappingEntry",
                                                    "GetStatusInfo",        "GetConnectionTypeInfo"};

// Text safe inside an XML element or a double-quoted attribute: & < > " ' become entities.
std::string XmlEscape(std::string_view text);

// An argument's value as the device keeps it, in this order: the five predefined entities and
// numeric character references decoded (a malformed or out-of-range reference stays as written);
// ASCII letters lowercased; every CR, LF, space and tab removed; then bytes that are not valid UTF-8,
// control characters (U+0000-U+001F, U+007F-U+009F) and U+FFFE and U+FFFF become "?". So "My&#32;Game&#x9;&#83;erver" is "mygameserver". The result is
// never longer than the input.
std::string SoapArgumentValue(std::string_view raw);

// Where the action that starts at actionPos ends: its closing element "</u:name>" or "</m:name>"
// (lowerName lowercased), else its namespace declaration "xmlns:u" or "xmlns:m" (so an action
// without a closing element has no arguments). Nothing when none is found: the answer is 400.
std::optional<std::size_t> SoapActionEnd(std::string_view text, std::size_t actionPos, std::string_view lowerName);

// One argument out of scope (the action's text): the value after the element's ">" up to its closing
// element "</name>", at most maxRaw bytes as received, read by SoapArgumentValue. element is the
// lowercase opening text searched ("<newremotehost"). Nothing when the element, its ">" or its
// closing element is missing or the value is too long: the answer is 402.
std::optional<std::string> ReadSoapArgument(std::string_view scope, std::string_view element, std::size_t maxRaw);

// The success answer of an action: the header block (with the body's length and the LAN address)
// and the SOAP envelope holding outArgs (already escaped, each line ending in CR LF).
QByteArray SoapSuccessAnswer(std::string_view action, std::string_view outArgs, std::string_view lanText);

}  // namespace qor
