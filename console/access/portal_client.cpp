#include "console/access/portal_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "console/common/gbk.h"
#include "console/common/net_text.h"
#include "console/common/portal_url.h"

namespace qor {
namespace {

// The out texts' sizes: the bound address and MAC, and the message.
constexpr std::size_t BOUND_TEXT_MAX_BYTES = 19;
constexpr std::size_t INFO_MAX_BYTES = 255;

// The value of the portal's "pass" tag that lets an account online.
constexpr std::string_view PASS_TRUE = "true";
// Messages on a pass that mean "no message".
constexpr std::string_view INFO_PASSED_GBK = "\xcd\xa8\xb9\xfd";  // "通过"
constexpr std::string_view INFO_PASSED_ASCII = "pass";

// weberror.log lines, by failure and by caller.
constexpr std::string_view LOGIN_NO_CONNECTION = "连接WEB服务器失败，用户验证。";
constexpr std::string_view LOGIN_SEND_FAILED = "发送数据失败，用户验证。";
constexpr std::string_view LOGIN_NO_REPLY = "接收数据失败，用户验证。";
constexpr std::string_view HEARTBEAT_NO_CONNECTION = "连接WEB服务器失败，通信心跳线。";
constexpr std::string_view HEARTBEAT_SEND_FAILED = "发送数据失败，通信心跳线。";
constexpr std::string_view HEARTBEAT_NO_REPLY = "接收数据失败，通信心跳线。";
// A pass whose remaining time or traffic is no number, or is negative: refused as without credit.
constexpr std::string_view NO_CREDIT = "WEB服务器返回的剩余时间或流量无效，已拒绝：";
constexpr std::size_t NO_CREDIT_VALUE_MAX_BYTES = 40;

// Milliseconds to wait now: at most one wait, and never past the deadline (0 when it has passed).
int WaitFor(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, CPortalClient::WAIT_MS));
}

// Polls fd for events within the wait; false on a time-out or an error.
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const int wait = WaitFor(deadline);
    if (wait == 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, wait);
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

// A tag's value cut to an out buffer's size; nothing when absent.
std::optional<std::string> TagText(std::string_view body, std::string_view tag, std::size_t maxBytes) {
  auto value = ReadPortalTag(body, tag);
  if (value) *value = Utf8FromGbk(GbkCut(*value, maxBytes));
  return value;
}

// The portal's message for the user; nothing when absent or not valid GBK.
std::optional<std::string> InfoText(std::string_view body) {
  const auto value = ReadPortalTag(body, "info");
  if (!value) return std::nullopt;
  return Utf8FromGbkStrict(GbkCut(*value, INFO_MAX_BYTES));
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

}  // namespace

CPortalClient::CPortalClient(QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("QorMonitorTimerCheckWindow"));
  timer_.setInterval(TRIGGER_INTERVAL_MS);
  connect(&timer_, &QTimer::timeout, this, &CPortalClient::OnTimer);
}

CPortalClient::~CPortalClient() { Stop(); }

bool CPortalClient::Create(const std::string& folder) {
  folder_ = folder;
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  log_.SetFolder(folder_);
  return true;
}

void CPortalClient::Destroy() { Stop(); }

void CPortalClient::Start(const std::string& portalUrl, bool timerOn, const std::string& lanAddressText) {
  host_ = PortalHostForClient(portalUrl, lanAddressText);
  // A start replaces any timer of an earlier start rather than leaving it running.
  timer_.stop();
  if (timerOn) timer_.start();
  requestCount_ = 0;
}

void CPortalClient::Stop() { timer_.stop(); }

void CPortalClient::OnTimer() {
  std::string body;
  Exchange("/mytimer.php", body);
}

int CPortalClient::CheckUserLogin(const std::string& userId, PortalLoginCheck& check) {
  ++requestCount_;
  std::string body;
  const Outcome outcome = Exchange("/checkuser.php?userid=" + PercentEncode(GbkFromUtf8(userId)), body);
  if (outcome != Outcome::Complete) {
    LogFailure(outcome, false);
    return 1;
  }
  const auto info = InfoText(body);
  if (ReadPortalTag(body, "pass") != PASS_TRUE) {
    if (info) check.info = *info;
    return 2;
  }
  // A pass without credit is no pass: the caller's refusal text stands (the info of a pass is none).
  if (!ReadPortalRemaining(body, check.remainingTime, check.remainingFlow)) {
    LogNoCredit(userId, body);
    return 2;
  }
  if (ReadPortalTag(body, "proxy") == "true") check.proxy = 1;
  if (const auto v = TagText(body, "bindip", BOUND_TEXT_MAX_BYTES); v && *v != "false") check.boundAddress = *v;
  if (const auto v = TagText(body, "bindmac", BOUND_TEXT_MAX_BYTES); v && *v != "false") check.boundMac = Lower(*v);
  check.info.clear();
  const auto rawInfo = ReadPortalTag(body, "info");
  if (info && rawInfo != INFO_PASSED_GBK && rawInfo != INFO_PASSED_ASCII) check.info = *info;
  return 0;
}

int CPortalClient::CheckUserHeartbeat(const std::string& userId, std::uint32_t& remainingTime,
                                      std::uint32_t& remainingFlow) {
  ++requestCount_;
  std::string body;
  const Outcome outcome = Exchange("/checkuser.php?userid=" + PercentEncode(GbkFromUtf8(userId)), body);
  if (outcome != Outcome::Complete) {
    LogFailure(outcome, true);
    return 0;
  }
  if (ReadPortalTag(body, "pass") != PASS_TRUE) return 0;
  if (!ReadPortalRemaining(body, remainingTime, remainingFlow)) {
    LogNoCredit(userId, body);
    return 0;
  }
  return 1;
}

void CPortalClient::ActivateBatchAccount(const std::string& loginName, const std::string& password) {
  if (!prepaidActivation_) return;
  std::string body;
  const Outcome outcome = Exchange("/checkuser1.php?loginname=" + PercentEncode(GbkFromUtf8(loginName)) +
                                       "&password=" + PercentEncode(GbkFromUtf8(password)),
                                   body);
  if (outcome != Outcome::Complete) return;
  answered_ = true;
  // Only the empty probe tells whether the portal offers activation at all. A refusal of one card
  // (used up, or refused by the portal) must not turn activation off for every later card.
  const bool probe = loginName.empty() && password.empty();
  if (probe && body.find("<info>ok</info>") == std::string::npos) prepaidActivation_ = false;
}

void CPortalClient::LogWebError(const std::string& message) {
  if (requestCount_ < 3) return;
  log_.Write(message, GbkFromUtf8(message));
}

void CPortalClient::LogNoCredit(const std::string& userId, std::string_view body) {
  // The values as the portal wrote them (GBK, like the log), each cut short, on one line.
  auto value = [&](std::string_view tag) {
    const auto text = ReadPortalTag(body, tag);
    if (!text) return std::string("-");
    std::string cut = GbkCut(*text, NO_CREDIT_VALUE_MAX_BYTES);
    for (char& c : cut) {
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    return cut;
  };
  log_.Write(NO_CREDIT, GbkFromUtf8(std::string(NO_CREDIT) + userId + " remaintime=") + value("remaintime") +
                           " remaindata=" + value("remaindata"));
}

void CPortalClient::LogFailure(Outcome outcome, bool heartbeat) {
  switch (outcome) {
    case Outcome::NoConnection:
      LogWebError(std::string(heartbeat ? HEARTBEAT_NO_CONNECTION : LOGIN_NO_CONNECTION));
      break;
    case Outcome::SendFailed:
      LogWebError(std::string(heartbeat ? HEARTBEAT_SEND_FAILED : LOGIN_SEND_FAILED));
      break;
    case Outcome::NoReply:
      LogWebError(std::string(heartbeat ? HEARTBEAT_NO_REPLY : LOGIN_NO_REPLY));
      break;
    case Outcome::Complete:
      break;
  }
}

CPortalClient::Outcome CPortalClient::Exchange(const std::string& path, std::string& body) {
  const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EXCHANGE_MS);
  const int fd = OpenConnection(deadline);
  if (fd < 0) return Outcome::NoConnection;
  Outcome outcome = Outcome::SendFailed;
  PortalReplyReader reader;
  if (SendRequest(fd, BuildPortalRequest(path, host_), deadline)) {
    outcome = ReceiveReply(fd, reader, deadline) ? Outcome::Complete : Outcome::NoReply;
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  if (outcome == Outcome::Complete) body.assign(reader.Body());
  return outcome;
}

int CPortalClient::OpenConnection(Deadline deadline) {
  // The host is used as a dotted address, never resolved as a name: a name lookup could block the
  // console for far longer than the portal's time-outs.
  const auto address = ParseAddress(host_);
  if (!address) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = *address;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int error = errno;
    if (error == EINPROGRESS && WaitReady(fd, POLLOUT, deadline)) {
      socklen_t len = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    }
    if (error != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

bool CPortalClient::SendRequest(int fd, std::string_view text, Deadline deadline) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!WaitReady(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool CPortalClient::ReceiveReply(int fd, PortalReplyReader& reader, Deadline deadline) {
  char buf[PORTAL_REPLY_MAX_BYTES];
  while (reader.state() == PortalReplyReader::State::Incomplete) {
    if (!WaitReady(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, buf, reader.Free(), 0);
    if (n > 0) {
      reader.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    } else if (n == 0) {
      reader.Close();
    } else if (errno != EINTR && errno != EAGAIN) {
      return false;
    }
  }
  return reader.state() == PortalReplyReader::State::Complete;
}

}  // namespace qor
