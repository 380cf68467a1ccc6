#include "console/common/portal_url.h"

#include <algorithm>

#include "console/common/net_text.h"

namespace qor {
namespace {

constexpr std::string_view SCHEME = "http://";

// ASCII only: the URL is UTF-8 and only its scheme and host letters matter here.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string CutAtColon(std::string_view text) { return std::string(text.substr(0, text.find(':'))); }

// The text between the first "http://" and the next "/"; found is false when either is missing.
std::string_view HostBetween(std::string_view url, bool& found) {
  found = false;
  const std::size_t scheme = url.find(SCHEME);
  if (scheme == std::string_view::npos) return {};
  const std::size_t start = scheme + SCHEME.size();
  const std::size_t slash = url.find('/', start);
  if (slash == std::string_view::npos) return {};
  found = true;
  return url.substr(start, slash - start);
}

}  // namespace

std::string PortalHostForDns(std::string_view portalUrl, std::string_view lanAddress) {
  const std::string lower = AsciiLower(portalUrl);
  bool found = false;
  const std::string_view host = HostBetween(lower, found);
  return CutAtColon(found ? host : lanAddress);
}

std::string PortalBaseUrl(std::string_view portalUrl) {
  std::string lower = AsciiLower(portalUrl);
  const std::size_t slash = lower.rfind('/');
  if (slash != std::string::npos && slash != 0) lower.resize(slash + 1);
  return lower;
}

std::string PortalHostForListener(std::string_view portalUrl) {
  bool found = false;
  const std::string_view host = HostBetween(portalUrl, found);
  return found ? CutAtColon(host) : std::string(portalUrl);
}


std::string PortalHostForClient(std::string_view portalUrl, std::string_view lanAddressText) {
  std::string url(portalUrl);
  std::transform(url.begin(), url.end(), url.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  const std::size_t prefix = url.find(SCHEME);
  // Without "http://" the search starts at the seventh character; a shorter URL has no host at all
  // rather than one read from past its end.
  const std::size_t start = prefix != std::string::npos ? prefix + SCHEME.size() : 6;
  if (start >= url.size()) return {};
  const std::size_t slash = url.find('/', start);
  if (slash == std::string::npos) return {};
  std::string host = url.substr(start, slash - start);
  if (host == lanAddressText) host = "127.0.0.1";
  return host;
}

std::string PortalHostForLoginReply(std::string_view portalUrl, std::uint32_t lanAddress) {
  const std::size_t prefix = portalUrl.find(SCHEME);
  if (prefix == std::string_view::npos) return {};
  const std::size_t start = prefix + SCHEME.size();
  const std::size_t slash = portalUrl.find('/', start);
  std::string host;
  if (slash == std::string_view::npos) {
    host.assign(portalUrl);
  } else {
    host.assign(portalUrl.substr(start, slash - start));
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return {};
  const auto address = ParseAddress(host);
  if (address && *address == lanAddress) return {};
  return host;
}

}  // namespace qor
