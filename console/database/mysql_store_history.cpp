// Session history rows with the special-time discounts, and the journal that keeps them (and the
// removal of `login` rows) while the server cannot be reached.
#include <cstdlib>

#include "console/common/net_text.h"
#include "console/common/write_file_whole.h"
#include "console/database/mysql_store.h"

namespace qor {
namespace {

// The journal's kinds of record and their fields.
constexpr char RECORD_HISTORY = 'H';  // a history row: the values of its columns
constexpr char RECORD_HISTORY_END = 'U';  // the new end and totals of a history row
constexpr char RECORD_LOGIN_GONE = 'L';  // the login rows of an address are removed
constexpr char RECORD_LOGIN_ROW_GONE = 'R';  // the login row of one session is removed
constexpr char RECORD_QUEUED_LOGIN_GONE = 'Q';  // the row of one discarded queued login is removed

enum HistoryField {
  H_ADDRESS, H_USER, H_TYPE, H_START, H_END, H_SECONDS, H_KILOBYTES, H_TIME_CHARGED, H_DATA_CHARGED, H_DISCOUNT,
  H_KIND, H_MAC, H_FIELDS
};
enum HistoryEndField { U_ADDRESS, U_START, U_END, U_SECONDS, U_KILOBYTES, U_FIELDS };

std::uint32_t Number(const std::string& text) {
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

}  // namespace

void CMySqlStore::LoadSpecialTimes() {
  auto rows = Query(Statement().raw("select starttime1,starttime2,timelength,discount,flag from specialtime"));
  if (!rows) return;
  while (rows->Next()) {
    AddSpecialTimeRow(specialTimes_, rows->Int(0), rows->Int(1), rows->Int(2), rows->Int(3), rows->Bytes(4));
  }
}

int CMySqlStore::InsertHistory(const std::string& addressText, const CSessionRecord& record, std::uint32_t seconds,
                               std::uint32_t kilobytes) {
  const std::int64_t start = record.loginTime;
  const std::int64_t end = (record.idleExpired != 0 || record.fixedHost != 0) ? record.lastActivity : clock_.Now();
  SpecialTimeMatch match;
  if (discountsOn_ != 0) match = MatchSpecialTime(specialTimes_, start, end);
  PendingRecord row{RECORD_HISTORY, std::vector<std::string>(H_FIELDS)};
  auto& f = row.fields;
  f[H_ADDRESS] = addressText;
  f[H_USER] = record.userId;
  f[H_TYPE] = record.userType;
  f[H_START] = FormatLocalTime(clock_.Local(start));
  f[H_END] = FormatLocalTime(clock_.Local(end));
  f[H_SECONDS] = std::to_string(seconds);
  f[H_KILOBYTES] = std::to_string(kilobytes);
  f[H_TIME_CHARGED] = std::to_string(ChargedAmount(match.discount, seconds));
  f[H_DATA_CHARGED] = std::to_string(ChargedAmount(match.discount, kilobytes));
  f[H_DISCOUNT] = std::to_string(match.discount);
  f[H_KIND] = std::string(1, match.kind);
  f[H_MAC] = MacText(record.mac);
  return WriteOrJournal(row);
}

int CMySqlStore::UpdateHistory(const std::string& addressText, const std::string& startTimeText,
                               const std::string& endTimeText, std::uint32_t seconds, std::uint32_t kilobytes) {
  return WriteOrJournal(PendingRecord{RECORD_HISTORY_END,
                                      {addressText, startTimeText, endTimeText, std::to_string(seconds),
                                       std::to_string(kilobytes)}});
}

int CMySqlStore::DeleteLogin(const std::string& addressText) {
  return WriteOrJournal(PendingRecord{RECORD_LOGIN_GONE, {addressText}});
}

int CMySqlStore::DeleteLoginRow(const std::string& addressText, const std::string& userId,
                                const std::string& loginTimeText) {
  return WriteOrJournal(PendingRecord{RECORD_LOGIN_ROW_GONE, {addressText, userId, loginTimeText}});
}

int CMySqlStore::DeleteQueuedLogin(const std::string& addressText, const std::string& userId) {
  return WriteOrJournal(PendingRecord{RECORD_QUEUED_LOGIN_GONE, {addressText, userId}});
}

int CMySqlStore::WriteOrJournal(const PendingRecord& record) {
  // A record that waits in the journal goes first: the server must see the writes in their order
  // (an end after the periodic update it follows, a removal before the address logs in again).
  if (!journal_.Empty()) ReplayPending();
  if (journal_.Empty()) {
    if (Apply(record, false)) return 1;
    LogError();
    if (!linkFailure_) return 0;
  }
  if (journal_.Append(record)) return 1;
  lastError_ = "the journal " + journal_.Path() + " cannot be written: a billing record is lost";
  LogError();
  return 0;
}

void CMySqlStore::ReplayPending() {
  if (connected_ == 0) return;
  if (!linked_ && !Relink()) return;
  if (journal_.Empty()) return;
  std::vector<PendingRecord> records = journal_.Load();
  std::size_t done = 0;
  for (; done < records.size(); ++done) {
    if (!Apply(records[done], true)) {
      if (linkFailure_) break;
      // Refused for good (a value the schema rejects): kept in dberror.txt, not retried forever.
      LogError();
      AppendToFile(folder_ + "dberror.txt", "dropped from the journal: " +
                                                CPendingJournal::Encode(records[done]));
    }
    if (replayHook_) replayHook_(done);
  }
  records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(done));
  if (!journal_.Rewrite(records)) {
    // Every record stays; replaying them again later changes nothing that is already written.
    lastError_ = "the journal " + journal_.Path() + " cannot be rewritten";
    LogError();
  }
}

bool CMySqlStore::Apply(const PendingRecord& record, bool replaying) {
  const auto& f = record.fields;
  if (record.kind == RECORD_LOGIN_GONE && f.size() == 1) {
    // The row was written with the same conversion, so text() finds it.
    return Execute(Statement().raw("delete from login where ipaddr=").text(f[0]));
  }
  if (record.kind == RECORD_LOGIN_ROW_GONE && f.size() == 3) {
    // Rows of two sessions may be equal in every column (one station, one user, one second): one goes.
    return Execute(Statement()
                       .raw("delete from login where ipaddr=")
                       .text(f[0])
                       .raw(" and userid=")
                       .text(f[1])
                       .raw(" and logintime=")
                       .text(f[2])
                       .raw(" and processed='y' limit 1"));
  }
  if (record.kind == RECORD_QUEUED_LOGIN_GONE && f.size() == 2) {
    // Byte for byte: under the columns' collation another account's user id or another address
    // text could take the session's own row. Rows equal in both are equal for every count.
    return Execute(Statement()
                       .raw("delete from login where binary ipaddr=")
                       .text(f[0])
                       .raw(" and binary userid=")
                       .text(f[1])
                       .raw(" and processed='y' limit 1"));
  }
  const bool flag = caps_.historyHasFlag != 0;
  if (record.kind == RECORD_HISTORY_END && f.size() == U_FIELDS) {
    SqlStatement statement = Statement();
    statement.raw("update history set endtime=").text(f[U_END]).raw(",usetime=").u32(Number(f[U_SECONDS]));
    statement.raw(",datalength=").u32(Number(f[U_KILOBYTES]));
    // The charged amounts become the totals; the discount and kind of the insert stay.
    if (flag) statement.raw(",facttime=").u32(Number(f[U_SECONDS])).raw(",factdata=").u32(Number(f[U_KILOBYTES]));
    statement.raw(" where ipaddr=").text(f[U_ADDRESS]).raw(" and starttime=").text(f[U_START]);
    return Execute(statement);
  }
  if (record.kind != RECORD_HISTORY || f.size() != H_FIELDS) {
    lastError_ = "a journal record of unknown form";
    linkFailure_ = false;
    return false;
  }
  const bool mac = caps_.historyHasMac != 0;
  if (replaying) {
    // The row may have been written before a replay was cut short: then it is rewritten whole with
    // the same values, never added twice. A session's row is the one of its address and start.
    auto rows = Query(Statement()
                          .raw("select count(*) from history where ipaddr=")
                          .text(f[H_ADDRESS])
                          .raw(" and starttime=")
                          .text(f[H_START]));
    if (!rows) return false;
    if (rows->Next() && rows->Int(0) > 0) {
      SqlStatement statement = Statement();
      statement.raw("update history set userid=").text(f[H_USER]).raw(",type=").text(f[H_TYPE]);
      statement.raw(",endtime=").text(f[H_END]).raw(",usetime=").u32(Number(f[H_SECONDS]));
      statement.raw(",datalength=").u32(Number(f[H_KILOBYTES]));
      if (flag) {
        statement.raw(",facttime=").u32(Number(f[H_TIME_CHARGED])).raw(",factdata=").u32(Number(f[H_DATA_CHARGED]));
        statement.raw(",discount=").u32(Number(f[H_DISCOUNT])).raw(",flag=").text(f[H_KIND]);
      }
      if (mac) statement.raw(",mac=").text(f[H_MAC]);
      statement.raw(" where ipaddr=").text(f[H_ADDRESS]).raw(" and starttime=").text(f[H_START]);
      return Execute(statement);
    }
  }
  SqlStatement statement = Statement();
  statement.raw("insert into history(ipaddr,userid,type,starttime,endtime,usetime,datalength")
      .raw(flag ? ",facttime,factdata,discount,flag" : "")
      .raw(mac ? ",mac" : "")
      .raw(") values(")
      .text(f[H_ADDRESS])
      .raw(",")
      .text(f[H_USER])
      .raw(",")
      .text(f[H_TYPE])
      .raw(",")
      .text(f[H_START])
      .raw(",")
      .text(f[H_END])
      .raw(",")
      .u32(Number(f[H_SECONDS]))
      .raw(",")
      .u32(Number(f[H_KILOBYTES]));
  if (flag) {
    statement.raw(",").u32(Number(f[H_TIME_CHARGED])).raw(",").u32(Number(f[H_DATA_CHARGED])).raw(",");
    statement.u32(Number(f[H_DISCOUNT])).raw(",").text(f[H_KIND]);
  }
  if (mac) statement.raw(",").text(f[H_MAC]);
  statement.raw(")");
  return Execute(statement);
}

}  // namespace qor
