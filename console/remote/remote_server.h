#pragma once
// The console's remote-management service: one remote console at a time logs in with the password's
// proof on its command connection, sends queries and commands there, and receives the online list on
// its status connection at every refresh tick. A native listening socket on every IPv4 interface,
// accepted connections as QTcpSockets; everything runs on the console's thread.
//
// The proof travels in clear and is the same at every login, so whoever reads it on the wire or in the
// console's remote.txt can log in; the service bounds what a stranger can do short of that: a login
// must come within the login time-out, a refused proof pauses accepting, the status connection must
// come from the command connection's address, every frame is bounded, and every command's values are
// checked before it acts.

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/common/remote_protocol.h"
#include "console/remote/remote_host.h"

class QSocketNotifier;
class QTcpSocket;

namespace qor {

// The operator's messages of the service's start.
inline constexpr const char* REMOTE_START_TEXT = "远程服务成功启动 ...... ";
// "%d": the port.
inline constexpr const char* REMOTE_START_FAILURE_TEXT = "远程管理服务启动失败，端口%d不可用！";

class CRemoteServer : public QObject {
  Q_OBJECT
 public:
  // A command connection must send its proof within this time of its accept.
  static constexpr int LOGIN_TIMEOUT_MS = 10000;
  // A request must be whole within this time of its first byte.
  static constexpr int REQUEST_TIMEOUT_MS = 10000;
  // After a refused proof nothing is accepted for this long.
  static constexpr int BRAKE_MS = 1000;

  // host must outlive the server.
  explicit CRemoteServer(IRemoteHost& host, QObject* parent = nullptr);
  ~CRemoteServer() override;
  CRemoteServer(const CRemoteServer&) = delete;
  CRemoteServer& operator=(const CRemoteServer&) = delete;

  // Listens on 0.0.0.0 at port (0: a free port, for tests) for clients that send proof. False, with
  // nothing left open, when the port cannot be bound. A running service is stopped first.
  bool Start(int port, const std::string& proof);
  // Closes both connections and the listener; nothing while stopped. Safe inside the service's own
  // handlers: the sockets go once the loop is back.
  void Stop();
  bool Running() const { return listenFd_ >= 0; }
  // The port the listener is bound to, 0 while stopped.
  int Port() const { return port_; }

  // Sends one status push when a logged-in console has both connections. A push is skipped while the
  // previous one is still unsent, so a console that stops reading costs at most one push.
  void PushStatus();

  // The link's state, for the view and tests.
  bool CommandConnected() const { return command_ != nullptr; }
  bool StatusConnected() const { return status_ != nullptr; }
  bool LoggedIn() const { return loggedIn_; }
  bool Accepting() const;
  // Bytes of the status connection not yet handed to the system.
  std::int64_t StatusBytesUnsent() const;

  // Handlers, public so tests can fire them.
  // The listener is readable: accepts one connection.
  void OnAccept();
  // The command connection is readable: the proof, then requests.
  void OnCommandReadable();
  // The login time-out: a command connection that has not logged in ends the link.
  void OnLoginTimeout();
  // The request time-out: a request still incomplete ends the link.
  void OnRequestTimeout();
  // The brake after a refused proof ends: accepting resumes.
  void OnBrakeEnd();
  // Ends the link: both connections close and accepting resumes (after the brake, when it runs).
  void CloseLink();

  QTimer& LoginTimer() { return loginTimer_; }
  QTimer& RequestTimer() { return requestTimer_; }
  QTimer& BrakeTimer() { return brakeTimer_; }

 private:
  void HandleProof();
  void HandleRequest(const std::string& frame);
  std::string AnswerQuery(std::uint8_t code) const;
  // Runs a command; false when it stopped the service (no reply then).
  bool ExecuteCommand(std::uint8_t code, std::string_view payload);
  void SetBasicSettings(std::string_view payload);
  bool SetNicAddresses(std::string_view payload);
  bool SetBilling(std::string_view payload);
  void EndSession(std::string_view payload);
  void SendReply(const std::string& bytes);
  // Closes both connections and forgets the login and any request under way.
  void DropLink();
  void DropSocket(QTcpSocket*& socket);
  void SetAccepting(bool on);

  IRemoteHost& host_;
  std::string proof_;
  int listenFd_ = -1;
  int port_ = 0;
  QSocketNotifier* acceptNotifier_ = nullptr;
  QTcpSocket* command_ = nullptr;
  QTcpSocket* status_ = nullptr;
  std::uint32_t commandPeer_ = 0;  // IPv4 of the command connection's peer, network byte order
  bool loggedIn_ = false;
  std::string proofBytes_;  // the proof gathered so far
  RemoteFrameReader requests_{REMOTE_HEADER_BYTES, REMOTE_MAX_REQUEST_PAYLOAD};
  QTimer loginTimer_;
  QTimer requestTimer_;
  QTimer brakeTimer_;
};

// The checks of the adapter command's 7 lines: every non-empty line 1 to 6 a strict dotted IPv4
// address, lines 2 and 5 contiguous masks, lines 1 and 4 usable addresses other than
// 255.255.255.255. The request, or nothing when a line fails.
std::optional<RemoteNicRequest> ParseRemoteNicRequest(std::string_view payload);

}  // namespace qor
