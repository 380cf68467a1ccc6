#include "console/radius/radius_server.h"

#include <array>
#include <cerrno>
#include <cstdlib>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "console/common/clock.h"
#include "console/common/gbk.h"
#include "console/common/net_text.h"
#include "console/common/write_file_whole.h"

namespace qor {

// --- RadiusSessionTable ------------------------------------------------------------------------------

std::string RadiusSessionTable::IndexKey(const std::string& nas, const std::string& value) {
  std::string key = nas;
  key += '\0';
  key += value;
  return key;
}

RadiusSessionTable::Key RadiusSessionTable::Append(Row row) {
  const Key key = next_++;
  byStation_[IndexKey(row.nas, row.station)].emplace(key, true);
  bySessionId_[IndexKey(row.nas, row.sessionId)].emplace(key, true);
  if (!row.started) unstarted_.insert(key);
  rows_.emplace(key, std::move(row));
  return key;
}

void RadiusSessionTable::MarkStarted(Key key) {
  const auto it = rows_.find(key);
  if (it == rows_.end()) return;
  it->second.started = true;
  unstarted_.erase(key);
}

void RadiusSessionTable::DropStaleUnstarted(std::uint64_t nowMs) {
  while (!unstarted_.empty()) {
    const Key oldest = *unstarted_.begin();
    if (nowMs - rows_.at(oldest).addedMs < UNSTARTED_LIFETIME_MS) break;
    Remove(oldest);
  }
}

bool RadiusSessionTable::MakeRoom(std::uint64_t nowMs) {
  DropStaleUnstarted(nowMs);
  // An unstarted row holds no session record (records come with a Start): dropping it ends nothing.
  if (rows_.size() >= MAX_ROWS && !unstarted_.empty()) Remove(*unstarted_.begin());
  return rows_.size() < MAX_ROWS;
}

void RadiusSessionTable::Remove(Key key) {
  const auto it = rows_.find(key);
  if (it == rows_.end()) return;
  for (auto* index : {&byStation_, &bySessionId_}) {
    const std::string k = IndexKey(it->second.nas, index == &byStation_ ? it->second.station : it->second.sessionId);
    const auto found = index->find(k);
    if (found == index->end()) continue;
    found->second.erase(key);
    if (found->second.empty()) index->erase(found);
  }
  rows_.erase(it);
  unstarted_.erase(key);
}

void RadiusSessionTable::Clear() {
  rows_.clear();
  unstarted_.clear();
  byStation_.clear();
  bySessionId_.clear();
}

std::optional<RadiusSessionTable::Key> RadiusSessionTable::First(
    const std::unordered_map<std::string, std::map<Key, bool>>& index, const std::string& key) const {
  const auto it = index.find(key);
  if (it == index.end() || it->second.empty()) return std::nullopt;
  return it->second.begin()->first;
}

std::optional<RadiusSessionTable::Key> RadiusSessionTable::FindByStation(const std::string& nas,
                                                                         const std::string& station) const {
  return First(byStation_, IndexKey(nas, station));
}

std::optional<RadiusSessionTable::Key> RadiusSessionTable::FindBySessionId(const std::string& nas,
                                                                           const std::string& sessionId) const {
  return First(bySessionId_, IndexKey(nas, sessionId));
}

void RadiusSessionTable::Forget(const CSessionRecord* record) {
  if (record == nullptr) return;
  for (auto& [key, row] : rows_) {
    if (row.record == record) row.record = nullptr;
  }
}

std::vector<RadiusSessionTable::Row> RadiusSessionTable::Rows() const {
  std::vector<Row> out;
  out.reserve(rows_.size());
  for (const auto& [key, row] : rows_) out.push_back(row);
  return out;
}

// --- the server's life cycle ---------------------------------------------------------------------------

CRadiusServerWnd::CRadiusServerWnd(const IClock& clock, NoticeFunction notice, QObject* parent)
    : QObject(parent), clock_(clock), notice_(std::move(notice)) {
  connect(&timer_, &QTimer::timeout, this, &CRadiusServerWnd::OnTimer);
}

CRadiusServerWnd::~CRadiusServerWnd() {
  CloseAuth();
  CloseAccounting();
}

int CRadiusServerWnd::Create(const std::string& programFolder, ISessionAdmission& admission) {
  programFolder_ = programFolder;
  admission_ = &admission;
  setObjectName(QStringLiteral("QorMonitorRadiusWindow"));
  return 1;
}

void CRadiusServerWnd::LoadConfig() {
  RadiusConfig config;
  config.authPort = authPort_;
  config.accountingPort = accountingPort_;
  nas_.clear();
  // An answer signed with a secret that may have changed is not given again.
  answers_.Clear();
  ReadRadiusConfig(programFolder_, config);
  authPort_ = config.authPort;
  accountingPort_ = config.accountingPort;
  for (RadiusNas& nas : config.nas) {
    // A secret that did not decrypt serves nobody: that NAS's requests are logged as unknown.
    if (nas.secret.empty()) continue;
    nas.secretWord.clear();
    nas_.push_back(std::move(nas));
  }
}

int CRadiusServerWnd::BindSocket(int port) {
  // A socket on 0.0.0.0 would serve the WAN side: nothing is bound before a LAN address is known.
  if (bindAddress_ == 0 || port <= 0 || port > 65535) return -1;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  local.sin_addr.s_addr = bindAddress_;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void CRadiusServerWnd::Start(std::uint32_t bindAddress, int mode, CMySqlStore& store, CPortalClient* portal) {
  store_ = &store;
  if (portal != nullptr) portal_ = portal;
  if (mode == 0) {
    LoadConfig();
    if (bindAddress != 0) bindAddress_ = bindAddress;
  }
  if ((mode == 0 || mode == 1) && authPort_ > 0) {
    CloseAuth();
    if (bindAddress_ != 0) {
      authSocket_ = BindSocket(authPort_);
      if (authSocket_ < 0) {
        if (notice_) notice_(AUTH_START_FAILURE_TEXT);
      } else {
        authNotifier_ = std::make_unique<QSocketNotifier>(authSocket_, QSocketNotifier::Read);
        connect(authNotifier_.get(), &QSocketNotifier::activated, this,
                [this](QSocketDescriptor s) { OnSocketReady(static_cast<int>(s)); });
      }
    }
    timer_.start(TIMER_MS);
    textChallenges_.clear();
    eapChallenges_.clear();
  }
  if ((mode == 0 || mode == 2) && accountingPort_ > 0) {
    CloseAccounting();
    if (bindAddress_ == 0) return;
    accountingSocket_ = BindSocket(accountingPort_);
    if (accountingSocket_ < 0) {
      if (notice_) notice_(ACCOUNTING_START_FAILURE_TEXT);
      return;
    }
    accountingNotifier_ = std::make_unique<QSocketNotifier>(accountingSocket_, QSocketNotifier::Read);
    connect(accountingNotifier_.get(), &QSocketNotifier::activated, this,
            [this](QSocketDescriptor s) { OnSocketReady(static_cast<int>(s)); });
    // Accounting starts afresh; the records the rows pointed to were ended with billing's stop, and
    // a Start unrecorded then would be billed for the time billing stood still.
    sessions_.Clear();
    unrecordedStarts_.clear();
  }
}

void CRadiusServerWnd::CloseAuth() {
  if (authNotifier_) {
    authNotifier_->setEnabled(false);
    authNotifier_.reset();
  }
  if (authSocket_ >= 0) ::close(authSocket_);
  authSocket_ = -1;
}

void CRadiusServerWnd::CloseAccounting() {
  if (accountingNotifier_) {
    accountingNotifier_->setEnabled(false);
    accountingNotifier_.reset();
  }
  if (accountingSocket_ >= 0) ::close(accountingSocket_);
  accountingSocket_ = -1;
}

void CRadiusServerWnd::Stop(int mode) {
  answers_.Clear();
  if (mode == 0 || mode == 1) {
    CloseAuth();
    timer_.stop();
    textChallenges_.clear();
    eapChallenges_.clear();
  }
  if (mode == 0 || mode == 2) CloseAccounting();
}

void CRadiusServerWnd::Destroy() {
  nas_.clear();
  textChallenges_.clear();
  eapChallenges_.clear();
  sessions_.Clear();
  unrecordedStarts_.clear();
  Stop(0);
}

void CRadiusServerWnd::OnTimer() {
  const std::uint64_t now = clock_.MonotonicMs();
  std::erase_if(textChallenges_, [now](const TextChallenge& c) { return now - c.issued >= CHALLENGE_LIFETIME_MS; });
  std::erase_if(eapChallenges_, [now](const EapChallenge& c) { return now - c.issued >= CHALLENGE_LIFETIME_MS; });
  sessions_.DropStaleUnstarted(now);
  DropStaleUnrecordedStarts(now);
  WriteLeftOutLines();
}

void CRadiusServerWnd::ForgetSessionRecord(const CSessionRecord* record) { sessions_.Forget(record); }

// --- receiving -----------------------------------------------------------------------------------------

void CRadiusServerWnd::OnSocketReady(int socket) {
  const bool accounting = socket >= 0 && socket == accountingSocket_;
  if (socket < 0 || (socket != authSocket_ && !accounting)) return;
  for (int i = 0; i < MAX_READS_PER_ACTIVATION; ++i) {
    if ((accounting ? accountingSocket_ : authSocket_) < 0) break;
    if (!ReceiveRequest(accounting)) break;
  }
}

bool CRadiusServerWnd::ReceiveRequest(bool accounting) {
  const int fd = accounting ? accountingSocket_ : authSocket_;
  std::array<std::uint8_t, RECEIVE_BUFFER_BYTES> buffer{};
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  // MSG_TRUNC gives the datagram's real size, so that an oversized one is known as such.
  const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0) return errno == EINTR;
  if (static_cast<std::size_t>(n) > RADIUS_MAX_DATAGRAM) return true;  // dropped unlogged
  const std::string sender = AddressText(from.sin_addr.s_addr);
  const RadiusNas* nas = nullptr;
  for (const RadiusNas& row : nas_) {
    if (row.address == sender) {
      nas = &row;
      break;
    }
  }
  if (nas == nullptr) {
    RadiusErrorLog(accounting ? RADIUS_ACCT_UNKNOWN_NAS : RADIUS_AUTH_UNKNOWN_NAS, sender);
    return true;
  }
  // The row may go while the request is handled (the settings are read again): copies.
  const std::string secret = nas->secret;
  const int method = nas->method;
  const RadiusBytes request(buffer.data(), static_cast<std::size_t>(n));
  const auto send = [&](const std::string& reply) {
    const int replyFd = accounting ? accountingSocket_ : authSocket_;
    if (reply.empty() || replyFd < 0) return;
    (void)::sendto(replyFd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&from), fromLength);
  };
  // Too short for an Identifier and an authenticator: its check drops it, unremembered.
  if (request.size() < RADIUS_HEADER_BYTES) {
    send(accounting ? HandleAccounting(sender, secret, request) : HandleAuth(sender, secret, method, request));
    return true;
  }
  // A retransmission (RFC 5080 section 2.2.2) is answered from memory, or dropped while its original
  // is still being decided.
  const std::uint32_t address = from.sin_addr.s_addr;
  const std::uint16_t port = ntohs(from.sin_port);
  std::string remembered;
  switch (answers_.Begin(address, port, accounting, request, clock_.MonotonicMs(), remembered)) {
    case RadiusAnswerCache::Seen::Deciding: return true;
    case RadiusAnswerCache::Seen::Answered: send(remembered); return true;
    case RadiusAnswerCache::Seen::New: break;
  }
  const std::string reply =
      accounting ? HandleAccounting(sender, secret, request) : HandleAuth(sender, secret, method, request);
  answers_.Finish(address, port, accounting, request, reply, clock_.MonotonicMs());
  send(reply);
  return true;
}

void CRadiusServerWnd::RadiusErrorLog(int code, const std::string& addressText) {
  const char* format = RadiusLogText(code);
  if (format == nullptr) return;
  // Any LAN host can send datagrams: each kind of fault writes a few lines a window, then its count.
  const std::uint64_t now = clock_.MonotonicMs();
  WriteLeftOutLines();
  if (!logLimiter_.Allow(std::to_string(code), now)) return;
  const std::string time = FormatLocalTime(clock_.Local(clock_.Now()));
  std::string line = format;
  const std::size_t first = line.find("%s");
  line.replace(first, 2, addressText);
  line.replace(line.find("%s", first + addressText.size()), 2, time);
  (void)AppendToFile(programFolder_ + "radius_error.txt", GbkFromUtf8(line));
}

void CRadiusServerWnd::WriteLeftOutLines() {
  std::string lines;
  for (const auto& left : logLimiter_.TakeLeftOut(clock_.MonotonicMs())) {
    const char* format = left.reason.empty() ? nullptr : RadiusLogText(std::atoi(left.reason.c_str()));
    std::string what = format != nullptr ? format : "Radius错误";
    what = what.substr(0, what.find("，"));
    lines += what + "另有" + std::to_string(left.count) + "条同类记录未写入(" + std::to_string(left.windowMs / 1000) +
             "秒内)，时间：" + FormatLocalTime(clock_.Local(clock_.Now())) + "。\r\n";
  }
  if (!lines.empty()) (void)AppendToFile(programFolder_ + "radius_error.txt", GbkFromUtf8(lines));
}

}  // namespace qor
