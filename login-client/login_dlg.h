#pragma once
// QorLogin's window: a thin dialog over CLoginSession. It shows the controls of the session's state
// (the name and password fields and their buttons while idle, the status text while logging in,
// the account text and "断开" once logged in), forwards clicks, and keeps the program in the tray
// while logged in. Widgets are named after the control ids of the original dialog: ctl1000 name,
// ctl1001 password, ctl1013 and ctl1014 their labels, ctl1008 "保存帐号和密码", ctl1007 status and
// time text, ctl1012 account text, btn1002 "登录", btn1003 "断开", btn1005 "属性", btn2 "取消".

#include <optional>

#include <QDialog>
#include <QSystemTrayIcon>

#include "login-client/login_session.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qor {

class CLoginSettings;

// The title QorLogin's window has always had.
inline constexpr char LOGIN_DIALOG_TITLE[] = "Qor宽带计费系统客户端";

class CLoginDlg : public QDialog {
  Q_OBJECT

 public:
  // session, settings and notifier are not owned and must outlive the dialog. The fields start with
  // the saved account of settings (already loaded).
  CLoginDlg(CLoginSession& session, CLoginSettings& settings, ILoginNotifier& notifier, QWidget* parent = nullptr);
  // Logs out (OnDisconnect) and removes the tray icon.
  ~CLoginDlg() override;

  // "登录" and Enter while idle: starts the attempt with the fields' texts. When name or password
  // is empty, the trimmed texts are written back and the name field gets the focus.
  void OnLogin();
  // "断开": logout, then idle.
  void OnDisconnect();
  // "属性": the server address dialog; a confirmed address is kept and saved.
  void OnProperties();
  // A left click (Trigger) on the tray icon while minimised or hidden shows the window in front.
  void OnTrayNotify(QSystemTrayIcon::ActivationReason reason);
  // The desktop session or the process ends: logout without changing the window.
  void OnEndSession();

  // Title bar close and Escape: while logged in the window is minimised, otherwise the dialog ends.
  void reject() override;

  // Whether minimising hides the window: only while a tray icon is visible. Tests set the answer.
  void SetTrayVisibleOverride(std::optional<bool> visible) { trayVisibleOverride_ = visible; }
  bool TrayVisible() const;
  QSystemTrayIcon* Tray() const { return tray_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void UpdateControls(CLoginSession::State state);

  CLoginSession& session_;
  CLoginSettings& settings_;
  ILoginNotifier& notifier_;
  QLineEdit* name_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLabel* nameLabel_ = nullptr;
  QLabel* passwordLabel_ = nullptr;
  QCheckBox* save_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* account_ = nullptr;
  QPushButton* login_ = nullptr;
  QPushButton* disconnect_ = nullptr;
  QPushButton* properties_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  std::optional<bool> trayVisibleOverride_;
};

// QorLogin's own icon, drawn rather than loaded, for the window and the tray.
QIcon LoginIcon();

// A text of the session for a widget: its "\r\n" line ends become "\n".
QString WidgetText(const std::string& text);

}  // namespace qor
