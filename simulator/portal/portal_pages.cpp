#include "simulator/portal/portal_pages.h"

#include "console/common/gbk.h"

namespace qor::portalsim {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string StatusLine(int status) {
  switch (status) {
    case 200: return "HTTP/1.1 200 OK\r\n";
    case 400: return "HTTP/1.1 400 Bad Request\r\n";
    default: return "HTTP/1.1 404 Not Found\r\n";
  }
}

}  // namespace

std::optional<FaultMode> FaultModeFromName(std::string_view name) {
  static const std::pair<std::string_view, FaultMode> names[] = {
      {"none", FaultMode::None},
      {"no_content_length", FaultMode::NoContentLength},
      {"lowercase_header", FaultMode::LowerCaseHeader},
      {"early_close", FaultMode::EarlyClose},
      {"stall", FaultMode::Stall},
      {"trickle", FaultMode::Trickle},
      {"oversize", FaultMode::Oversize},
  };
  for (const auto& [n, mode] : names) {
    if (n == name) return mode;
  }
  return std::nullopt;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<HttpRequest> ParseHttpRequest(std::string_view head) {
  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  const std::size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return std::nullopt;
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.substr(sp2 + 1, 7) != "HTTP/1.") return std::nullopt;
  HttpRequest request;
  request.method.assign(line.substr(0, sp1));
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::size_t q = target.find('?');
  request.path.assign(target.substr(0, q));
  if (q == std::string_view::npos) return request;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const std::size_t eq = item.find('=');
    if (!item.empty()) {
      request.query.emplace_back(PercentDecode(item.substr(0, eq)),
                                 eq == std::string_view::npos ? std::string() : PercentDecode(item.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return request;
}

std::optional<std::string> QueryValue(const HttpRequest& request, std::string_view key) {
  std::optional<std::string> value;
  for (const auto& [k, v] : request.query) {
    if (k == key) value = v;
  }
  return value;
}

std::string CheckUserBody(const PortalAccount* account) {
  if (account == nullptr) return "<pass>false</pass>";
  if (account->body) return GbkFromUtf8(*account->body);
  std::string body;
  auto tag = [&body](std::string_view name, const std::optional<std::string>& value) {
    if (!value) return;
    body += "<" + std::string(name) + ">" + GbkFromUtf8(*value) + "</" + std::string(name) + ">";
  };
  tag("pass", account->pass);
  tag("remaintime", account->remaintime);
  tag("remaindata", account->remaindata);
  tag("proxy", account->proxy);
  tag("bindip", account->bindip);
  tag("bindmac", account->bindmac);
  tag("info", account->info);
  return body;
}

std::string ShapeReply(const PageAnswer& answer, FaultMode mode) {
  if (mode == FaultMode::Stall) return {};
  std::string body = answer.body;
  if (mode == FaultMode::Oversize) {
    // Pad with a comment so that head and body together pass the 4095 bytes a client accepts.
    body += "<!--" + std::string(5000, '-') + "-->";
  }
  std::size_t announced = body.size();
  if (mode == FaultMode::EarlyClose) announced += 100;
  std::string reply = StatusLine(answer.status);
  reply += "Content-Type: text/html; charset=gbk\r\n";
  if (mode == FaultMode::LowerCaseHeader) {
    reply += "content-length: " + std::to_string(announced) + "\r\n";
  } else if (mode != FaultMode::NoContentLength) {
    reply += "Content-Length: " + std::to_string(announced) + "\r\n";
  }
  reply += "Connection: close\r\n\r\n";
  reply += body;
  return reply;
}

}  // namespace qor::portalsim
