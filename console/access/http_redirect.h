#pragma once
// The HTTP redirect: while web login is on, the driver steers the web requests of clients that have
// not logged in to TCP 11111 of the LAN address, and each GET is answered with "302 Moved Temporarily"
// to the portal URL, so that the browser opens the login page. The view owns one and calls
// RedirectServerStart and RedirectServerStop with billing and RedirectSweepIdle on each tick of its
// timer 1.
//
// The sockets are native and non-blocking on QSocketNotifiers: the half-close after the answer needs
// shutdown(SHUT_WR), which Qt's sockets do not offer.

#include <QObject>

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

namespace qor {

class IClock;

// TCP port of the LAN address to which the driver steers the web requests of clients not logged in.
inline constexpr std::uint16_t HTTP_REDIRECT_PORT = 11111;
// Connections accepted this long ago or longer are closed by the sweep.
inline constexpr std::uint64_t REDIRECT_LIFETIME_MS = 10000;
// A head that grows past this many bytes without its blank line is refused.
inline constexpr std::size_t REDIRECT_MAX_HEAD_BYTES = 2048;
// Open connections at most; to make room for a new one, the oldest connection of the address holding
// the most is closed.
inline constexpr std::size_t REDIRECT_MAX_CONNECTIONS = 512;
// The listener's backlog: the system's largest, so that one host connecting in a loop cannot fill the
// queue and make a browser wait for its SYN to be sent again.
inline constexpr int REDIRECT_BACKLOG = SOMAXCONN;
// Accepts per readiness of the listener at most: a burst of connections is served in a few wake-ups
// and still leaves the loop to the other services.
inline constexpr int REDIRECT_ACCEPTS_PER_ACTIVATION = 64;
// The operator's message when the listener cannot be set up.
inline constexpr char REDIRECT_START_FAILED_TEXT[] = "HTTP重定向服务启动失败，端口11111可能已被占用!";

class HttpRedirectServer : public QObject {
  Q_OBJECT
 public:
  enum class RowState { Reading, Done };

  // One accepted connection.
  struct Row {
    int socket = -1;
    std::string peer;          // "%d.%d.%d.%d"
    std::uint32_t peerAddress = 0;  // the same, network byte order
    std::string request;       // the head so far, ASCII lower-cased, NUL bytes as blanks
    std::uint64_t acceptMs = 0;  // the clock's monotonic milliseconds at the accept
    RowState state = RowState::Reading;
    std::string unsent;        // the rest of the answer after a short write
    QSocketNotifier* writeNotifier = nullptr;
  };

  // failureNotice shows the operator a message (the view's notifier); it may be empty.
  HttpRedirectServer(IClock& clock, std::function<void(const std::string&)> failureNotice,
                     QObject* parent = nullptr);
  ~HttpRedirectServer() override;

  // At billing start with web login on: listens on lanAddress (IPv4, network byte order) port 11111
  // with SO_REUSEADDR and a backlog of 5; the answer's Location is portalUrl (UTF-8) in GBK. On failure
  // releases what it took, shows REDIRECT_START_FAILED_TEXT through the failure notice and returns false.
  // A running listener is stopped first.
  bool RedirectServerStart(std::uint32_t lanAddress, const std::string& portalUrl);
  // At billing stop: closes every connection, empties the table and closes the listener.
  void RedirectServerStop();
  // Timer 1: closes every connection accepted REDIRECT_LIFETIME_MS or more ago, and resumes accepting
  // when a failed accept had paused it.
  void RedirectSweepIdle();

  // Readiness of the listener (accept) or of a connection (read); other sockets are ignored.
  void OnRedirectSocket(int socket);
  // Accepts one connection and adds its row, closing one of the address holding the most when the
  // table is full (RedirectEvictionVictim); false
  // when none was accepted. A failed accept (EMFILE included) pauses accepting until a row is freed or
  // the next sweep.
  bool RedirectAccept();
  // Reads what the connection has sent and answers once its head is complete. End of file or a
  // receive error closes the connection; bytes after the answer or a refusal are thrown away.
  void RedirectRead(int socket);
  // Removes the socket's row, if any, and closes the socket.
  void RedirectClose(int socket);
  // Decides on a row whose text begins with "get ": waits for the blank line up to 2048 bytes,
  // refuses past it, else answers in the request line's HTTP version. Then half-closes.
  void RedirectParseRequest(Row& row);
  // Sends the 302 answer; the part a short write leaves waits for writability.
  void SendRedirect(Row& row, bool http10);

  // The answer to a request of the given version.
  std::string RedirectReply(bool http10) const;

  // Whether the listener is open (between a successful start and the stop).
  bool Listening() const { return listener_ >= 0; }
  // Whether a failed accept has paused accepting.
  bool AcceptPaused() const { return acceptPaused_; }
  // The connection table, oldest first; valid until the next call into the server.
  const std::vector<Row>& Connections() const { return rows_; }

 private:
  Row* FindRow(int socket);
  // The connection a full table gives up for a newcomer from the address: the oldest of the address
  // holding the most, the newcomer counted.
  int RedirectEvictionVictim(std::uint32_t newcomer) const;
  void HalfClose(Row& row);
  void FinishWrite(int socket);
  void ReleaseRow(Row& row);
  void PauseAccept(bool paused);
  // Reads the connections the watch set reports ready.
  void ReadReadyConnections();

  IClock& clock_;
  std::function<void(const std::string&)> failureNotice_;
  int listener_ = -1;
  QSocketNotifier* listenNotifier_ = nullptr;
  bool acceptPaused_ = false;
  std::string location_;              // the portal URL's GBK bytes
  std::vector<char> receiveBuffer_;   // 65536 bytes while listening
  std::vector<Row> rows_;             // in accept order, oldest first
  // Open connections per peer address (network byte order); only addresses with one or more.
  std::unordered_map<std::uint32_t, std::size_t> rowsByPeer_;
  // The connections are watched in one epoll set behind one notifier: a connection then costs one
  // epoll_ctl, rather than a notifier added to and removed from the loop's poll list (each a wake-up
  // write), and a wake-up looks only at the ready ones.
  int watchSet_ = -1;
  QSocketNotifier* watchNotifier_ = nullptr;
};

}  // namespace qor
