#include "remote-console/remote_monitor_view.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <openssl/crypto.h>

#include "console/common/gbk.h"
#include "console/common/net_text.h"
#include "console/common/program_folder.h"

namespace qor::remote_console {
namespace {

// The console's pushes are read at most this far ahead of the merge.
constexpr qint64 STATUS_READ_BUFFER = 65536;
// The status connection's receive buffer in the system.
constexpr int STATUS_SYSTEM_BUFFER = 16384;

}  // namespace

CQorMonitorView::CQorMonitorView(IRemoteFrame& frame, IRemoteNotifier& notifier, IRemoteDialogs& dialogs,
                                 QObject* parent)
    : QObject(parent), frame_(frame), notifier_(notifier), dialogs_(dialogs), users_(this) {
  loginTimer_.setSingleShot(true);
  connect(&loginTimer_, &QTimer::timeout, this, &CQorMonitorView::OnLoginTimeout);
}

CQorMonitorView::~CQorMonitorView() {
  DropSocket(command_);
  DropSocket(statusSocket_);
}

void CQorMonitorView::OnInitialUpdate() {
  programFolder_ = ProgramFolder();
  UpdateLinkState();
  LoadRemoteServerAddress(programFolder_, address_);
}

void CQorMonitorView::OnConnectRemoteServer() {
  if (Connected()) return;
  std::string password;
  if (!dialogs_.RunPassword(password)) return;
  const std::string proof = MakePasswordProof(password);
  OPENSSL_cleanse(password.data(), password.size());
  if (proof.empty()) return;

  const QHostAddress host(QString::fromStdString(address_.address));
  const auto port = static_cast<quint16>(address_.port);
  command_ = new QTcpSocket(this);
  command_->connectToHost(host, port);
  bool ok = command_->waitForConnected(connectTimeoutMs);
  if (ok) {
    statusSocket_ = new QTcpSocket(this);
    statusSocket_->setReadBufferSize(STATUS_READ_BUFFER);
    statusSocket_->connectToHost(host, port);
    ok = statusSocket_->waitForConnected(connectTimeoutMs);
    if (ok) statusSocket_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, STATUS_SYSTEM_BUFFER);
  }
  if (!ok) {
    DropSocket(command_);
    DropSocket(statusSocket_);
    notifier_.Notify(CONNECT_FAILURE_TEXT);
    return;
  }
  authBytes_.clear();
  pushes_.Clear();
  connect(command_, &QTcpSocket::readyRead, this, &CQorMonitorView::OnAuthReply);
  connect(command_, &QTcpSocket::disconnected, this, &CQorMonitorView::OnLinkClosed);
  connect(statusSocket_, &QTcpSocket::readyRead, this, &CQorMonitorView::OnStatusPush);
  connect(statusSocket_, &QTcpSocket::disconnected, this, &CQorMonitorView::OnLinkClosed);
  command_->write(proof.data(), static_cast<qint64>(proof.size()));
  loginTimer_.start(loginTimeoutMs);
  emit StateChanged();
}

void CQorMonitorView::OnAuthReply() {
  // After the login the replies are read right after each request.
  if (command_ == nullptr || loggedIn_ || inRequest_) return;
  const QByteArray got = command_->read(static_cast<qint64>(REMOTE_LOGIN_ACCEPTED.size() - authBytes_.size()));
  authBytes_.append(got.constData(), static_cast<std::size_t>(got.size()));
  if (authBytes_.size() < REMOTE_LOGIN_ACCEPTED.size()) return;
  loginTimer_.stop();
  if (authBytes_ != REMOTE_LOGIN_ACCEPTED) {
    DisconnectRemote();
    notifier_.Notify(LOGIN_REFUSED_TEXT);
    return;
  }
  loggedIn_ = true;
  if (!SendRemoteQuery(REMOTE_QUERY_STATUS)) {
    notifier_.Notify(CONNECT_FAILURE_TEXT);
    return;
  }
  UpdateLinkState();
  emit StateChanged();
  // A push that came with the login reply is merged now.
  OnStatusPush();
}

void CQorMonitorView::OnLoginTimeout() {
  if (command_ == nullptr || loggedIn_) return;
  DisconnectRemote();
  notifier_.Notify(CONNECT_FAILURE_TEXT);
}

void CQorMonitorView::OnLinkClosed() {
  const bool wasLoggedIn = loggedIn_;
  DisconnectRemote();
  // The console refuses a wrong proof by closing: before "11" a close means exactly that.
  if (!wasLoggedIn) notifier_.Notify(LOGIN_REFUSED_TEXT);
}

void CQorMonitorView::OnStatusPush() {
  QTcpSocket* const socket = statusSocket_;
  if (socket == nullptr || !loggedIn_) return;
  while (statusSocket_ == socket && socket->bytesAvailable() > 0) {
    const QByteArray chunk = socket->read(STATUS_READ_BUFFER);
    pushes_.Feed(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
    if (pushes_.Failed()) {
      // A length beyond any push the console sends: a false server.
      DisconnectRemote();
      return;
    }
    while (auto frame = pushes_.Next()) {
      const StatusPush push = ParseStatusPush(std::string_view(*frame).substr(REMOTE_PUSH_HEADER_BYTES));
      frame_.SetStatusText(push.statusText);
      users_.ApplyPush(push);
      ShowCount();
    }
  }
}

void CQorMonitorView::DisconnectRemote() {
  const bool was = command_ != nullptr || statusSocket_ != nullptr;
  DropSocket(command_);
  DropSocket(statusSocket_);
  loggedIn_ = false;
  authBytes_.clear();
  pushes_.Clear();
  status_ = {};
  loginTimer_.stop();
  users_.Clear();
  UpdateLinkState();
  if (was) emit StateChanged();
}

void CQorMonitorView::DropSocket(QTcpSocket*& socket) {
  if (socket == nullptr) return;
  QTcpSocket* s = socket;
  socket = nullptr;
  s->disconnect(this);
  s->abort();
  // The link may end inside one of the socket's own signals or waits.
  s->deleteLater();
}

void CQorMonitorView::UpdateLinkState() { frame_.ShowRunningControls(loggedIn_ ? 1 : 0); }

void CQorMonitorView::ShowCount() { frame_.SetCountText(std::to_string(users_.RowCount())); }

std::optional<std::string> CQorMonitorView::ReadReply(std::size_t n, qint64 deadline) {
  QTcpSocket* const socket = command_;
  while (command_ == socket && socket != nullptr && static_cast<std::size_t>(socket->bytesAvailable()) < n) {
    const qint64 left = deadline - QDeadlineTimer::current().deadline();
    if (left <= 0 || socket->state() != QAbstractSocket::ConnectedState) return std::nullopt;
    if (!socket->waitForReadyRead(static_cast<int>(left)) && command_ == socket &&
        static_cast<std::size_t>(socket->bytesAvailable()) < n) {
      return std::nullopt;
    }
  }
  if (command_ != socket || socket == nullptr) return std::nullopt;
  const QByteArray bytes = socket->read(static_cast<qint64>(n));
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::optional<std::string> CQorMonitorView::ReadWholeReply() {
  const qint64 deadline = QDeadlineTimer(replyTimeoutMs).deadline();
  const auto head = ReadReply(REMOTE_HEADER_BYTES, deadline);
  if (!head) return std::nullopt;
  const auto header = ParseRemoteHeader(*head);
  // No reply the console sends is longer than one request.
  if (!header || header->length > REMOTE_MAX_REQUEST_PAYLOAD) return std::nullopt;
  const auto payload = ReadReply(header->length, deadline);
  if (!payload) return std::nullopt;
  return *head + *payload;
}

std::optional<std::string> CQorMonitorView::Exchange(const std::string& request) {
  if (command_ == nullptr) return std::nullopt;
  inRequest_ = true;
  command_->write(request.data(), static_cast<qint64>(request.size()));
  auto reply = ReadWholeReply();
  inRequest_ = false;
  // A console that does not answer in time, or a false one, ends the link.
  if (!reply) DisconnectRemote();
  return reply;
}

bool CQorMonitorView::SendRemoteQuery(std::uint8_t code) {
  const auto reply = Exchange(EncodeRemoteFrame(REMOTE_KIND_QUERY, code, {}));
  if (!reply) return false;
  if (code == REMOTE_QUERY_STATUS) status_ = ParseRemoteStatus(std::string_view(*reply).substr(REMOTE_HEADER_BYTES));
  return true;
}

bool CQorMonitorView::SendRemoteCommand(std::uint8_t code, const std::string& text) {
  const auto reply = Exchange(EncodeRemoteFrame(REMOTE_KIND_COMMAND, code, GbkFromUtf8(text) + "\r\n"));
  return reply && static_cast<std::uint8_t>((*reply)[0]) != 0 && static_cast<std::uint8_t>((*reply)[1]) == code;
}

bool CQorMonitorView::CanDisconnectRow(int row) const {
  return loggedIn_ && row >= 0 && row < users_.RowCount() && ParseAddress(users_.Text(row, 0)).has_value();
}

void CQorMonitorView::OnDisconnectSelected(int row) {
  if (!CanDisconnectRow(row)) return;
  const std::string address = users_.Text(row, 0);
  if (!SendRemoteCommand(REMOTE_CMD_END_SESSION, address)) {
    notifier_.Notify(END_SESSION_FAILURE_TEXT);
    return;
  }
  // The row may have moved while the reply was awaited.
  users_.RemoveRow(users_.RowOf(address));
  ShowCount();
  emit StateChanged();
}

int CQorMonitorView::OnColumnClick(int column) {
  if (column < 0 || column >= CUserListModel::NUM_COLUMNS) return -1;
  int& direction = sortDirections_[static_cast<std::size_t>(column)];
  direction = direction == 0 ? 1 : 0;
  const int key = column | (direction != 0 ? SORT_ASCENDING : 0);
  users_.Sort(key);
  return key;
}

void CQorMonitorView::OnRemoteServerSettings() {
  RemoteServerAddress value = address_;
  if (!dialogs_.RunServerSettings(value)) return;
  address_ = value;
  // A change applies to the next connect; an unwritable file keeps the old one.
  SaveRemoteServerAddress(programFolder_, address_);
}

}  // namespace qor::remote_console
