#pragma once
// The console's RADIUS server for the network access servers (NAS) of radius.txt: authentication
// (PAP, a typed challenge, CHAP, EAP-MD5) against the billing database and the portal, and accounting
// that puts the NAS's users into the online list through the session engine. Everything runs on the
// console's thread, one request at a time; the engine is reached only through ISessionAdmission.

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "console/common/log_limiter.h"
#include "console/radius/radius_answer_cache.h"
#include "console/radius/radius_config.h"
#include "console/radius/radius_packet.h"

class QSocketNotifier;

namespace qor {

class CMySqlStore;
class CPortalClient;
class CSessionRecord;
class IClock;
class ISessionAdmission;

// The sessions a NAS authorized or accounted, in row order. Rows are found by (NAS, Calling-Station-Id)
// and by (NAS, Acct-Session-Id), first match in row order, through indexes rather than a scan.
// The table is bounded: an Access-Accept adds a row that only an accounting Start makes a session, and
// a host that knows one password can ask for any number of them.
class RadiusSessionTable {
 public:
  struct Row {
    std::string nas;        // dotted text
    std::string station;    // Calling-Station-Id bytes as received
    std::string sessionId;  // Acct-Session-Id bytes, empty when the Access-Request had none
    std::string userName;   // User-Name bytes
    std::string userId;
    std::string userType;
    CSessionRecord* record = nullptr;  // the engine's; null until accounting start
    bool started = false;              // an accounting Start came for it
    std::uint64_t addedMs = 0;         // monotonic time of the append
    std::string loginName;             // the account's name as stored (UTF-8), however User-Name spelled it
  };
  using Key = std::uint64_t;

  // At most this many rows.
  static constexpr std::size_t MAX_ROWS = 4096;
  // A row whose session never started goes this long after its append.
  static constexpr std::uint64_t UNSTARTED_LIFETIME_MS = 10 * 60 * 1000;

  // Appends a row, also beyond MAX_ROWS: callers ask MakeRoom first.
  Key Append(Row row);
  void Remove(Key key);
  void Clear();
  // The row's session started: it stays until its Stop.
  void MarkStarted(Key key);
  // Drops the rows that never started and were appended UNSTARTED_LIFETIME_MS or more before now.
  void DropStaleUnstarted(std::uint64_t nowMs);
  // Room for one more row: stale unstarted rows go, then, in a full table, the oldest unstarted one.
  // False when the table is full of started sessions.
  bool MakeRoom(std::uint64_t nowMs);
  std::size_t UnstartedCount() const { return unstarted_.size(); }
  std::optional<Key> FindByStation(const std::string& nas, const std::string& station) const;
  std::optional<Key> FindBySessionId(const std::string& nas, const std::string& sessionId) const;
  Row& At(Key key) { return rows_.at(key); }
  std::size_t Size() const { return rows_.size(); }
  // Nulls every row's pointer to record.
  void Forget(const CSessionRecord* record);
  // The rows in order (tests and the engine's checks).
  std::vector<Row> Rows() const;
  // One text for a NAS and a station or session id, as the indexes key them.
  static std::string IndexKey(const std::string& nas, const std::string& value);

 private:
  std::optional<Key> First(const std::unordered_map<std::string, std::map<Key, bool>>& index,
                           const std::string& key) const;
  std::map<Key, Row> rows_;
  std::unordered_map<std::string, std::map<Key, bool>> byStation_;
  std::unordered_map<std::string, std::map<Key, bool>> bySessionId_;
  std::set<Key> unstarted_;  // keys grow with time: the first is the oldest
  Key next_ = 1;
};

class CRadiusServerWnd : public QObject {
  Q_OBJECT
 public:
  using NoticeFunction = std::function<void(const std::string&)>;

  static constexpr int MAX_READS_PER_ACTIVATION = 64;
  static constexpr int TIMER_MS = 5000;
  static constexpr std::uint64_t CHALLENGE_LIFETIME_MS = 10000;
  static constexpr std::size_t MAX_CHALLENGES = 4096;
  static constexpr std::size_t RECEIVE_BUFFER_BYTES = 4096;
  static constexpr const char* AUTH_START_FAILURE_TEXT = "Radius认证服务启动异常！";
  static constexpr const char* ACCOUNTING_START_FAILURE_TEXT = "Radius记帐服务启动异常！";
  // Accounting Starts left unanswered because the database could not answer, remembered at most this
  // many and this long: the NAS repeats them, and their session is recorded from the first one heard.
  static constexpr std::size_t MAX_UNRECORDED_STARTS = RadiusSessionTable::MAX_ROWS;
  static constexpr std::uint64_t UNRECORDED_START_LIFETIME_MS = 60 * 60 * 1000;

  // notice tells the operator of a port that cannot be opened; it must not block the loop for long.
  CRadiusServerWnd(const IClock& clock, NoticeFunction notice, QObject* parent = nullptr);
  ~CRadiusServerWnd() override;

  // Start-up: stores the program folder (ending in "/") and the engine; names the object
  // "QorMonitorRadiusWindow". Returns 1.
  int Create(const std::string& programFolder, ISessionAdmission& admission);
  // Billing start. mode 0 both services (radius.txt is read again and a bind address other than 0 is
  // stored), 1 authentication only, 2 accounting only. A port of 0 or less leaves its service off; no
  // socket is bound before an address was stored. A failed authentication bind is told and the start
  // goes on; a failed accounting bind is told and ends the start. portal may be null (kept then).
  void Start(std::uint32_t bindAddress, int mode, CMySqlStore& store, CPortalClient* portal);
  // Billing stop: 0 or 1 closes authentication (its timer and challenges go), 0 or 2 accounting. The
  // session table stays.
  void Stop(int mode);
  // Shut-down: empties every table and stops both services.
  void Destroy();
  // Reads radius.txt again: the NAS list at once (a NAS whose secret is empty is left out), the ports
  // for the next start.
  void LoadConfig();
  // Drops the challenges issued 10 s or more ago, and writes the counts of log lines left out.
  void OnTimer();
  // The engine frees record: no row may point to it afterwards.
  void ForgetSessionRecord(const CSessionRecord* record);

  // One Access-Request or Accounting-Request from a configured NAS, none of its checks made yet.
  // Returns the reply's bytes, empty for no reply. A failed check is logged (rate-limited). An
  // accounting Start (and the Stop of its session) is answered only once the session is recorded or
  // its account is known to be unusable: while the database cannot tell, it stays unanswered.
  std::string HandleAuth(const std::string& nasAddressText, const std::string& secret, int method,
                         RadiusBytes request);
  std::string HandleAccounting(const std::string& nasAddressText, const std::string& secret, RadiusBytes request);

  // Appends the code's line to radius_error.txt: a few lines a window for each code (CLogLimiter),
  // then one line with the count of those left out.
  void RadiusErrorLog(int code, const std::string& addressText);
  // Appends the counts of lines left out whose windows have ended; the sweep timer calls it too.
  void WriteLeftOutLines();

  // The readiness of one of the sockets: serves up to MAX_READS_PER_ACTIVATION datagrams.
  void OnSocketReady(int socket);

  // --- state, for the engine and tests ---
  int AuthSocket() const { return authSocket_; }
  int AccountingSocket() const { return accountingSocket_; }
  int AuthPort() const { return authPort_; }
  int AccountingPort() const { return accountingPort_; }
  const std::vector<RadiusNas>& Nas() const { return nas_; }
  std::size_t TextChallengeCount() const { return textChallenges_.size(); }
  std::size_t EapChallengeCount() const { return eapChallenges_.size(); }
  RadiusSessionTable& Sessions() { return sessions_; }
  const RadiusAnswerCache& Answers() const { return answers_; }
  std::size_t UnrecordedStartCount() const { return unrecordedStarts_.size(); }
  bool TimerActive() const { return timer_.isActive(); }
  const std::string& ProgramFolder() const { return programFolder_; }

 private:
  struct TextChallenge {
    std::uint32_t state = 0;
    std::string text;
    std::uint64_t issued = 0;
    std::string nas;
    std::string userName;
  };
  struct EapChallenge {
    std::uint8_t identifier = 0;
    std::string challenge;
    std::uint64_t issued = 0;
    std::string userName;
    std::string password;  // GBK bytes as stored
    std::string nas;
  };
  struct Account {
    std::string password;  // GBK bytes
    std::string loginName;  // as stored, UTF-8
    std::string userId;
    std::string userType;
  };
  // The outcome of a method: its code and attributes; Session-Timeout follows them on an accept.
  struct AuthOutcome {
    std::uint8_t code = RADIUS_ACCESS_REJECT;
    std::string attributes;
    std::uint32_t sessionTimeout = 0;
  };
  struct AuthRequest {
    const std::string& nas;
    const std::string& secret;
    RadiusBytes packet;
  };
  // An accounting Start the server could not record yet: the account could not be looked up.
  struct UnrecordedStart {
    std::string userName;
    std::string station;
    std::uint64_t heardMs = 0;  // monotonic time of the first one heard
  };
  enum class StartOutcome { Recorded, Refused, DatabaseFailed };
  // The account's look-up could not be answered by the database (LookupAccount's result).
  static constexpr int ACCOUNT_LOOKUP_FAILED = -2;

  bool ReceiveRequest(bool accounting);
  int BindSocket(int port);
  void CloseAuth();
  void CloseAccounting();

  // radius_accounting.cpp
  // A Start of a session without a row: the account is looked up and the session admitted, from the
  // first Start heard when earlier ones went unrecorded. DatabaseFailed remembers it as unrecorded.
  StartOutcome RecordStart(const std::string& nas, const std::string& sessionId, const std::string& userName,
                           const std::string& station);
  void DropStaleUnrecordedStarts(std::uint64_t nowMs);
  // Forgets the unrecorded Start of a key: the seconds since it was first heard, 0 when none.
  std::uint32_t TakeUnrecordedStart(const std::string& key, std::uint64_t nowMs);

  // radius_auth.cpp
  // 1 found, 0 no usable account, -1 its login limit reached, ACCOUNT_LOOKUP_FAILED.
  int LookupAccount(const std::string& userName, Account& account);
  bool PasswordMatches(const AuthRequest& r, const std::string& received, const std::string& password) const;
  void Accept(const AuthRequest& r, AuthOutcome& out, const std::string& userName, const Account& account);
  void RecordSession(const AuthRequest& r, const std::string& station, const std::string& userName,
                     const Account& account);
  void Pap(const AuthRequest& r, AuthOutcome& out);
  void TextChallengeMethod(const AuthRequest& r, AuthOutcome& out);
  void Chap(const AuthRequest& r, AuthOutcome& out);
  void EapMd5(const AuthRequest& r, AuthOutcome& out);
  bool BuildTextChallenge(const AuthRequest& r, const std::string& userName, AuthOutcome& out);
  bool BuildEapMd5Challenge(const AuthRequest& r, const std::string& userName, const std::string& password,
                            AuthOutcome& out);
  std::optional<EapChallenge> TakeEapChallenge(std::uint8_t identifier, const std::string& nas);

  const IClock& clock_;
  NoticeFunction notice_;
  std::string programFolder_;
  ISessionAdmission* admission_ = nullptr;
  CMySqlStore* store_ = nullptr;
  CPortalClient* portal_ = nullptr;
  int authSocket_ = -1;
  int accountingSocket_ = -1;
  std::unique_ptr<QSocketNotifier> authNotifier_;
  std::unique_ptr<QSocketNotifier> accountingNotifier_;
  std::uint32_t bindAddress_ = 0;  // network order
  int authPort_ = 0;
  int accountingPort_ = 0;
  std::vector<RadiusNas> nas_;
  QTimer timer_;
  std::uint32_t stateCounter_ = 0;
  std::vector<TextChallenge> textChallenges_;
  std::uint32_t eapIdentifier_ = 0;
  std::vector<EapChallenge> eapChallenges_;
  RadiusSessionTable sessions_;
  // By NAS and Acct-Session-Id (RadiusSessionTable's index keys).
  std::unordered_map<std::string, UnrecordedStart> unrecordedStarts_;
  RadiusAnswerCache answers_;
  CLogLimiter logLimiter_;
};

}  // namespace qor
