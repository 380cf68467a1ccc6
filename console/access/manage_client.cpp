#include "console/access/manage_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <QSocketNotifier>

#include "console/access/session_admission.h"
#include "console/common/gbk.h"
#include "console/common/net_text.h"
#include "console/common/portal_url.h"
#include "console/database/mysql_store.h"

namespace qor {
namespace {

// The most of a refused command's text that its weberror.log line keeps.
constexpr std::size_t LOGGED_COMMAND_MAX_BYTES = 200;

// What weberror.log says of a dropped command, before the command's text: the portal gets no answer,
// so this line is the only trace of a command lost to a fault of the portal's.
std::string_view DropMessage(PortalCommandDrop why) {
  switch (why) {
    case PortalCommandDrop::None:
      break;
    case PortalCommandDrop::NoFrame:
      return "WEB服务器命令缺少<data=或</data>结尾，已丢弃：";
    case PortalCommandDrop::SeveralCommands:
      return "WEB服务器的一个数据包中有多条命令，已丢弃：";
    case PortalCommandDrop::UnknownCommand:
      return "WEB服务器命令的类型无效，已丢弃：";
    case PortalCommandDrop::BadAddress:
      return "WEB服务器命令的IP地址(ip=)无效，已丢弃：";
    case PortalCommandDrop::BadUserId:
      return "WEB服务器命令的用户编号(id=)无效，已丢弃：";
    case PortalCommandDrop::BadUserType:
      return "WEB服务器命令的用户类型(tp=)无效，已丢弃：";
    case PortalCommandDrop::BadTime:
      return "WEB服务器命令的时间(tm=)无效，已丢弃：";
    case PortalCommandDrop::BadFlow:
      return "WEB服务器命令的流量(dt=)无效，已丢弃：";
    case PortalCommandDrop::BadMac:
      return "WEB服务器命令的MAC地址(mc=)无效，已丢弃：";
    case PortalCommandDrop::NoCredit:
      return "WEB服务器命令的剩余时间或流量无效，已拒绝：";
  }
  return {};
}

// What weberror.log says of a login the engine turned away (its AdmitSessionFromManageClient
// codes), before the command's text: the portal shows the guest online, the console does not.
std::string_view RefusalMessage(int result) {
  switch (result) {
    case 1:
      return "在线用户数已满，WEB服务器登录命令已拒绝：";
    case 2:
      return "WEB服务器登录命令的IP地址已有其他账户在线，已拒绝：";
    case 3:
      return "WEB服务器登录命令的账户已绑定其他IP地址，已拒绝：";
    case 4:
      return "驱动程序未放行WEB服务器登录命令的IP地址，已拒绝：";
    default:
      return {};  // 0 admitted, 5 already online under this user id
  }
}

}  // namespace

CManageClientWnd::CManageClientWnd(QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("QorMonitorManageClientWindow"));
}

CManageClientWnd::~CManageClientWnd() { Stop(); }

bool CManageClientWnd::Create(const std::string& folder) {
  log_.SetFolder(folder);
  return true;
}

void CManageClientWnd::Destroy() { Stop(); }

std::optional<std::uint32_t> CManageClientWnd::AllowedPeerFromUrl(const std::string& portalUrl) {
  return ParseAddress(PortalHostForListener(portalUrl));
}

void CManageClientWnd::Start(std::uint32_t bindAddress, std::optional<std::uint32_t> allowedPeer,
                             ISessionAdmission& admission, CMySqlStore& store) {
  bindAddress_ = bindAddress;
  allowedPeer_ = allowedPeer;
  admission_ = &admission;
  store_ = &store;
  OpenSocket();
}

void CManageClientWnd::Stop() { CloseSocket(); }

void CManageClientWnd::OpenSocket() {
  CloseSocket();
  // Without a LAN address the socket would listen on every interface, the WAN side included.
  if (bindAddress_ == 0) return;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(PORTAL_COMMAND_PORT);
  addr.sin_addr.s_addr = bindAddress_;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  socket_ = fd;
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ReceiveCommand(); });
}

void CManageClientWnd::CloseSocket() {
  notifier_.reset();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void CManageClientWnd::ReceiveCommand() {
  char buffer[PORTAL_COMMAND_MAX_BYTES + 1];
  for (int i = 0; i < COMMANDS_PER_WAKEUP && socket_ >= 0; ++i) {
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t n = ::recvfrom(socket_, buffer, PORTAL_COMMAND_MAX_BYTES, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // The socket is broken: start it again on the same addresses.
      OpenSocket();
      return;
    }
    if (sender.sin_family != AF_INET) continue;
    const std::uint32_t from = sender.sin_addr.s_addr;
    if (from != htonl(INADDR_LOOPBACK) && (!allowedPeer_ || from != *allowedPeer_)) continue;
    HandlePortalCommand(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

void CManageClientWnd::HandlePortalCommand(std::string_view datagram) {
  if (admission_ == nullptr || store_ == nullptr) return;
  PortalCommandDrop why = PortalCommandDrop::None;
  const auto command = ParsePortalCommand(datagram, &why);
  if (!command) {
    LogDrop(DropMessage(why), datagram);
    return;
  }
  switch (command->kind) {
    case PortalCommand::Kind::Login: {
      // The command names no login name; the session takes that of the user id's usable account, as
      // the database login queue does, and without one the login is dropped as the queue drops it.
      std::string loginName;
      if (store_->GetLoginNameByUserId(command->userId, loginName) != 1) {
        LogDrop("WEB服务器登录命令的用户编号找不到唯一可用的账户，已丢弃：", datagram);
        return;
      }
      const int result = admission_->AdmitSessionFromManageClient(
          command->addressText, loginName, command->userId, command->userType,
          static_cast<std::uint32_t>(command->time), static_cast<std::uint32_t>(command->flow), command->mac);
      const std::string_view refused = RefusalMessage(result);
      if (!refused.empty()) LogDrop(refused, datagram);
      break;
    }
    case PortalCommand::Kind::Logout:
      admission_->LogoffByIp(command->address, 0);
      break;
    case PortalCommand::Kind::TopUp:
      admission_->AddTimeAndFlow(command->userId, command->time, command->flow);
      break;
  }
}

void CManageClientWnd::LogDrop(std::string_view message, std::string_view datagram) {
  // The command as the portal wrote it (GBK, like the log), on one line: it shows which value was refused.
  std::string text(datagram.substr(0, std::min(datagram.find('\0'), LOGGED_COMMAND_MAX_BYTES)));
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  log_.Write(message, GbkFromUtf8(message) + text);
}

}  // namespace qor
