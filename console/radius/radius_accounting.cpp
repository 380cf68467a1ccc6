// Accounting-Requests (RFC 2866): a start puts the NAS's user into the online list through the engine,
// a stop gives the session its traffic and ends it there.
#include "console/radius/radius_server.h"

#include <algorithm>
#include <exception>

#include "console/access/session_admission.h"
#include "console/common/clock.h"
#include "console/common/session_record.h"
#include "console/database/mysql_store.h"

namespace qor {
namespace {

constexpr std::uint32_t ACCT_START = 1;
constexpr std::uint32_t ACCT_STOP = 2;
constexpr std::uint32_t ACCT_ON = 7;
constexpr std::uint32_t ACCT_OFF = 8;

// The session's traffic in kilobytes: the gigawords (RFC 2869 section 5.1) count 4,194,304 kilobytes
// each. 64-bit arithmetic, saturating at the record's 32 bits rather than wrapping.
std::uint32_t TrafficKilobytes(RadiusBytes request) {
  const auto value = [&](std::uint8_t type) -> std::uint64_t { return FindRadiusInteger(type, request).value_or(0); };
  const std::uint64_t kilobytes = (value(ATTR_ACCT_INPUT_GIGAWORDS) + value(ATTR_ACCT_OUTPUT_GIGAWORDS)) * 4194304u +
                                  value(ATTR_ACCT_OUTPUT_OCTETS) / 1024 + value(ATTR_ACCT_INPUT_OCTETS) / 1024;
  return kilobytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(kilobytes);
}

}  // namespace

void CRadiusServerWnd::DropStaleUnrecordedStarts(std::uint64_t nowMs) {
  std::erase_if(unrecordedStarts_,
                [nowMs](const auto& entry) { return nowMs - entry.second.heardMs >= UNRECORDED_START_LIFETIME_MS; });
}

std::uint32_t CRadiusServerWnd::TakeUnrecordedStart(const std::string& key, std::uint64_t nowMs) {
  const auto it = unrecordedStarts_.find(key);
  if (it == unrecordedStarts_.end()) return 0;
  const std::uint64_t seconds = (nowMs - it->second.heardMs) / 1000;
  unrecordedStarts_.erase(it);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(seconds, 0xFFFFFFFFu));
}

CRadiusServerWnd::StartOutcome CRadiusServerWnd::RecordStart(const std::string& nas, const std::string& sessionId,
                                                             const std::string& userName,
                                                             const std::string& station) {
  const std::string key = RadiusSessionTable::IndexKey(nas, sessionId);
  const std::uint64_t now = clock_.MonotonicMs();
  if (!sessions_.MakeRoom(now)) {
    // A session without a row could never be stopped: it is not listed. The NAS still gets its
    // answer (it would only repeat the Start).
    RadiusErrorLog(RADIUS_ACCT_TABLE_FULL, nas);
    unrecordedStarts_.erase(key);
    return StartOutcome::Refused;
  }
  Account account;
  const int found = LookupAccount(userName, account);
  if (found == ACCOUNT_LOOKUP_FAILED) {
    // Not known yet whether the account exists: the session is remembered from this first Start, so
    // that its time counts from it once a repeat (or its Stop) finds the database answering.
    if (!unrecordedStarts_.contains(key)) {
      if (unrecordedStarts_.size() >= MAX_UNRECORDED_STARTS) DropStaleUnrecordedStarts(now);
      if (unrecordedStarts_.size() >= MAX_UNRECORDED_STARTS) {
        unrecordedStarts_.erase(std::min_element(unrecordedStarts_.begin(), unrecordedStarts_.end(),
                                                 [](const auto& a, const auto& b) {
                                                   return a.second.heardMs < b.second.heardMs;
                                                 }));
      }
      unrecordedStarts_.emplace(key, UnrecordedStart{userName, station, now});
    }
    return StartOutcome::DatabaseFailed;
  }
  const std::uint32_t secondsAgo = TakeUnrecordedStart(key, now);
  if (found != 1) return StartOutcome::Refused;
  RadiusSessionTable::Row row;
  row.nas = nas;
  row.station = station;
  row.sessionId = sessionId;
  row.userName = userName;
  row.loginName = account.loginName;
  row.userId = account.userId;
  row.userType = account.userType;
  row.started = true;
  row.addedMs = now;
  // The time is the NAS's to meter (Session-Timeout): the console admits it unmetered.
  if (admission_ != nullptr) {
    row.record = admission_->AdmitSessionFromRadius(station, account.loginName, account.userId, account.userType, 0,
                                                    secondsAgo);
  }
  sessions_.Append(std::move(row));
  return StartOutcome::Recorded;
}

std::string CRadiusServerWnd::HandleAccounting(const std::string& nasAddressText, const std::string& secret,
                                               RadiusBytes request) {
  try {
    const int code = CheckAccountingRequest(request, secret);
    if (code != RADIUS_OK) {
      RadiusErrorLog(code, nasAddressText);
      return {};
    }
    std::string userName = FindRadiusText(ATTR_USER_NAME, request, RADIUS_USER_NAME_MAX);
    const std::string sessionId = FindRadiusText(ATTR_ACCT_SESSION_ID, request, RADIUS_ID_MAX);
    std::string station = FindRadiusText(ATTR_CALLING_STATION_ID, request, RADIUS_ID_MAX);
    const std::string unrecordedKey = RadiusSessionTable::IndexKey(nasAddressText, sessionId);
    const auto unrecorded = unrecordedStarts_.find(unrecordedKey);
    if (userName.empty()) {
      if (const auto key = sessions_.FindBySessionId(nasAddressText, sessionId)) {
        userName = sessions_.At(*key).userName;
        if (station.empty()) station = sessions_.At(*key).station;
      } else if (unrecorded != unrecordedStarts_.end()) {
        userName = unrecorded->second.userName;
        if (station.empty()) station = unrecorded->second.station;
      }
    }
    if (userName.empty() || sessionId.empty() || station.empty()) {
      // Left unanswered, so that the NAS sends it again.
      RadiusErrorLog(RADIUS_ACCT_MISSING_IDS, nasAddressText);
      return {};
    }
    const auto status = FindRadiusInteger(ATTR_ACCT_STATUS_TYPE, request);
    const bool waitsForStart = unrecorded != unrecordedStarts_.end() &&
                               !sessions_.FindBySessionId(nasAddressText, sessionId);
    if (status && (*status == ACCT_START || *status == ACCT_ON)) {
      if (const auto key = sessions_.FindBySessionId(nasAddressText, sessionId)) {
        sessions_.MarkStarted(*key);
        RadiusSessionTable::Row& row = sessions_.At(*key);
        const std::uint32_t secondsAgo = TakeUnrecordedStart(unrecordedKey, clock_.MonotonicMs());
        if (row.record == nullptr && admission_ != nullptr) {
          // The session takes the account's stored name from the row, whatever the User-Name says.
          row.record =
              admission_->AdmitSessionFromRadius(station, row.loginName, row.userId, row.userType, 0, secondsAgo);
        }
      } else if (RecordStart(nasAddressText, sessionId, userName, station) == StartOutcome::DatabaseFailed) {
        // A Start is acknowledged once its session is recorded: unanswered, the NAS sends it again,
        // and a repeat that finds the database answering records it.
        return {};
      }
    } else if (status && (*status == ACCT_STOP || *status == ACCT_OFF)) {
      // The NAS gave up the unanswered Start, or sent the Stop ahead of its repeat: the session is
      // recorded now and ended at once, or the Stop waits for the database as its Start did.
      if (waitsForStart &&
          RecordStart(nasAddressText, sessionId, userName, station) == StartOutcome::DatabaseFailed) {
        return {};
      }
      if (const auto key = sessions_.FindBySessionId(nasAddressText, sessionId)) {
        if (CSessionRecord* record = sessions_.At(*key).record) {
          record->kilobytes = TrafficKilobytes(request);
          sessions_.At(*key).record = nullptr;
          if (admission_ != nullptr) admission_->EndSessionRecord(record);
        }
        sessions_.Remove(*key);
      }
      unrecordedStarts_.erase(unrecordedKey);
    } else if (waitsForStart) {
      // An Interim-Update carries nothing the console keeps, but shows the session going on: it is
      // recorded as soon as the database answers, whether or not the NAS still repeats its Start.
      (void)RecordStart(nasAddressText, sessionId, userName, station);
    }
    return BuildAccountingResponse(request, secret);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace qor
