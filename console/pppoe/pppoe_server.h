#pragma once
// The console's PPPoE authentication service. The filter driver runs PPPoE and PPP with the clients
// and relays each PAP Authenticate-Request here over UDP; the service checks the account in the
// billing database, then gives the client's MAC an address from its pool, asks the web portal, has the
// session engine admit the session and answers the driver with the address and an Ack or a Nak. It
// probes its clients through the driver, takes the driver's keep-alives, and logs off the clients that
// fall silent or whose session the driver ended, never a session another path admitted at an address
// of its pool. One native UDP socket on the LAN address, port
// 11114; runs on the console's thread only. A request that reaches the portal blocks that thread for
// the portal client's bounded exchange; the socket is read out between such exchanges, and the engine
// takes its datagrams between its pieces of slow driver work (TakeDatagrams), so that the driver's
// keep-alives and ended notices outlast a flood of requests.

#include <QObject>
#include <QTimer>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "console/common/clock.h"
#include "console/common/refusal_budget.h"
#include "console/pppoe/pppoe_relay.h"
#include "console/pppoe/pppoe_session_table.h"
#include "console/pppoe/pppoe_settings.h"

class QSocketNotifier;

namespace qor {

class CDatagramBatch;
class CMySqlStore;
class CPortalClient;
class ISessionAdmission;

// Shown when the relay socket cannot be opened.
inline constexpr const char* PPPOE_START_FAILURE_TEXT = "启动PPPOE服务异常！";

class CPppoeServerWnd : public QObject {
  Q_OBJECT
 public:
  // The sweep and probe-cycle timer, and the probe step.
  static constexpr int TIMER_SWEEP = 1;
  static constexpr int TIMER_PROBE = 2;
  static constexpr int SWEEP_INTERVAL_MS = 20000;
  static constexpr int PROBE_INTERVAL_MS = 20;
  // After a request that got a Nak (or no answer because the portal gave none), the client MAC's
  // further requests are dropped for this long: a flooding or guessing client costs the database and
  // the portal about one request a second. PAP clients send again after about 3 s. A MAC refused
  // within the last 10 s is a suspect, and requests that arrive through the socket share the login
  // server's budget (CRefusalBudget): suspects' requests, newcomers' refusals and resends of requests
  // dropped for it get 20 worked a second together, whatever the number of MACs a flood makes up.
  static constexpr std::uint32_t REFUSAL_BRAKE_MS = CRefusalBudget::BRAKE_MS;
  // Each reading takes the socket out, a batch of datagrams (one system call) at a time and at most
  // BATCHES_PER_READING batches: more than its queue holds (some 80,000 small ones), so that what a
  // held second queued is read at once, yet a bound should a sender outpace the reading. The driver's
  // keep-alives are handled as they are read and its ended notices end their sessions at the next
  // turn, so that a flood of requests (from as many MACs as it likes) does not push them out of the
  // kernel's queue. Requests wait in a queue of their own (beyond its room they are dropped: the
  // client sends again) and are worked through for about REQUEST_WORK_PER_TURN_MS a turn of the loop,
  // the rest on a 0-ms timer, so that the probe timer and the other services run in between.
  static constexpr std::size_t DATAGRAMS_PER_BATCH = 64;
  static constexpr int BATCHES_PER_READING = 2048;
  // Requests waiting at most, one per MAC: from MACs not suspect, and from suspects (as many again
  // for resends).
  static constexpr std::size_t PENDING_REQUESTS_MAX = 256;
  static constexpr std::size_t PENDING_SUSPECT_REQUESTS_MAX = 32;
  static constexpr int REQUEST_WORK_PER_TURN_MS = 20;
  // The receive queue asked of the kernel, which doubles it and takes about 830 bytes for a small
  // datagram: some 80,000 of them, 1.6 s of a flood of 50,000 a second, so that what arrives while
  // one portal exchange (about a second), a database statement or one slow driver exchange holds the
  // thread waits rather than being dropped. Kernel memory is taken only as datagrams wait.
  static constexpr int RECEIVE_QUEUE_BYTES = 32 * 1024 * 1024;

  using Notice = std::function<void(const std::string&)>;
  // Sees each datagram the service sends: destination port and bytes.
  using SendObserver = std::function<void(std::uint16_t port, const std::string& bytes)>;

  // Times come from clock (its monotonic milliseconds); notice tells the operator and must not block.
  CPppoeServerWnd(const IClock& clock, Notice notice, QObject* parent = nullptr);
  ~CPppoeServerWnd() override;
  CPppoeServerWnd(const CPppoeServerWnd&) = delete;
  CPppoeServerWnd& operator=(const CPppoeServerWnd&) = delete;

  // Stores the program folder and reads pppoe.txt there; true. Called once at start-up.
  bool Create(const std::string& folder);
  // Stop, at shut-down.
  void Destroy();

  // At billing start: keeps the references (which must outlive the service or the next Stop), fills
  // an unset range from the LAN address (.10 to .250), empties the table and binds the relay socket to
  // lanAddress:11114 with broadcast allowed. A socket that cannot be bound is told to the operator; a
  // LAN address of 0 binds nothing. Both timers run either way.
  void Start(std::uint32_t lanAddress, ISessionAdmission& admission, CMySqlStore& store, CPortalClient& portal);
  // At billing stop: stops both timers and closes the socket; the table stays.
  void Stop();

  // The session engine ended the address's session: its row goes and the driver is told to end the
  // PPPoE session (one terminate). 1 when a terminate was sent, 0 when the address has no row or the
  // send failed. An ended notice of the address still waiting is forgotten: it must not end a later
  // session there.
  int TerminateSession(std::uint32_t address);
  // Reads the socket out as its wake-up does, but leaves what waits for the loop's next turn: no
  // session is ended or admitted here (the driver's ended notices wait too), so the engine may call
  // it between two pieces of its own work. Does nothing while stopped.
  void TakeDatagrams();
  // Asks the driver to test the client of the address.
  void SendProbe(std::uint32_t address);
  // The row of the address + 1, or 0.
  std::size_t FindSession(std::uint32_t address) const { return table_.FindSession(address); }
  // A free address of the configured range, or 0.
  std::uint32_t AllocateIp() const;

  // One datagram from the relay. Only the LAN address and 127.0.0.1 are taken as senders (the driver
  // and its stand-in live on this host); others are dropped. By the sender's port: 1117 a keep-alive,
  // 1116 the driver ended a session (both exactly 4 bytes; the engine's session at the address ends
  // only when this service admitted it), any other a relayed PAP frame.
  void HandleDatagram(std::span<const std::uint8_t> datagram, std::uint32_t senderAddress, std::uint16_t senderPort);
  // A relayed PAP request: its reply (or none when the frame is dropped, the client's MAC is braked or
  // the portal did not answer). Every Nak, and the portal's silence, brakes the client's MAC.
  // A request the database refuses gets a Nak with address 0 and changes nothing. A client new to the
  // table takes an address of the pool only once the database and the portal have passed its account,
  // and any refusal after that (the portal's silence too) gives back a row that holds no session of
  // this service: refused requests, from as many MACs as a flood makes up, take nothing of the pool.
  // A Nak carries the address its client still holds, else 0. A client whose session is online keeps
  // its address; when its new request passes the portal too it is dialing again: its old session ends
  // and the new one is admitted at the same address.
  void HandlePapRequest(std::span<const std::uint8_t> frame);
  // Whether requests from the client MAC (6 bytes) are dropped now.
  bool Braked(const std::array<std::uint8_t, 6>& clientMac) const;
  // A tick of timer 1 (the silence sweep and the start of a probe cycle) or 2 (the next probe).
  void OnTimer(int id);

  // pppoe.txt: four "%u" lines (PppoeAddressKey values). LoadConfig reads up to the first word that
  // is not a whole unsigned number, keeping the rest; a missing file keeps them all (false then).
  bool LoadConfig();
  // Writes the file whole; false when it cannot be written (the old file stays, the values hold).
  bool SaveConfig();
  // The settings dialog: an unset range takes the defaults of lanAddress (kept after Cancel); read-only
  // while the relay socket is open. After OK each text is read as a dotted address (anything else gives
  // 0) and pppoe.txt is written. False only when the file could not be written.
  bool Configure(std::uint32_t lanAddress, const std::function<bool(PppoeSettingsValues&)>& runDialog);

  const PppoeSettings& Settings() const { return settings_; }
  PppoeSettings& Settings() { return settings_; }
  const PppoeSessionTable& Table() const { return table_; }
  int Socket() const { return socket_; }
  const QTimer& SweepTimer() const { return sweepTimer_; }
  const QTimer& ProbeTimer() const { return probeTimer_; }
  bool ProbeCycleRunning() const { return cycleRunning_; }
  void SetSendObserverForTesting(SendObserver observer) { observer_ = std::move(observer); }

 private:
  // Reads the socket out, then ends the sessions the driver ended and works through waiting requests.
  void ReceiveDatagram();
  void ReadSocket();
  // A keep-alive (the row is refreshed) or an ended notice (the row goes and its address waits for
  // EndNoticedSessions) as it is read.
  void TakeNotice(std::span<const std::uint8_t> datagram, std::uint16_t senderPort);
  // Ends the sessions of the ended notices taken, each when this service admitted it.
  void EndNoticedSessions();
  // After a refusal: the MAC's row goes unless it holds an online session of this service.
  void GiveBackAddress(const std::string& macText);
  // A relayed PAP frame as it is read: dropped (braked MAC, unusable frame), answered at once when
  // its credentials are unusable (no database work), else queued in its lane.
  void SortRequest(std::span<const std::uint8_t> frame, std::uint32_t senderAddress, std::uint16_t senderPort);
  void ServePendingRequests();
  // HandlePapRequest for a request that waited in lane (its refusal then counts against the budget),
  // or that came without the queue (nothing).
  void AnswerPapRequest(std::span<const std::uint8_t> frame, std::optional<CRefusalBudget::Lane> lane);
  // Brakes the client after a Nak or the portal's silence.
  void Refuse(const std::array<std::uint8_t, 6>& clientMac, std::optional<CRefusalBudget::Lane> lane);
  // Only the driver's relay on this host (the LAN address or loopback) is heard.
  bool FromRelay(std::uint32_t senderAddress) const;
  // Sends bytes to 255.255.255.255:port; true when the socket took them.
  bool Send(std::uint16_t port, const std::string& bytes);
  bool SendAddress(std::uint16_t port, std::uint32_t address);
  // The account a request names, once the database has passed its password.
  struct PapAccount {
    bool passed = false;
    std::string name;  // the account's login name as stored (the Peer-ID may spell it otherwise), UTF-8
    std::string userId;
    std::string userType;
  };
  // The database's checks of a request with usable credentials: the account, or the message of the
  // Nak (no account, at its concurrent-login limit, wrong password). Changes nothing.
  void CheckAccount(const PapRequest& request, PapAccount& account, std::string& message);
  // True when the client's MAC holds a row whose online PPPoE session is the same account's: a
  // re-dial then replaces that session, so the account's own login row does not count against its
  // concurrent-login limit.
  bool ReplacesOwnSession(const PapRequest& request, const std::string& userId) const;
  // The portal's check of a passed account and the admission at the client's address: the message of
  // the reply in message, whether it is an Ack; false when nothing is to be sent (the portal did not
  // answer). dialingAgain: the client's PPPoE session at the address is online, and is ended first
  // when the portal passes the account. A client without a row takes one at the address (or, should
  // it have been taken meanwhile, the pool's next free one) once the portal has passed it.
  bool Admit(const PapAccount& account, const std::string& macText, std::uint32_t& address, bool dialingAgain,
             std::string& message, bool& ack);
  void Sweep(std::uint64_t now);
  void CloseSocket();
  std::uint64_t Now() const;
  std::string ConfigPath() const;

  const IClock& clock_;
  Notice notice_;
  std::string folder_;
  std::uint32_t lanAddress_ = 0;
  ISessionAdmission* admission_ = nullptr;
  CMySqlStore* store_ = nullptr;
  CPortalClient* portal_ = nullptr;
  int socket_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<CDatagramBatch> batch_;
  bool reading_ = false;
  PppoeSettings settings_;
  PppoeSessionTable table_;
  QTimer sweepTimer_;
  QTimer probeTimer_;
  // Requests read but not yet worked through, as received, with their sender's address and port.
  struct PendingRequest {
    std::vector<std::uint8_t> bytes;
    std::uint64_t mac = 0;  // the client's, as a number
    std::uint64_t fingerprint = 0;
  };
  CLaneQueues<PendingRequest> pendingRequests_{PENDING_REQUESTS_MAX, PENDING_SUSPECT_REQUESTS_MAX};
  PendingRequest sortedRequest_;
  std::unordered_set<std::uint64_t> pendingMacs_;
  // The addresses of the driver's ended notices whose sessions are still to be ended: at most one per
  // row of the table, as a notice takes its row away.
  std::deque<std::uint32_t> endedAddresses_;
  QTimer continueTimer_;
  // The probe cycle: whether one runs (a tick of 0 is a valid start), its row and its start.
  bool cycleRunning_ = false;
  std::size_t cursor_ = 0;
  std::uint64_t cycleStart_ = 0;
  SendObserver observer_;
  // Braked client MACs (as a number), suspects and their share.
  CRefusalBudget budget_;
};

}  // namespace qor
