// The edition script's splitting rule, and the script itself as setup and the mariadb client read it.
#include "console/database/edition_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/support/paths.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

TEST(SplitEditionScript, SplitsAtBlankLinesAndFlattensEachStatement) {
  struct Case {
    int line;
    std::string script;
    std::vector<std::string> statements;
  } cases[] = {
      {__LINE__, "create table a (\r\n  x int\r\n);\r\n\r\ncreate table b (y int);\r\n",
       {"create table a (   x int );", "create table b (y int);"}},
      {__LINE__, "\r\n\r\n\r\n\r\nselect 1;", {"select 1;"}},       // empty pieces are skipped
      {__LINE__, "select\t1;\r\n\r\n  \t \r\n\r\n", {"select 1;"}},  // tabs become blanks; blank pieces skipped
      {__LINE__, "select 1;\r\n\r\nselect 2;", {"select 1;", "select 2;"}},  // text after the last separator
      {__LINE__, "select 1;\n\nselect 2;", {"select 1;\n\nselect 2;"}},     // only CR LF CR LF separates
      {__LINE__, "select 1;\r\n\r\n\r\nselect 2;", {"select 1;", "select 2;"}},
      {__LINE__, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitEditionScript(c.script), c.statements);
  }
}

TEST(EditionScript, IsPlainAsciiWithCrLfAndOneStatementPerPiece) {
  const std::string script = test::ReadFileBytes(test::SourceDir() + "/setup/sql/mysql_new.sql");
  ASSERT_FALSE(script.empty());
  EXPECT_LE(script.size(), EDITION_SCRIPT_MAX_BYTES);
  for (std::size_t i = 0; i < script.size(); ++i) {
    const auto b = static_cast<unsigned char>(script[i]);
    ASSERT_LT(b, 0x80) << "non-ASCII byte at " << i;
    if (b == '\n') {
      ASSERT_TRUE(i > 0 && script[i - 1] == '\r') << "bare line feed at " << i;
    }
    if (b == '\r') {
      ASSERT_TRUE(i + 1 < script.size() && script[i + 1] == '\n') << "bare carriage return at " << i;
    }
  }
  const auto statements = SplitEditionScript(script);
  ASSERT_FALSE(statements.empty());
  const std::regex table(R"(^create table (\w+) \(.*\) ENGINE=InnoDB DEFAULT CHARSET=gb2312;$)");
  std::vector<std::string> names;
  for (const auto& s : statements) {
    SCOPED_TRACE(s);
    // One statement per piece, and nothing setup does itself (no database, no "use", no comments).
    EXPECT_EQ(std::count(s.begin(), s.end(), ';'), 1);
    EXPECT_EQ(s.find("--"), std::string::npos);
    EXPECT_EQ(s.find("/*"), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(s, m, table));
    names.push_back(m[1]);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"addusertime", "bandlist", "batusers", "contact", "forbidmac", "freeip",
                                             "freemac", "history", "login", "logout", "refresh", "specialtime",
                                             "useracl1", "useracl2", "useracl3", "userband", "userlog", "users",
                                             "usersocket"}));
}

}  // namespace
}  // namespace qor
