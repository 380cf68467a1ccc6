#include "console/upnp/upnp_soap.h"

#include <string>

#include "console/common/decimal_text.h"
#include "console/common/net_text.h"
#include "console/upnp/ssdp_response.h"
#include "console/upnp/upnp_gateway.h"

namespace qor {
namespace {

QByteArray Bytes(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

// The length of the valid UTF-8 sequence at s[i], 0 when the byte there does not start one; cp, when
// given, receives its code point.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i, unsigned* codePoint = nullptr) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    if (codePoint != nullptr) *codePoint = c;
    return 1;
  }
  std::size_t n = 0;
  unsigned min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  unsigned cp = c & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (codePoint != nullptr) *codePoint = cp;
  return n;
}

void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The code point of a numeric reference's digits ("#65" or "#x41"); nothing when malformed or not a
// character XML allows.
std::optional<unsigned> NumericReference(std::string_view digits) {
  if (digits.size() < 2 || digits[0] != '#') return std::nullopt;
  const bool hex = digits[1] == 'x';
  std::string_view d = digits.substr(hex ? 2 : 1);
  if (d.empty() || d.size() > 8) return std::nullopt;
  unsigned long cp = 0;
  for (const char c : d) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) return std::nullopt;
    cp = cp * (hex ? 16 : 10) + static_cast<unsigned>(v);
  }
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return static_cast<unsigned>(cp);
}

std::string Lower(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A port or lease as the clients write it: a sign and the leading digits.
bool ReadPort(const std::string& value, std::uint32_t& port) {
  const int v = ReadLeadingSignedDecimal(value);
  if (v < 0 || v > 65535) return false;
  port = static_cast<std::uint32_t>(v);
  return true;
}

bool ReadProtocol(const std::string& value, std::uint32_t& protocol) {
  if (value == "tcp") protocol = 1;
  else if (value == "udp") protocol = 0;
  else return false;
  return true;
}

// Empty is any remote host (0); "255.255.255.255" and every short form are bad.
bool ReadRemoteHost(const std::string& value, std::uint32_t& host) {
  if (value.empty()) {
    host = 0;
    return true;
  }
  const auto a = ParseAddress(value);
  if (!a || *a == 0xFFFFFFFFu) return false;
  host = *a;
  return true;
}

// The three arguments that name a mapping: NewRemoteHost, NewExternalPort and NewProtocol, the last
// searched as protocolElement. False on any failure (402).
struct MappingKey {
  std::uint32_t remoteHost = 0, externalPort = 0, protocol = 0;
};
bool ReadMappingKey(std::string_view scope, std::string_view protocolElement, MappingKey& key) {
  const auto remote = ReadSoapArgument(scope, "<newremotehost", 20);
  if (!remote || !ReadRemoteHost(*remote, key.remoteHost)) return false;
  const auto external = ReadSoapArgument(scope, "<newexternalport", 6);
  if (!external || !ReadPort(*external, key.externalPort)) return false;
  const auto protocol = ReadSoapArgument(scope, protocolElement, 4);
  return protocol && ReadProtocol(*protocol, key.protocol);
}

}  // namespace

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string SoapArgumentValue(std::string_view raw) {
  // References first: one may stand for a capital or a blank, which the steps after it then treat
  // like a written one.
  std::string decoded;
  decoded.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] == '&') {
      const std::size_t semi = raw.find(';', i + 1);
      if (semi != std::string_view::npos && semi - i <= 11) {
        const std::string_view name = raw.substr(i + 1, semi - i - 1);
        const std::string lower = Lower(name);
        char named = 0;
        if (lower == "amp") named = '&';
        else if (lower == "lt") named = '<';
        else if (lower == "gt") named = '>';
        else if (lower == "quot") named = '"';
        else if (lower == "apos") named = '\'';
        if (named != 0) {
          decoded.push_back(named);
          i = semi + 1;
          continue;
        }
        if (const auto cp = NumericReference(name)) {
          AppendUtf8(decoded, *cp);
          i = semi + 1;
          continue;
        }
      }
    }
    decoded.push_back(raw[i++]);
  }
  std::string compact;
  compact.reserve(decoded.size());
  for (const char c : Lower(decoded)) {
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') compact.push_back(c);
  }
  // Last the check of the bytes: what stays is valid UTF-8 without control characters (C0, DEL and
  // C1) and without U+FFFE and U+FFFF, which XML cannot carry, so that a kept description always
  // makes a well-formed answer and a readable status dialog.
  std::string out;
  out.reserve(compact.size());
  for (std::size_t i = 0; i < compact.size();) {
    unsigned cp = 0;
    const std::size_t n = Utf8SequenceLength(compact, i, &cp);
    if (n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xFFFE || cp == 0xFFFF) {
      out.push_back('?');
      i += n == 0 ? 1 : n;  // one "?" for each byte that starts no character, or for the character
      continue;
    }
    out.append(compact, i, n);
    i += n;
  }
  return out;
}

std::optional<std::size_t> SoapActionEnd(std::string_view text, std::size_t actionPos, std::string_view lowerName) {
  const std::string closeU = "</u:" + std::string(lowerName) + ">";
  const std::string closeM = "</m:" + std::string(lowerName) + ">";
  for (const std::string_view end : {std::string_view(closeU), std::string_view(closeM), std::string_view("xmlns:u"),
                                     std::string_view("xmlns:m")}) {
    const std::size_t at = text.find(end, actionPos);
    if (at != std::string_view::npos) return at;
  }
  return std::nullopt;
}

std::optional<std::string> ReadSoapArgument(std::string_view scope, std::string_view element, std::size_t maxRaw) {
  const std::size_t at = scope.find(element);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t gt = scope.find('>', at);
  if (gt == std::string_view::npos) return std::nullopt;
  // The closing element carries the name without its "<".
  const std::string close = "</" + std::string(element.substr(1)) + (element.ends_with(">") ? "" : ">");
  const std::size_t end = scope.find(close, gt + 1);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view raw = scope.substr(gt + 1, end - gt - 1);
  if (raw.size() > maxRaw) return std::nullopt;
  return SoapArgumentValue(raw);
}

QByteArray SoapSuccessAnswer(std::string_view action, std::string_view outArgs, std::string_view lanText) {
  std::string body = "<?xml version=\"1.0\" ?>\r\n";
  body.append(
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n<s:Body>\r\n");
  body.append("<m:").append(action).append("Response xmlns:m=\"urn:schemas-upnp-org:service:WANIPConnection:1\">\r\n");
  body.append(outArgs);
  body.append("</m:").append(action).append("Response>\r\n</s:Body>\r\n</s:Envelope>\r\n");
  std::string a = "HTTP/1.1 200 OK\r\nSERVER: ";
  a.append(UPNP_SERVER_TEXT).append("\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n");
  a.append("CONTENT-LENGTH: ").append(std::to_string(body.size())).append("\r\nEXT:\r\n");
  a.append("HOST: ").append(lanText).append(":1900\r\nCACHE-CONTROL: no-cache\r\nCONNECTION: close\r\n\r\n");
  a.append(body);
  return Bytes(a);
}

// --- the six actions ----------------------------------------------------------------------------

std::optional<std::string_view> CUpnpGatewayWnd::ActionScope(std::string_view text, std::size_t pos,
                                                             std::string_view name, const std::string& peer,
                                                             QByteArray& failure) const {
  const auto end = SoapActionEnd(text, pos, Lower(name));
  if (!end) {
    failure = Bytes(UPNP_400);
    return std::nullopt;
  }
  const auto requester = ParseAddress(peer);
  if (!requester || !ClientAdmitted(*requester)) {
    failure = Bytes(UPNP_403);
    return std::nullopt;
  }
  return text.substr(pos, *end - pos);
}

QByteArray CUpnpGatewayWnd::SoapAddPortMapping(std::string_view text, std::size_t pos, const std::string& peer) {
  QByteArray failure;
  const auto scope = ActionScope(text, pos, "AddPortMapping", peer, failure);
  if (!scope) return failure;
  const std::uint32_t requester = ParseAddress(peer).value_or(0);
  MappingKey key;
  if (!ReadMappingKey(*scope, "<newprotocol", key)) return Bytes(UPNP_402);
  UpnpPortMapping m;
  m.remoteHost = key.remoteHost;
  m.externalPort = key.externalPort;
  m.protocol = key.protocol;
  const auto internal = ReadSoapArgument(*scope, "<newinternalport", 6);
  if (!internal || !ReadPort(*internal, m.internalPort)) return Bytes(UPNP_402);
  // A client maps ports to itself only.
  const auto client = ReadSoapArgument(*scope, "<newinternalclient", 20);
  if (!client || *client != peer) return Bytes(UPNP_402);
  const auto enabled = ReadSoapArgument(*scope, "<newenabled", 2);
  if (!enabled || *enabled != "1") return Bytes(UPNP_402);
  const auto description = ReadSoapArgument(*scope, "<newportmappingdescription", 100);
  if (!description) return Bytes(UPNP_402);
  const auto lease = ReadSoapArgument(*scope, "<newleaseduration", 6);
  if (!lease) return Bytes(UPNP_402);
  m.internalClient = requester;
  m.description = *description;
  m.leaseDuration = ReadLeadingSignedDecimal(*lease);
  m.startTime = NowSeconds();

  for (const std::uint32_t reserved : reserved_) {
    if (reserved == m.externalPort) return Bytes(UPNP_718);
  }
  std::optional<UpnpPortMapping> before;  // a renewed row's earlier values
  std::size_t row = mappings_.size();
  for (std::size_t i = 0; i < mappings_.size(); ++i) {
    if (mappings_[i].externalPort == m.externalPort && mappings_[i].protocol == m.protocol) {
      row = i;
      break;
    }
  }
  if (row < mappings_.size()) {
    if (mappings_[row].internalClient != requester) return Bytes(UPNP_718);
    // A renewal: the row takes what the driver is told, RemoteHost included; the count stays.
    before = mappings_[row];
    mappings_[row] = m;
  } else {
    if (mappings_.size() >= UPNP_MAX_MAPPINGS) return Bytes(UPNP_501);
    UpnpClient* c = FindClient(requester);
    if (c == nullptr) return Bytes(UPNP_403);
    if (c->mappingCount + 1 > UPNP_MAX_MAPPINGS_PER_CLIENT) return Bytes(UPNP_501);
    ++c->mappingCount;
    mappings_.push_back(m);
  }
  if (DriverAddPortMapping(m.remoteHost, m.externalPort, m.protocol, requester, m.internalPort) == 0) {
    // The driver forwards nothing: the row must neither count nor block the port.
    if (before) {
      mappings_[row] = *before;
    } else {
      mappings_.erase(mappings_.begin() + static_cast<std::ptrdiff_t>(row));
      LowerCount(requester);
    }
    return Bytes(UPNP_501);
  }
  return SoapSuccessAnswer("AddPortMapping", "", lanText_);
}

QByteArray CUpnpGatewayWnd::SoapDeletePortMapping(std::string_view text, std::size_t pos, const std::string& peer) {
  QByteArray failure;
  const auto scope = ActionScope(text, pos, "DeletePortMapping", peer, failure);
  if (!scope) return failure;
  const std::uint32_t requester = ParseAddress(peer).value_or(0);
  // The remote host is read and checked, and not compared; the protocol element has no attributes.
  MappingKey key;
  if (!ReadMappingKey(*scope, "<newprotocol>", key)) return Bytes(UPNP_402);
  const std::uint32_t externalPort = key.externalPort, protocol = key.protocol;
  for (auto it = mappings_.begin(); it != mappings_.end(); ++it) {
    if (it->externalPort != externalPort || it->protocol != protocol || it->internalClient != requester) continue;
    if (DriverDeletePortMapping(externalPort, protocol) == 0) return Bytes(UPNP_501);
    mappings_.erase(it);
    LowerCount(requester);
    return SoapSuccessAnswer("DeletePortMapping", "", lanText_);
  }
  // Another client's mapping is no entry of this client's.
  return Bytes(UPNP_714);
}

QByteArray CUpnpGatewayWnd::SoapGetSpecificPortMappingEntry(std::string_view text, std::size_t pos,
                                                            const std::string& peer) {
  QByteArray failure;
  const auto scope = ActionScope(text, pos, "GetSpecificPortMappingEntry", peer, failure);
  if (!scope) return failure;
  const std::uint32_t requester = ParseAddress(peer).value_or(0);
  MappingKey key;
  if (!ReadMappingKey(*scope, "<newprotocol", key)) return Bytes(UPNP_402);
  for (const UpnpPortMapping& m : mappings_) {
    if (m.remoteHost != key.remoteHost || m.externalPort != key.externalPort || m.protocol != key.protocol ||
        m.internalClient != requester) {
      continue;
    }
    std::string out = "<NewInternalPort>" + std::to_string(m.internalPort) + "</NewInternalPort>\r\n";
    out += "<NewInternalClient>" + XmlEscape(peer) + "</NewInternalClient>\r\n";
    out += "<NewEnabled>1</NewEnabled>\r\n";
    out += "<NewPortMappingDescription>" + XmlEscape(m.description) + "</NewPortMappingDescription>\r\n";
    out += "<NewLeaseDuration>" + std::to_string(m.leaseDuration) + "</NewLeaseDuration>\r\n";
    return SoapSuccessAnswer("GetSpecificPortMappingEntry", out, lanText_);
  }
  return Bytes(UPNP_714);
}

QByteArray CUpnpGatewayWnd::SoapGetExternalIPAddress(std::string_view text, std::size_t pos, const std::string& peer) {
  QByteArray failure;
  if (!ActionScope(text, pos, "GetExternalIPAddress", peer, failure)) return failure;
  // An ADSL WAN is known by its PPP adapter, which may come up after billing started.
  if (wanText_.empty()) RefreshPppExternalIp();
  if (wanText_.empty()) return Bytes(UPNP_501);
  return SoapSuccessAnswer("GetExternalIPAddress",
                           "<NewExternalIPAddress>" + XmlEscape(wanText_) + "</NewExternalIPAddress>\r\n", lanText_);
}

QByteArray CUpnpGatewayWnd::SoapGetStatusInfo(std::string_view text, std::size_t pos, const std::string& peer) {
  QByteArray failure;
  if (!ActionScope(text, pos, "GetStatusInfo", peer, failure)) return failure;
  // The uptime in 64 bits: a 32-bit millisecond tick would wrap after 49.7 days.
  std::string out = "<NewConnectionStatus>Connected</NewConnectionStatus>\r\n";
  out += "<NewLastConnectionError>ERROR_NONE</NewLastConnectionError>\r\n";
  out += "<NewUptime>" + std::to_string(clock_.UptimeSeconds()) + "</NewUptime>\r\n";
  return SoapSuccessAnswer("GetStatusInfo", out, lanText_);
}

QByteArray CUpnpGatewayWnd::SoapGetConnectionTypeInfo(std::string_view text, std::size_t pos,
                                                      const std::string& peer) {
  QByteArray failure;
  if (!ActionScope(text, pos, "GetConnectionTypeInfo", peer, failure)) return failure;
  return SoapSuccessAnswer("GetConnectionTypeInfo",
                           "<NewConnectionType>IP_Routed</NewConnectionType>\r\n"
                           "<NewPossibleConnectionTypes>IP_Routed</NewPossibleConnectionTypes>\r\n",
                           lanText_);
}

}  // namespace qor
