#pragma once
// What billing start takes from the portal URL (config.txt line 3) for the services that meet the
// web portal. Pure text functions; the callers convert the host texts to IPv4.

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

}  // namespace qor
