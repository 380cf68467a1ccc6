// Accounting-Requests (RFC 2866): a start puts the NAS's user into the online list through the engine,
// a stop gives the session its traffic and ends it there.
#include "console/radius/radius_server.h"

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
    if (userName.empty()) {
      if (const auto key = sessions_.FindBySessionId(nasAddressText, sessionId)) {
        userName = sessions_.At(*key).userName;
        if (station.empty()) station = sessions_.At(*key).station;
      }
    }
    if (userName.empty() || sessionId.empty() || station.empty()) {
      // Left unanswered, so that the NAS sends it again.
      RadiusErrorLog(RADIUS_ACCT_MISSING_IDS, nasAddressText);
      return {};
    }
    const auto status = FindRadiusInteger(ATTR_ACCT_STATUS_TYPE, request);
    if (status && (*status == ACCT_START || *status == ACCT_ON)) {
      if (const auto key = sessions_.FindBySessionId(nasAddressText, sessionId)) {
        sessions_.MarkStarted(*key);
        RadiusSessionTable::Row& row = sessions_.At(*key);
        if (row.record == nullptr && admission_ != nullptr) {
          // The session takes the account's stored name from the row, whatever the User-Name says.
          row.record = admission_->AdmitSessionFromRadius(station, row.loginName, row.userId, row.userType, 0);
        }
      } else if (!sessions_.MakeRoom(clock_.MonotonicMs())) {
        // A session without a row could never be stopped: it is not listed. The NAS still gets its
        // answer (it would only repeat the Start).
        RadiusErrorLog(RADIUS_ACCT_TABLE_FULL, nasAddressText);
      } else {
        Account account;
        if (LookupAccount(userName, account) == 1) {
          RadiusSessionTable::Row row;
          row.nas = nasAddressText;
          row.station = station;
          row.sessionId = sessionId;
          row.userName = userName;
          row.loginName = account.loginName;
          row.userId = account.userId;
          row.userType = account.userType;
          row.started = true;
          row.addedMs = clock_.MonotonicMs();
          // The time is the NAS's to meter (Session-Timeout): the console admits it unmetered.
          if (admission_ != nullptr) {
            row.record =
                admission_->AdmitSessionFromRadius(station, account.loginName, account.userId, account.userType, 0);
          }
          sessions_.Append(std::move(row));
        }
      }
    } else if (status && (*status == ACCT_STOP || *status == ACCT_OFF)) {
      if (const auto key = sessions_.FindBySessionId(nasAddressText, sessionId)) {
        if (CSessionRecord* record = sessions_.At(*key).record) {
          record->kilobytes = TrafficKilobytes(request);
          sessions_.At(*key).record = nullptr;
          if (admission_ != nullptr) admission_->EndSessionRecord(record);
        }
        sessions_.Remove(*key);
      }
    }
    return BuildAccountingResponse(request, secret);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace qor
