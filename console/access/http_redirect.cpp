#include "console/access/http_redirect.h"

#include <algorithm>
#include <cerrno>

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "console/common/clock.h"
#include "console/common/gbk.h"
#include "console/common/net_text.h"

namespace qor {
namespace {

constexpr std::size_t RECEIVE_BUFFER_BYTES = 65536;
constexpr std::size_t SHORTEST_DECIDABLE = 5;  // "get " and one byte more
constexpr int READY_PER_WAKEUP = 64;

// Releases a notifier that may be the one now emitting: disabled at once, deleted by the loop.
void DropNotifier(QSocketNotifier*& n) {
  if (n == nullptr) return;
  n->setEnabled(false);
  n->disconnect();
  n->deleteLater();
  n = nullptr;
}

// Errors of accept() that belong to the one pending connection (accept(2), "Error handling"): the
// next accept may well succeed, so they neither pause nor spin.
bool ConnectionOnlyAcceptError(int e) {
  switch (e) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:  // refused by a firewall rule
      return true;
    default:
      return false;
  }
}

}  // namespace

HttpRedirectServer::HttpRedirectServer(IClock& clock, std::function<void(const std::string&)> failureNotice,
                                       QObject* parent)
    : QObject(parent), clock_(clock), failureNotice_(std::move(failureNotice)) {}

HttpRedirectServer::~HttpRedirectServer() { RedirectServerStop(); }

bool HttpRedirectServer::RedirectServerStart(std::uint32_t lanAddress, const std::string& portalUrl) {
  RedirectServerStop();
  // Address 0 would listen on every interface, the WAN side included: nothing is bound then, as the
  // login server does.
  if (lanAddress == 0) return false;
  location_ = GbkFromUtf8(portalUrl);
  receiveBuffer_.assign(RECEIVE_BUFFER_BYTES, 0);

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  bool ok = fd >= 0;
  if (ok) {
    // Without it Linux refuses the bind while connections of the last run sit in TIME_WAIT, and
    // billing could not be started again right after a stop.
    const int on = 1;
    ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
  }
  if (ok) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(HTTP_REDIRECT_PORT);
    local.sin_addr.s_addr = lanAddress;
    ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
         ::listen(fd, REDIRECT_BACKLOG) == 0;
  }
  const int watchSet = ok ? ::epoll_create1(EPOLL_CLOEXEC) : -1;
  ok = ok && watchSet >= 0;
  if (!ok) {
    if (fd >= 0) ::close(fd);
    if (watchSet >= 0) ::close(watchSet);
    std::vector<char>().swap(receiveBuffer_);
    if (failureNotice_) failureNotice_(REDIRECT_START_FAILED_TEXT);
    return false;
  }
  listener_ = fd;
  listenNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(listenNotifier_, &QSocketNotifier::activated, this, [this, fd] { OnRedirectSocket(fd); });
  watchSet_ = watchSet;
  watchNotifier_ = new QSocketNotifier(watchSet, QSocketNotifier::Read, this);
  connect(watchNotifier_, &QSocketNotifier::activated, this, &HttpRedirectServer::ReadReadyConnections);
  return true;
}

void HttpRedirectServer::RedirectServerStop() {
  for (Row& row : rows_) ReleaseRow(row);
  rows_.clear();
  rowsByPeer_.clear();
  DropNotifier(watchNotifier_);
  if (watchSet_ >= 0) {
    ::close(watchSet_);
    watchSet_ = -1;
  }
  DropNotifier(listenNotifier_);
  if (listener_ >= 0) {
    ::close(listener_);
    listener_ = -1;
  }
  acceptPaused_ = false;
  std::vector<char>().swap(receiveBuffer_);
}

void HttpRedirectServer::RedirectSweepIdle() {
  const std::uint64_t now = clock_.MonotonicMs();
  std::vector<int> stale;
  for (const Row& row : rows_) {
    if (now >= row.acceptMs && now - row.acceptMs >= REDIRECT_LIFETIME_MS) stale.push_back(row.socket);
  }
  for (int socket : stale) RedirectClose(socket);
  // A pause with an empty table would otherwise last until the next stop.
  if (acceptPaused_) PauseAccept(false);
}

void HttpRedirectServer::OnRedirectSocket(int socket) {
  if (socket < 0) return;
  if (socket == listener_) {
    for (int i = 0; i < REDIRECT_ACCEPTS_PER_ACTIVATION && RedirectAccept(); ++i) {
    }
  } else {
    RedirectRead(socket);
  }
}

bool HttpRedirectServer::RedirectAccept() {
  if (listener_ < 0 || acceptPaused_) return false;
  sockaddr_in peer{};
  socklen_t peerLength = sizeof peer;
  const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    // Out of descriptors or memory: the listener stays readable, so waiting on it would spin.
    if (!ConnectionOnlyAcceptError(errno)) PauseAccept(true);
    return false;
  }
  if (rows_.size() >= REDIRECT_MAX_CONNECTIONS) RedirectClose(RedirectEvictionVictim(peer.sin_addr.s_addr));

  // Readable also reports end of file and errors (level-triggered, as a notifier); RedirectRead tells
  // them apart.
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.fd = fd;
  if (::epoll_ctl(watchSet_, EPOLL_CTL_ADD, fd, &watch) != 0) {
    ::close(fd);  // a connection that cannot be watched would never be answered
    return true;
  }
  Row row;
  row.socket = fd;
  row.peer = AddressText(peer.sin_addr.s_addr);
  row.peerAddress = peer.sin_addr.s_addr;
  row.acceptMs = clock_.MonotonicMs();
  rows_.push_back(std::move(row));
  ++rowsByPeer_[peer.sin_addr.s_addr];
  return true;
}

int HttpRedirectServer::RedirectEvictionVictim(std::uint32_t newcomer) const {
  // The address holding the most connections gives one up, the newcomer's own connection counted, so
  // that a guest opening connections in a loop closes only its own; among equals the oldest goes.
  std::size_t most = 0;
  for (const auto& [address, count] : rowsByPeer_) most = std::max(most, count + (address == newcomer ? 1 : 0));
  for (const Row& row : rows_) {
    const auto it = rowsByPeer_.find(row.peerAddress);
    const std::size_t count = it->second + (row.peerAddress == newcomer ? 1 : 0);
    if (count == most) return row.socket;
  }
  return rows_.front().socket;
}

void HttpRedirectServer::ReadReadyConnections() {
  epoll_event ready[READY_PER_WAKEUP];
  const int n = ::epoll_wait(watchSet_, ready, READY_PER_WAKEUP, 0);
  // A socket closed by an earlier entry of the batch has no row any more and is passed over.
  for (int i = 0; i < n; ++i) RedirectRead(ready[i].data.fd);
}

void HttpRedirectServer::RedirectRead(int socket) {
  Row* row = FindRow(socket);
  if (row == nullptr || receiveBuffer_.empty()) return;
  const ssize_t n = ::recv(socket, receiveBuffer_.data(), receiveBuffer_.size() - 1, MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    RedirectClose(socket);  // a reset before or during the answer
    return;
  }
  if (n == 0) {
    // End of file: the peer closed. A level-triggered notifier would otherwise fire for ever.
    RedirectClose(socket);
    return;
  }
  // One answer per connection: what comes after it, or after a refusal, is read and thrown away.
  if (row->state == RowState::Done) return;

  const std::size_t before = row->request.size();
  row->request.append(receiveBuffer_.data(), static_cast<std::size_t>(n));
  for (std::size_t i = before; i < row->request.size(); ++i) {
    char& c = row->request[i];
    if (c == '\0') {
      c = ' ';
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (row->request.size() <= SHORTEST_DECIDABLE) return;
  if (row->request.compare(0, 4, "get ") != 0) {
    HalfClose(*row);  // only GET is redirected
    return;
  }
  RedirectParseRequest(*row);
}

void HttpRedirectServer::RedirectClose(int socket) {
  const auto it = std::find_if(rows_.begin(), rows_.end(), [socket](const Row& r) { return r.socket == socket; });
  if (it != rows_.end()) {
    const auto count = rowsByPeer_.find(it->peerAddress);
    if (count != rowsByPeer_.end() && --count->second == 0) rowsByPeer_.erase(count);
    ReleaseRow(*it);
    rows_.erase(it);
    if (acceptPaused_) PauseAccept(false);
  }
  // A socket without a row is not ours to close: its number may already belong to someone else.
}

void HttpRedirectServer::RedirectParseRequest(Row& row) {
  const std::string& text = row.request;
  const bool headComplete = text.find("\r\n\r\n") != std::string::npos || text.find("\n\n") != std::string::npos;
  if (!headComplete) {
    if (text.size() > REDIRECT_MAX_HEAD_BYTES) HalfClose(row);
    return;
  }
  const std::size_t start = text.find("get ");
  const std::size_t end = text.find('\n', start);
  const bool http10 = std::string_view(text).substr(start, end - start).find("http/1.0") != std::string_view::npos;
  SendRedirect(row, http10);
  HalfClose(row);
}

void HttpRedirectServer::SendRedirect(Row& row, bool http10) {
  const std::string reply = RedirectReply(http10);
  const ssize_t n = ::send(row.socket, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n == static_cast<ssize_t>(reply.size())) return;
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    return;  // the peer is gone; its reset or end of file reaches RedirectRead, which removes the row
  }
  // A short write: the rest goes when the socket can take it, within the connection's lifetime.
  row.unsent = reply.substr(n > 0 ? static_cast<std::size_t>(n) : 0);
  const int fd = row.socket;
  row.writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
  connect(row.writeNotifier, &QSocketNotifier::activated, this, [this, fd] { FinishWrite(fd); });
}

std::string HttpRedirectServer::RedirectReply(bool http10) const {
  std::string reply = http10 ? "HTTP/1.0" : "HTTP/1.1";
  reply += " 302 Moved Temporarily\r\nLocation: ";
  reply += location_;
  reply += "\r\nConnection: close\r\n\r\n";
  return reply;
}

HttpRedirectServer::Row* HttpRedirectServer::FindRow(int socket) {
  for (Row& row : rows_) {
    if (row.socket == socket) return &row;
  }
  return nullptr;
}

void HttpRedirectServer::HalfClose(Row& row) {
  row.state = RowState::Done;
  row.request.clear();
  row.request.shrink_to_fit();
  // With part of the answer still queued, the shutdown waits for FinishWrite.
  if (row.unsent.empty()) ::shutdown(row.socket, SHUT_WR);
}

void HttpRedirectServer::FinishWrite(int socket) {
  Row* row = FindRow(socket);
  if (row == nullptr) return;
  const ssize_t n = ::send(socket, row->unsent.data(), row->unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n >= 0 && static_cast<std::size_t>(n) < row->unsent.size()) {
    row->unsent.erase(0, static_cast<std::size_t>(n));
    return;
  }
  // Sent whole, or the peer is gone (its reset then reaches RedirectRead).
  row->unsent.clear();
  DropNotifier(row->writeNotifier);
  if (row->state == RowState::Done) ::shutdown(socket, SHUT_WR);
}

void HttpRedirectServer::ReleaseRow(Row& row) {
  DropNotifier(row.writeNotifier);
  // Closing takes the socket out of the watch set: nothing duplicates it, and accept4 made it close on
  // exec (a child between fork and exec holds it briefly; what the set reports for it then finds no
  // row and is passed over).
  if (row.socket >= 0) ::close(row.socket);
  row.socket = -1;
}

void HttpRedirectServer::PauseAccept(bool paused) {
  acceptPaused_ = paused && listener_ >= 0;
  if (listenNotifier_ != nullptr) listenNotifier_->setEnabled(!acceptPaused_);
}

}  // namespace qor
