#include "console/database/sql_result.h"

#include <algorithm>
#include <limits>

#include "console/common/decimal_text.h"
#include "console/common/gbk.h"

namespace qor {

std::int64_t AtoiSaturating(std::string_view text, std::int64_t lo, std::int64_t hi) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate towards the sign so that the most negative value needs no special case.
  std::int64_t value = 0;
  bool saturated = false;
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (saturated) continue;
    if (!negative) {
      if (value > (MAX - digit) / 10) {
        value = MAX;
        saturated = true;
      } else {
        value = value * 10 + digit;
      }
    } else {
      if (value < (MIN + digit) / 10) {
        value = MIN;
        saturated = true;
      } else {
        value = value * 10 - digit;
      }
    }
  }
  if (value < lo) return lo;
  if (value > hi) return hi;
  return value;
}

SqlResult::SqlResult(MYSQL_RES* res) : res_(res) {
  if (res_) fields_ = mysql_num_fields(res_.get());
}

bool SqlResult::Next() {
  if (!res_) return false;
  row_ = mysql_fetch_row(res_.get());
  lengths_ = row_ != nullptr ? mysql_fetch_lengths(res_.get()) : nullptr;
  return row_ != nullptr;
}

std::uint64_t SqlResult::RowCount() const { return res_ ? mysql_num_rows(res_.get()) : 0; }

bool SqlResult::IsNull(unsigned column) const {
  return row_ == nullptr || column >= fields_ || row_[column] == nullptr;
}

std::string_view SqlResult::Bytes(unsigned column) const {
  if (IsNull(column)) return {};
  return std::string_view(row_[column], lengths_[column]);
}

std::string SqlResult::Text(unsigned column) const {
  const std::string_view bytes = Bytes(column);
  // ASCII reads the same in GBK and UTF-8; only other texts need the converter.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(bytes);
  }
  return Utf8FromGbk(bytes);
}

std::int32_t SqlResult::Int(unsigned column) const {
  return static_cast<std::int32_t>(AtoiSaturating(Bytes(column), std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max()));
}

std::optional<PortalAmount> SqlResult::Amount(unsigned column) const {
  if (IsNull(column)) return PortalAmount{};
  return ParsePortalAmount(Bytes(column));
}

std::int64_t SqlResult::Int64(unsigned column) const {
  return AtoiSaturating(Bytes(column), std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max());
}

}  // namespace qor
