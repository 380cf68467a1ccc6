#include "login-client/login_session.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QUdpSocket>

#include "console/common/clock.h"
#include "console/common/decimal_text.h"
#include "console/common/gbk.h"
#include "console/common/login_protocol.h"
#include "login-client/arp_guard.h"
#include "login-client/login_settings.h"

namespace qor {
namespace {

// A received text as the user sees it: up to its first NUL (the dialog shows C texts), GBK decoded,
// bytes that are not GBK shown as replacement characters.
std::string DisplayText(std::string_view gbk) { return Utf8FromGbk(gbk.substr(0, gbk.find('\0'))); }

void AppendCount(std::string& text, std::uint32_t value, const char* unit) {
  text += std::to_string(value);
  text += unit;
}

}  // namespace

CLoginSession::CLoginSession(CLoginSettings& settings, CArpGuard& arp, ILoginNotifier& notifier, ISleeper& sleeper,
                             QHostAddress bindAddress, QObject* parent)
    : QObject(parent),
      settings_(settings),
      arp_(arp),
      notifier_(notifier),
      bindAddress_(std::move(bindAddress)),
      logout_(sleeper) {
  connect(&timer_, &QTimer::timeout, this, &CLoginSession::OnTimer);
}

CLoginSession::~CLoginSession() { CloseLoginSocket(); }

CLoginSession::LoginStart CLoginSession::OnLogin(const std::string& name, const std::string& password, bool save) {
  if (state_ != State::Idle) return LoginStart::NotIdle;
  arp_.RestoreArpEntries();
  loginName_ = TrimBlanks(name);
  password_ = TrimBlanks(password);
  save_ = save;
  if (loginName_.empty() || password_.empty()) {
    notifier_.ShowMessage(MSG_NEED_ACCOUNT);
    return LoginStart::MissingAccount;
  }
  if (settings_.ServerAddress().empty()) {
    notifier_.ShowMessage(MSG_NEED_SERVER);
    return LoginStart::MissingServer;
  }
  // The last session's logout reaches the console before this login, never after it.
  logout_.SendRemainingNow();
  replyReceived_ = false;
  SendLogin();
  timer_.start(LOGIN_RESEND_MS);
  loginAttempts_ = 1;
  SetState(State::LoggingIn);
  SetStatusText(MSG_LOGGING_IN);
  return LoginStart::Started;
}

void CLoginSession::OnTimer() {
  if (loggedIn_) {
    Tick();
    return;
  }
  if (loginAttempts_ <= 0 || replyReceived_) return;
  if (loginAttempts_ < LOGIN_MAX_REQUESTS) {
    SendLogin();
    ++loginAttempts_;
  } else {
    GiveUp();
  }
}

void CLoginSession::GiveUp() {
  replyReceived_ = true;
  loginAttempts_ = 0;
  timer_.stop();
  // A reply that comes after the user was told there is no server must not log in unseen.
  CloseLoginSocket();
  SetState(State::Idle);
  notifier_.ShowMessage(MSG_NO_SERVER);
}

void CLoginSession::Tick() {
  ++secondsOnline_;
  if (remainingTime_ > 0) {
    --remainingTime_;
    if (remainingTime_ == 0) {
      OnDisconnect();
      notifier_.ShowMessage(MSG_TIME_USED_UP);
      return;
    }
  }
  ShowUseTime();
  if (secondsOnline_ - lastKeepAlive_ > KEEP_ALIVE_AFTER_TICKS) {
    lastKeepAlive_ = secondsOnline_;
    if (antiProxy_ && arp_.CheckSingleAdapter() != 0) {
      OnDisconnect();
      notifier_.ShowMessage(MSG_MORE_ADAPTERS);
      return;
    }
    SendContact();
  }
}

void CLoginSession::OnLoginReply() {
  const auto server = ParseServerAddress(settings_.ServerAddress());
  char buffer[LOGIN_REPLY_CLIENT_MAX_BYTES];
  // Any host of the LAN can send to this port: every pending datagram is read (a longer one is cut
  // at 255 bytes) and those from other addresses are dropped, so a flood cannot pile up.
  while (socket_ != nullptr && socket_->hasPendingDatagrams()) {
    QHostAddress sender;
    const qint64 n = socket_->readDatagram(buffer, sizeof buffer, &sender);
    if (n < 0) break;
    bool isIpv4 = false;
    const std::uint32_t from = sender.toIPv4Address(&isIpv4);
    if (!server || !isIpv4 || from != ntohl(*server)) continue;
    HandleReply(std::string(buffer, static_cast<std::size_t>(n)));
  }
}

void CLoginSession::HandleReply(const std::string& datagram) {
  replyReceived_ = true;
  CloseLoginSocket();
  loginAttempts_ = 0;
  timer_.stop();
  const LoginReply reply = ParseLoginReply(datagram);
  if (!reply.success) {
    SetState(State::Idle);
    notifier_.ShowMessage(DisplayText(reply.text));
    return;
  }
  HandleWelcome(reply.text);
}

void CLoginSession::HandleWelcome(const std::string& admission) {
  secondsOnline_ = 0;
  lastKeepAlive_ = 0;
  remainingTime_ = 0;
  antiProxy_ = false;
  settings_.StoreAccount(loginName_, password_, save_);

  // The server adds ip1, the address it saw, when it wants to know that no router shares the login.
  if (const auto ip1 = ReadAdmissionField(admission, "ip1")) {
    antiProxy_ = true;
    const char* refusal = nullptr;
    if (arp_.CheckBehindRouter(*ip1) != 0) {
      refusal = MSG_BEHIND_ROUTER;
    } else if (arp_.CheckSingleAdapter() != 0) {
      refusal = MSG_MORE_ADAPTERS;
    }
    if (refusal != nullptr) {
      SendLogout();
      SetState(State::Idle);
      notifier_.ShowMessage(refusal);
      return;
    }
  }
  if (const auto time = ReadAdmissionField(admission, "time")) remainingTime_ = ReadLeadingDecimal(*time);

  SetAccountText("帐号：" + loginName_ + "。状态：已连接 ......");
  arp_.PinArpEntries(settings_.ServerAddress());
  timer_.start(CLOCK_TICK_MS);
  loggedIn_ = true;
  SetState(State::LoggedIn);
  emit MinimizeRequested();
  if (const auto info = ReadAdmissionField(admission, "info")) notifier_.ShowNotice(DisplayText(*info));
}

void CLoginSession::OnDisconnect() {
  OnEndSession();
  SetState(State::Idle);
}

void CLoginSession::OnEndSession() {
  CloseLoginSocket();
  timer_.stop();
  // An attempt still running ends here without a logout: the server has admitted nothing yet.
  loginAttempts_ = 0;
  if (!loggedIn_) return;
  loggedIn_ = false;
  SendLogout();
  if (antiProxy_) arp_.RemoveBlockedArpEntries();
}

bool CLoginSession::OpenLoginSocket() {
  auto* socket = new QUdpSocket(this);
  // The server answers the request's source port, so when the login port cannot be had (port 80
  // without CAP_NET_BIND_SERVICE, or in use) any port will do.
  if (!socket->bind(bindAddress_, settings_.LoginPort(), QAbstractSocket::DontShareAddress) &&
      !socket->bind(bindAddress_, 0, QAbstractSocket::DontShareAddress)) {
    delete socket;
    return false;
  }
  connect(socket, &QUdpSocket::readyRead, this, &CLoginSession::OnLoginReply);
  socket_ = socket;
  return true;
}

void CLoginSession::CloseLoginSocket() {
  if (socket_ == nullptr) return;
  // Closed now, so nothing more is read; deleted later, since this may run inside its own signal.
  socket_->disconnect(this);
  socket_->close();
  socket_->deleteLater();
  socket_ = nullptr;
}

std::uint16_t CLoginSession::LocalPort() const { return socket_ != nullptr ? socket_->localPort() : 0; }

void CLoginSession::SendLogin() {
  if (socket_ == nullptr) OpenLoginSocket();
  const auto server = ParseServerAddress(settings_.ServerAddress());
  // Without a valid address nothing goes out (never a broadcast); the attempt runs out and gives up.
  if (socket_ != nullptr && server) {
    const std::string nameGbk = GbkFromUtf8(loginName_);
    std::string passwordGbk = GbkFromUtf8(password_);
    const std::string request = BuildLoginRequest(nameGbk, LoginProof(nameGbk, passwordGbk), arp_.GetAdapterMac());
    explicit_bzero(passwordGbk.data(), passwordGbk.size());
    socket_->writeDatagram(request.data(), static_cast<qint64>(request.size()), QHostAddress(ntohl(*server)),
                           settings_.LoginPort());
  }
  replyReceived_ = false;
}

void CLoginSession::SendContact() { SendFromFreshSocket(BuildKeepAlive(GbkFromUtf8(loginName_))); }

void CLoginSession::SendLogout() {
  const auto server = ParseServerAddress(settings_.ServerAddress());
  if (!server) return;
  logout_.Start(*server, settings_.LoginPort(), bindAddress_);
}

void CLoginSession::SendFromFreshSocket(const std::string& bytes) {
  const auto server = ParseServerAddress(settings_.ServerAddress());
  if (!server) return;
  // Keep-alives expect no answer; a socket that cannot be made is a silent failure.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(settings_.LoginPort());
  to.sin_addr.s_addr = *server;
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
}

void CLoginSession::ShowUseTime() { SetStatusText(UseTimeText(secondsOnline_, remainingTime_)); }

std::string CLoginSession::UseTimeText(std::uint32_t secondsOnline, std::uint32_t remaining) {
  std::string text = "持续时间：";
  const std::uint32_t days = secondsOnline / 86400;
  const std::uint32_t hours = secondsOnline % 86400 / 3600;
  const std::uint32_t minutes = secondsOnline % 3600 / 60;
  if (days > 0) AppendCount(text, days, " 天，");
  if (hours > 0) AppendCount(text, hours, " 小时，");
  if (minutes > 0) AppendCount(text, minutes, " 分钟，");
  AppendCount(text, secondsOnline % 60, " 秒");
  if (remaining > 0 && remaining < REMAINING_SHOWN_BELOW) {
    text += "\r\n剩余时间：";
    if (remaining / 3600 > 0) AppendCount(text, remaining / 3600, " 小时，");
    if (remaining % 3600 / 60 > 0) AppendCount(text, remaining % 3600 / 60, " 分钟，");
    AppendCount(text, remaining % 60, " 秒");
  }
  return text;
}

void CLoginSession::SetState(State state) {
  if (state_ == state) return;
  state_ = state;
  emit StateChanged(state);
}

void CLoginSession::SetStatusText(const std::string& text) {
  statusText_ = text;
  emit StatusTextChanged(QString::fromStdString(text));
}

void CLoginSession::SetAccountText(const std::string& text) {
  accountText_ = text;
  emit AccountTextChanged(QString::fromStdString(text));
}

}  // namespace qor
