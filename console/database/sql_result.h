#pragma once
// Rows of one query, read as the portal may have written them: NULL values and columns that an
// older schema lacks read as "" or 0.

#include <mysql.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/common/decimal_text.h"

namespace qor {

// atoi's rules (leading blanks, an optional sign, the digits up to the first other character, 0 when
// there are none), except that the value saturates at lo or hi instead of overflowing.
std::int64_t AtoiSaturating(std::string_view text, std::int64_t lo, std::int64_t hi);

class SqlResult {
 public:
  // Takes ownership of res; null is an empty result.
  explicit SqlResult(MYSQL_RES* res);

  // Moves to the next row; false after the last one. Columns read nothing before the first call.
  bool Next();
  // Rows in the result.
  std::uint64_t RowCount() const;

  // The column's bytes as stored (GBK); empty for NULL or a column the result does not have.
  std::string_view Bytes(unsigned column) const;
  // The column's text as UTF-8, invalid bytes replaced.
  std::string Text(unsigned column) const;
  // True for NULL, for a column the result does not have, and before the first row.
  bool IsNull(unsigned column) const;
  // The column's decimal value, saturated to 32 bits; 0 for NULL, missing or non-numeric values.
  std::int32_t Int(unsigned column) const;
  // The signed value's 32 bits, as the system stores numbers it reads into unsigned fields.
  std::uint32_t U32(unsigned column) const { return static_cast<std::uint32_t>(Int(column)); }
  // An amount the portal hands in (remaining or added seconds or kilobytes): 0 for NULL or a missing
  // column (a value not given); for a text column as ParsePortalAmount reads it (blanks and line ends
  // around a whole decimal number in 32-bit signed range, its minus sign told, "-0" too); nothing for
  // anything else, which is then no amount at all rather than 0 or a saturated one.
  std::optional<PortalAmount> Amount(unsigned column) const;
  // The column's decimal value saturated to 64 bits.
  std::int64_t Int64(unsigned column) const;

 private:
  struct Free {
    void operator()(MYSQL_RES* res) const { mysql_free_result(res); }
  };
  std::unique_ptr<MYSQL_RES, Free> res_;
  MYSQL_ROW row_ = nullptr;
  unsigned long* lengths_ = nullptr;
  unsigned fields_ = 0;
};

}  // namespace qor
