#include "console/database/journal_records.h"

#include <cstdint>

#include "console/common/net_text.h"
#include "console/database/queued_address.h"

namespace qor::journal {
namespace {

bool Digits(std::string_view text, std::size_t at, std::size_t count, int low, int high) {
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return value >= low && value <= high;
}

}  // namespace

bool IsHistoryKey(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool IsClientAddress(std::string_view text) { return QueuedAddress(text).has_value(); }

bool IsStationText(std::string_view text) {
  if (IsClientAddress(text)) return true;
  // A NAS's station as the console escapes it: printable ASCII, nothing else.
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool IsDateTime(std::string_view text) {
  return text.size() == 19 && Digits(text, 0, 4, 1000, 9999) && text[4] == '-' && Digits(text, 5, 2, 1, 12) &&
         text[7] == '-' && Digits(text, 8, 2, 1, 31) && text[10] == ' ' && Digits(text, 11, 2, 0, 23) &&
         text[13] == ':' && Digits(text, 14, 2, 0, 59) && text[16] == ':' && Digits(text, 17, 2, 0, 59);
}

bool IsDecimal(std::string_view text) {
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value <= 0xFFFFFFFFull;
}

bool IsSignedDecimal(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  if (!IsDecimal(text)) return false;
  std::uint64_t value = 0;
  for (const char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value <= (negative ? 0x80000000ull : 0x7FFFFFFFull);
}

std::string RecordDamage(const PendingRecord& record) {
  const auto& f = record.fields;
  auto fields = [&](std::initializer_list<std::size_t> counts) {
    for (const std::size_t n : counts) {
      if (f.size() == n) return true;
    }
    return false;
  };
  switch (record.kind) {
    case RECORD_HISTORY:
    case RECORD_HISTORY_REWRITE: {
      const bool keyed = f.size() == H_FIELDS;
      if (!keyed && !(record.kind == RECORD_HISTORY && f.size() == H_FIELDS_WITHOUT_KEY)) {
        return "a history record with " + std::to_string(f.size()) + " fields";
      }
      if (!IsStationText(f[H_ADDRESS])) return "a history record whose address is none";
      if (!IsDateTime(f[H_START]) || !IsDateTime(f[H_END])) return "a history record whose times are no dates";
      for (const std::size_t i : {H_SECONDS, H_KILOBYTES, H_TIME_CHARGED, H_DATA_CHARGED, H_DISCOUNT}) {
        if (!IsDecimal(f[i])) return "a history record whose totals are no numbers";
      }
      if (f[H_KIND].size() != 1 || f[H_KIND][0] < '0' || f[H_KIND][0] > '3') {
        return "a history record whose discount kind is none";
      }
      if (!ParseMac(f[H_MAC])) return "a history record whose MAC is none";
      if (keyed && !f[H_KEY].empty() && !IsHistoryKey(f[H_KEY])) {
        return "a history record whose key is not 32 hexadecimal digits";
      }
      return {};
    }
    case RECORD_HISTORY_END:
      if (!fields({U_FIELDS})) return "an update record with " + std::to_string(f.size()) + " fields";
      if (!IsStationText(f[U_ADDRESS])) return "an update record whose address is none";
      if (!IsDateTime(f[U_START]) || !IsDateTime(f[U_END])) return "an update record whose times are no dates";
      if (!IsDecimal(f[U_SECONDS]) || !IsDecimal(f[U_KILOBYTES])) return "an update record whose totals are no numbers";
      return {};
    case RECORD_LOGIN_GONE:
      if (!fields({L_FIELDS, L_FIELDS_ADDRESS_ONLY})) {
        return "a login removal with " + std::to_string(f.size()) + " fields";
      }
      if (!IsClientAddress(f[L_ADDRESS])) return "a login removal whose address is none";
      if (f.size() == L_FIELDS && (!IsDateTime(f[L_LOGIN_TIME]) || !IsDateTime(f[L_END]))) {
        return "a login removal whose times are no dates";
      }
      return {};
    case RECORD_LOGIN_ROW_GONE:
      if (!fields({R_FIELDS, R_FIELDS_WITHOUT_STAY})) {
        return "a login row removal with " + std::to_string(f.size()) + " fields";
      }
      if (!IsStationText(f[R_ADDRESS])) return "a login row removal whose address is none";
      if (!IsDateTime(f[R_LOGIN_TIME])) return "a login row removal whose login time is no date";
      if (f.size() == R_FIELDS && !IsDecimal(f[R_STAY])) return "a login row removal whose count is no number";
      return {};
    case RECORD_QUEUED_LOGIN_GONE:
      if (!fields({Q_FIELDS, Q_FIELDS_WITHOUT_TIME})) {
        return "a queued login removal with " + std::to_string(f.size()) + " fields";
      }
      if (!IsClientAddress(f[Q_ADDRESS])) return "a queued login removal whose address is none";
      if (f.size() == Q_FIELDS && (!IsDateTime(f[Q_TIME]) || !IsDecimal(f[Q_STAY]))) {
        return "a queued login removal whose time or count is none";
      }
      return {};
    case RECORD_LOGIN_ROW:
      if (!fields({I_FIELDS, I_FIELDS_WITHOUT_RUN})) return "a login row with " + std::to_string(f.size()) + " fields";
      if (!IsStationText(f[I_ADDRESS])) return "a login row whose address is none";
      if (!IsDateTime(f[I_LOGIN_TIME])) return "a login row whose login time is no date";
      if (!IsSignedDecimal(f[I_SECONDS]) || !IsSignedDecimal(f[I_KILOBYTES]) || !IsDecimal(f[I_OTHERS])) {
        return "a login row whose amounts are no numbers";
      }
      if (f.size() == I_FIELDS && !IsHistoryKey(f[I_RUN])) return "a login row whose run is not 32 hexadecimal digits";
      return {};
    case RECORD_EARLIER_RUNS_GONE:
      if (!fields({C_FIELDS})) {
        return "a removal of earlier runs' login rows with " + std::to_string(f.size()) + " fields";
      }
      if (!IsDateTime(f[C_STARTED])) return "a removal of earlier runs' login rows whose time is no date";
      return {};
    default:
      return "a record of unknown kind";
  }
}

std::vector<PendingRecord> UsableRecords(const CPendingJournal& journal, std::vector<std::string>& dropped) {
  std::vector<std::string> damaged;
  std::vector<PendingRecord> records = journal.Load(&damaged);
  for (const auto& line : damaged) {
    dropped.push_back("damaged line dropped from the journal (not a record): " + line);
  }
  std::erase_if(records, [&](const PendingRecord& record) {
    const std::string damage = RecordDamage(record);
    if (damage.empty()) return false;
    std::string line = CPendingJournal::Encode(record);
    line.pop_back();
    dropped.push_back("damaged line dropped from the journal (" + damage + "): " + line);
    return true;
  });
  return records;
}

}  // namespace qor::journal
