#pragma once
// The remote console's view: its link to the console's remote-management service (a command and a
// status connection), the online list it merges from the console's pushes, and its settings. A
// QObject without widgets: the frame and the dialogs reach it through the small interfaces below.

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

#include "console/common/remote_protocol.h"
#include "remote-console/remote_server_address.h"
#include "remote-console/user_list_model.h"

class QTcpSocket;

namespace qor::remote_console {

inline constexpr const char* CONNECT_FAILURE_TEXT = "连接远程管理服务器失败！";
inline constexpr const char* LOGIN_REFUSED_TEXT = "口令错误，远程管理服务器拒绝连接！";
inline constexpr const char* END_SESSION_FAILURE_TEXT = "关闭上网连接失败!";

// The frame as the view sees it.
class IRemoteFrame {
 public:
  virtual ~IRemoteFrame() = default;
  // 1: the link runs (logged in); 0: stopped.
  virtual void ShowRunningControls(int running) = 0;
  virtual void SetStatusText(const std::string& text) = 0;  // the console's total rate
  virtual void SetCountText(const std::string& text) = 0;   // the number of online users
};

// Message boxes that never block the caller.
class IRemoteNotifier {
 public:
  virtual ~IRemoteNotifier() = default;
  // Shows a refusal or a failure (the remote console tells nothing else): a box with the warning icon.
  virtual void Notify(const std::string& text) = 0;
};

// The view's dialogs; each returns true on OK.
class IRemoteDialogs {
 public:
  virtual ~IRemoteDialogs() = default;
  // CPasswordDlg: the password typed (UTF-8, never empty on OK).
  virtual bool RunPassword(std::string& password) = 0;
  // CRemoteServerDlg: port and address preset; on OK the dialog's values.
  virtual bool RunServerSettings(RemoteServerAddress& value) = 0;
};

class CQorMonitorView : public QObject {
  Q_OBJECT
 public:
  // Nothing is owned; all outlive the view.
  CQorMonitorView(IRemoteFrame& frame, IRemoteNotifier& notifier, IRemoteDialogs& dialogs, QObject* parent = nullptr);
  ~CQorMonitorView() override;

  // Start-up: the program folder, the stopped display and remote.txt.
  void OnInitialUpdate();

  // Command 32807: the password, both connections, the proof. A failed connect tells the operator.
  void OnConnectRemoteServer();
  // Command 32808, a close of either connection, a refused login: ends the link and empties the list.
  void DisconnectRemote();
  // Command 32809: the settings dialog; on OK remote.txt is written (silently not, when it cannot be).
  void OnRemoteServerSettings();
  // A click on a column header: the column's first click sorts ascending, the next descending. Returns
  // the key.
  int OnColumnClick(int column);
  // Commands 32782 and 32812: ends the row's user on the console; the row goes on success, otherwise
  // "关闭上网连接失败!".
  void OnDisconnectSelected(int row);
  // Whether the row may be disconnected: logged in, and its column 0 a dotted IPv4 address (a RADIUS
  // station text is not).
  bool CanDisconnectRow(int row) const;

  // Link state.
  bool Connected() const { return command_ != nullptr; }
  bool LoggedIn() const { return loggedIn_; }
  const RemoteStatus& Status() const { return status_; }
  CUserListModel& Users() { return users_; }
  const RemoteServerAddress& ServerAddress() const { return address_; }
  const std::string& ProgramFolderPath() const { return programFolder_; }

  // Time limits, shortened by tests.
  int connectTimeoutMs = 5000;
  int loginTimeoutMs = 10000;
  int replyTimeoutMs = 10000;

  // Handlers, public for tests.
  void OnAuthReply();
  void OnStatusPush();
  void OnLoginTimeout();
  // Sends a query and reads its whole reply; false when none came (the link then ends).
  bool SendRemoteQuery(std::uint8_t code);
  // Sends a command with text as its one line and reads the reply: true when it is a reply to code.
  bool SendRemoteCommand(std::uint8_t code, const std::string& text);

 signals:
  // The link or the list changed: commands re-evaluate their rules.
  void StateChanged();

 private:
  void OnLinkClosed();
  void UpdateLinkState();
  void ShowCount();
  // Reads exactly n bytes of the command connection, waiting at most until the deadline.
  std::optional<std::string> ReadReply(std::size_t n, qint64 deadline);
  std::optional<std::string> ReadWholeReply();
  // Sends a request and reads its whole reply (header and payload); nothing, with the link ended,
  // when none came in time.
  std::optional<std::string> Exchange(const std::string& request);
  void DropSocket(QTcpSocket*& socket);

  IRemoteFrame& frame_;
  IRemoteNotifier& notifier_;
  IRemoteDialogs& dialogs_;
  std::string programFolder_;
  RemoteServerAddress address_;
  CUserListModel users_;
  std::array<int, CUserListModel::NUM_COLUMNS> sortDirections_{};
  QTcpSocket* command_ = nullptr;
  QTcpSocket* statusSocket_ = nullptr;
  bool loggedIn_ = false;
  bool inRequest_ = false;
  std::string authBytes_;
  RemoteStatus status_;
  RemoteFrameReader pushes_{REMOTE_PUSH_HEADER_BYTES, REMOTE_MAX_PUSH};
  QTimer loginTimer_;
};

}  // namespace qor::remote_console
