// The URL log table `userlog`, the contact purge, and the portal's top-up and reload queues.
#include "console/database/mysql_store.h"

#include <algorithm>

#include "console/database/log_text.h"

namespace qor {

bool CMySqlStore::InitUserLogId() {
  // max() reads one end of the unique index on rid, where count() would scan the whole table: a
  // large userlog must not make the connect run into the read time-out. No numbered row gives NULL.
  auto highest = Query(Statement().raw("select max(rid) from userlog"));
  if (!highest || !highest->Next()) {
    urlLogToDatabase_ = 0;
    return highest.has_value() || LastFailureIsMissingSchema();
  }
  if (highest->IsNull(0)) {
    nextUserLogId_ = 1;
    return true;
  }
  // The console numbers the rows itself; past the last number of the column it cannot go on.
  const std::int64_t max = highest->Int64(0);
  if (max < 0 || max >= 0xFFFFFFFFll) {
    urlLogToDatabase_ = 0;
    return true;
  }
  nextUserLogId_ = static_cast<std::uint32_t>(max + 1);
  return true;
}

int CMySqlStore::InsertUserLog(const std::string& userId, const std::string& startTimeText,
                               const std::string& endTimeText, const std::string& addressText,
                               const std::string& site, const std::string& port, const std::string& protocol) {
  if (urlLogToDatabase_ == 0) return 0;
  const bool ok = Execute(Statement()
                              .raw("insert into userlog(rid,userid,starttime,endtime,userip,site,port,protocol) "
                                   "values(")
                              .u32(nextUserLogId_)
                              .raw(",")
                              .text(userId)
                              .raw(",")
                              .text(startTimeText)
                              .raw(",")
                              .text(endTimeText)
                              .raw(",")
                              .text(addressText)
                              .raw(",")
                              .text(site)
                              .raw(",")
                              .text(port)
                              .raw(",")
                              .text(protocol)
                              .raw(")"));
  if (!ok) {
    // From now on the visits go to the visit log file; the caller writes this one there too.
    urlLogToDatabase_ = 0;
    return 0;
  }
  ++nextUserLogId_;
  return 1;
}

void CMySqlStore::PurgeUserLog(std::int64_t maxAgeSeconds) {
  // A purge that has not finished goes on with the newer cut-off: it only deletes more.
  userLogPurge_.pending = true;
  userLogPurge_.cutoff = FormatLocalTime(clock_.Local(clock_.Now() - maxAgeSeconds));
  PurgeBatch(userLogPurge_, true);
}

void CMySqlStore::PurgeContacts() {
  contactPurge_.pending = true;
  PurgeBatch(contactPurge_, false);
}

void CMySqlStore::ContinuePurges() {
  if (userLogPurge_.pending) PurgeBatch(userLogPurge_, true);
  if (contactPurge_.pending) PurgeBatch(contactPurge_, false);
}

void CMySqlStore::PurgeBatch(Purge& purge, bool userLog) {
  SqlStatement statement = Statement();
  if (userLog) {
    statement.raw("delete from userlog where starttime<").text(purge.cutoff);
  } else {
    // "not exists" rather than "not in": a NULL address in `login` would make "not in" match nothing.
    statement.raw("delete from contact where not exists (select 1 from login where login.ipaddr=contact.ipaddr)");
  }
  // Bounded, so that a backlog of millions of rows (the first purge after the log store was
  // switched on, or after a long pause) never holds the server past the time-outs: the console's
  // logins and billing writes go on between the batches.
  statement.raw(" limit ").u32(purgeBatchRows_);
  if (Execute(statement)) {
    purge.pending = lastAffected_ >= purgeBatchRows_;
  } else {
    // A lost link or a lock keeps the purge for a later tick; anything else ends it (ignored).
    purge.pending = linkFailure_ || busyFailure_;
  }
}

int CMySqlStore::FetchTopUps(std::vector<std::string>& userIds, std::vector<std::int32_t>& addedTime,
                             std::vector<std::int32_t>& addedData) {
  userIds.clear();
  addedTime.clear();
  addedData.clear();
  // Under the write lock a top-up the portal adds meanwhile waits, so the delete takes exactly the
  // rows read: none is applied twice or lost.
  if (!LockQueue("lock tables addusertime write")) {
    Unlock();
    return 0;
  }
  auto result = Query(Statement().raw("select * from addusertime"));
  if (!result) {
    Unlock();
    return 0;
  }
  std::vector<TopUpRow> rows;
  // By column position: the portal's table starts with user id, added seconds, added kilobytes.
  // Signed: a negative amount is the portal's deduction, never 4 billion seconds of credit.
  // An amount that is no number (or out of range) makes the row no top-up at all, logged: read
  // leniently it would add 0 or a saturated 2147483647.
  while (result->Next()) {
    const auto seconds = result->Amount(1);
    const auto kilobytes = result->Amount(2);
    if (seconds && kilobytes) {
      rows.push_back({result->Text(0), seconds->value, kilobytes->value});
    } else {
      LogInputLine("top-ups refused, amount not a number",
                   "top-up refused, amount not a number: userid=" + QuotedForLog(result->Text(0)) +
                       " time=" + QuotedForLog(result->Text(1)) + " data=" + QuotedForLog(result->Text(2)) + "\r\n");
      rows.push_back({result->Text(0), 0, 0});
    }
  }
  QueueRead("addusertime");
  // A consume whose answer was lost (the link failed or timed out after the delete was sent) was
  // applied exactly when its rows are gone now: the portal adds rows but never removes them.
  std::vector<TopUpRow> taken;
  if (!unconfirmedTopUps_.empty()) {
    std::vector<TopUpRow> left = rows;
    bool allThere = true;
    for (const TopUpRow& row : unconfirmedTopUps_) {
      const auto it = std::find(left.begin(), left.end(), row);
      if (it == left.end()) {
        allThere = false;
        break;
      }
      left.erase(it);
    }
    if (!allThere) taken = std::move(unconfirmedTopUps_);
    unconfirmedTopUps_.clear();
  }
  bool ok = true;
  if (!rows.empty()) {
    ok = ExecuteFixed("delete from addusertime");
    if (!ok) LogError();
    if (ok) {
      taken.insert(taken.end(), rows.begin(), rows.end());
    } else if (linkFailure_) {
      unconfirmedTopUps_ = rows;
    }
  }
  Unlock();
  if (!ok && taken.empty()) return 0;
  for (TopUpRow& row : taken) {
    userIds.push_back(std::move(row.userId));
    addedTime.push_back(row.seconds);
    addedData.push_back(row.kilobytes);
  }
  return 1;
}

int CMySqlStore::FetchRefreshFlags(std::vector<std::uint32_t>& flags) {
  flags.clear();
  if (caps_.refreshTableExists == 0) return 1;
  if (!LockQueue("lock tables refresh write")) {
    Unlock();
    return 0;
  }
  auto rows = Query(Statement().raw("select flag from refresh"));
  if (!rows) {
    Unlock();
    return 0;
  }
  std::vector<std::uint32_t> taken;
  bool anyRow = false;
  while (rows->Next()) {
    anyRow = true;
    if (const std::int32_t flag = rows->Int(0); flag > 0) taken.push_back(static_cast<std::uint32_t>(flag));
  }
  QueueRead("refresh");
  const bool ok = !anyRow || ExecuteFixed("delete from refresh");
  Unlock();
  if (!ok) return 0;
  flags = std::move(taken);
  return 1;
}

}  // namespace qor
