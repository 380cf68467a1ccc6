// Account and prepaid-card lookups, the console's `login` rows and the portal's login and logout
// queues.
#include "console/database/mysql_store.h"

#include <cstring>

#include "console/common/net_text.h"
#include "console/database/journal_records.h"
#include "console/database/log_text.h"
#include "console/database/lower_ascii.h"
#include "console/database/queued_address.h"

namespace qor {
namespace {

// A record of one queued row: ipaddr, userid, type, remaintime, remaindata, mac, account login name;
// time and data are the row's checked amounts.
std::unique_ptr<CSessionRecord> QueuedRecord(const SqlResult& row, std::uint32_t address, bool mac,
                                             std::int32_t time, std::int32_t data) {
  auto record = std::make_unique<CSessionRecord>();
  record->addressText = row.Text(0);
  record->address = address;
  record->userId = row.Text(1);
  record->userType = row.Text(2);
  record->timeAtLogin = static_cast<std::uint32_t>(time);
  record->dataAtLogin = static_cast<std::uint32_t>(data);
  if (mac && !row.Bytes(5).empty()) {
    record->boundMac = LowerAscii(row.Text(5));
    record->boundMacPending = 1;
  }
  record->loginName = row.Text(6);
  return record;
}

// The line of dberror.txt that tells a login name refused because two accounts answer to it.
std::string SharedNameLine(const std::string& typed, const std::string& firstId, const std::string& firstName,
                           const std::string& secondId, const std::string& secondName) {
  return "login name " + QuotedForLog(typed) + " refused: it names two accounts, " + QuotedForLog(firstId) + " (login name " +
         QuotedForLog(firstName) + ") and " + QuotedForLog(secondId) + " (login name " + QuotedForLog(secondName) + ")\r\n";
}

// After an account look-up met another session's lock, look-ups are tried without waiting for this
// long (renewed each time one meets it again).
constexpr std::uint64_t ACCOUNT_NO_WAIT_MS = 1000;

}  // namespace

SqlStatement CMySqlStore::AccountStatement() const {
  // The RADIUS server, PPPoE and the login server each look an account up on the console's loop for
  // every request: under a lock over `users` (a backup, the portal's maintenance) each look-up would
  // hold the whole loop for the lock wait. Once one has waited in vain, the next ones are tried
  // without waiting (failing at once while the lock holds, answered as usual once it is gone); so is
  // every look-up in a tick that already waited for a lock elsewhere.
  SqlStatement statement = Statement();
  if (journalHeldByLock_ || clock_.MonotonicMs() < accountsNoWaitUntilMs_) statement.raw(NO_WAIT_PREFIX);
  return statement;
}

void CMySqlStore::AccountLookupFailed() {
  if (busyFailure_) accountsNoWaitUntilMs_ = clock_.MonotonicMs() + ACCOUNT_NO_WAIT_MS;
}

int CMySqlStore::LookupUser(const std::string& loginName, std::string& password, std::string& userId,
                            std::string& userType, std::int32_t* allowedLogins, std::string* storedName) {
  // One round trip: the account and, only when it has a limit, the number of its login rows. The
  // column's collation matches names without ASCII case and trailing blanks, as the portal's own
  // queries do; a name that matches two usable accounts names neither (a second row refuses, and
  // dberror.txt names both accounts each time).
  lookupFailed_ = false;
  auto rows = Query(AccountStatement()
                        .raw("select userid,password,type,onlines,if(onlines>0,(select count(ipaddr) from login "
                             "where login.userid=users.userid),0),loginname from users where loginname=")
                        .key(loginName)
                        .raw(" and checked='n' limit 2"));
  if (!rows) {
    AccountLookupFailed();
    lookupFailed_ = true;
    LogError();
    return 0;
  }
  if (!rows->Next()) return 0;
  const std::int32_t onlines = rows->Int(3);
  const bool limitReached = onlines > 0 && rows->Int(4) >= onlines;
  std::string id = rows->Text(0);
  std::string secret = rows->Text(1);
  std::string type = rows->Text(2);
  std::string name = rows->Text(5);
  if (rows->Next()) {
    LogInputLine("login names of two accounts", SharedNameLine(loginName, id, name, rows->Text(0), rows->Text(5)));
    return 0;
  }
  userId = std::move(id);
  password = std::move(secret);
  userType = std::move(type);
  if (storedName != nullptr) *storedName = std::move(name);
  if (allowedLogins != nullptr) *allowedLogins = onlines;
  return limitReached ? -1 : 1;
}

int CMySqlStore::LookupBatchUser(const std::string& loginName, std::string& password) {
  // As for accounts: a name that matches two usable cards names neither.
  auto rows = Query(AccountStatement()
                        .raw("select password from batusers where loginname=")
                        .key(loginName)
                        .raw(" and active='n' limit 2"));
  if (!rows) AccountLookupFailed();
  if (!rows || !rows->Next()) return 0;
  std::string secret = rows->Text(0);
  if (rows->Next()) return 0;
  password = std::move(secret);
  return 1;
}

int CMySqlStore::GetUserIdAndType(const std::string& loginName, std::string& userId, std::string& userType) {
  auto rows = Query(AccountStatement()
                        .raw("select userid,type,loginname from users where loginname=")
                        .key(loginName)
                        .raw(" and checked='n' limit 2"));
  if (!rows) {
    AccountLookupFailed();
    LogError();
    return 0;
  }
  if (!rows->Next()) return 0;
  std::string id = rows->Text(0);
  std::string type = rows->Text(1);
  std::string name = rows->Text(2);
  if (rows->Next()) {  // two accounts of that name: neither
    LogInputLine("login names of two accounts", SharedNameLine(loginName, id, name, rows->Text(0), rows->Text(2)));
    return 0;
  }
  userId = std::move(id);
  userType = std::move(type);
  return 1;
}

int CMySqlStore::GetLoginNameByUserId(const std::string& userId, std::string& loginName) {
  auto rows = Query(AccountStatement()
                        .raw("select loginname from users where userid=")
                        .key(userId)
                        .raw(" and checked='n' limit 2"));
  if (!rows) {
    AccountLookupFailed();
    LogError();
    return 0;
  }
  if (!rows->Next()) return 0;
  std::string name = rows->Text(0);
  if (rows->Next()) return 0;  // two accounts of that user id: neither
  loginName = std::move(name);
  return 1;
}

int CMySqlStore::InsertLogin(const std::string& addressText, const std::string& userId, const std::string& userType,
                             std::int32_t remainSeconds, std::int32_t remainKilobytes,
                             const std::string& loginTimeText, std::uint32_t rowsOfOthers) {
  // A row lost to a lock or an outage would leave the guest online yet unseen by the portal and
  // uncounted by the account's login limit for the whole session: it waits in the journal instead.
  return WriteOrJournal(PendingRecord{journal::RECORD_LOGIN_ROW,
                                      {addressText, userId, userType, std::to_string(remainSeconds),
                                       std::to_string(remainKilobytes), loginTimeText,
                                       std::to_string(rowsOfOthers), runKey_}});
}

int CMySqlStore::FetchPendingLogins(std::vector<std::unique_ptr<CSessionRecord>>& records) {
  records.clear();
  // Another session holds `login` rows locked, and this tick already waited for them once.
  if (journalHeldByLock_ && journalHeldOnLogin_) return 0;
  // This tick already waited for another session's lock over other rows (the journal's head), and the
  // same session may hold `login` too: the queue is taken only when its lock is free at once.
  const bool waitedForLock = journalHeldByLock_;
  // Under the write lock the portal's inserts wait, so the marking below takes exactly the rows read.
  // The account's login name comes in the same select; a locked table may not be named by an alias.
  if (!LockQueue("lock tables login write, users read")) {
    if (!(waitedForLock && busyFailure_)) LogError();
    Unlock();
    return 0;
  }
  const bool mac = caps_.loginHasMac != 0;
  // The account's login name, when exactly one usable account has the row's user id.
  auto rows = Query(Statement()
                        .raw("select ipaddr,userid,type,remaintime,remaindata,")
                        .raw(mac ? "mac," : "null,")
                        .raw("(select if(count(*)=1,max(loginname),null) from users where users.userid=login.userid "
                             "and checked='n') from login where processed is null or processed<>'y'"));
  if (!rows) {
    LogError();
    Unlock();
    return 0;
  }
  std::vector<std::unique_ptr<CSessionRecord>> taken;
  // Rows that give no record are marked 'd' by the consuming update and then deleted: a row whose
  // address is no client would take the key of a free slot or of no client at all, a row without one
  // usable account would count against an account's concurrent logins with no session behind it, and
  // a row without credit (a negative time or data would read as unmetered or as 136 years) is refused
  // as the portal would refuse it.
  SqlStatement consume = Statement().raw("update login set processed=case when ");
  bool anyBad = false;
  bool noCredit = false;
  bool anyRow = false;
  bool anyDropped = false;
  while (rows->Next()) {
    anyRow = true;
    const auto address = QueuedAddress(rows->Bytes(0));
    if (!address) {
      consume.raw(anyBad ? " or " : "");
      if (rows->IsNull(0)) {
        consume.raw("ipaddr is null");
      } else {
        // Byte for byte: the column's collation would also take "10.0.0.1" for "10.0.0.1 ".
        consume.raw("binary ipaddr=").bytes(rows->Bytes(0));
      }
      anyBad = true;
      anyDropped = true;
      continue;
    }
    if (rows->IsNull(6)) {
      anyDropped = true;  // no usable account: no record
      continue;
    }
    // An amount that is no number (a text column of an older schema, a value out of range) would
    // read as 0, "not metered", or saturate: the row has no credit, as one written with a minus sign
    // ("-0" included, a portal's rounding of an account just overdrawn).
    const auto credit = [&rows](unsigned column) {
      const auto amount = rows->Amount(column);
      return amount && !amount->minusSign;
    };
    const auto time = rows->Amount(3);
    const auto data = rows->Amount(4);
    if (!credit(3) || !credit(4)) {
      for (const unsigned column : {3u, 4u}) {
        if (credit(column)) continue;
        consume.raw(anyBad ? " or " : "").raw(column == 3 ? "binary remaintime=" : "binary remaindata=")
            .bytes(rows->Bytes(column));
        anyBad = true;
      }
      LogInputLine("queued logins refused without credit",
                   "queued login refused without credit: ipaddr=" + QuotedForLog(rows->Text(0)) +
                       " remaintime=" + QuotedForLog(rows->Text(3)) + " remaindata=" + QuotedForLog(rows->Text(4)) +
                       "\r\n");
      noCredit = true;
      anyDropped = true;
      continue;
    }
    taken.push_back(QueuedRecord(*rows, *address, mac, time->value, data->value));
  }
  if (noCredit) {
    consume.raw(anyBad ? " or " : "").raw("remaintime<0 or remaindata<0");
    anyBad = true;
  }
  QueueRead("login");
  bool ok = true;
  if (anyRow) {
    // One consuming statement still: the rows read become 'y', or 'd' when they are to go. After it
    // every row is 'y' or 'd', so the delete takes only those just marked. Should the delete fail,
    // they read as queued again and are dropped by the next call.
    consume.raw(anyBad ? "" : "false")
        .raw(" or (select count(*) from users where users.userid=login.userid and checked='n')<>1 then 'd' "
             "else 'y' end where processed is null or processed<>'y'");
    ok = Execute(consume);
    if (!ok) {
      LogError();
    } else if (anyDropped && !ExecuteFixed("delete from login where processed='d'")) {
      LogError();
    }
  }
  Unlock();
  if (!ok) return 0;
  records = std::move(taken);
  return 1;
}

int CMySqlStore::FetchLogoutRequests(std::vector<std::string>& addresses, std::vector<std::uint32_t>& flags) {
  addresses.clear();
  flags.clear();
  if (!LockQueue("lock tables logout write")) {
    LogError();
    Unlock();
    return 0;
  }
  auto rows = Query(Statement().raw(caps_.logoutHasFlag != 0 ? "select ipaddr,flag from logout"
                                                               : "select ipaddr from logout"));
  if (!rows) {
    LogError();
    Unlock();
    return 0;
  }
  std::vector<std::string> takenAddresses;
  std::vector<std::uint32_t> takenFlags;
  while (rows->Next()) {
    takenAddresses.push_back(rows->Text(0));
    takenFlags.push_back(rows->U32(1));
  }
  QueueRead("logout");
  bool ok = true;
  if (!takenAddresses.empty()) {
    ok = ExecuteFixed("delete from logout");
    if (!ok) LogError();
  }
  Unlock();
  if (!ok) return 0;
  addresses = std::move(takenAddresses);
  flags = std::move(takenFlags);
  return 1;
}

}  // namespace qor
