// Session history rows with the special-time discounts, and the journal that keeps them (and the
// writing and removal of `login` rows) while the server cannot be reached or a lock holds them back.
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "console/common/net_text.h"
#include "console/common/write_file_whole.h"
#include "console/database/journal_records.h"
#include "console/database/mysql_store.h"

namespace qor {
namespace {

using namespace journal;

// The records whose statements reach `login` rows.
bool IsLoginRemoval(char kind) {
  return kind == RECORD_LOGIN_GONE || kind == RECORD_LOGIN_ROW_GONE || kind == RECORD_QUEUED_LOGIN_GONE ||
         kind == RECORD_EARLIER_RUNS_GONE;
}
bool TouchesLoginRows(char kind) { return kind == RECORD_LOGIN_ROW || IsLoginRemoval(kind); }

// The address and login time of a record that writes or removes one session's login row ('I', 'L' in
// its current form, 'R'); nothing for any other record.
std::optional<std::pair<std::string, std::string>> LoginRowSession(const PendingRecord& record) {
  const auto& f = record.fields;
  if (record.kind == RECORD_LOGIN_ROW && f.size() >= I_FIELDS_WITHOUT_RUN) {
    return std::pair(f[I_ADDRESS], f[I_LOGIN_TIME]);
  }
  if (record.kind == RECORD_LOGIN_GONE && f.size() == L_FIELDS) return std::pair(f[L_ADDRESS], f[L_LOGIN_TIME]);
  if (record.kind == RECORD_LOGIN_ROW_GONE && f.size() >= R_FIELDS_WITHOUT_STAY) {
    return std::pair(f[R_ADDRESS], f[R_LOGIN_TIME]);
  }
  return std::nullopt;
}

// The removal takes the row the login row record writes: the session's end ('L': the user as the
// engine knew it may differ from the row's, a fixed host's) or the RADIUS session's ('R': its user).
bool RemovesLoginRow(const PendingRecord& removal, const PendingRecord& row) {
  return removal.kind == RECORD_LOGIN_GONE || removal.fields[R_USER] == row.fields[I_USER];
}

std::uint32_t Number(const std::string& text) {
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// 128 random bits as 32 hexadecimal digits: unique among every console that ever wrote to the
// database, so two sessions of one address started in the same second keep rows of their own.
std::string NewHistoryKey() {
  std::array<unsigned char, 16> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    // Without the kernel's generator: the time in nanoseconds, the process and a counter.
    static std::uint64_t counter = 0;
    const auto now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    const std::uint64_t mix = (static_cast<std::uint64_t>(::getpid()) << 32) ^ ++counter;
    std::memcpy(bytes.data(), &now, sizeof now);
    std::memcpy(bytes.data() + sizeof now, &mix, sizeof mix);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string key;
  for (const unsigned char b : bytes) {
    key += HEX[b >> 4];
    key += HEX[b & 15];
  }
  return key;
}

}  // namespace

void CMySqlStore::NewRun() { runKey_ = NewHistoryKey(); }

bool CMySqlStore::LoadSpecialTimes() {
  auto rows = Query(Statement().raw("select starttime1,starttime2,timelength,discount,flag from specialtime"));
  if (!rows) return LastFailureIsMissingSchema();
  while (rows->Next()) {
    AddSpecialTimeRow(specialTimes_, rows->Int(0), rows->Int(1), rows->Int(2), rows->Int(3), rows->Bytes(4));
  }
  return true;
}

PendingRecord CMySqlStore::HistoryRow(char kind, const std::string& addressText, const CSessionRecord& record,
                                      std::int64_t end, std::uint32_t seconds, std::uint32_t kilobytes) const {
  const std::int64_t start = record.loginTime;
  // The whole session, from its start to this end, decides the discount: the row charges what it
  // says, whether a periodic save wrote it before or not. Its length is the one measured on the
  // monotonic clock (a record stamped with none goes by its two wall-clock moments), so that a step
  // of the wall clock moves no session out of its rule's window.
  SpecialTimeMatch match;
  if (discountsOn_ != 0) {
    const std::int64_t matchEnd =
        record.billingStartMs != 0 ? start + record.BilledSpanSeconds(record.BilledEnd(end, clock_.MonotonicMs()).ms)
                                   : end;
    match = MatchSpecialTime(specialTimes_, start, matchEnd);
  }
  PendingRecord row{kind, std::vector<std::string>(H_FIELDS)};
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
  f[H_KEY] = record.historyKey;
  return row;
}

int CMySqlStore::InsertHistory(const std::string& addressText, CSessionRecord& record, std::uint32_t seconds,
                               std::uint32_t kilobytes) {
  if (record.historyKey.empty()) record.historyKey = NewHistoryKey();
  const std::int64_t end = record.BilledEnd(clock_.Now(), clock_.MonotonicMs()).time;
  return WriteOrJournal(HistoryRow(RECORD_HISTORY, addressText, record, end, seconds, kilobytes));
}

int CMySqlStore::UpdateHistory(const std::string& addressText, const CSessionRecord& record, std::int64_t endTime,
                               std::uint32_t seconds, std::uint32_t kilobytes) {
  return WriteOrJournal(HistoryRow(RECORD_HISTORY_REWRITE, addressText, record, endTime, seconds, kilobytes));
}

int CMySqlStore::DeleteLogin(const std::string& addressText, const std::string& userId,
                              const std::string& loginTimeText) {
  const std::string end = FormatLocalTime(clock_.Local(clock_.Now()));
  return WriteOrJournal(PendingRecord{RECORD_LOGIN_GONE, {addressText, userId, loginTimeText, end}});
}

int CMySqlStore::DeleteLoginRow(const std::string& addressText, const std::string& userId,
                                const std::string& loginTimeText, std::uint32_t rowsThatStay) {
  return WriteOrJournal(
      PendingRecord{RECORD_LOGIN_ROW_GONE, {addressText, userId, loginTimeText, std::to_string(rowsThatStay)}});
}

int CMySqlStore::DeleteQueuedLogin(const std::string& addressText, const std::string& userId,
                                   std::uint32_t rowsThatStay) {
  const std::string now = FormatLocalTime(clock_.Local(clock_.Now()));
  return WriteOrJournal(
      PendingRecord{RECORD_QUEUED_LOGIN_GONE, {addressText, userId, now, std::to_string(rowsThatStay)}});
}

int CMySqlStore::WriteOrJournal(const PendingRecord& record) {
  // A record that waits in the journal goes first: the server must see the writes in their order
  // (an end after the periodic update it follows, a removal before the address logs in again). Once
  // a write met another session's lock, the journal's head is tried again by the next tick's replay
  // only: every write meanwhile joins the journal at once, so that however many sessions end, the
  // console waits for that lock once a tick and not once per record (also when the lock was met by
  // the tick's read of the portal's queue, with the journal still empty).
  // A record that is not written goes to dberror.txt whole, beside the reason, as a journal record
  // the server refused does: its figures can still be looked at.
  auto logLost = [&] {
    std::string line = CPendingJournal::Encode(record);
    line.pop_back();
    lastError_ += " (not written: " + line + ")";
    LogError();
  };
  // A session's login row depends on nothing that waits: a journaled removal of an earlier session of
  // its address takes only rows that logged in before that session ended, and its own removal comes
  // after it. So it neither waits for the journal's replay (the guest waits for its answer) nor behind
  // billing records held by a lock over `history` (the guest would be unseen by the portal and its
  // login limit meanwhile), only for a lock met over `login` itself; once the tick has met a lock it
  // is tried without waiting, so the tick waits once.
  const bool loginRow = record.kind == RECORD_LOGIN_ROW;
  if (!journal_.Empty() && !journalHeldByLock_ && !loginRow) ReplayPending();
  const bool inOrder = journal_.Empty() && !journalHeldByLock_;
  const bool loginOnHold = journalHeldByLock_ && journalHeldOnLogin_;
  const bool loginRowAhead = !inOrder && loginRow && !loginOnHold;
  if (inOrder || loginRowAhead) {
    // Tried without waiting, a row the server refuses otherwise is left to the replay, which tries it
    // as every record and tells a refusal there.
    const bool tentative = loginRowAhead && journalHeldByLock_;
    if (Apply(record, false)) return 1;
    // A lost link or a row another session holds locked: the write waits in the journal.
    if (!linkFailure_ && !busyFailure_ && !tentative) {
      logLost();
      return 0;
    }
    LogError();
    if (busyFailure_) {
      journalHeldOnLogin_ = (journalHeldByLock_ && journalHeldOnLogin_) || TouchesLoginRows(record.kind);
      journalHeldByLock_ = true;
    }
  }
  if (journal_.Append(record)) return 1;
  lastError_ = "the journal " + journal_.Path() + " cannot be written: a billing record is lost";
  logLost();
  return 0;
}

void CMySqlStore::ReplayPending() {
  if (connected_ == 0) return;
  if (!linked_ && !Relink()) return;
  journalHeldByLock_ = false;
  if (journal_.Empty()) return;
  // What cannot be read, or reads as a record whose fields are not of their forms, was damaged on
  // disk: it is never applied, and leaves the journal for dberror.txt, where it can be looked at.
  std::vector<std::string> dropped;
  std::vector<PendingRecord> records = UsableRecords(journal_, dropped);
  for (const auto& line : dropped) AppendToFile(folder_ + "dberror.txt", line + "\r\n");
  const std::vector<bool> notToWrite = LoginRowsNotToWrite(records);
  // The login rows this replay writes: their sessions are online, and until a row is written its
  // session holds none.
  std::vector<std::size_t> rowsToWrite;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].kind == RECORD_LOGIN_ROW && !notToWrite[i]) rowsToWrite.push_back(i);
  }
  std::size_t done = 0;
  const LoginRowHolders holders = [&](const std::string& address, const std::string& userId,
                                      const std::string* loginTime) {
    std::uint32_t online = loginRowHolders_(address, userId, loginTime);
    for (const std::size_t i : rowsToWrite) {
      if (online == 0) break;
      const auto& f = records[i].fields;
      if (i > done && f[I_ADDRESS] == address && f[I_USER] == userId &&
          (loginTime == nullptr || f[I_LOGIN_TIME] == *loginTime)) {
        --online;
      }
    }
    return online;
  };
  for (; done < records.size(); ++done) {
    if (notToWrite[done]) continue;
    if (!Apply(records[done], true, loginRowHolders_ ? &holders : nullptr)) {
      if (busyFailure_) {
        journalHeldByLock_ = true;
        journalHeldOnLogin_ = TouchesLoginRows(records[done].kind);
      }
      if (linkFailure_ || busyFailure_) break;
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

std::vector<bool> CMySqlStore::LoginRowsNotToWrite(const std::vector<PendingRecord>& records) const {
  std::vector<bool> skip(records.size(), false);
  // The login rows not yet taken by a removal, by the address and login time of their session.
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> waiting;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto session = LoginRowSession(records[i]);
    if (!session) continue;
    if (records[i].kind == RECORD_LOGIN_ROW) {
      // A row another run of billing journaled (an earlier version's had no run) has no session left:
      // that run ended, stopped or killed, whatever its replays reached.
      const auto& f = records[i].fields;
      if (runKey_.empty() || f.size() != I_FIELDS || f[I_RUN] != runKey_) {
        skip[i] = true;
      } else {
        waiting[*session].push_back(i);
      }
      continue;
    }
    // A session that ended before its row was written must not show online: its row is not written,
    // and its removal (which then takes nothing) keeps its place in the order. One removal stands for
    // one row: of two equal rows (two NAS reporting one station) the other is still written.
    const auto it = waiting.find(*session);
    if (it == waiting.end()) continue;
    auto& rows = it->second;
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](std::size_t r) { return RemovesLoginRow(records[i], records[r]); });
    if (row == rows.end()) continue;
    skip[*row] = true;
    rows.erase(row);
  }
  return skip;
}

bool CMySqlStore::ApplyLoginRow(const PendingRecord& record, bool replaying, const LoginRowHolders* holders) {
  const auto& f = record.fields;
  auto equalRows = [&](SqlStatement& s) {
    s.raw("ipaddr=").text(f[I_ADDRESS]).raw(" and userid=").text(f[I_USER]);
    s.raw(" and logintime=").text(f[I_LOGIN_TIME]).raw(" and processed='y'");
  };
  if (replaying) {
    // The row may have been written before a replay was cut short: then it is not added again. Of
    // the equal rows (two NAS reporting one station), those of other sessions online now are theirs,
    // the rest its own: another session's row may have gone since the record was written. The
    // record's session is one of those online.
    std::uint32_t others = Number(f[I_OTHERS]);
    if (holders != nullptr) {
      const std::uint32_t online = (*holders)(f[I_ADDRESS], f[I_USER], &f[I_LOGIN_TIME]);
      others = online > 0 ? online - 1 : 0;
    }
    SqlStatement count = Statement();
    count.raw("select count(*) from login where ");
    equalRows(count);
    auto rows = Query(count);
    if (!rows) return false;
    if (rows->Next() && rows->U32(0) > others) return true;
  }
  // After a lock was met in this tick, the row is taken only if its table is free at once.
  return Execute(Statement()
                     .raw(journalHeldByLock_ ? "set statement lock_wait_timeout=0,innodb_lock_wait_timeout=0 for "
                                             : "")
                     .raw("insert into login(ipaddr,userid,type,remaintime,remaindata,processed,logintime,"
                          "maskword) values(")
                     .text(f[I_ADDRESS])
                     .raw(",")
                     .text(f[I_USER])
                     .raw(",")
                     .text(f[I_TYPE])
                     .raw(",")
                     .i32(static_cast<std::int32_t>(std::strtol(f[I_SECONDS].c_str(), nullptr, 10)))
                     .raw(",")
                     .i32(static_cast<std::int32_t>(std::strtol(f[I_KILOBYTES].c_str(), nullptr, 10)))
                     .raw(",'y',")
                     .text(f[I_LOGIN_TIME])
                     .raw(",'')"));
}

bool CMySqlStore::DeleteLoginRows(const std::function<void(SqlStatement&)>& where, std::uint32_t rowsThatStay,
                                  std::uint32_t atMost) {
  // Without a count every row it names goes, so applying it again finds none. With one, the rows
  // beyond it go: again, it finds no more than stay.
  if (rowsThatStay == 0 && atMost == 0) {
    SqlStatement statement = Statement();
    statement.raw("delete from login where ");
    where(statement);
    return Execute(statement);
  }
  std::uint32_t excess = 0;
  if (rowsThatStay > 0) {
    SqlStatement count = Statement();
    count.raw("select count(*) from login where ");
    where(count);
    auto rows = Query(count);
    if (!rows) return false;
    const std::uint32_t present = rows->Next() ? rows->U32(0) : 0;
    if (present <= rowsThatStay) return true;
    excess = present - rowsThatStay;
  }
  if (atMost != 0 && (excess == 0 || excess > atMost)) excess = atMost;
  SqlStatement statement = Statement();
  statement.raw("delete from login where ");
  where(statement);
  // The newest go: the rows that stay are those of sessions online since before the removal.
  statement.raw(" order by logintime desc limit ").u32(excess);
  return Execute(statement);
}

bool CMySqlStore::DeleteLoginRowsOfNoSession(const std::function<void(SqlStatement&)>& where,
                                             const std::function<void(SqlStatement&)>& firstToGo,
                                             const LoginRowHolders& holders) {
  // The addresses and user ids of the rows named, and how many rows each pair has there.
  SqlStatement pairs = Statement();
  pairs.raw("select binary ipaddr,binary userid,count(*) from login where ");
  where(pairs);
  pairs.raw(" group by binary ipaddr,binary userid");
  auto rows = Query(pairs);
  if (!rows) return false;
  struct Held {
    std::string address, userId;  // as stored
    std::uint32_t named = 0;
    std::uint32_t sessions = 0;
  };
  std::vector<Held> held;
  while (rows->Next()) {
    if (rows->IsNull(0) || rows->IsNull(1)) continue;
    const std::uint32_t sessions = holders(rows->Text(0), rows->Text(1), nullptr);
    if (sessions == 0) continue;
    held.push_back({std::string(rows->Bytes(0)), std::string(rows->Bytes(1)), rows->U32(2), sessions});
  }
  auto samePair = [](SqlStatement& s, const Held& h) {
    s.raw("binary ipaddr=").bytes(h.address).raw(" and binary userid=").bytes(h.userId);
  };
  // An address and user id with sessions online keeps a row for each, of all its rows whatever their
  // times (the portal writes a queued login's by its own clock, or none): the rest go, of those named.
  for (const Held& h : held) {
    SqlStatement count = Statement();
    count.raw("select count(*) from login where processed='y' and ");
    samePair(count, h);
    auto present = Query(count);
    if (!present) return false;
    const std::uint32_t all = present->Next() ? present->U32(0) : 0;
    if (all <= h.sessions) continue;
    SqlStatement statement = Statement();
    statement.raw("delete from login where ");
    where(statement);
    statement.raw(" and ");
    samePair(statement, h);
    statement.raw(" order by ");
    firstToGo(statement);
    statement.raw(" limit ").u32(std::min(all - h.sessions, h.named));
    if (!Execute(statement)) return false;
  }
  // The named rows of every other address and user id go.
  SqlStatement statement = Statement();
  statement.raw("delete from login where ");
  where(statement);
  if (!held.empty()) {
    statement.raw(" and (ipaddr is null or userid is null or (binary ipaddr,binary userid) not in (");
    for (std::size_t i = 0; i < held.size(); ++i) {
      statement.raw(i == 0 ? "(" : ",(").bytes(held[i].address).raw(",").bytes(held[i].userId).raw(")");
    }
    statement.raw("))");
  }
  return Execute(statement);
}

bool CMySqlStore::ApplyLoginRemoval(const PendingRecord& record, bool replaying, const LoginRowHolders* holders) {
  const auto& f = record.fields;
  // Only rows the console took over: a row not processed is a login the portal queued, which the
  // next tick admits.
  if (record.kind == RECORD_LOGIN_GONE && f.size() == L_FIELDS && !replaying) {
    // Written as the session ends: no later session of the address has logged in yet, so every row
    // the console took over for it goes, whatever time the portal wrote into a row of its own (by its
    // own clock, in its own form).
    return DeleteLoginRows([&](SqlStatement& s) { s.raw("ipaddr=").text(f[L_ADDRESS]).raw(" and processed='y'"); },
                           0);
  }
  if (record.kind == RECORD_LOGIN_GONE) {
    const bool addressOnly = f.size() == L_FIELDS_ADDRESS_ONLY;
    // An earlier version's removal names the address alone, and was written before this program
    // started: it takes the rows of the address that logged in before then, never one of a session
    // admitted since (nor one whose time is unknown).
    // The current one takes the ended session's row (its login time, even after the clock stepped
    // back), and rows of the address left from earlier sessions: those that logged in before the
    // second the session ended in. A later session of the address logged in after it, or within that
    // second. A row without a time is taken for this session's: the portal wrote it without one.
    const auto where = [&](SqlStatement& s) {
      s.raw("ipaddr=").text(f[L_ADDRESS]).raw(" and processed='y'");
      if (addressOnly) {
        s.raw(" and logintime<").text(startedText_);
      } else {
        s.raw(" and (logintime<").text(f[L_END]).raw(" or logintime=").text(f[L_LOGIN_TIME]);
        s.raw(" or logintime is null or logintime='')");
      }
    };
    if (holders == nullptr) return DeleteLoginRows(where, 0);
    // Yet a guest the portal logged in at the address while the removal waited may have a row
    // without a time, or one its clock wrote before the end: the rows of sessions online stay. Of
    // an account's rows the ended session's goes first, then the oldest.
    return DeleteLoginRowsOfNoSession(
        where,
        [&](SqlStatement& s) {
          if (!addressOnly) s.raw("logintime<=>").text(f[L_LOGIN_TIME]).raw(" desc,");
          s.raw("logintime");
        },
        *holders);
  }
  if (record.kind == RECORD_EARLIER_RUNS_GONE) {
    // Every row the console took over, but those of sessions online now: the sessions of earlier runs
    // ended with them. Without the count, the rows that logged in before this run started.
    if (holders == nullptr) {
      return DeleteLoginRows(
          [&](SqlStatement& s) { s.raw("processed='y' and logintime<").text(f[C_STARTED]); }, 0);
    }
    return DeleteLoginRowsOfNoSession([](SqlStatement& s) { s.raw("processed='y'"); },
                                      [](SqlStatement& s) { s.raw("logintime"); }, *holders);
  }
  if (record.kind == RECORD_LOGIN_ROW_GONE) {
    // Rows of two sessions may be equal in every column (one station, one user, one second): the
    // record says how many of them stay. An earlier version's record did not: one row goes.
    // Replayed, those that stay are the rows of the sessions online now.
    const bool counted = f.size() == R_FIELDS;
    const std::uint32_t stay =
        !counted ? 0 : holders != nullptr ? (*holders)(f[R_ADDRESS], f[R_USER], &f[R_LOGIN_TIME]) : Number(f[R_STAY]);
    return DeleteLoginRows(
        [&](SqlStatement& s) {
          s.raw("ipaddr=").text(f[R_ADDRESS]).raw(" and userid=").text(f[R_USER]);
          s.raw(" and logintime=").text(f[R_LOGIN_TIME]).raw(" and processed='y'");
        },
        stay, counted ? 0 : 1);
  }
  // Byte for byte: under the columns' collation another account's user id or another address text
  // could take the session's own row. Rows equal in both are equal for every count; those of a
  // session online at the address stay, and a row queued after the discard is a later login's (as
  // the discard is written, a later login is not taken yet: the portal's time of the discarded row
  // does not matter then).
  const bool timed = f.size() == Q_FIELDS;
  const auto where = [&](SqlStatement& s) {
    s.raw("binary ipaddr=").text(f[Q_ADDRESS]).raw(" and binary userid=").text(f[Q_USER]);
    s.raw(" and processed='y'");
    if (timed && replaying) {
      s.raw(" and (logintime<=").text(f[Q_TIME]).raw(" or logintime is null or logintime='')");
    }
  };
  if (!timed || !replaying || holders == nullptr) {
    return DeleteLoginRows(where, timed ? Number(f[Q_STAY]) : 0, timed ? 0 : 1);
  }
  // Replayed, the rows that stay are those of the sessions online now: a guest of the account may
  // have logged in at the address while the removal waited, its row without a time or with the
  // portal's clock behind.
  return DeleteLoginRowsOfNoSession(where, [](SqlStatement& s) { s.raw("logintime desc"); }, *holders);
}

bool CMySqlStore::Apply(const PendingRecord& record, bool replaying, const LoginRowHolders* holders) {
  const auto& f = record.fields;
  if (IsLoginRemoval(record.kind)) return ApplyLoginRemoval(record, replaying, holders);
  if (record.kind == RECORD_LOGIN_ROW && f.size() >= I_FIELDS_WITHOUT_RUN) {
    return ApplyLoginRow(record, replaying, holders);
  }
  const bool flag = caps_.historyHasFlag != 0;
  if (record.kind == RECORD_HISTORY_END && f.size() == U_FIELDS) {
    SqlStatement statement = Statement();
    statement.raw("update history set endtime=").text(f[U_END]).raw(",usetime=").u32(Number(f[U_SECONDS]));
    statement.raw(",datalength=").u32(Number(f[U_KILOBYTES]));
    // Written before the update carried its charges: charged at the discount the row holds.
    if (flag) {
      statement.raw(",facttime=least(").u32(Number(f[U_SECONDS])).raw("*discount div 100,4294967295)");
      statement.raw(",factdata=least(").u32(Number(f[U_KILOBYTES])).raw("*discount div 100,4294967295)");
    }
    statement.raw(" where ipaddr=").text(f[U_ADDRESS]).raw(" and starttime=").text(f[U_START]);
    return Execute(statement);
  }
  const bool historyRecord = record.kind == RECORD_HISTORY || record.kind == RECORD_HISTORY_REWRITE;
  if (!historyRecord || (f.size() != H_FIELDS && !(record.kind == RECORD_HISTORY && f.size() == H_FIELDS_WITHOUT_KEY))) {
    lastError_ = "a journal record of unknown form";
    linkFailure_ = false;
    busyFailure_ = false;
    return false;
  }
  const bool mac = caps_.historyHasMac != 0;
  const std::string noKey;
  const std::string& key = f.size() == H_FIELDS ? f[H_KEY] : noKey;
  // The row of this session alone: by its key; on a schema without the key (or a record of an
  // earlier version), by address and start as before.
  const bool byKey = caps_.historyHasSessionKey != 0 && !key.empty();
  auto whereRow = [&](SqlStatement& statement) {
    if (byKey) {
      statement.raw(" where sessionkey=").text(key);
    } else {
      statement.raw(" where ipaddr=").text(f[H_ADDRESS]).raw(" and starttime=").text(f[H_START]);
    }
  };
  auto setEnd = [&](SqlStatement& statement) {
    statement.raw("endtime=").text(f[H_END]).raw(",usetime=").u32(Number(f[H_SECONDS]));
    statement.raw(",datalength=").u32(Number(f[H_KILOBYTES]));
    if (flag) {
      statement.raw(",facttime=").u32(Number(f[H_TIME_CHARGED])).raw(",factdata=").u32(Number(f[H_DATA_CHARGED]));
      statement.raw(",discount=").u32(Number(f[H_DISCOUNT])).raw(",flag=").text(f[H_KIND]);
    }
  };
  // The row of this session by address, start and user, as before the key existed: first a row that
  // lost its key (a restored backup, a schema upgraded while records waited), then one under a key
  // the record's own is a damaged copy of (bits flipped on disk). Another session of that address,
  // user and second (two NAS reporting one station) has a key of its own that differs from the
  // record's in nearly every digit: its row is never taken.
  enum class Found { ByKey, Keyless, OtherKey };
  auto whereSessionRow = [&](SqlStatement& statement) {
    statement.raw(" where ipaddr=").text(f[H_ADDRESS]).raw(" and starttime=").text(f[H_START]);
    statement.raw(" and userid=").text(f[H_USER]);
  };
  auto damagedCopy = [&](const std::string& rowKey) {
    if (rowKey.size() != key.size()) return false;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < key.size(); ++i) differ += rowKey[i] != key[i] ? 1 : 0;
    return differ <= key.size() / 4;
  };
  auto tell = [&](const std::string& what) {
    AppendToFile(folder_ + "dberror.txt", "the history row of " + f[H_ADDRESS] + " from " + f[H_START] +
                                              (key.empty() ? std::string() : " (session " + key + ")") + " " +
                                              what + "\r\n");
  };
  // The whole row rewritten in place: the account, the end, totals and charges (and the key, on the
  // row found without it; a row under another key keeps its own, rowKey).
  auto rewriteRow = [&](Found found, const std::string& rowKey) {
    SqlStatement statement = Statement();
    statement.raw("update history set userid=").text(f[H_USER]).raw(",type=").text(f[H_TYPE]).raw(",");
    setEnd(statement);
    if (mac) statement.raw(",mac=").text(f[H_MAC]);
    if (found == Found::ByKey) {
      whereRow(statement);
    } else if (found == Found::Keyless) {
      statement.raw(",sessionkey=").text(key);
      whereSessionRow(statement);
      statement.raw(" and sessionkey is null limit 1");
    } else {
      statement.raw(" where sessionkey=").text(rowKey);
    }
    return Execute(statement);
  };
  // A record whose key finds no row: the session's row found by address, start and user, told in
  // dberror.txt. Nothing found leaves lastAffected_ at 0.
  auto rewriteSessionRow = [&](const std::string& keylessText) {
    if (!rewriteRow(Found::Keyless, {})) return false;
    if (lastAffected_ > 0) {
      tell(keylessText);
      return true;
    }
    SqlStatement keys = Statement();
    keys.raw("select sessionkey from history");
    whereSessionRow(keys);
    keys.raw(" and sessionkey is not null");
    auto rows = Query(keys);
    if (!rows) return false;
    std::string rowKey;
    while (rowKey.empty() && rows->Next()) {
      if (damagedCopy(rows->Text(0))) rowKey = rows->Text(0);
    }
    lastAffected_ = 0;
    if (rowKey.empty()) return true;
    if (!rewriteRow(Found::OtherKey, rowKey)) return false;
    if (lastAffected_ > 0) tell("was found under another key: the record was written to the row of the address and start");
    return true;
  };
  bool endWithoutRow = false;
  if (record.kind == RECORD_HISTORY_REWRITE) {
    SqlStatement statement = Statement();
    statement.raw("update history set ");
    setEnd(statement);
    whereRow(statement);
    if (!Execute(statement)) return false;
    // The connection counts the rows an update found, changed or not: 0 means the row is missing.
    if (lastAffected_ > 0) return true;
    // A session's end is never dropped: it goes to the row that lost its key, else to a row of its own
    // (the whole row, inserted below).
    if (byKey) {
      if (!rewriteSessionRow("had lost its key: the end was written to the row of the address and start")) return false;
      if (lastAffected_ > 0) return true;
    }
    endWithoutRow = true;
  } else if (replaying) {
    // The row may have been written before a replay was cut short: then it is rewritten whole with
    // the same values, never added twice.
    SqlStatement count = Statement();
    count.raw("select count(*) from history");
    whereRow(count);
    auto rows = Query(count);
    if (!rows) return false;
    if (rows->Next() && rows->Int(0) > 0) return rewriteRow(Found::ByKey, {});
    // Written before the schema had the key (a replay cut short, then the update script): the row
    // without a key gets this one.
    if (byKey) {
      if (!rewriteSessionRow("had no key: it was given the session's key")) return false;
      if (lastAffected_ > 0) return true;
    }
  }
  SqlStatement statement = Statement();
  statement.raw("insert into history(ipaddr,userid,type,starttime,endtime,usetime,datalength")
      .raw(flag ? ",facttime,factdata,discount,flag" : "")
      .raw(mac ? ",mac" : "")
      .raw(byKey ? ",sessionkey" : "")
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
  if (byKey) statement.raw(",").text(key);
  statement.raw(")");
  if (!Execute(statement)) return false;
  if (endWithoutRow) tell("was missing: the end was written as a new row");
  return true;
}

}  // namespace qor
