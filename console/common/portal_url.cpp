#include "console/common/portal_url.h"

#include <algorithm>

#include "console/common/net_text.h"

namespace qor {
namespace {

constexpr std::string_view HTTP_PREFIX = "http://";

}  // namespace

std::string PortalHostForClient(std::string_view portalUrl, std::string_view lanAddressText) {
  std::string url(portalUrl);
  std::transform(url.begin(), url.end(), url.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  const std::size_t prefix = url.find(HTTP_PREFIX);
  // Without "http://" the search starts at the seventh character; a shorter URL has no host at all
  // rather than one read from past its end.
  const std::size_t start = prefix != std::string::npos ? prefix + HTTP_PREFIX.size() : 6;
  if (start >= url.size()) return {};
  const std::size_t slash = url.find('/', start);
  if (slash == std::string::npos) return {};
  std::string host = url.substr(start, slash - start);
  if (host == lanAddressText) host = "127.0.0.1";
  return host;
}

std::string PortalHostForLoginReply(std::string_view portalUrl, std::uint32_t lanAddress) {
  const std::size_t prefix = portalUrl.find(HTTP_PREFIX);
  if (prefix == std::string_view::npos) return {};
  const std::size_t start = prefix + HTTP_PREFIX.size();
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
