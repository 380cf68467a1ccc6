#pragma once
// The kinds of record the billing journal (pending.txt) holds, the places of their fields, and the
// forms those fields must have. A line whose fields fail their forms was damaged on disk (bytes lost,
// flipped, or two lines glued into one): it is never applied, whatever the server would make of it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/database/pending_journal.h"

namespace qor::journal {

constexpr char RECORD_HISTORY = 'H';          // a history row: the values of its columns
constexpr char RECORD_HISTORY_REWRITE = 'E';  // the new end, totals and charges of a history row
constexpr char RECORD_HISTORY_END = 'U';      // an earlier version's update: the new end and totals only
constexpr char RECORD_LOGIN_GONE = 'L';       // the login row of an ended session is removed
constexpr char RECORD_LOGIN_ROW_GONE = 'R';   // the login row of one RADIUS session is removed
constexpr char RECORD_QUEUED_LOGIN_GONE = 'Q';  // the row of one discarded queued login is removed
constexpr char RECORD_LOGIN_ROW = 'I';        // the login row of an admitted session is written
constexpr char RECORD_EARLIER_RUNS_GONE = 'C';  // the login rows left by earlier runs of billing are removed

// 'H' and 'E' records; an earlier version wrote 'H' without the key.
enum HistoryField {
  H_ADDRESS, H_USER, H_TYPE, H_START, H_END, H_SECONDS, H_KILOBYTES, H_TIME_CHARGED, H_DATA_CHARGED, H_DISCOUNT,
  H_KIND, H_MAC, H_KEY, H_FIELDS
};
constexpr std::size_t H_FIELDS_WITHOUT_KEY = H_KEY;
enum HistoryEndField { U_ADDRESS, U_START, U_END, U_SECONDS, U_KILOBYTES, U_FIELDS };
// 'L': the session's address, user id and login time, and the time it ended: rows of the address
// that logged in after that time belong to a later session. An earlier version wrote the address
// alone.
enum LoginGoneField { L_ADDRESS, L_USER, L_LOGIN_TIME, L_END, L_FIELDS };
constexpr std::size_t L_FIELDS_ADDRESS_ONLY = 1;
// 'R': the RADIUS session's station, user id and login time, and how many rows equal to its own
// stay for sessions still online. An earlier version wrote the first three only.
enum LoginRowGoneField { R_ADDRESS, R_USER, R_LOGIN_TIME, R_STAY, R_FIELDS };
constexpr std::size_t R_FIELDS_WITHOUT_STAY = R_STAY;
// 'Q': the queued login's address and user id, the time the console discarded it, and how many rows
// of that address and user stay for sessions still online. An earlier version wrote the first two.
enum QueuedLoginGoneField { Q_ADDRESS, Q_USER, Q_TIME, Q_STAY, Q_FIELDS };
constexpr std::size_t Q_FIELDS_WITHOUT_TIME = Q_TIME;
// 'I': the columns of the session's login row, how many rows equal to it (station, user and login
// time) belonged to other sessions online when it was written, and the run of billing that wrote it
// (32 hexadecimal digits, new at each connect). Only a replay of the same run writes it: a session of
// another run is online no more, however far that run's replays came. A replay adds the row only
// while no row of its own is there (the equal rows beyond those of other sessions online), so that
// applying it twice adds it once. An earlier version wrote no run: such a record is of an earlier run.
enum LoginRowField { I_ADDRESS, I_USER, I_TYPE, I_SECONDS, I_KILOBYTES, I_LOGIN_TIME, I_OTHERS, I_RUN, I_FIELDS };
constexpr std::size_t I_FIELDS_WITHOUT_RUN = I_RUN;

// 'C': when billing started. A lock kept the start from emptying `login`: the rows the console took
// over for sessions of earlier runs go once it is gone, never those of sessions online by then.
enum EarlierRunsGoneField { C_STARTED, C_FIELDS };

// Why the record cannot be used (its kind unknown, its number of fields wrong, or a field not of its
// form: a history key that is not 32 hexadecimal digits, an address that is not a client address, a
// time that is not a date "YYYY-MM-DD hh:mm:ss", a number that is not decimal); empty when it can.
std::string RecordDamage(const PendingRecord& record);

// The usable records of the journal, in their order. Every line that is none (it does not decode,
// it lost its end, or its record's fields fail their forms) goes to dropped as the line dberror.txt
// gets for it: the reason and the line itself.
std::vector<PendingRecord> UsableRecords(const CPendingJournal& journal, std::vector<std::string>& dropped);

// The forms, one by one.
bool IsHistoryKey(std::string_view text);        // 32 hexadecimal digits
bool IsClientAddress(std::string_view text);     // dotted IPv4, or the decimal number a queued login may carry
bool IsStationText(std::string_view text);       // a client address, or a RADIUS station as the console keeps it
bool IsDateTime(std::string_view text);          // "YYYY-MM-DD hh:mm:ss", each part in its range
bool IsDecimal(std::string_view text);           // 1 to 10 digits, at most 4294967295
bool IsSignedDecimal(std::string_view text);     // a 32-bit signed number: an optional "-" and digits

}  // namespace qor::journal
