#pragma once
// CMySqlStore: the console's only path to the billing database qordb, shared with the web portal.
// Every statement runs blocking on the caller's thread, one connection serving every caller in turn.
//
// The connection outlives the server's restarts: a statement that finds it gone reconnects with the
// settings of the last Connect and runs once more, unless it may already have been applied. A server
// that does not answer costs at most a few seconds per call (the client library's time-outs), and then
// nothing for a growing pause (5 s, 10 s, ... 60 s) in which statements fail at once. The billing
// writes of ended sessions, and the `login` rows of admitted ones, that cannot reach the server
// meanwhile (or that another session's lock holds back) go to the journal (pending.txt in the store's
// folder) and are written in order once it takes them.

#include <mysql.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/common/clock.h"
#include "console/common/log_limiter.h"
#include "console/common/session_record.h"
#include "console/database/access_control_pack.h"
#include "console/database/pending_journal.h"
#include "console/database/schema_caps.h"
#include "console/database/special_time.h"
#include "console/database/sql_result.h"
#include "console/database/sql_statement.h"
#include "dll/include/qormonitor32_layouts.h"

namespace qor {

class CMySqlStore {
 public:
  // Waits and the current time go through clock and sleeper, which must outlive the store.
  CMySqlStore(const IClock& clock, ISleeper& sleeper);
  // Uses the real clock and a sleeper that blocks.
  CMySqlStore();
  virtual ~CMySqlStore();
  CMySqlStore(const CMySqlStore&) = delete;
  CMySqlStore& operator=(const CMySqlStore&) = delete;

  // Put before a statement, MariaDB runs it without waiting for another session's locks: it fails at
  // once with a lock wait time-out where it would have waited.
  static constexpr std::string_view NO_WAIT_PREFIX =
      "set statement lock_wait_timeout=0,innodb_lock_wait_timeout=0 for ";

  // ---- Connection (settings, connect, close, error log) ----

  // Folder of dberror.txt, ending in "/". Initially the program folder.
  void SetDirectory(const std::string& folder);
  // Stores the settings for the next Connect, nothing else. Host exactly "localhost" with port exactly
  // "3306" stores port "0", so that the library connects its default way (the local socket).
  void SetConnection(const std::string& host, const std::string& port, const std::string& user,
                     const std::string& password, const std::string& database, std::uint32_t userRulesOn,
                     std::uint32_t bandListOn, std::uint32_t discountsOn, std::uint32_t urlLogToDatabase);
  // Connects (up to three attempts, each failure logged and followed by a 20 s wait through the
  // sleeper), pins the session (gb2312, strict mode, autocommit), empties the portal's queue tables,
  // probes the schema, and loads the discount rules, the userlog numbering and the band list as the
  // settings ask; then writes what the journal holds. 1 connected, 0 failed (blocks up to about 66 s
  // then). A schema flag is cleared only when the server says the column or table does not exist; a
  // time-out, a lost link or a lock during the sequence fails that attempt instead, and the flags are
  // decided afresh at each connect. Each connect begins a new run of billing: the login rows an
  // earlier run journaled are never written, and the rows of its sessions that a lock kept in
  // `login` are journaled to go.
  int Connect();
  // Closes the connection when connected and empties the discount rules; always 1. The schema flags,
  // band list and userlog numbering keep the values of the last connect.
  int Close();
  // Appends the text of the last failure to dberror.txt with "\r\n"; writes nothing when the file
  // cannot be opened. The text never holds the password.
  void LogError();
  // Appends a line of dberror.txt that the portal's rows or a guest's login name cause (line ends
  // with "\r\n"): a few lines a window for each reason, then one line with the count of those left
  // out, written with the next such line or the next statement once the window has ended.
  void LogInputLine(std::string_view reason, const std::string& line);

  // True between a successful Connect and Close.
  bool IsConnected() const { return connected_ != 0; }
  // What the last connect's probes found.
  const SchemaCaps& Caps() const { return caps_; }
  // The port text as stored by SetConnection ("0" for the library's default).
  const std::string& Port() const { return port_; }
  // 1 while history rows get the special-time discounts (forced to 0 without `history.flag`).
  std::uint32_t DiscountsOn() const { return discountsOn_; }
  // 1 while visited sites go to `userlog`; a failed insert or numbering turns it to 0.
  std::uint32_t UrlLogToDatabase() const { return urlLogToDatabase_; }
  // The `rid` the next `userlog` row gets.
  std::uint32_t NextUserLogId() const { return nextUserLogId_; }
  // The discount rules loaded at connect; empty after Close.
  const SpecialTimeRules& SpecialTimes() const { return specialTimes_; }
  // Bandwidth classes in kbit/s, in `bandid` order.
  const std::vector<std::uint32_t>& BandList() const { return bandList_; }
  // The live connection, for diagnostics and benchmarks only; null while disconnected.
  MYSQL* Connection() const { return connected_ != 0 ? conn_ : nullptr; }
  // Called with each statement's text just before it is sent; for tests that stall the server at a
  // given statement.
  void SetStatementHook(std::function<void(std::string_view sql)> hook) { statementHook_ = std::move(hook); }
  // Called with the table name after a portal queue was read under its lock and before it is
  // consumed; for tests that race the portal against the console.
  void SetQueueReadHook(std::function<void(std::string_view table)> hook) { queueReadHook_ = std::move(hook); }

  // ---- Outages: reconnecting and the journal ----

  // Called with false once when the server stops answering (the first failed reconnect or a time-out)
  // and with true once when a reconnect succeeds after that.
  void SetLinkObserver(std::function<void(bool reachable)> observer) { linkObserver_ = std::move(observer); }
  // While connected: reconnects when the link is down and its pause is over, then writes the journaled
  // records in order. A record the server refuses for another reason than the link is logged and
  // dropped; the first link failure stops the replay, the rest stays journaled. Cheap when there is
  // nothing to do.
  void ReplayPending();
  // After Close: writes the journal's records through one connection made with the settings of the
  // last Connect, and closes it again. Nothing is tried while the pause after a failed attempt runs
  // (5 s, doubling to 60 s); a server that answers while another session's lock holds the records
  // back is not down: it is asked again after a short steady pause (2 s), so the records follow
  // within seconds of the lock's end. The link observer is not called. 1 when the journal is empty
  // afterwards, 0 while records wait. While connected it is ReplayPending.
  int WriteJournalWhileClosed();
  // True while the link is down between Connect and Close.
  bool Unreachable() const { return connected_ != 0 && !linked_; }
  // True when the journal holds records.
  bool JournalPending() const { return !journal_.Empty(); }
  // Called with the index of each journaled record once the server has applied it; for tests that
  // kill a replay half-way.
  void SetReplayHook(std::function<void(std::size_t index)> hook) { replayHook_ = std::move(hook); }
  // How many sessions the console holds now whose `login` rows carry this address text and user id
  // byte for byte (and this login time, when given). A replay asks it so that a journaled removal
  // spares the rows of guests who logged in at the address while it waited (whatever time the portal
  // wrote into them), and a journaled login row counts as its own only the equal rows that no session
  // online holds. Without it the counts the records carry are used.
  using LoginRowHolders =
      std::function<std::uint32_t(const std::string& addressText, const std::string& userId,
                                  const std::string* loginTimeText)>;
  void SetLoginRowHolders(LoginRowHolders holders) { loginRowHolders_ = std::move(holders); }

  // ---- Accounts, login rows and the portal's login and logout queues ----

  // Names and user ids match as the schema's collation matches them (ASCII letters in any case,
  // trailing blanks ignored), the way the portal's queries on the same tables match them. A name or
  // user id that matches two usable accounts (or cards) finds none: it is never resolved to one of
  // them by the order of the rows. A login name of two accounts is told in dberror.txt, naming both,
  // at each look-up by LookupUser and GetUserIdAndType.

  // Looks up a usable account by login name. 1 found; 0 not found or failed (logged); -1 found, but
  // the account's `onlines` limit (when above 0) is reached by its `login` rows. allowedLogins, when
  // given, receives `onlines`; storedName, when given, the account's login name as stored, which
  // every later check and record of the login uses in place of the name as typed.
  //
  // A look-up that meets another session's lock over its tables waits for it once (the connection's
  // lock wait, a second); for a second after that every account look-up (LookupUser, LookupBatchUser,
  // GetUserIdAndType, GetLoginNameByUserId) is tried without waiting, each one that meets the lock
  // again renewing the second: a lock held for minutes costs the console's loop one wait, not one
  // per request. So is every look-up once the tick has waited for a lock elsewhere.
  int LookupUser(const std::string& loginName, std::string& password, std::string& userId, std::string& userType,
                 std::int32_t* allowedLogins = nullptr, std::string* storedName = nullptr);
  // True when the last LookupUser gave 0 because the database could not answer (no connection, the
  // link, a lock, an error), not because no usable account has the name.
  bool LookupFailed() const { return lookupFailed_; }
  // A usable prepaid card of that name: 1 with its password, else 0 (never logged).
  int LookupBatchUser(const std::string& loginName, std::string& password);
  // 1 with the usable account's user id and type, 0 when none (a failure is logged).
  int GetUserIdAndType(const std::string& loginName, std::string& userId, std::string& userType);
  // 1 with the login name of the usable account of a user id, 0 when none (a failure is logged).
  int GetLoginNameByUserId(const std::string& userId, std::string& loginName);
  // Writes the `login` row of an admitted session (processed "y"), by which the portal shows the guest
  // online and the account's `onlines` limit counts it. While the server cannot be reached or the
  // table is locked the row is journaled (its session's removal always after it) and written once the
  // server takes it; it does not wait behind other records, whose locks it does not share. A row
  // whose session ended meanwhile, or that an earlier run of billing journaled, is never written.
  // Once the tick met a lock elsewhere it is tried without waiting. rowsOfOthers rows equal
  // to it (station, user id and login time) belong to other sessions online: replayed, the row is
  // added only while no more than those are there (those of the sessions online then, when
  // SetLoginRowHolders counts them). 1 written or journaled, 0 failed (logged).
  int InsertLogin(const std::string& addressText, const std::string& userId, const std::string& userType,
                  std::int32_t remainSeconds, std::int32_t remainKilobytes, const std::string& loginTimeText,
                  std::uint32_t rowsOfOthers = 0);
  // Deletes the `login` row of an ended session (its address, user id and login time): the rows of
  // the address taken over by the console (processed "y"), never a login the portal queued and the
  // console has not taken; journaled, only those that logged in before the second it ended in (or
  // at its login time), never a row of a later session of the address, nor one of a session online
  // when it is written (as SetLoginRowHolders counts them). 1 done (also when there was none) or
  // journaled while the server cannot be reached or the rows are locked, 0 failed (logged).
  int DeleteLogin(const std::string& addressText, const std::string& userId, const std::string& loginTimeText);
  // Deletes the `login` row that InsertLogin wrote for a session (its address, user id and login
  // time, processed "y"), leaving any other row of the address: two NAS may report one station.
  // rowsThatStay rows equal to it belong to sessions still online and stay. Results as DeleteLogin.
  int DeleteLoginRow(const std::string& addressText, const std::string& userId, const std::string& loginTimeText,
                     std::uint32_t rowsThatStay = 0);
  // Deletes one `login` row of a queued login that the console took and then discarded (its address
  // text and user id byte for byte, processed "y", queued before now), so that it no longer counts
  // against the account's concurrent logins; rowsThatStay such rows belong to sessions online at the
  // address and stay. Results as DeleteLogin.
  int DeleteQueuedLogin(const std::string& addressText, const std::string& userId, std::uint32_t rowsThatStay = 0);
  // Takes the portal's queued logins (rows not processed "y") and marks them processed, under a lock
  // so that a row the portal adds meanwhile waits for the next call. 1: records holds one new record
  // per usable row (address, user id, login name, type, remaining time and data, bound MAC); rows
  // without a usable account are marked and give none; rows whose address is not a usable IPv4
  // address, and rows with a negative remaining time or data (an account without credit: 0 would
  // mean "not metered"), are deleted and give none. 0 (logged): nothing consumed, records empty; also
  // 0, at once and not logged, while the journal waits for another session's lock over `login` rows:
  // the queue waits for that lock's end as the journal does, without a second wait in the tick; while
  // it waits for a lock over other rows, likewise when `login` is locked too.
  int FetchPendingLogins(std::vector<std::unique_ptr<CSessionRecord>>& records);
  // Takes the portal's logout requests: parallel address texts and flags (0 without a flag). 1 taken,
  // 0 failed (logged): nothing consumed, lists empty.
  int FetchLogoutRequests(std::vector<std::string>& addresses, std::vector<std::uint32_t>& flags);

  // ---- Session history with special-time discounts ----

  // Reads `specialtime` into the three rule lists (appending); bad rows are skipped, failures silent.
  // False when the statement failed for another reason than a table or column the schema lacks.
  bool LoadSpecialTimes();
  // Inserts the session's `history` row: start at the record's login time, end where its bill ends
  // (CSessionRecord::BilledEnd: where its end was decided, its last activity when it expired idle
  // or is a fixed host, else now); charged amounts after the first matching
  // discount when discounts are on. The row gets the record's history key (made here when the record
  // has none), by which later updates find exactly this row. 1 written, or journaled while the server
  // cannot be reached or the row is locked; 0 failed (logged).
  int InsertHistory(const std::string& addressText, CSessionRecord& record, std::uint32_t seconds,
                    std::uint32_t kilobytes);
  // Rewrites the end time, totals and charged amounts of the row InsertHistory wrote for the record
  // (by its history key; by address and start on a schema without the key). The discount is matched
  // again over the whole session, from its login time over its length, so the row charges exactly what an
  // insert at this end would charge and never contradicts itself. An end is never lost: when the key
  // finds no row (the row lost its key to a restored backup or an upgrade), the keyless row of the
  // same address and start takes the end and the key; where there is none either, the session's whole
  // row is inserted; a line in dberror.txt tells either. 1 written or journaled as InsertHistory, 0
  // failed (logged).
  int UpdateHistory(const std::string& addressText, const CSessionRecord& record, std::int64_t endTime,
                    std::uint32_t seconds, std::uint32_t kilobytes);

  // ---- Per-user rules, bandwidth and lists ----

  // Fills block (zero-filled by the caller) with the rules of the user (by user id, or by login name
  // on a schema without `login.mac`), falling back to the user's group ("gp_" + gpid). 1 done, found
  // telling whether rules exist; 0 when a rule or group statement failed (logged).
  int LoadUserRules(const std::string& userId, const std::string& loginName, std::uint32_t& found,
                    AccessControlBlock& block);
  // The user's (or group's) bandwidth pair, band positions turned into bytes per second; down and up
  // keep the caller's values when no row exists. 1 when the last statement succeeded; 0 otherwise or
  // without band management (down = up = 0 then).
  int GetUserBandwidth(const std::string& userId, const std::string& loginName, std::uint32_t& down,
                       std::uint32_t& up);
  // The account's connection limit from `usersocket`; 1 when it is 1 or more, else 0 (limit 0).
  int GetUserSocket(const std::string& userId, const std::string& loginName, std::int32_t& limit);
  // Reloads the band list from `bandlist`, or the built-in classes when it gives none. False when the
  // statement failed for another reason than a table or column the schema lacks.
  bool LoadBandList();
  // Appends the MACs (lower-cased) and names of `freemac`; a failure leaves the lists alone.
  void LoadFreeMacs(std::vector<std::string>& names, std::vector<std::string>& macs);
  // Appends the MACs (lower-cased) of `forbidmac`; a failure leaves the list alone.
  void LoadForbiddenMacs(std::vector<std::string>& macs);
  // Appends the rows of `freeip` with band positions turned into bytes per second.
  void LoadFreeIps(std::vector<std::string>& names, std::vector<std::string>& addresses,
                   std::vector<std::uint32_t>& down, std::vector<std::uint32_t>& up);
  // A band position 1..length of the band list as bytes per second; any other value unchanged.
  std::uint32_t BandBytesPerSecond(std::uint32_t value) const;

  // ---- URL log, contacts, top-ups and reload flags ----

  // Numbers the next `userlog` row after the highest `rid`; on failure URL logging to the database
  // turns off. Nothing is logged. False when the statement failed for another reason than a table or
  // column the schema lacks.
  bool InitUserLogId();
  // Inserts one `userlog` row while URL logging to the database is on. 1 written; 0 when off or failed
  // (a failure turns it off): the caller then writes the visit to the visit log file.
  int InsertUserLog(const std::string& userId, const std::string& startTimeText, const std::string& endTimeText,
                    const std::string& addressText, const std::string& site, const std::string& port,
                    const std::string& protocol);
  // Starts deleting the `userlog` rows that started more than maxAgeSeconds before now, and deletes
  // the first batch. A purge deletes at most the batch size of rows per statement, so that no
  // statement runs into the time-outs however large the backlog; ContinuePurges deletes the rest,
  // one batch per call. Failures are ignored (a lost link keeps the purge for a later call).
  void PurgeUserLog(std::int64_t maxAgeSeconds);
  // Starts deleting the `contact` rows whose address has no `login` row, in batches as PurgeUserLog.
  void PurgeContacts();
  // Deletes the next batch of each purge that has rows left; the view calls it on every refresh tick.
  // Nothing is sent when no purge has rows left.
  void ContinuePurges();
  // True while a purge has rows left to delete.
  bool PurgePending() const { return userLogPurge_.pending || contactPurge_.pending; }
  // Rows per purge statement (at least 1); for tests that purge a large table in small batches.
  void SetPurgeBatchRows(std::uint32_t rows) { purgeBatchRows_ = rows == 0 ? 1 : rows; }
  // Takes the portal's top-ups: parallel user ids, added seconds and kilobytes (by column position;
  // a negative amount is a deduction).
  // 1 taken; 0 failed: nothing consumed, lists empty (only a failed consume is logged). A consume
  // whose answer the link lost is settled at the next call: its top-ups are given then if it was
  // applied, and stay in the table otherwise, so none is lost or given twice.
  int FetchTopUps(std::vector<std::string>& userIds, std::vector<std::int32_t>& addedTime,
                  std::vector<std::int32_t>& addedData);
  // Takes the portal's reload flags (those above 0) when the schema has `refresh`. 1 taken (or no
  // table), 0 failed: nothing consumed, flags empty. Failures are not logged.
  int FetchRefreshFlags(std::vector<std::uint32_t>& flags);

 private:
  SqlStatement Statement() const { return SqlStatement(linked_ ? conn_ : nullptr); }
  // The single place statements reach the server. False on failure, with the error kept for LogError.
  bool Send(const std::string& sql);
  // Runs a statement without rows; an unsendable statement changes nothing and succeeds. The rows it
  // touched are in lastAffected_ (for an update the rows it found, changed or not).
  bool Execute(const SqlStatement& statement);
  // Runs a query; nullopt on failure; an unsendable statement gives no rows.
  std::optional<SqlResult> Query(const SqlStatement& statement);
  bool ExecuteFixed(std::string_view sql);
  void ReleaseConnection();
  // Closes the link only; the store stays connected and reconnects when next asked.
  void DropLink();
  bool OpenAttempt();
  // One reconnect unless the pause after the last failure is still running; false then.
  bool Relink();
  void LinkFailed();
  // No reconnect for the current pause, and the next pause twice as long (up to a minute).
  void PauseReconnects();
  // Runs a journaled kind of write: straight to the server when nothing waits in the journal and the
  // link holds, else appended to the journal. 1 written or journaled, 0 refused (logged).
  int WriteOrJournal(const PendingRecord& record);
  // The journal record of a session's history row ending at end ('H' insert, 'E' rewrite).
  PendingRecord HistoryRow(char kind, const std::string& addressText, const CSessionRecord& record, std::int64_t end,
                           std::uint32_t seconds, std::uint32_t kilobytes) const;
  // Applies one record; replaying, a history row that exists is rewritten rather than added again.
  // holders, when given, counts the sessions online that hold rows, less those whose rows the replay
  // has yet to write.
  bool Apply(const PendingRecord& record, bool replaying, const LoginRowHolders* holders = nullptr);
  // Writes a session's login row ('I'); replaying, only while no row of its own is there: no more rows
  // equal to it than belong to other sessions online (as holders counts them, else as the record says).
  bool ApplyLoginRow(const PendingRecord& record, bool replaying, const LoginRowHolders* holders);
  // The journal's login rows ('I') that are not to be written: those of sessions whose removal follows
  // them in the journal, and every one of another run of billing (its session is online no more).
  std::vector<bool> LoginRowsNotToWrite(const std::vector<PendingRecord>& records) const;
  // The removals of login rows ('L', 'R', 'Q'); applying one twice deletes nothing more than once.
  // Replaying, the times a record carries keep the rows of later logins of the address, and with
  // holders the rows of sessions online at the address stay whatever their times.
  bool ApplyLoginRemoval(const PendingRecord& record, bool replaying, const LoginRowHolders* holders);
  // Deletes the login rows where names, all of them, or those beyond rowsThatStay; atMost > 0 deletes
  // no more than that many (an earlier version's records).
  bool DeleteLoginRows(const std::function<void(SqlStatement&)>& where, std::uint32_t rowsThatStay,
                       std::uint32_t atMost = 0);
  // Deletes the taken-over login rows where names, but leaves each address and user id (of all its
  // rows, whatever their times) as many rows as holders counts sessions online; of one address and
  // user id's rows, those firstToGo orders first go first.
  bool DeleteLoginRowsOfNoSession(const std::function<void(SqlStatement&)>& where,
                                  const std::function<void(SqlStatement&)>& firstToGo,
                                  const LoginRowHolders& holders);
  // A new run of billing: the login rows the journal holds from an earlier one are never written.
  void NewRun();
  void PrepareSession();
  // The connect sequence after the link is up: queue clean-up, probes and loads. False when a step
  // failed for another reason than a missing column or table: the attempt then counts as failed.
  bool EmptyQueuesAndProbe();
  bool LoadAtConnect();
  // 1 present, 0 missing (the server says so); nullopt: the probe says nothing about the schema.
  std::optional<std::uint32_t> Probe(std::string_view sql);
  // The last failure was the server saying a column or table does not exist.
  bool LastFailureIsMissingSchema() const;
  // The last failure was a lock wait or deadlock: the write did not happen and may be tried again.
  bool LastFailureIsBusy() const;
  // One batch of a purge: delete ... limit batch size; a batch that deletes fewer rows ends it.
  struct Purge {
    bool pending = false;
    std::string cutoff;  // userlog: the start time before which rows go
  };
  void PurgeBatch(Purge& purge, bool userLog);
  // Reads the useracl rows of a rule key into rows; nullopt when the useracl1 statement failed.
  std::optional<bool> ReadRuleRows(const std::string& key, AccessRuleRows& rows);
  std::optional<SqlResult> ReadBandRow(const std::string& loginName);
  std::optional<SqlResult> ReadGroupId(const std::string& userId);
  // A statement for an account look-up: without waiting for locks while a look-up met one lately.
  SqlStatement AccountStatement() const;
  // After an account look-up failed: a lock it met starts (or renews) the second without waits.
  void AccountLookupFailed();
  bool LockQueue(std::string_view lockStatement);
  void Unlock();
  void QueueRead(std::string_view table);

  RealClock realClock_;
  RealSleeper realSleeper_;
  const IClock& clock_;
  ISleeper& sleeper_;

  MYSQL* conn_ = nullptr;
  bool linked_ = false;  // conn_ holds a live session (set before the connect sequence ends)
  std::uint32_t connected_ = 0;
  std::string host_, port_, user_, password_, database_;
  std::string folder_;
  // A tick's batch of the portal's rows is usually told whole; a flood of them a few lines a second.
  static constexpr int INPUT_LINES_PER_WINDOW = 16;
  CLogLimiter inputLog_{INPUT_LINES_PER_WINDOW};
  std::uint32_t userRulesOn_ = 0;
  std::uint32_t bandListOn_ = 0;
  std::uint32_t discountsOn_ = 0;
  std::uint32_t discountsSetting_ = 0;   // as SetConnection gave it; discountsOn_ also needs the columns
  std::uint32_t urlLogSetting_ = 0;      // as SetConnection gave it
  SpecialTimeRules specialTimes_;
  SchemaCaps caps_;
  std::uint32_t urlLogToDatabase_ = 0;
  std::uint32_t nextUserLogId_ = 0;
  std::vector<std::uint32_t> bandList_;
  std::string lastError_;
  unsigned lastErrno_ = 0;          // the server's or client library's code of the last failure
  std::uint64_t lastAffected_ = 0;  // rows deleted, inserted or found by the last Execute
  std::uint32_t purgeBatchRows_;
  Purge userLogPurge_;
  Purge contactPurge_;
  std::function<void(std::string_view)> queueReadHook_;
  std::function<void(std::string_view)> statementHook_;

  bool linkFailure_ = false;  // the last statement failed because the link failed
  bool busyFailure_ = false;  // the last write failed on a lock; journaled, it is tried again later
  bool relinking_ = false;
  bool locked_ = false;       // a queue's tables are locked: a lost link must not be replaced mid-read
  bool unreachableTold_ = false;
  std::uint64_t retryAtMs_ = 0;  // no reconnect before this monotonic time
  std::uint32_t pauseMs_ = 0;    // the pause after the next failure
  std::function<void(bool)> linkObserver_;
  CPendingJournal journal_;
  // A write, the journal's head or the lock of a portal's queue met another session's lock: until the
  // next tick's replay, billing writes join the journal and queues are taken without waiting again.
  bool journalHeldByLock_ = false;
  // ... and that lock is over `login` rows: taking the portal's queue (a write lock on `login`) would
  // wait for it a second time in the tick, so the queue waits for the next tick instead.
  bool journalHeldOnLogin_ = false;
  // When this program started ("YYYY-MM-DD hh:mm:ss"): an earlier version's journal records predate it.
  std::string startedText_;
  // The run of billing (32 hexadecimal digits): made at each Connect, empty after Close. The journal's
  // login rows carry it.
  std::string runKey_;
  // The connect could not empty `login`: another session's lock held it.
  bool earlierRowsLocked_ = false;
  LoginRowHolders loginRowHolders_;
  std::function<void(std::size_t)> replayHook_;
  // The top-ups of a consume whose answer was lost; the next fetch finds out whether it was applied.
  struct TopUpRow {
    std::string userId;
    std::int32_t seconds = 0;
    std::int32_t kilobytes = 0;
    bool operator==(const TopUpRow&) const = default;
  };
  std::vector<TopUpRow> unconfirmedTopUps_;
  // Account look-ups are tried without waiting for locks before this monotonic time.
  std::uint64_t accountsNoWaitUntilMs_ = 0;
  bool lookupFailed_ = false;  // the last LookupUser failed for a database reason
};

}  // namespace qor
