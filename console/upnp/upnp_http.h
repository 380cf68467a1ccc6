#pragma once
// The HTTP side of the UPnP gateway device on port 1900 of the LAN address: one request per
// connection, the two description documents, the fixed event subscription, M-SEARCH over TCP and
// the SOAP actions. Connections and HandleHttpRequest are members of CUpnpGatewayWnd
// (upnp_http.cpp); HandleHttpRequest touches no socket, so tests can run requests directly.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class QTcpSocket;

namespace qor {

// A head without its blank line may grow to this many bytes; one more and the connection closes.
inline constexpr std::size_t UPNP_HEAD_LIMIT = 2048;
// A body still incomplete is waited for only while its Content-Length is at most this.
inline constexpr int UPNP_BODY_WAIT_LIMIT = 1500;
// Received data is taken in pieces of at most this many bytes, like the reads the limits assume.
inline constexpr std::size_t UPNP_READ_CHUNK = 4095;
// A connection not answered this long after its accept is closed at the next timer tick.
inline constexpr std::uint64_t UPNP_CONNECTION_AGE_MS = 5000;
// An answer the peer has not taken this long after it was written is given up.
inline constexpr int UPNP_SEND_TIMEOUT_MS = 3000;
// Open connections at most, per client address and in all; the console's descriptors are shared by
// the database, the driver and every service, so one client looping on connect must not use them up.
inline constexpr int UPNP_MAX_CONNECTIONS_PER_CLIENT = 16;
inline constexpr int UPNP_MAX_CONNECTIONS = 128;

// One accepted connection.
struct UpnpHttpConnection {
  QTcpSocket* socket = nullptr;  // owned by the device; released with deleteLater
  std::uint32_t peer = 0;        // network byte order
  std::string peerText;          // "%d.%d.%d.%d"
  std::string request;           // everything received so far, ASCII letters lowercased
  std::uint64_t acceptMs = 0;    // the monotonic time of the accept
  bool done = false;             // answered or closed silently; later bytes are dropped
};

// What a request comes to.
struct HttpOutcome {
  enum Kind { NOT_DONE, DONE_SILENT, ANSWER };
  Kind kind = NOT_DONE;
  QByteArray answer;  // with ANSWER
};

// A document with its header block; the LAN text goes into HOST.
QByteArray DocumentAnswer(std::string_view document, std::string_view lanText);
// The answer to SUBSCRIBE (with its TIMEOUT line) or UNSUBSCRIBE (without).
QByteArray SubscriptionAnswer(std::string_view lanText, bool subscribe);

}  // namespace qor
