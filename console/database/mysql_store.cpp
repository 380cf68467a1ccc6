#include "console/database/mysql_store.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <algorithm>
#include <chrono>
#include <strings.h>

#include "console/common/gbk.h"
#include "console/common/program_folder.h"
#include "console/common/write_file_whole.h"
#include "console/database/journal_records.h"

namespace qor {
namespace {

constexpr int CONNECT_ATTEMPTS = 3;
constexpr unsigned CONNECT_RETRY_WAIT_MS = 20000;
// The console's loop (DNS, the redirect, the login server) waits on each database call, so a server
// that stops answering may hold it only briefly: the connect (and its greeting) and each read or write
// of a statement give up after these. A server on the LAN greets within milliseconds.
constexpr unsigned CONNECT_TIMEOUT_S = 1;
constexpr unsigned READ_WRITE_TIMEOUT_S = 2;
// A statement that failed only after this long ran into the time-outs: the server is stalled, and
// reconnecting at once would only wait again.
constexpr std::int64_t STALLED_CALL_MS = 1500;
// After a failed reconnect or a time-out no new attempt for this long, doubling up to the maximum.
constexpr std::uint32_t FIRST_PAUSE_MS = 5000;
constexpr std::uint32_t MAX_PAUSE_MS = 60000;
// Rows per purge statement. Deleting this many old rows through the starttime index takes a small
// part of the read time-out, so a purge never makes the server look stalled.
constexpr std::uint32_t PURGE_BATCH_ROWS = 5000;

bool IsLinkError(unsigned code) { return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST; }

// A statement that reads only can be sent again whatever happened to the first copy.
bool ReadsOnly(std::string_view sql) {
  if (sql.starts_with(CMySqlStore::NO_WAIT_PREFIX)) sql.remove_prefix(CMySqlStore::NO_WAIT_PREFIX.size());
  return sql.size() >= 7 && strncasecmp(sql.data(), "select ", 7) == 0;
}

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CMySqlStore::CMySqlStore(const IClock& clock, ISleeper& sleeper)
    : clock_(clock),
      sleeper_(sleeper),
      folder_(ProgramFolder()),
      purgeBatchRows_(PURGE_BATCH_ROWS),
      pauseMs_(FIRST_PAUSE_MS),
      startedText_(FormatLocalTime(clock_.Local(clock_.Now()))) {
  journal_.SetPath(folder_ + "pending.txt");
}

CMySqlStore::CMySqlStore() : CMySqlStore(realClock_, realSleeper_) {}

CMySqlStore::~CMySqlStore() { ReleaseConnection(); }

void CMySqlStore::SetDirectory(const std::string& folder) {
  folder_ = folder;
  journal_.SetPath(folder_ + "pending.txt");
}

void CMySqlStore::SetConnection(const std::string& host, const std::string& port, const std::string& user,
                                const std::string& password, const std::string& database, std::uint32_t userRulesOn,
                                std::uint32_t bandListOn, std::uint32_t discountsOn, std::uint32_t urlLogToDatabase) {
  host_ = host;
  // Only this exact pair means "the local server, its usual way"; the library then takes the socket.
  port_ = (host == "localhost" && port == "3306") ? "0" : port;
  user_ = user;
  password_ = password;
  database_ = database;
  userRulesOn_ = userRulesOn;
  bandListOn_ = bandListOn;
  discountsOn_ = discountsOn;
  discountsSetting_ = discountsOn;
  urlLogToDatabase_ = urlLogToDatabase;
  urlLogSetting_ = urlLogToDatabase;
}

void CMySqlStore::ReleaseConnection() {
  DropLink();
  connected_ = 0;
  locked_ = false;
  unreachableTold_ = false;
  retryAtMs_ = 0;
  pauseMs_ = FIRST_PAUSE_MS;
  userLogPurge_ = Purge{};
  contactPurge_ = Purge{};
}

void CMySqlStore::DropLink() {
  if (conn_ != nullptr) mysql_close(conn_);
  conn_ = nullptr;
  linked_ = false;
}

bool CMySqlStore::OpenAttempt() {
  DropLink();
  conn_ = mysql_init(nullptr);
  if (conn_ == nullptr) {
    lastError_ = "out of memory for the database connection";
    return false;
  }
  const unsigned connectTimeout = CONNECT_TIMEOUT_S;
  const unsigned ioTimeout = READ_WRITE_TIMEOUT_S;
  mysql_options(conn_, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
  mysql_options(conn_, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
  mysql_options(conn_, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
  // The library escapes values for the connection's character set, so it must know it is gb2312.
  mysql_options(conn_, MYSQL_SET_CHARSET_NAME, "gb2312");
  const auto port = static_cast<unsigned>(AtoiSaturating(port_, 0, 65535));
  // The account texts are kept in dbconfig.txt as GBK; the server compares those bytes.
  const std::string user = GbkFromUtf8(user_);
  const std::string password = GbkFromUtf8(password_);
  const std::string database = GbkFromUtf8(database_);
  // An update counts the rows it found, changed or not: a history update that finds its row with
  // the values it already holds (a record replayed twice) must not pass for one that found none.
  if (mysql_real_connect(conn_, host_.c_str(), user.c_str(), password.c_str(), database.c_str(), port, nullptr,
                         CLIENT_FOUND_ROWS) == nullptr) {
    lastError_ = mysql_error(conn_);
    return false;
  }
  linked_ = true;
  return true;
}

void CMySqlStore::PrepareSession() {
  // Every server then behaves alike: strict, so a value that does not fit fails instead of being
  // cut silently; and a table the portal keeps locked, or a row another session holds in an open
  // transaction, fails a statement within 1 s, well before the read time-out would take the server
  // for stalled. Such a billing write is journaled and written once the lock is gone.
  static constexpr std::string_view SETUP[] = {
      "set names gb2312",
      "set session sql_mode='STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,"
      "NO_ENGINE_SUBSTITUTION'",
      "set session lock_wait_timeout=1",
      "set session innodb_lock_wait_timeout=1",
  };
  for (const auto sql : SETUP) {
    if (ExecuteFixed(sql)) continue;
    LogError();
    if (!linked_) return;
  }
  if (!linked_) return;  // the link failed meanwhile; the caller sees it
  if (mysql_autocommit(conn_, 1) != 0) {
    lastError_ = mysql_error(conn_);
    LogError();
  }
}

bool CMySqlStore::LastFailureIsMissingSchema() const {
  return linked_ && !linkFailure_ && (lastErrno_ == ER_BAD_FIELD_ERROR || lastErrno_ == ER_NO_SUCH_TABLE);
}

bool CMySqlStore::LastFailureIsBusy() const {
  return lastErrno_ == ER_LOCK_WAIT_TIMEOUT || lastErrno_ == ER_LOCK_DEADLOCK;
}

std::optional<std::uint32_t> CMySqlStore::Probe(std::string_view sql) {
  if (ExecuteFixed(sql)) return 1;
  if (LastFailureIsMissingSchema()) return 0;
  return std::nullopt;
}

bool CMySqlStore::EmptyQueuesAndProbe() {
  // No session is online when billing starts, so every queued row is stale. A row the portal holds
  // locked stays; the queue reads cope with stale rows.
  for (const std::string_view sql :
       {"delete from login", "delete from logout", "delete from contact", "delete from addusertime"}) {
    ExecuteFixed(sql);
    if (!linked_) return false;  // stalled or lost: the error text stays for the log
    // The rows of an earlier run's sessions would count against their accounts' login limits and
    // show the guests online: they go once the lock is gone.
    if (sql == "delete from login") earlierRowsLocked_ = busyFailure_;
  }
  // Each probe names its columns and reads no row: it neither scans a large table nor waits for a
  // row another session holds. Only the server's "no such column" or "no such table" clears a flag;
  // anything else (a time-out, a lost link, a table lock) says nothing about the schema and fails
  // the attempt.
  const auto historyFlag = Probe("select flag,facttime,factdata,discount from history limit 0");
  if (!historyFlag) return false;
  const auto loginMac = Probe("select mac from login limit 0");
  if (!loginMac) return false;
  const auto historyMac = Probe("select mac from history limit 0");
  if (!historyMac) return false;
  const auto historyKey = Probe("select sessionkey from history limit 0");
  if (!historyKey) return false;
  const auto refresh = Probe("select flag from refresh limit 0");
  if (!refresh) return false;
  caps_.historyHasFlag = *historyFlag;
  caps_.loginHasMac = *loginMac;
  caps_.historyHasMac = *historyMac;
  caps_.historyHasSessionKey = *historyKey;
  caps_.refreshTableExists = *refresh;
  discountsOn_ = caps_.historyHasFlag != 0 ? discountsSetting_ : 0;
  // The portal's reload queue is stale too.
  if (caps_.refreshTableExists != 0) ExecuteFixed("delete from refresh");
  return linked_;
}

bool CMySqlStore::LoadAtConnect() {
  if (discountsOn_ != 0 && !LoadSpecialTimes()) return false;
  if (urlLogToDatabase_ != 0 && !InitUserLogId()) return false;
  const auto socketName = Probe("select loginname from usersocket limit 0");
  if (!socketName) return false;
  const auto logoutFlag = Probe("select flag from logout limit 0");
  if (!logoutFlag) return false;
  caps_.usersocketHasLoginName = *socketName;
  caps_.logoutHasFlag = *logoutFlag;
  if (bandListOn_ != 0 && !LoadBandList()) return false;
  return linked_;
}

int CMySqlStore::Connect() {
  ReleaseConnection();
  // Whatever the replay below reaches, the login rows an earlier run journaled are never written:
  // their sessions ended with that run.
  NewRun();
  for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
    // Every attempt starts from the settings: what a failed one found is not kept.
    specialTimes_.Clear();
    caps_ = SchemaCaps{};
    discountsOn_ = discountsSetting_;
    urlLogToDatabase_ = urlLogSetting_;
    bool open = OpenAttempt();
    if (open) {
      PrepareSession();
      open = linked_ && EmptyQueuesAndProbe() && LoadAtConnect();
    }
    if (open) {
      connected_ = 1;
      if (earlierRowsLocked_) {
        const PendingRecord clear{journal::RECORD_EARLIER_RUNS_GONE, {FormatLocalTime(clock_.Local(clock_.Now()))}};
        if (!journal_.Append(clear)) {
          lastError_ = "the journal " + journal_.Path() + " cannot be written: the login rows of earlier runs stay";
          LogError();
        }
      }
      // What the last run could not write goes first, before anything of this run.
      ReplayPending();
      return 1;
    }
    LogError();
    DropLink();
    sleeper_.Sleep(CONNECT_RETRY_WAIT_MS);
  }
  ReleaseConnection();
  specialTimes_.Clear();
  runKey_.clear();
  return 0;
}

int CMySqlStore::Close() {
  ReleaseConnection();
  specialTimes_.Clear();
  runKey_.clear();
  return 1;
}

void CMySqlStore::LogError() {
  AppendToFile(folder_ + "dberror.txt", lastError_ + "\r\n");
}

void CMySqlStore::LogInputLine(std::string_view reason, const std::string& line) {
  const std::uint64_t now = clock_.MonotonicMs();
  std::string bytes;
  for (const auto& left : inputLog_.TakeLeftOut(now)) {
    bytes += left.reason + ": " + std::to_string(left.count) + " more lines left out in " +
             std::to_string(left.windowMs / 1000) + " s\r\n";
  }
  if (!reason.empty() && inputLog_.Allow(reason, now)) bytes += line;
  if (!bytes.empty()) AppendToFile(folder_ + "dberror.txt", bytes);
}

bool CMySqlStore::Relink() {
  if (relinking_ || locked_) return false;
  if (clock_.MonotonicMs() < retryAtMs_) {
    lastError_ = "the database is unreachable; the next attempt waits";
    return false;
  }
  relinking_ = true;
  bool ok = OpenAttempt();
  if (ok) {
    PrepareSession();
    ok = linked_;
  }
  relinking_ = false;
  if (!ok) {
    LogError();
    LinkFailed();
    return false;
  }
  pauseMs_ = FIRST_PAUSE_MS;
  retryAtMs_ = 0;
  if (unreachableTold_) {
    unreachableTold_ = false;
    if (linkObserver_) linkObserver_(true);
  }
  return true;
}

void CMySqlStore::PauseReconnects() {
  retryAtMs_ = clock_.MonotonicMs() + pauseMs_;
  pauseMs_ = std::min(pauseMs_ * 2, MAX_PAUSE_MS);
}

void CMySqlStore::LinkFailed() {
  DropLink();
  PauseReconnects();
  if (!unreachableTold_ && connected_ != 0) {
    unreachableTold_ = true;
    if (linkObserver_) linkObserver_(false);
  }
}

bool CMySqlStore::Send(const std::string& sql) {
  linkFailure_ = false;
  busyFailure_ = false;
  lastErrno_ = 0;
  // Escaped values never hold a NUL byte; refuse rather than send a statement cut short.
  if (sql.find('\0') != std::string::npos) {
    lastError_ = "statement holds a NUL byte";
    return false;
  }
  if (!linked_ || conn_ == nullptr) {
    // Between Connect and Close a lost link is replaced; before, there is nothing to replace.
    if (connected_ == 0) {
      lastError_ = "not connected to the database";
      return false;
    }
    if (!Relink()) {
      linkFailure_ = true;
      return false;
    }
  }
  for (int attempt = 0;; ++attempt) {
    if (statementHook_) statementHook_(sql);
    const std::int64_t started = SteadyMs();
    if (mysql_query(conn_, sql.c_str()) == 0) return true;
    const unsigned code = mysql_errno(conn_);
    lastError_ = mysql_error(conn_);
    lastErrno_ = code;
    busyFailure_ = LastFailureIsBusy();
    if (!IsLinkError(code)) return false;
    linkFailure_ = true;
    if (connected_ == 0 || relinking_) {
      DropLink();
      return false;
    }
    if (SteadyMs() - started >= STALLED_CALL_MS) {
      // Timed out: the server is there but does not answer. Asking again now would wait again.
      LinkFailed();
      return false;
    }
    DropLink();
    // Lost while the statement was on its way: it may have been applied, and only a read is safe to
    // send twice. Inside a locked queue read the locks went with the link: nothing more is sent.
    const bool mayHaveApplied = code == CR_SERVER_LOST && !ReadsOnly(sql);
    if (attempt > 0 || locked_ || !Relink() || mayHaveApplied) return false;
    linkFailure_ = false;
  }
}

bool CMySqlStore::Execute(const SqlStatement& statement) {
  if (!statement.Escaped()) {
    lastError_ = "a value could not be escaped";
    return false;
  }
  lastAffected_ = 0;
  if (!statement.Sendable()) return true;
  if (!Send(statement.Str())) return false;
  lastAffected_ = mysql_affected_rows(conn_);
  if (MYSQL_RES* res = mysql_store_result(conn_)) mysql_free_result(res);
  return true;
}

bool CMySqlStore::ExecuteFixed(std::string_view sql) { return Execute(Statement().raw(sql)); }

std::optional<SqlResult> CMySqlStore::Query(const SqlStatement& statement) {
  // The counts of input lines left out, once their windows have ended: a flood that stopped still
  // has its count told.
  if (inputLog_.NextDueMs().value_or(UINT64_MAX) <= clock_.MonotonicMs()) LogInputLine({}, {});
  if (!statement.Escaped()) {
    lastError_ = "a value could not be escaped";
    return std::nullopt;
  }
  if (!statement.Sendable()) return SqlResult(nullptr);
  if (!Send(statement.Str())) return std::nullopt;
  MYSQL_RES* res = mysql_store_result(conn_);
  if (res == nullptr && mysql_field_count(conn_) != 0) {
    lastError_ = mysql_error(conn_);
    lastErrno_ = mysql_errno(conn_);
    if (IsLinkError(lastErrno_)) {
      linkFailure_ = true;
      DropLink();
    }
    return std::nullopt;
  }
  return SqlResult(res);
}

bool CMySqlStore::LockQueue(std::string_view lockStatement) {
  // Once the tick waited for another session's lock (a billing write, the journal's head, another
  // queue), a queue is taken only when its lock is free at once: one lock, one wait a tick, however
  // many tables it covers (a backup tool's global read lock covers them all). Meeting a lock here
  // counts as the tick's wait as well.
  const bool waited = journalHeldByLock_;
  locked_ = ExecuteFixed(waited ? std::string(lockStatement) + " nowait" : std::string(lockStatement));
  if (!locked_ && busyFailure_) journalHeldByLock_ = true;
  return locked_;
}

void CMySqlStore::Unlock() {
  // Runs after every queue read, whatever failed, so that the portal is never left waiting. Its own
  // failure must not replace the error being reported. A link lost meanwhile took the locks with it.
  const std::string error = lastError_;
  const unsigned code = lastErrno_;
  const bool failure = linkFailure_;
  const bool busy = busyFailure_;
  if (linked_) ExecuteFixed("unlock tables");
  locked_ = false;
  lastError_ = error;
  lastErrno_ = code;
  linkFailure_ = failure;
  busyFailure_ = busy;
}

void CMySqlStore::QueueRead(std::string_view table) {
  if (queueReadHook_) queueReadHook_(table);
}

}  // namespace qor
