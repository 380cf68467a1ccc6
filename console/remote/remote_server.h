#pragma once
// The console's remote-management service: one remote console at a time logs in with the password's
// proof on its command connection, sends queries and commands there, and receives the online list on
// its status connection at every refresh tick. A native listening socket on every IPv4 interface,
// accepted connections as QTcpSockets; everything runs on the console's thread.
//
// The proof travels in clear and is the same at every login, so whoever reads it on the wire or in the
// console's remote.txt can log in; the service bounds what a stranger can do short of that: a login
// must come within the login time-out, refused proofs pause their address longer and longer, the
// status connection must come from the command connection's address, every frame is bounded, and
// every command's values are checked before it acts. What it turns away goes to the log with its
// RemoteDrop tag.

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "console/common/clock.h"
#include "console/common/log_limiter.h"
#include "console/common/remote_protocol.h"
#include "console/remote/remote_brake.h"
#include "console/remote/remote_host.h"

class QSocketNotifier;
class QTcpSocket;

namespace qor {

// The operator's messages of the service's start.
inline constexpr const char* REMOTE_START_TEXT = "远程服务成功启动 ...... ";
// "%d": the port.
inline constexpr const char* REMOTE_START_FAILURE_TEXT = "远程管理服务启动失败，端口%d不可用！";
// The notice of a guessing streak: "%s" the address, "%d" the refused proofs in a row.
inline constexpr const char* REMOTE_GUESSING_TEXT = "远程管理服务：来自%s的登录口令已连续错误%d次，该地址的登录已被延迟！";
// The adapter command's change failed after its checks: billing runs again and nothing restarts. The
// part that failed follows on its own line.
inline constexpr const char* REMOTE_NIC_FAILURE_TEXT =
    "远程管理命令更改服务器IP地址失败！计费服务已重新启动，计算机没有重新启动，请检查网卡设置！";
// The adapter command was refused by the checks made while billing runs: nothing stopped. The part
// and why follow on their own line.
inline constexpr const char* REMOTE_NIC_REFUSED_TEXT =
    "远程管理命令更改服务器IP地址被拒绝！计费服务没有停止，计算机没有重新启动，请检查网卡设置！";

// The settings command was refused by its checks (the reply carries no status, so the remote sender
// does not learn of it): nothing changed. Why follows on its own line.
inline constexpr const char* REMOTE_SETTINGS_REFUSED_TEXT = "远程管理命令更改基本设置被拒绝！控制台的基本设置没有改变！";
// Why, for a command whose lines cannot be read as the settings at all.
inline constexpr const char* REMOTE_SETTINGS_MALFORMED_TEXT = "命令中的设置不足11行，或其数值、文本格式不正确。";

class CRemoteServer : public QObject {
  Q_OBJECT
 public:
  // A command connection must send its proof within this time of its accept.
  static constexpr int LOGIN_TIMEOUT_MS = 10000;
  // A request must be whole within this time of its own first byte.
  static constexpr int REQUEST_TIMEOUT_MS = 10000;
  // The operator hears of a guessing streak once, at this many refused proofs in a row.
  static constexpr int GUESSING_NOTICE_AFTER = 5;

  // What the operator is told, never modally: text, and for a refusal the remote console can repeat
  // at will (a command refused by its checks) why, on its own line; empty for a one-off message.
  using Notify = std::function<void(const std::string& text, const std::string& reason)>;

  // host and clock (its monotonic milliseconds time the brake and the request time-out) must outlive
  // the server.
  CRemoteServer(IRemoteHost& host, const IClock& clock, Notify notify, QObject* parent = nullptr);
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
  // The request time-out: a request still incomplete the time-out after its first byte ends the link.
  void OnRequestTimeout();
  // Ends the link: both connections close and accepting resumes.
  void CloseLink();

  QTimer& LoginTimer() { return loginTimer_; }
  QTimer& RequestTimer() { return requestTimer_; }
  const CRemoteGuessBrake& Brake() const { return brake_; }

 signals:
  // The service stopped on its own and may have started again (a failed adapter change): whoever
  // shows whether it runs looks again.
  void RunningChanged();

 private:
  void HandleProof();
  // Writes a drop to the log with the peer's address (network byte order) and, when given, the
  // operator's message that names the refused setting: a few lines a window for each reason, then
  // one line with the count of those left out (any host can connect and send).
  void LogDrop(RemoteDrop reason, std::uint32_t peer, const std::string& message = {}) const;
  // Logs the counts of drops left out whose windows have ended.
  void LogLeftOut() const;
  // Ends the link for a reason of the log.
  void DropLinkFor(RemoteDrop reason);
  void HandleRequest(const std::string& frame);
  std::string AnswerQuery(std::uint8_t code) const;
  // Runs a command; false when it stopped the service (no reply then).
  bool ExecuteCommand(std::uint8_t code, std::string_view payload);
  // Command 1; a refusal by the settings' checks gives their message in message.
  RemoteDrop SetBasicSettings(std::string_view payload, std::string& message);
  bool SetNicAddresses(std::string_view payload);
  // The adapter command once its checks passed: billing stops, the service stops, the adapters change
  // and the computer restarts; a failed change starts billing and the service again instead (the
  // remote console's link is closed either way). False: the link ended.
  bool ChangeNicAddresses(const RemoteNicRequest& request);
  bool SetBilling(std::string_view payload);
  void EndSession(std::string_view payload);
  void SendReply(const std::string& bytes);
  // Closes both connections and forgets the login and any request under way.
  void DropLink();
  void DropSocket(QTcpSocket*& socket);
  void SetAccepting(bool on);

  IRemoteHost& host_;
  const IClock& clock_;
  Notify notify_;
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
  std::uint64_t requestStartMs_ = 0;  // the first byte of the request under way
  CRemoteGuessBrake brake_;
  QTimer loginTimer_;
  QTimer requestTimer_;
  // The log's bound; the timer writes the counts once the flood is over.
  mutable CLogLimiter logLimiter_;
  mutable QTimer logTimer_;
};

// The adapter command's 7 lines as a request that passes CheckNicRequest; nothing otherwise, with the
// reason in reason when given.
std::optional<RemoteNicRequest> ParseRemoteNicRequest(std::string_view payload, RemoteDrop* reason = nullptr);

}  // namespace qor
