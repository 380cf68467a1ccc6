// Statement building with the connection's own escaping.
#include "console/database/sql_statement.h"

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "tests/database/store_fixture.h"

namespace qor::test {
namespace {

using SqlStatementTest = StoreTest;

TEST_F(SqlStatementTest, ValuesAreConvertedEscapedAndQuoted) {
  ConnectStore();
  MYSQL* conn = store_->Connection();
  ASSERT_NE(conn, nullptr);
  struct Case {
    int line;
    std::string value;
    std::string literal;  // what text() appends
    bool keySendable;
  } cases[] = {
      {__LINE__, "alice", "'alice'", true},
      {__LINE__, "o'brien", "'o\\'brien'", true},
      {__LINE__, "a\\b", "'a\\\\b'", true},
      {__LINE__, std::string("a\0b", 3), "'a\\0b'", true},
      {__LINE__, "50%_x\"", "'50%_x\\\"'", true},
      {__LINE__, "用户", "'\xd3\xc3\xbb\xa7'", true},
      {__LINE__, "a嘰'", "'a?\\''", false},  // GBK 87 5C: no backslash may reach the server
      {__LINE__, "x😀", "'x?'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SqlStatement text(conn);
    text.raw("select ").text(c.value);
    EXPECT_EQ(text.Str(), "select " + c.literal);
    EXPECT_TRUE(text.Sendable());
    SqlStatement key(conn);
    key.raw("select ").key(c.value);
    EXPECT_EQ(key.Sendable(), c.keySendable);
    // The server reads the literal back as the converted bytes.
    ASSERT_EQ(mysql_query(conn, ("select hex(" + c.literal + ")").c_str()), 0) << mysql_error(conn);
    MYSQL_RES* res = mysql_store_result(conn);
    ASSERT_NE(res, nullptr);
    MYSQL_ROW row = mysql_fetch_row(res);
    EXPECT_EQ(std::string(row[0]), Hex(Gb2312FromUtf8(c.value)));
    mysql_free_result(res);
  }
  SqlStatement numbers(conn);
  numbers.raw("values(").u32(4294967295u).raw(",").i32(-2147483647 - 1).raw(")");
  EXPECT_EQ(numbers.Str(), "values(4294967295,-2147483648)");
}

}  // namespace
}  // namespace qor::test
