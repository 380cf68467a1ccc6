#pragma once
// The console's HTTP client of the web portal: the account check (/checkuser.php), the heartbeat
// check, prepaid-card activation (/checkuser1.php) and the periodic trigger (/mytimer.php). Every
// request is one short exchange on a new TCP connection that blocks the caller's thread, bounded:
// connect at most 3000 ms, each send or receive wait at most 3000 ms, the whole exchange at most
// 9000 ms. Failures of account checks go to weberror.log from the third check after a start on.
// Used from the console's thread only.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/access/portal_reply.h"
#include "console/access/web_error_log.h"

namespace qor {

// The out values of CPortalClient::CheckUserLogin. Callers preset them (the numbers and proxy to 0;
// the info text, for example, to the refusal they will send when the portal gives no message).
struct PortalLoginCheck {
  std::uint32_t remainingTime = 0;   // seconds
  std::uint32_t remainingFlow = 0;   // kilobytes
  int proxy = 0;                     // 1: the login client must test for a router
  std::string boundAddress;          // at most 19 bytes; empty for none
  std::string boundMac;              // at most 19 bytes, lower-case; empty for none
  std::string info;                  // UTF-8; at most 255 bytes in GBK
};

class CPortalClient : public QObject {
  Q_OBJECT
 public:
  // The 20 s period of the trigger request.
  static constexpr int TRIGGER_INTERVAL_MS = 20000;
  // Time-outs of one exchange.
  static constexpr int WAIT_MS = 3000;
  static constexpr int EXCHANGE_MS = 9000;

  explicit CPortalClient(QObject* parent = nullptr);
  ~CPortalClient() override;

  // Stores the program folder (weberror.log goes there); true. Called once at start-up.
  bool Create(const std::string& folder);
  // Stop, at shut-down.
  void Destroy();

  // At billing start: derives the host from the portal URL (lower-cased here; see PortalHostForClient,
  // a host equal to lanAddressText becomes 127.0.0.1), runs the 20 s trigger timer when timerOn, and
  // resets the request count. The answered and prepaid-activation flags keep their values.
  void Start(const std::string& portalUrl, bool timerOn, const std::string& lanAddressText);
  // At billing stop: stops the trigger timer.
  void Stop();
  // The trigger timer's handler: requests /mytimer.php and discards the reply; failures are silent.
  void OnTimer();

  // The account check for a login or a PPPoE client. Returns 0 pass, 2 refused, 1 no answer (the
  // failure is logged from the third check on). On a pass: time and traffic from their tags when
  // present, proxy set to 1 by "true" (never cleared), bound address and MAC when present and not
  // "false" (the MAC lower-cased), info emptied and then set to the portal's message unless that is
  // "通过" or "pass". On a refusal: info set to the portal's message when it gives one. A message
  // that is not valid GBK counts as absent. A pass whose remaining time or traffic is present but not
  // a whole number within 0..2147483647 (see ReadPortalRemaining) is a refusal (2) that keeps the
  // caller's preset info, an account without credit, and leaves a line in weberror.log.
  int CheckUserLogin(const std::string& userId, PortalLoginCheck& check);

  // The account check for RADIUS: 1 when the portal passes the account (then time and traffic set
  // from their tags when present), 0 otherwise, for a pass whose remaining time or traffic is not a
  // whole number within 0..2147483647 (logged in weberror.log), or on failure (logged from the third
  // check on).
  int CheckUserHeartbeat(const std::string& userId, std::uint32_t& remainingTime, std::uint32_t& remainingFlow);

  // Activates a prepaid card; with two empty texts, probes whether the portal offers activation.
  // Does nothing while activation is off. A complete reply sets Answered(); a complete reply to the
  // probe without "<info>ok</info>" turns activation off for the life of the process. Failures are
  // not logged and not counted.
  void ActivateBatchAccount(const std::string& loginName, const std::string& password);

  // Appends message and CR LF, in GBK, to weberror.log, only from the third account check after a
  // start on, a few lines a second for each message (CWebErrorLog). A log that cannot be written is
  // skipped.
  void LogWebError(const std::string& message);
  // The clock of the log's windows (the real one unless set); it must outlive the client.
  void SetClock(const IClock& clock) { log_.SetClock(clock); }

  // The portal's TCP port (PORTAL_HTTP_PORT unless a test sets another before billing starts).
  void SetPort(std::uint16_t port) { port_ = port; }
  std::uint16_t Port() const { return port_; }
  const std::string& Host() const { return host_; }
  bool Answered() const { return answered_; }
  bool PrepaidActivation() const { return prepaidActivation_; }
  std::uint64_t RequestCount() const { return requestCount_; }
  const QTimer& TriggerTimer() const { return timer_; }

 private:
  enum class Outcome { Complete, NoConnection, SendFailed, NoReply };
  using Deadline = std::chrono::steady_clock::time_point;

  // One request on a new connection; the body of a complete reply in body.
  Outcome Exchange(const std::string& path, std::string& body);
  // A connected socket, or -1.
  int OpenConnection(Deadline deadline);
  bool SendRequest(int fd, std::string_view text, Deadline deadline);
  bool ReceiveReply(int fd, PortalReplyReader& reader, Deadline deadline);
  // Appends a pass refused for its remaining time or traffic to weberror.log, with both values.
  void LogNoCredit(const std::string& userId, std::string_view body);
  // Logs the failure of an account check with the message for its kind.
  void LogFailure(Outcome outcome, bool heartbeat);

  std::string folder_;
  CWebErrorLog log_;
  std::string host_ = "127.0.0.1";
  std::uint16_t port_ = PORTAL_HTTP_PORT;
  QTimer timer_;
  bool answered_ = false;
  bool prepaidActivation_ = true;
  std::uint64_t requestCount_ = 0;
};

}  // namespace qor
