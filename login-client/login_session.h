#pragma once
// The login client's session, without widgets: the login attempt with its resends, the handling of
// the server's reply, the one-second clock with the keep-alive and the countdown, and the logout. The
// dialog shows what the session signals and forwards the user's clicks; tests drive the same public
// operations and fire the timer by calling OnTimer.
//
// The datagrams are those of the client login protocol (console/common/login_protocol.h): the login
// request from a socket bound to the login port, its reply on that socket, keep-alives and logouts
// each from a fresh socket.

#include <cstdint>
#include <string>

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include "login-client/logout_sender.h"

class QUdpSocket;

namespace qor {

class CArpGuard;
class CLoginSettings;
class ISleeper;

// Where the session's messages go: the dialog shows a message box, tests record the texts.
class ILoginNotifier {
 public:
  virtual ~ILoginNotifier() = default;
  // Shows a refusal or a failure (UTF-8; lines end in "\r\n"; a box with the warning icon) to the
  // user without waiting for an answer.
  virtual void ShowMessage(const std::string& text) = 0;
  // Shows any other message (the portal's notice at login; a box with the information icon) the same
  // way.
  virtual void ShowNotice(const std::string& text) { ShowMessage(text); }
};

// The message texts of the session.
inline constexpr char MSG_NEED_ACCOUNT[] = "必须输入帐号和密码！";
inline constexpr char MSG_NEED_SERVER[] = "请先设置属性!";
inline constexpr char MSG_NO_SERVER[] = "找不到服务器!\r\n\r\n请确认IP地址设置无误，或者联系服务商!";
inline constexpr char MSG_TIME_USED_UP[] = "您可使用时间已经为零，不能再继续使用!";
inline constexpr char MSG_BEHIND_ROUTER[] = "您正在使用路由器或网关等设备，被禁止上网!\r\n详细情况，请联系服务商!";
inline constexpr char MSG_MORE_ADAPTERS[] = "上网时，只能存在一个处于活动状态的网络连接!\r\n详细情况，请联系服务商!";
inline constexpr char MSG_LOGGING_IN[] = "正在登录，请等待 ......";

// Requests of one attempt: the first and five resends, 2 s apart; the attempt gives up 2 s after
// the last, 12 s after the first.
inline constexpr int LOGIN_MAX_REQUESTS = 6;
inline constexpr int LOGIN_RESEND_MS = 2000;
inline constexpr int CLOCK_TICK_MS = 1000;
// A keep-alive goes out once more than this many ticks passed since the last one: every 5 s.
inline constexpr std::uint32_t KEEP_ALIVE_AFTER_TICKS = 4;
// The remaining time is shown only below six hours.
inline constexpr std::uint32_t REMAINING_SHOWN_BELOW = 21600;

class CLoginSession : public QObject {
  Q_OBJECT

 public:
  enum class State { Idle, LoggingIn, LoggedIn };
  // What OnLogin did.
  enum class LoginStart { Started, NotIdle, MissingAccount, MissingServer };

  // settings, arp, notifier and sleeper are not owned and must outlive the session. The login
  // socket binds bindAddress (the wildcard in the program; 127.0.0.1 in tests) and the login port.
  CLoginSession(CLoginSettings& settings, CArpGuard& arp, ILoginNotifier& notifier, ISleeper& sleeper,
                QHostAddress bindAddress = QHostAddress(QHostAddress::AnyIPv4), QObject* parent = nullptr);
  ~CLoginSession() override;

  // Starts a login attempt, only while idle: re-applies the recorded ARP entries, trims blanks around
  // name and password (UTF-8) and keeps them (LoginName(), Password()); with either empty shows
  // MSG_NEED_ACCOUNT, without a server address MSG_NEED_SERVER; otherwise sends what is left of the
  // last logout at once, sends the first request, starts the 2 s timer and goes to LoggingIn. save:
  // whether a successful login saves the account.
  LoginStart OnLogin(const std::string& name, const std::string& password, bool save);

  // The timer: while logging in the resends and the give-up; while logged in the clock.
  void OnTimer();

  // Drains the login socket: each datagram is read up to 255 bytes; those from other addresses than
  // the server are dropped; the first from the server ends the attempt as a welcome or a refusal.
  void OnLoginReply();

  // The user's logout (and the dialog's end): closes the login socket and stops the timer; when
  // logged in sends the logouts (and in anti-proxy mode removes the blocked ARP entries); then idle.
  void OnDisconnect();
  // The session of the desktop ends: as OnDisconnect, but the state is left as it is.
  void OnEndSession();

  // One LoginRequest to the server address and login port from the login socket, which is made
  // when there is none: bound to bindAddress and the login port, else to an ephemeral port. Nothing
  // goes out when the server address is not a dotted IPv4 address.
  void SendLogin();
  // One KeepAlive from a fresh socket.
  void SendContact();
  // Five logout datagrams from one fresh socket (bound to bindAddress), the first at once and the
  // others spread over 2.5 s on the loop's timer (CLogoutSender): the caller never waits.
  void SendLogout();
  // Sends what is left of the last logout, each at its time, waiting with the sleeper: at the
  // program's end (the destructor does it too).
  void FinishLogout() { logout_.FinishOnTime(); }
  // Whether logout datagrams are still to go out.
  bool LogoutRunning() const { return logout_.Running(); }
  // Shows the time online (and the time left, below six hours) in the status text.
  void ShowUseTime();

  // The status text for seconds online and the remaining time (0 = no countdown): "持续时间：" with
  // days, hours and minutes when above 0 and the seconds; "\r\n剩余时间：" with hours and minutes
  // when above 0 and the seconds, when remaining is above 0 and below 21600.
  static std::string UseTimeText(std::uint32_t secondsOnline, std::uint32_t remaining);

  State GetState() const { return state_; }
  const std::string& LoginName() const { return loginName_; }
  const std::string& Password() const { return password_; }
  // Texts of the status control (1007) and the account control (1012).
  const std::string& StatusText() const { return statusText_; }
  const std::string& AccountText() const { return accountText_; }
  std::uint32_t SecondsOnline() const { return secondsOnline_; }
  std::uint32_t RemainingTime() const { return remainingTime_; }
  bool AntiProxyMode() const { return antiProxy_; }
  int LoginAttempts() const { return loginAttempts_; }
  // The timer's period while it runs (2000 logging in, 1000 logged in); 0 when stopped.
  int TimerInterval() const { return timer_.isActive() ? timer_.interval() : 0; }
  // The local port of the login socket; 0 when there is none.
  std::uint16_t LocalPort() const;

 signals:
  void StateChanged(qor::CLoginSession::State state);
  void StatusTextChanged(const QString& text);
  void AccountTextChanged(const QString& text);
  // After a welcome: the window goes to the tray.
  void MinimizeRequested();

 private:
  void SetState(State state);
  void SetStatusText(const std::string& text);
  void SetAccountText(const std::string& text);
  bool OpenLoginSocket();
  void CloseLoginSocket();
  void HandleReply(const std::string& datagram);
  void HandleWelcome(const std::string& admission);
  void GiveUp();
  void Tick();
  void SendFromFreshSocket(const std::string& bytes);

  CLoginSettings& settings_;
  CArpGuard& arp_;
  ILoginNotifier& notifier_;
  QHostAddress bindAddress_;
  QTimer timer_;
  QUdpSocket* socket_ = nullptr;  // a child of the session; null when closed
  CLogoutSender logout_;

  State state_ = State::Idle;
  std::string loginName_;
  std::string password_;
  bool save_ = false;
  bool loggedIn_ = false;
  std::uint32_t secondsOnline_ = 0;
  std::uint32_t lastKeepAlive_ = 0;
  int loginAttempts_ = 0;
  bool replyReceived_ = false;
  std::uint32_t remainingTime_ = 0;
  bool antiProxy_ = false;
  std::string statusText_;
  std::string accountText_;
};

}  // namespace qor
