#pragma once
// The one way statements are built: fixed text from the code, and values that are converted to the
// connection's character set and escaped by the client library, never pasted in.

#include <mysql.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

class SqlStatement {
 public:
  // conn: the connection whose character set escapes the values; may be null while disconnected
  // (the statement is then never sent, so its escaping does not matter).
  explicit SqlStatement(MYSQL* conn) : conn_(conn) {}

  // Appends fixed statement text exactly as given; only for text written in the code.
  SqlStatement& raw(std::string_view fixed);
  // Appends a UTF-8 value as a quoted GB2312 literal. A character outside GB2312 becomes "?", so a
  // written value is kept as closely as the gb2312 columns allow.
  SqlStatement& text(std::string_view utf8);
  // As text(), for a value that selects rows. A value that GB2312 cannot represent can match no row
  // (the stored text holds no such character), so the statement is then marked not sendable: the
  // caller treats it as finding nothing, without a round trip and without a "?" matching by accident.
  SqlStatement& key(std::string_view utf8);
  // Appends bytes read back from the database, unchanged, as a quoted literal (keys of rows just
  // read, so that they match exactly what is stored).
  SqlStatement& bytes(std::string_view stored);
  SqlStatement& u32(std::uint32_t value);
  SqlStatement& i32(std::int32_t value);

  // False once a key() value could not be represented; such a statement must not be sent.
  bool Sendable() const { return sendable_; }
  // False when the client library refused to escape a value; the statement has then failed.
  bool Escaped() const { return escaped_; }
  const std::string& Str() const { return sql_; }

 private:
  void AppendQuoted(std::string_view stored);

  MYSQL* conn_;
  std::string sql_;
  bool sendable_ = true;
  bool escaped_ = true;
};

}  // namespace qor
