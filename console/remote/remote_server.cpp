#include "console/remote/remote_server.h"

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTcpSocket>

#include "console/common/net_text.h"

namespace qor {
namespace {

Q_LOGGING_CATEGORY(lcRemote, "qor.remote", QtInfoMsg)

// Qt reads at most this much of a connection ahead of the service, so a flooding peer costs bounded
// memory: one request's worth.
constexpr qint64 SOCKET_READ_BUFFER = REMOTE_MAX_REQUEST;

}  // namespace

CRemoteServer::CRemoteServer(IRemoteHost& host, const IClock& clock, Notify notify, QObject* parent)
    : QObject(parent), host_(host), clock_(clock), notify_(std::move(notify)) {
  setObjectName("RemoteServer");
  loginTimer_.setSingleShot(true);
  loginTimer_.setInterval(LOGIN_TIMEOUT_MS);
  requestTimer_.setSingleShot(true);
  requestTimer_.setInterval(REQUEST_TIMEOUT_MS);
  connect(&loginTimer_, &QTimer::timeout, this, &CRemoteServer::OnLoginTimeout);
  connect(&requestTimer_, &QTimer::timeout, this, &CRemoteServer::OnRequestTimeout);
  logTimer_.setSingleShot(true);
  connect(&logTimer_, &QTimer::timeout, this, &CRemoteServer::LogLeftOut);
}

CRemoteServer::~CRemoteServer() { Stop(); }

bool CRemoteServer::Start(int port, const std::string& proof) {
  Stop();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t len = sizeof addr;
  // A backlog of 1: the service serves one console, whose two connections come one after the other.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  port_ = ntohs(addr.sin_port);
  proof_ = proof;
  acceptNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(acceptNotifier_, &QSocketNotifier::activated, this, &CRemoteServer::OnAccept);
  return true;
}

void CRemoteServer::Stop() {
  if (!Running()) return;
  DropLink();
  // The notifier goes before its descriptor closes.
  delete acceptNotifier_;
  acceptNotifier_ = nullptr;
  ::close(listenFd_);
  listenFd_ = -1;
  port_ = 0;
}

bool CRemoteServer::Accepting() const { return acceptNotifier_ != nullptr && acceptNotifier_->isEnabled(); }

void CRemoteServer::SetAccepting(bool on) {
  if (acceptNotifier_ != nullptr) acceptNotifier_->setEnabled(on);
}

std::int64_t CRemoteServer::StatusBytesUnsent() const { return status_ != nullptr ? status_->bytesToWrite() : 0; }

void CRemoteServer::OnAccept() {
  if (!Running()) return;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  if (peer.sin_family != AF_INET || status_ != nullptr) {
    ::close(fd);
    return;
  }
  // An address in its pause after refused proofs is turned away before anything is read, so its
  // connections never hold the one console's place.
  if (brake_.Paused(peer.sin_addr.s_addr, clock_.MonotonicMs())) {
    ::close(fd);
    LogDrop(RemoteDrop::Braked, peer.sin_addr.s_addr);
    return;
  }
  auto* socket = new QTcpSocket(this);
  if (!socket->setSocketDescriptor(fd)) {
    ::close(fd);
    delete socket;
    return;
  }
  socket->setReadBufferSize(SOCKET_READ_BUFFER);
  if (command_ == nullptr) {
    command_ = socket;
    commandPeer_ = peer.sin_addr.s_addr;
    loggedIn_ = false;
    proofBytes_.clear();
    requests_.Clear();
    connect(socket, &QTcpSocket::readyRead, this, &CRemoteServer::OnCommandReadable);
    connect(socket, &QTcpSocket::disconnected, this, &CRemoteServer::CloseLink);
    loginTimer_.start();
    return;
  }
  // Only the command connection's own computer may receive the online list: a stranger who connects
  // between the console's two connections is turned away and the console's own one still comes.
  if (peer.sin_addr.s_addr != commandPeer_) {
    socket->abort();
    delete socket;
    LogDrop(RemoteDrop::StrangerStatus, peer.sin_addr.s_addr);
    return;
  }
  status_ = socket;
  // The service sends on this connection only; what arrives is dropped at once, so a close is seen
  // and nothing piles up.
  connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
  connect(socket, &QTcpSocket::disconnected, this, &CRemoteServer::CloseLink);
  SetAccepting(false);
}

void CRemoteServer::OnCommandReadable() {
  QTcpSocket* const socket = command_;
  if (socket == nullptr) return;
  while (command_ == socket && socket->bytesAvailable() > 0) {
    const QByteArray chunk = socket->read(REMOTE_MAX_REQUEST);
    if (!loggedIn_) {
      proofBytes_.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
      if (proofBytes_.size() >= proof_.size()) HandleProof();
      continue;
    }
    // Each request has the time-out from its own first byte: the first byte of the bytes held after
    // the last whole request arrived in this read at the latest.
    const bool fresh = requests_.Pending() == 0;
    requests_.Feed(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
    if (fresh) requestStartMs_ = clock_.MonotonicMs();
    while (command_ == socket) {
      auto frame = requests_.Next();
      if (!frame) break;
      HandleRequest(*frame);
      requestStartMs_ = clock_.MonotonicMs();
    }
    if (command_ == socket && requests_.Failed()) DropLinkFor(requests_.Drop());
  }
  if (command_ != socket || !loggedIn_) return;
  // A peer that stops half-way through a request ends the link.
  if (requests_.Pending() == 0) {
    requestTimer_.stop();
  } else if (!requestTimer_.isActive()) {
    requestTimer_.start(REQUEST_TIMEOUT_MS);
  }
}

void CRemoteServer::HandleProof() {
  // The whole gathered text must be the proof: the same length, and the same bytes compared in
  // constant time, so neither a NUL with more after it nor the time taken gives anything away.
  if (ProofMatches(proofBytes_, proof_)) {
    proofBytes_.clear();
    loggedIn_ = true;
    loginTimer_.stop();
    brake_.Cleared(commandPeer_);
    SendReply(std::string(REMOTE_LOGIN_ACCEPTED));
    return;
  }
  proofBytes_.clear();
  // Each refusal in a row doubles the address's pause. A connection waiting from the same address
  // (its status connection) is turned away at its accept; one from another address is served.
  const std::uint32_t peer = commandPeer_;
  const int refusals = brake_.Refused(peer, clock_.MonotonicMs());
  DropLinkFor(RemoteDrop::ProofRefused);
  // Once per streak the operator hears of it: the address and the count, never what was sent.
  if (refusals == GUESSING_NOTICE_AFTER && notify_) {
    std::string text = REMOTE_GUESSING_TEXT;
    text.replace(text.find("%d"), 2, std::to_string(refusals));
    text.replace(text.find("%s"), 2, AddressText(peer));
    notify_(text, {});
  }
}

void CRemoteServer::LogDrop(RemoteDrop reason, std::uint32_t peer, const std::string& message) const {
  LogLeftOut();
  if (logLimiter_.Allow(RemoteDropTag(reason), clock_.MonotonicMs())) {
    if (message.empty()) {
      qCInfo(lcRemote) << RemoteDropTag(reason) << AddressText(peer).c_str();
    } else {
      qCInfo(lcRemote) << RemoteDropTag(reason) << AddressText(peer).c_str() << message.c_str();
    }
  }
  LogLeftOut();  // nothing is due yet: arms the timer for this window's count
}

void CRemoteServer::LogLeftOut() const {
  for (const auto& left : logLimiter_.TakeLeftOut(clock_.MonotonicMs())) {
    qCInfo(lcRemote) << "REMOTE_LEFT_OUT" << left.reason.c_str() << left.count << "in" << left.windowMs / 1000 << "s";
  }
  if (const auto due = logLimiter_.NextDueMs(); due && !logTimer_.isActive()) {
    const std::uint64_t now = clock_.MonotonicMs();
    const std::uint64_t wait = std::min(*due > now ? *due - now : 0, CLogLimiter::LONGEST_WINDOW_MS);
    logTimer_.start(static_cast<int>(wait));
  }
}

void CRemoteServer::DropLinkFor(RemoteDrop reason) {
  LogDrop(reason, commandPeer_);
  CloseLink();
}

void CRemoteServer::OnLoginTimeout() {
  if (command_ != nullptr && !loggedIn_) DropLinkFor(RemoteDrop::LoginTimeout);
}

void CRemoteServer::OnRequestTimeout() {
  if (command_ == nullptr || requests_.Pending() == 0) return;
  const std::uint64_t elapsed = clock_.MonotonicMs() - requestStartMs_;
  if (elapsed >= static_cast<std::uint64_t>(REQUEST_TIMEOUT_MS)) {
    DropLinkFor(RemoteDrop::RequestTimeout);
    return;
  }
  // The request under way began after the timer started: it gets the rest of its own time.
  requestTimer_.start(REQUEST_TIMEOUT_MS - static_cast<int>(elapsed));
}

void CRemoteServer::CloseLink() {
  DropLink();
  if (Running()) SetAccepting(true);
}

void CRemoteServer::DropLink() {
  DropSocket(command_);
  DropSocket(status_);
  loggedIn_ = false;
  proofBytes_.clear();
  requests_.Clear();
  loginTimer_.stop();
  requestTimer_.stop();
}

void CRemoteServer::DropSocket(QTcpSocket*& socket) {
  if (socket == nullptr) return;
  QTcpSocket* s = socket;
  socket = nullptr;
  s->disconnect(this);
  s->disconnect(s);
  s->abort();
  // The link may end inside one of the socket's own signals.
  s->deleteLater();
}

void CRemoteServer::SendReply(const std::string& bytes) {
  if (command_ == nullptr) return;
  command_->write(bytes.data(), static_cast<qint64>(bytes.size()));
  // A console that stops reading its replies ends the link rather than piling them up.
  if (command_->bytesToWrite() > static_cast<qint64>(REMOTE_MAX_REQUEST)) DropLinkFor(RemoteDrop::RepliesUnread);
}

void CRemoteServer::PushStatus() {
  if (!Running() || status_ == nullptr || command_ == nullptr || !loggedIn_) return;
  if (status_->bytesToWrite() > 0) return;
  StatusPush push;
  push.statusText = host_.TotalRateText();
  const int rows = host_.RemoteRowCount();
  push.rows.resize(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < REMOTE_ROW_COLUMNS; ++c) {
      push.rows[static_cast<std::size_t>(r)][c] = host_.RemoteRowText(r, static_cast<int>(c));
    }
  }
  const std::string bytes = EncodeStatusPush(push);
  status_->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

}  // namespace qor
