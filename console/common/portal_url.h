#pragma once
// Texts derived from the portal URL (config.txt line 3), one function for each use. Pure text
// functions; the callers convert the host texts to IPv4 where they need an address.

#include <cstdint>
#include <string>
#include <string_view>

namespace qor {


// The host the captive DNS responder answers with: the URL lower-cased (ASCII); with "http://" in
// it, the text after it up to the next "/", else (no "http://", or no "/" after it) lanAddress; in
// both cases cut before the first ":".
std::string PortalHostForDns(std::string_view portalUrl, std::string_view lanAddress);

// The base URL handed to the portal client: the URL lower-cased (ASCII) and cut after its last "/",
// when that "/" is not its first character; else the whole lower-cased URL.
std::string PortalBaseUrl(std::string_view portalUrl);

// The host whose datagrams the portal command listener accepts: the text after "http://" up to the
// next "/", cut before the first ":". When "http://" or the "/" after it is missing, the whole URL,
// which converts to no address, so that only 127.0.0.1 is accepted.
std::string PortalHostForListener(std::string_view portalUrl);


// The host the portal client connects to. The URL is lower-cased; the host is the text after
// "http://" up to the next "/" (without "http://", the text from the seventh character on). No "/"
// after it, or a URL too short to hold a host, gives an empty host, and every request then fails to
// connect. A host equal to the LAN address text becomes "127.0.0.1". The host is not resolved: it
// must be a dotted address to be reachable.
std::string PortalHostForClient(std::string_view portalUrl, std::string_view lanAddressText);

// The portal host that the login server sends as ",ip2=": the text between "http://" and the next
// "/", cut before the first ":"; the whole URL when no "/" follows "http://"; empty without
// "http://". Empty as well when that text names the LAN address (network byte order).
std::string PortalHostForLoginReply(std::string_view portalUrl, std::uint32_t lanAddress);

}  // namespace qor
