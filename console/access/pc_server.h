#pragma once
// The console's server for the login client QorLogin: it authenticates login requests against the
// billing database and the web portal, has the session engine admit the session, answers with a
// login reply, keeps a table of the clients it admitted, refreshes them on keep-alives and ends their
// sessions on logout or when their keep-alives stop. One native UDP socket on the LAN address and the
// login port (qorport.txt); runs on the console's thread only. A login that reaches the database or
// the portal blocks that thread for its bounded exchange; the socket is read out at each wake-up and
// between such logins, keep-alives are handled as they are read, logouts and login requests wait in
// short queues of the server's own (the logouts first). The engine takes the socket's datagrams in
// the same way between its pieces of slow driver work (TakeDatagrams), so that a flood fills the
// kernel's queue only while one such piece holds the thread.

#include <netinet/in.h>

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "console/common/clock.h"
#include "console/common/login_protocol.h"
#include "console/common/refusal_budget.h"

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
  // Batches read per reading of the socket at most: more than its queue holds (the kernel doubles
  // RECEIVE_QUEUE_BYTES and takes about 830 bytes for a small datagram: some 40,000 of them), so
  // that the socket is read out, yet a bound should a sender outpace the reading.
  static constexpr int BATCHES_PER_WAKEUP = 1024;
  // After a login request that did not log in (any refusal, or no answer because the portal gave
  // none), the address's further login requests are dropped for this long: a flooding or guessing
  // host gets about one answer a second. The login client sends again only after 2 s, so an honest
  // client is never held up by it.
  static constexpr std::uint32_t REFUSAL_BRAKE_MS = CRefusalBudget::BRAKE_MS;
  // An address refused within this long is a suspect: its logins come after everyone else's, and
  // all suspects together get at most SUSPECT_LOGINS_PER_SECOND logins worked through (the database,
  // the portal) a second, however many addresses a flood forges (see CRefusalBudget: newcomers'
  // refusals share it, and a resend of a login dropped for it has part of it kept).
  static constexpr std::uint32_t SUSPECT_MS = CRefusalBudget::SUSPECT_MS;
  static constexpr int SUSPECT_LOGINS_PER_SECOND = CRefusalBudget::SHARE_PER_SECOND;
  // A request refused for what it says alone (no such account, a wrong password, the portal's
  // refusal of the account) or left unanswered by the portal gets the same outcome again for this
  // long from any address, without the database or the portal: a flood of one request from any
  // number of addresses costs them one request a second.
  static constexpr std::uint32_t REMEMBERED_REFUSAL_MS = 1000;
  // Requests remembered at most; a full memory drops the expired ones, then all.
  static constexpr std::size_t REMEMBERED_REFUSALS_MAX = 4096;
  // Login requests waiting for their turn at most (one per address): from addresses not suspect,
  // and from suspects (as many again for resends). Further ones are dropped unanswered; the client
  // sends again after 2 s.
  static constexpr std::size_t PENDING_LOGINS_MAX = 256;
  static constexpr std::size_t PENDING_SUSPECT_LOGINS_MAX = 32;
  // Login requests worked through per turn of the loop at most, and the time after which no further
  // one is begun; the rest wait for the next turn, after the loop's other work.
  static constexpr int LOGINS_PER_TURN = 8;
  static constexpr int LOGIN_WORK_PER_TURN_MS = 20;
  // After an online client's repeated login (same name, same proof) was answered from the table,
  // the same datagram from the address is dropped for this long, as after a refusal, though the
  // address is no suspect for it.
  static constexpr std::uint32_t REPEAT_ANSWER_MS = REFUSAL_BRAKE_MS;
  // The receive queue asked of the kernel: about 40,000 small datagrams, some 0.8 s of a flood of
  // 50,000 a second, so that what arrives while one slow driver exchange (the engine takes the socket
  // between them), a database statement or a portal request holds the thread waits rather than being
  // dropped. Kernel memory is taken only as datagrams wait.
  static constexpr int RECEIVE_QUEUE_BYTES = 16 * 1024 * 1024;

  // One admitted client, keyed by its address alone (the login client sends keep-alives and the
  // logout from fresh ephemeral ports).
  struct ClientRow {
    std::uint32_t address = 0;      // IPv4, network byte order
    std::uint64_t lastContact = 0;  // console's monotonic ms: the last login or accepted keep-alive
    std::string userId;
    std::string loginName;          // UTF-8; empty unless the creating request held "mac="
    std::string request;            // RequestKey of the login that created the row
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
  // At billing stop: ends the sessions of the logouts already read, closes the socket and stops the
  // sweep. The table stays until the next start.
  void Stop();

  // Removes the row of address, if any. The engine calls it whenever a session ends by another path.
  void RemoveClient(std::uint32_t address);

  // The sweep: each row silent for more than 60 s is logged off through the engine (keep-alive flag
  // 1); a row goes when the engine ended or does not know the session, and stays when it keeps it.
  void OnTimer();

  // Reads the socket out, a batch of at most DATAGRAMS_PER_BATCH (each at most 4095 bytes) at a time
  // and at most BATCHES_PER_WAKEUP batches, then works through what waits. As they are read:
  // keep-alives are handled; a logout from an address with a row takes the row away and waits to end
  // its session; an online client's repeated login is answered from the table; the login requests of
  // braked senders are dropped; a remembered refusal is answered again; any other login request waits
  // in the queue (from a suspect, behind the others). Then every waiting logout ends its session, and
  // at most LOGINS_PER_TURN queued requests are worked through (for LOGIN_WORK_PER_TURN_MS at most),
  // the socket read out again after each; what is left waits for the loop's next turn.
  void ReceiveDatagram();
  // Reads the socket out as ReceiveDatagram does, but leaves what waits for the loop's next turn: no
  // session is ended or admitted here, so the engine may call it between two pieces of its own work.
  // Does nothing while stopped, or when called from within the server's own reading.
  void TakeDatagrams();

  // Handles one datagram from sender at once, without the queue: a keep-alive, the logout or a login
  // request. A login request gets its reply, when it has one, on the server's socket to the sender's
  // address and port; one from a braked address is dropped unanswered. Keep-alives and logouts are
  // never braked.
  void HandleLoginDatagram(std::string_view datagram, const sockaddr_in& sender);
  // Whether login requests from address (network byte order) are dropped now (after a repeat
  // answered from the table, only that repeat).
  bool Braked(std::uint32_t address) const;
  // Login requests waiting in the queue.
  std::size_t PendingLogins() const { return pending_.Size(); }
  // Logouts read whose session is still to be ended.
  std::size_t PendingLogouts() const { return pendingLogouts_.size(); }
  // The key of a request in the memory of refusals and in a row: its name and proof.
  static std::string RequestKey(const LoginRequest& request);

  const std::vector<ClientRow>& Clients() const { return clients_; }
  // The bound socket, or -1 while stopped or when binding failed.
  int Socket() const { return socket_; }
  // The login port of the last start.
  std::uint16_t LoginPort() const { return port_; }
  const std::string& PortalHost() const { return portalHost_; }
  const QTimer& SweepTimer() const { return timer_; }

 private:
  // The reply to a login request from address, or nothing (the request is dropped). remember: the
  // outcome depends on the request alone and may answer the same request again for a while.
  std::optional<std::string> AnswerLogin(const LoginRequest& request, std::uint32_t address, bool& remember);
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
  std::optional<std::string> AnswerKnownAddress(std::uint32_t address, const std::string& userId, std::uint64_t now);
  // The answer when the account's concurrent-login limit is reached.
  std::string AnswerLoginLimit(const Account& account);
  // The portal's check, the bindings it returns and the engine's admission; nothing when the portal
  // did not answer.
  std::optional<std::string> CheckAndAdmit(const LoginRequest& request, const std::string& name,
                                           const Account& account, std::uint32_t address, std::uint64_t now,
                                           bool& remember);
  void HandleKeepAlive(std::string_view datagram, std::uint32_t address);
  void HandleLogout(std::uint32_t address);
  // A logout as read: the row goes now, so that the repeats find none; the session ends in the
  // server's turn (EndPendingLogouts).
  void TakeLogout(std::uint32_t address);
  void EndPendingLogouts();
  // The loop serves what waits on its next turn.
  void ContinueLater();
  // The index of the row of address, or nothing.
  std::optional<std::size_t> FindRow(std::uint32_t address) const;
  std::uint64_t Now() const;
  void CloseSocket();
  // One login request waiting for its turn.
  struct PendingLogin {
    sockaddr_in sender{};
    LoginRequest request;
    std::uint64_t fingerprint = 0;
  };
  // Reads the socket out and sorts what it read (see ReceiveDatagram).
  void ReadSocket();
  // Handles the count datagrams of the last batch.
  void HandleBatch(std::size_t count);
  // Sorts one login request as it is read: answered, dropped or queued.
  void SortLogin(std::string_view datagram, const sockaddr_in& sender, std::uint64_t now);
  // Works through queued login requests for one turn of the loop.
  void ServePendingLogins();
  // The answer to an online client's repeated login from its row: true when answered (the address
  // then braked for REPEAT_ANSWER_MS).
  bool AnswerRepeatFromTable(const LoginRequest& request, const sockaddr_in& sender, std::uint64_t now);
  // A remembered outcome of the request: true when handled (answered again, or dropped when the
  // portal did not answer it); the sender is braked.
  bool AnswerRemembered(const std::string& key, const sockaddr_in& sender, std::uint64_t now);
  void Remember(const std::string& key, const std::optional<std::string>& reply, std::uint64_t now);
  // The whole work of one login request and its answer; the sender is braked unless it logged in.
  // lane: the queue it waited in (a newcomer's refusal is taken from the suspects' share); nothing
  // when it came without the queue.
  void WorkLogin(const LoginRequest& request, const sockaddr_in& sender,
                 std::optional<CRefusalBudget::Lane> lane = std::nullopt);
  void SendReply(const std::string& reply, const sockaddr_in& sender);
  // Brakes address after a refusal (it is then a suspect for SUSPECT_MS), or only for the datagram
  // of hash repeat after a repeat answered from the table.
  void Brake(std::uint32_t address, bool refusal = true, std::size_t repeat = 0);
  // Whether the login request datagram (parsed: request, or nothing yet) from address is dropped
  // now; refusal tells whether a refusal brakes the address.
  bool DropsAt(std::uint32_t address, std::string_view datagram, const LoginRequest* request, std::uint64_t now,
               bool& refusal) const;
  // The fingerprint of a request from address in the memory of logins dropped unworked.
  std::uint64_t Fingerprint(std::uint32_t address, const LoginRequest& request) const;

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
  // Braked addresses, suspects and the suspects' share.
  CRefusalBudget budget_;
  // Remembered outcomes: RequestKey -> the reply (nothing: left unanswered) and until when.
  struct Remembered {
    std::optional<std::string> reply;
    std::uint64_t until = 0;  // monotonic ms
  };
  std::unordered_map<std::string, Remembered> remembered_;
  // Queued login requests, in arrival order in their lanes, and the addresses they come from.
  CLaneQueues<PendingLogin> pending_{PENDING_LOGINS_MAX, PENDING_SUSPECT_LOGINS_MAX};
  std::unordered_set<std::uint32_t> pendingAddresses_;
  // Addresses whose logout was read, in arrival order; their rows are gone already.
  std::deque<std::uint32_t> pendingLogouts_;
  // Within ReadSocket: the batch's buffers are in use.
  bool reading_ = false;
  // Runs ServePendingLogins on the loop's next turn while requests wait.
  QTimer continueTimer_;
  std::unique_ptr<CDatagramBatch> batch_;  // DATAGRAMS_PER_BATCH receive buffers, made at the first read
};

}  // namespace qor
