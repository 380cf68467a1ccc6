#pragma once
// The portal command listener: when the portal's channel is UDP (logintype.txt holding 0), the web
// portal announces logins, logouts and top-ups as datagrams to UDP 11115 of the console's LAN
// address. Only the portal host and 127.0.0.1 are heard; nothing is ever answered. One native UDP
// socket; runs on the console's thread only.

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/access/manage_client_command.h"
#include "console/access/web_error_log.h"

class QSocketNotifier;

namespace qor {

class CMySqlStore;
class ISessionAdmission;

class CManageClientWnd : public QObject {
  Q_OBJECT
 public:
  explicit CManageClientWnd(QObject* parent = nullptr);
  ~CManageClientWnd() override;
  CManageClientWnd(const CManageClientWnd&) = delete;
  CManageClientWnd& operator=(const CManageClientWnd&) = delete;

  // Stores the program folder (weberror.log goes there); true. Called once at start-up, only when
  // logintype.txt holds 0.
  bool Create(const std::string& folder);
  // The clock of weberror.log's windows (the real one unless set); it must outlive the listener.
  void SetClock(const IClock& clock) { log_.SetClock(clock); }
  // weberror.log as the listener writes it: a few lines a second for each reason, then the count.
  CWebErrorLog& Log() { return log_; }
  // Stop, at shut-down.
  void Destroy();

  // The peer whose commands are accepted besides 127.0.0.1: the portal host of the portal URL (see
  // PortalHostForListener), nothing when that is no dotted address.
  static std::optional<std::uint32_t> AllowedPeerFromUrl(const std::string& portalUrl);

  // At billing start: sets the bind address (the LAN address, network byte order) and the allowed
  // peer afresh, keeps the references (which must outlive the listener or the next Stop) and binds a
  // UDP socket to the bind address and port 11115. A failure is not reported; the listener then
  // receives nothing.
  void Start(std::uint32_t bindAddress, std::optional<std::uint32_t> allowedPeer, ISessionAdmission& admission,
             CMySqlStore& store);
  // At billing stop: closes the socket.
  void Stop();

  // The datagrams one wake-up takes at most: a burst of the portal's commands is served together, and
  // the loop still runs between bursts.
  static constexpr int COMMANDS_PER_WAKEUP = 64;

  // Receives the datagrams waiting (at most COMMANDS_PER_WAKEUP, each at most 1023 bytes) and hands
  // each on when its sender is the allowed peer or 127.0.0.1; others are dropped silently. Nothing
  // when none is waiting; any other receive error reopens the socket with the addresses of the last
  // start.
  void ReceiveCommand();

  // Checks one command and, when every check passes, has the engine act on it: a login is admitted
  // under the login name of its user id's usable account (dropped when there is none), a logout ends
  // the address's session unconditionally, a top-up adds to the user's session. Every command
  // dropped (malformed, refused for want of credit, a login without a usable account, a login the
  // engine turns away) leaves one line in weberror.log: why, and the command's text; a few lines a
  // second for each reason, then their count.
  void HandlePortalCommand(std::string_view datagram);

  // The bound socket, or -1 while stopped or when binding failed.
  int Socket() const { return socket_; }
  std::uint32_t BindAddress() const { return bindAddress_; }
  std::optional<std::uint32_t> AllowedPeer() const { return allowedPeer_; }

 private:
  void OpenSocket();
  void CloseSocket();
  // Appends message (UTF-8) and the command's first bytes, on one line, to weberror.log.
  void LogDrop(std::string_view message, std::string_view datagram);

  int socket_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  CWebErrorLog log_;
  std::uint32_t bindAddress_ = 0;
  std::optional<std::uint32_t> allowedPeer_;
  ISessionAdmission* admission_ = nullptr;
  CMySqlStore* store_ = nullptr;
};

}  // namespace qor
