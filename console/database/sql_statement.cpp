#include "console/database/sql_statement.h"

#include "console/common/gbk.h"

namespace qor {

SqlStatement& SqlStatement::raw(std::string_view fixed) {
  sql_.append(fixed);
  return *this;
}

SqlStatement& SqlStatement::text(std::string_view utf8) {
  AppendQuoted(Gb2312FromUtf8(utf8));
  return *this;
}

SqlStatement& SqlStatement::key(std::string_view utf8) {
  bool lossless = true;
  AppendQuoted(Gb2312FromUtf8(utf8, &lossless));
  if (!lossless) sendable_ = false;
  return *this;
}

SqlStatement& SqlStatement::bytes(std::string_view stored) {
  AppendQuoted(stored);
  return *this;
}

SqlStatement& SqlStatement::u32(std::uint32_t value) {
  sql_ += std::to_string(value);
  return *this;
}

SqlStatement& SqlStatement::i32(std::int32_t value) {
  sql_ += std::to_string(value);
  return *this;
}

void SqlStatement::AppendQuoted(std::string_view stored) {
  // The client library needs room for every byte escaped plus its terminator.
  std::string escaped(stored.size() * 2 + 1, '\0');
  unsigned long n = 0;
  if (conn_ != nullptr) {
    n = mysql_real_escape_string(conn_, escaped.data(), stored.data(), static_cast<unsigned long>(stored.size()));
  } else {
    n = mysql_escape_string(escaped.data(), stored.data(), static_cast<unsigned long>(stored.size()));
  }
  if (n == static_cast<unsigned long>(-1)) {
    // The library refused the value (it cannot be escaped safely in this character set).
    escaped_ = false;
    n = 0;
  }
  escaped.resize(n);
  sql_ += '\'';
  sql_ += escaped;
  sql_ += '\'';
}

}  // namespace qor
