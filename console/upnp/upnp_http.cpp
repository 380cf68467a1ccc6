#include "console/upnp/upnp_gateway.h"
#include "console/upnp/upnp_http.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include "console/common/decimal_text.h"
#include "console/common/net_text.h"
#include "console/upnp/ssdp_response.h"
#include "console/upnp/upnp_soap.h"

namespace qor {
namespace {

QByteArray Bytes(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

// Lowercases the ASCII letters of a received piece, which ends at its first NUL.
void AppendLowered(std::string& request, const char* data, std::size_t n) {
  const char* nul = static_cast<const char*>(std::memchr(data, '\0', n));
  if (nul != nullptr) n = static_cast<std::size_t>(nul - data);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = data[i];
    request.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
}

// The action elements a body is searched for, in order: the "u" prefix first, then "m".
struct ActionElement {
  std::string element;  // "<u:addportmapping"
  std::size_t action;   // index into UPNP_ACTIONS
};
const std::vector<ActionElement>& ActionElements() {
  static const std::vector<ActionElement> elements = [] {
    std::vector<ActionElement> v;
    for (const char* prefix : {"<u:", "<m:"}) {
      for (std::size_t i = 0; i < std::size(UPNP_ACTIONS); ++i) {
        std::string e = prefix;
        for (const char c : UPNP_ACTIONS[i]) e.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        v.push_back({e, i});
      }
    }
    return v;
  }();
  return elements;
}

}  // namespace

QByteArray DocumentAnswer(std::string_view document, std::string_view lanText) {
  std::string a;
  a.reserve(document.size() + 220);
  a.append("HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n");
  a.append("CONTENT-LENGTH: ").append(std::to_string(document.size())).append("\r\n");
  a.append("HOST: ").append(lanText).append(":1900\r\n");
  a.append("CACHE-CONTROL: no-cache\r\nSERVER: ").append(UPNP_SERVER_TEXT).append("\r\n");
  a.append("CONNECTION: close\r\n\r\n").append(document);
  return Bytes(a);
}

QByteArray SubscriptionAnswer(std::string_view lanText, bool subscribe) {
  std::string a = "HTTP/1.1 200 OK\r\nHOST: ";
  a.append(lanText).append(":1900\r\nSERVER: ").append(UPNP_SERVER_TEXT).append("\r\n");
  // No event message is ever sent; every subscriber gets the device's own identifier.
  a.append("SID: ").append(UPNP_DEVICE_UUID).append("\r\n");
  if (subscribe) a.append("TIMEOUT: Second-1800\r\n");
  a.append("CACHE-CONTROL: no-cache\r\nEXT:\r\nCONNECTION: close\r\n\r\n");
  return Bytes(a);
}

HttpOutcome CUpnpGatewayWnd::HandleHttpRequest(const std::string& text, const std::string& peerText) {
  const std::size_t blank = text.find("\r\n\r\n");
  if (blank == std::string::npos) {
    if (text.size() > UPNP_HEAD_LIMIT) return {HttpOutcome::DONE_SILENT, {}};
    return {HttpOutcome::NOT_DONE, {}};
  }
  if (text.starts_with("get ")) {
    // The path only has to begin with a document's path ("/igd.xml?x=1" is served).
    const std::string_view path = std::string_view(text).substr(4);
    if (path.starts_with("/igd.xml")) return {HttpOutcome::ANSWER, DocumentAnswer(deviceDoc_, lanText_)};
    if (path.starts_with("/conn.xml")) return {HttpOutcome::ANSWER, DocumentAnswer(serviceDoc_, lanText_)};
    return {HttpOutcome::ANSWER, Bytes(UPNP_404)};
  }
  if (text.starts_with("post ")) {
    bool silent = false;
    QByteArray answer = HandlePost(text, blank, peerText, silent);
    if (silent) return {HttpOutcome::DONE_SILENT, {}};
    if (answer.isEmpty()) return {HttpOutcome::NOT_DONE, {}};
    return {HttpOutcome::ANSWER, answer};
  }
  if (text.starts_with("subscribe")) return {HttpOutcome::ANSWER, SubscriptionAnswer(lanText_, true)};
  if (text.starts_with("unsubscribe")) return {HttpOutcome::ANSWER, SubscriptionAnswer(lanText_, false)};
  if (text.starts_with("m-search")) {
    QByteArray answer = BuildSsdpResponse(Bytes(text), lanText_);
    if (answer.isEmpty()) return {HttpOutcome::ANSWER, Bytes(UPNP_400)};
    // Over TCP the answer says that the connection closes after it.
    answer.chop(2);
    answer.append("CONNECTION: close\r\n\r\n");
    return {HttpOutcome::ANSWER, answer};
  }
  return {HttpOutcome::ANSWER, Bytes(UPNP_400)};
}

QByteArray CUpnpGatewayWnd::HandlePost(const std::string& text, std::size_t blank, const std::string& peerText,
                                       bool& silent) {
  const std::size_t header = text.find("\r\ncontent-length:", 5);
  if (header == std::string::npos) {
    silent = true;
    return {};
  }
  std::size_t v = header + 17;
  while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
  const std::size_t lineEnd = text.find("\r\n", v);
  if (lineEnd == std::string::npos) {
    silent = true;
    return {};
  }
  const int contentLength = ReadLeadingSignedDecimal(std::string_view(text).substr(v, lineEnd - v));
  if (contentLength < 1) {
    silent = true;
    return {};
  }
  const std::size_t bodyStart = blank + 4;
  const std::size_t bodyLength = text.size() - bodyStart;
  if (bodyLength < static_cast<std::size_t>(contentLength)) {
    // A body that is still short is waited for only while it is small; a whole one is handled.
    if (contentLength > UPNP_BODY_WAIT_LIMIT) silent = true;
    return {};
  }
  const std::string_view body = std::string_view(text).substr(bodyStart);
  for (const ActionElement& a : ActionElements()) {
    const std::size_t at = body.find(a.element);
    if (at == std::string_view::npos) continue;
    const std::size_t pos = bodyStart + at;
    switch (a.action) {
      case 0: return SoapAddPortMapping(text, pos, peerText);
      case 1: return SoapDeletePortMapping(text, pos, peerText);
      case 2: return SoapGetExternalIPAddress(text, pos, peerText);
      case 3: return SoapGetSpecificPortMappingEntry(text, pos, peerText);
      case 4: return SoapGetStatusInfo(text, pos, peerText);
      default: return SoapGetConnectionTypeInfo(text, pos, peerText);
    }
  }
  return Bytes(UPNP_401);
}

// --- connections ---------------------------------------------------------------------------------

UpnpHttpConnection* CUpnpGatewayWnd::FindConnection(QTcpSocket* socket) {
  for (UpnpHttpConnection& c : connections_) {
    if (c.socket == socket) return &c;
  }
  return nullptr;
}

void CUpnpGatewayWnd::OnHttpAccept() {
  if (!listener_) return;
  while (QTcpSocket* socket = listener_->nextPendingConnection()) {
    const std::uint32_t peer = htonl(socket->peerAddress().toIPv4Address());
    const bool admitted = peer != 0 && ClientAdmitted(peer);
    if (!admitted || ConnectionCount() >= UPNP_MAX_CONNECTIONS ||
        ConnectionCountOf(peer) >= UPNP_MAX_CONNECTIONS_PER_CLIENT) {
      // Closed at once without an answer.
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connections_.push_back(UpnpHttpConnection{socket, peer, AddressText(peer), {}, clock_.MonotonicMs(), false});
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnHttpRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { CloseHttpConnection(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
      // The peer's orderly close after our answer is no error of the connection.
      if (error != QAbstractSocket::RemoteHostClosedError) CloseHttpConnection(socket);
    });
  }
}

void CUpnpGatewayWnd::OnHttpRead(QTcpSocket* socket) {
  UpnpHttpConnection* c = FindConnection(socket);
  if (c == nullptr) return;
  char chunk[UPNP_READ_CHUNK];
  while (socket->bytesAvailable() > 0) {
    const qint64 n = socket->read(chunk, static_cast<qint64>(sizeof chunk));
    if (n <= 0) break;
    c = FindConnection(socket);
    if (c == nullptr) return;
    if (c->done) continue;  // bytes after the request are dropped
    AppendLowered(c->request, chunk, static_cast<std::size_t>(n));
    const HttpOutcome outcome = HandleHttpRequest(c->request, c->peerText);
    if (outcome.kind == HttpOutcome::NOT_DONE) continue;
    c->done = true;
    c->request.clear();
    c->request.shrink_to_fit();
    FinishConnection(socket, outcome);
  }
}

void CUpnpGatewayWnd::FinishConnection(QTcpSocket* socket, const HttpOutcome& outcome) {
  if (outcome.kind == HttpOutcome::ANSWER) socket->write(outcome.answer);
  // The answer is written, then the sending side closes. A peer that does not take the answer within
  // the send time-out loses it; nothing waits on the loop meanwhile.
  QTimer::singleShot(UPNP_SEND_TIMEOUT_MS, socket, [this, socket] { CloseHttpConnection(socket); });
  socket->disconnectFromHost();
}

void CUpnpGatewayWnd::CloseHttpConnection(QTcpSocket* socket) {
  const auto it = std::find_if(connections_.begin(), connections_.end(),
                               [socket](const UpnpHttpConnection& c) { return c.socket == socket; });
  if (it == connections_.end()) return;
  connections_.erase(it);
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void CUpnpGatewayWnd::ExpireHttpConnections() {
  const std::uint64_t now = clock_.MonotonicMs();
  std::vector<QTcpSocket*> old;
  for (const UpnpHttpConnection& c : connections_) {
    // An answered connection is closed by its send time-out; this catches one whose timer was lost.
    const std::uint64_t limit = c.done ? UPNP_CONNECTION_AGE_MS + UPNP_SEND_TIMEOUT_MS : UPNP_CONNECTION_AGE_MS;
    if (now - c.acceptMs >= limit) old.push_back(c.socket);
  }
  for (QTcpSocket* socket : old) CloseHttpConnection(socket);
}

}  // namespace qor
