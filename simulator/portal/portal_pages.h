#pragma once
// The pages of the web portal stand-in: what /checkuser.php, /checkuser1.php and /mytimer.php answer,
// from tables the test sets, and how a reply is shaped on the wire (including the faults a test asks
// for). No sockets here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::portalsim {

// One account as /checkuser.php reports it. Each tag is written only when set; texts are UTF-8 and
// go out in GBK. body, when set, replaces the whole tagged text.
struct PortalAccount {
  std::string userId;
  std::optional<std::string> pass = "true";
  std::optional<std::string> remaintime;
  std::optional<std::string> remaindata;
  std::optional<std::string> proxy;
  std::optional<std::string> bindip;
  std::optional<std::string> bindmac;
  std::optional<std::string> info;
  std::optional<std::string> body;
};

// A prepaid card that /checkuser1.php can activate once. The activated account gets userId (the
// login name when empty) and passes /checkuser.php with the card's allowances.
struct PortalCard {
  std::string loginName;
  std::string password;
  std::string userId;
  std::string remaintime = "3600";
  std::string remaindata = "0";
  bool used = false;
};

// How a page's reply goes out.
enum class FaultMode {
  None,             // a whole reply with "Content-Length:"
  NoContentLength,  // the head lacks the length line
  LowerCaseHeader,  // "content-length:" in lower case
  EarlyClose,       // the head announces more body than is sent, then the connection closes
  Stall,            // nothing is sent; the connection stays open until the client closes it
  Trickle,          // the whole reply, one byte at a time
  Oversize,         // a whole reply longer than 4095 bytes
};

// The wire name of a mode ("none", "no_content_length", "lowercase_header", "early_close", "stall",
// "trickle", "oversize"); nothing for an unknown name.
std::optional<FaultMode> FaultModeFromName(std::string_view name);

// A parsed request line.
struct HttpRequest {
  std::string method;
  std::string path;                                        // before "?"
  std::vector<std::pair<std::string, std::string>> query;  // percent-decoded bytes, in order
};

// Parses the request line of a request head; nothing when it is not "METHOD TARGET HTTP/1.x".
std::optional<HttpRequest> ParseHttpRequest(std::string_view head);

// Decodes "%XX" escapes and "+" (a space, as PHP reads a query). A bad escape stays as it stands.
std::string PercentDecode(std::string_view text);

// The value PHP would see for a query key: the last occurrence wins; nothing when absent.
std::optional<std::string> QueryValue(const HttpRequest& request, std::string_view key);

// What a page answers, before the fault shapes it.
struct PageAnswer {
  int status = 200;
  std::string body;  // GBK bytes
};

// The reply bytes for an answer under a fault mode. Stall gives no bytes.
std::string ShapeReply(const PageAnswer& answer, FaultMode mode);

// The body of a /checkuser.php reply for an account (unknown: "<pass>false</pass>"), in GBK.
std::string CheckUserBody(const PortalAccount* account);

}  // namespace qor::portalsim
