#pragma once
// The console's server for the login client QorLogin: it authenticates login requests against the
// billing database and the web portal, has the session engine admit the session, answers with a
// login reply, keeps a table of the clients it admitted, refreshes them on keep-alives and ends their
// sessions on logout or when their keep-alives stop. One native UDP socket on the LAN address and the
// login port (qorport.txt); runs on the console's thread only. A login that reaches the portal blocks
// that thread for the portal client's bounded exchange; further datagrams wait in the socket, whose
// receive queue is made large enough that a flood arriving meanwhile does not push out other guests'
// keep-alives and logouts.

#include <netinet/in.h>

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "console/common/clock.h"
#include "console/common/login_protocol.h"

class QSocketNotifier;

namespace qor {

class CDatagramBatch;
class CMySqlStore;
class CPortalClient;
class ISessionAdmission;

class CPCServerWnd : public QObject {
  Q_OBJECT
 public:
  // The expiry sweep runs this often.
  static constexpr int SWEEP_INTERVAL_MS = 5000;
  // A client whose last contact is older than this is asked to be logged off.
  static constexpr std::uint32_t CONTACT_TIMEOUT_MS = 60000;
  // Datagrams read with one system call at most.
  static constexpr std::size_t DATAGRAMS_PER_BATCH = 64;
  // Batches read per wake-up at most: a flood is drained at the cost of its receives alone, and the
  // loop still turns between.
  static constexpr int BATCHES_PER_WAKEUP = 16;
  // After a login request that did not log in (any refusal, or no answer because the portal gave
  // none), the address's further login requests are dropped for this long: a flooding or guessing
  // host gets about one answer a second and costs the database and the portal one request a second.
  // The login client sends again only after 2 s, so an honest client is never held up by it.
  static constexpr std::uint32_t REFUSAL_BRAKE_MS = 1000;
  // Addresses braked at once at most; a full table drops the expired rows, then gives way to the one
  // braked longest ago.
  static constexpr std::size_t BRAKE_TABLE_SIZE = 1024;
  // The receive queue asked of the kernel: at about a kilobyte a queued datagram, some thousands of
  // datagrams, enough to hold a line-rate flood while a database or portal request holds the thread.
  static constexpr int RECEIVE_QUEUE_BYTES = 4 * 1024 * 1024;

  // One admitted client, keyed by its address alone (the login client sends keep-alives and the
  // logout from fresh ephemeral ports).
  struct ClientRow {
    std::uint32_t address = 0;      // IPv4, network byte order
    std::uint32_t lastContact = 0;  // console clock in ms, low 32 bits: the last login or accepted keep-alive
    std::string userId;
    std::string loginName;          // UTF-8; empty unless the creating request held "mac="
  };

  // Times come from clock (its monotonic milliseconds), which must outlive the server.
  explicit CPCServerWnd(const IClock& clock, QObject* parent = nullptr);
  ~CPCServerWnd() override;
  CPCServerWnd(const CPCServerWnd&) = delete;
  CPCServerWnd& operator=(const CPCServerWnd&) = delete;

  // Stores the program folder (qorport.txt is read there at each start); true. Called once at start-up.
  bool Create(const std::string& folder);
  // Stop, at shut-down.
  void Destroy();

  // At billing start. lanAddress (network byte order) not 0: empties the client table, keeps the
  // references (which must outlive the server or the next Stop), starts the 5 s sweep and derives the
  // ",ip2=" portal host from portalUrl (see PortalHostForLoginReply). lanAddress 0 keeps the previous
  // values. Then reads the login port from qorport.txt and binds a UDP socket to the LAN address and
  // that port; a failure is not reported (the server then receives nothing), and without any LAN
  // address nothing is bound. sendIp is the client anti-proxy setting (",ip1=").
  void Start(std::uint32_t lanAddress, ISessionAdmission& admission, CMySqlStore& store, CPortalClient& portal,
             bool sendIp, const std::string& portalUrl);
  // At billing stop: closes the socket and stops the sweep. The table stays until the next start.
  void Stop();

  // Removes the row of address, if any. The engine calls it whenever a session ends by another path.
  void RemoveClient(std::uint32_t address);

  // The sweep: each row silent for more than 60 s is logged off through the engine (keep-alive flag
  // 1); a row goes when the engine ended or does not know the session, and stays when it keeps it.
  void OnTimer();

  // Receives the datagrams waiting on the socket, a batch of at most DATAGRAMS_PER_BATCH (each at
  // most 4095 bytes) at a time and at most BATCHES_PER_WAKEUP batches. The login requests of braked
  // senders are dropped as they are read; the rest of a batch is handled in rounds: every sender's
  // first datagram, then every sender's second, and so on, so that one host sending fast delays
  // another by at most one datagram per round. Nothing when none is waiting or the receive fails.
  void ReceiveDatagram();

  // Handles one datagram from sender: a keep-alive, the logout or a login request. A login request
  // gets its reply, when it has one, on the server's socket to the sender's address and port; one
  // from a braked address is dropped unanswered before it is parsed. Keep-alives and logouts are
  // never braked.
  void HandleLoginDatagram(std::string_view datagram, const sockaddr_in& sender);
  // Whether login requests from address (network byte order) are dropped now.
  bool Braked(std::uint32_t address) const;

  const std::vector<ClientRow>& Clients() const { return clients_; }
  // The bound socket, or -1 while stopped or when binding failed.
  int Socket() const { return socket_; }
  // The login port of the last start.
  std::uint16_t LoginPort() const { return port_; }
  const std::string& PortalHost() const { return portalHost_; }
  const QTimer& SweepTimer() const { return timer_; }

 private:
  // The reply to a login request from address, or nothing (the request is dropped).
  std::optional<std::string> AnswerLogin(const LoginRequest& request, std::uint32_t address);
  // The account part of a login (lookups, prepaid activation, the proof): the user's row values and
  // LookupUser's result, or the refusal text in refusal.
  struct Account {
    int lookup = 0;  // 1, or -1 when the concurrent-login limit is reached
    std::string loginName;  // as stored: what admission checks and records, whatever was typed
    std::string userId;
    std::string userType;
    std::int32_t allowedLogins = 0;
  };
  std::optional<Account> Authenticate(const LoginRequest& request, const std::string& name, std::string_view& refusal);
  // The answer when the address already has a row: "welcome" for the same account, a refusal (and
  // the end of that session) for another; nothing to go on, after dropping a row without a session.
  std::optional<std::string> AnswerKnownAddress(std::uint32_t address, const std::string& userId, std::uint32_t now);
  // The answer when the account's concurrent-login limit is reached.
  std::string AnswerLoginLimit(const Account& account);
  // The portal's check, the bindings it returns and the engine's admission; nothing when the portal
  // did not answer.
  std::optional<std::string> CheckAndAdmit(const LoginRequest& request, const std::string& name,
                                           const Account& account, std::uint32_t address, std::uint32_t now);
  void HandleKeepAlive(std::string_view datagram, std::uint32_t address);
  void HandleLogout(std::uint32_t address);
  // The index of the row of address, or nothing.
  std::optional<std::size_t> FindRow(std::uint32_t address) const;
  std::uint32_t Now() const;
  void CloseSocket();
  // Handles the count datagrams of the last batch.
  void HandleBatch(std::size_t count);
  void Brake(std::uint32_t address);
  bool BrakedAt(std::uint32_t address, std::uint32_t now) const;

  const IClock& clock_;
  std::string folder_;
  int socket_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::uint32_t lanAddress_ = 0;
  std::uint16_t port_ = LOGIN_PORT_DEFAULT;
  ISessionAdmission* admission_ = nullptr;
  CMySqlStore* store_ = nullptr;
  CPortalClient* portal_ = nullptr;
  bool sendIp_ = false;
  QTimer timer_;
  std::vector<ClientRow> clients_;
  std::string portalHost_;
  // Braked addresses: address -> braked until (console clock, ms, low 32 bits).
  std::unordered_map<std::uint32_t, std::uint32_t> brakes_;
  std::unique_ptr<CDatagramBatch> batch_;  // DATAGRAMS_PER_BATCH receive buffers, made at the first read
};

}  // namespace qor
