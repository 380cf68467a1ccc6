#pragma once
// Texts derived from the portal URL (config.txt line 3), one function for each use.

#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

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
