// The edition script as the server sees it: loadable by the mariadb client without warnings, and
// with the columns, widths and indexes the console and the portal rely on.
#include <gtest/gtest.h>

#include "tests/database/store_fixture.h"

namespace qor::test {
namespace {

using SchemaTest = StoreTest;

TEST_F(SchemaTest, MariadbClientLoadsTheScriptWithoutWarnings) {
  TestDatabase admin("plain");
  ASSERT_TRUE(admin.Ok()) << admin.Error();
  const std::string name = admin.Name() + "_client";
  std::string out;
  ASSERT_TRUE(RunClient(admin.Env(), "", "create database " + name + " default character set gb2312", &out)) << out;
  const bool loaded =
      RunClient(admin.Env(), name, ReadFileBytes(EditionScriptPath()), &out, "root", {"--show-warnings"});
  EXPECT_TRUE(loaded) << out;
  EXPECT_EQ(out, "");
  EXPECT_EQ(admin.Scalar("select count(*) from information_schema.tables where table_schema='" + name + "'"), "19");
  EXPECT_EQ(admin.Scalar("select count(*) from information_schema.tables where table_schema='" + name +
                         "' and (engine<>'InnoDB' or table_collation not like 'gb2312%')"),
            "0");
  ASSERT_TRUE(admin.Exec("drop database " + name));
}

TEST_F(SchemaTest, ColumnsHaveTheFormsTheStatementsWrite) {
  auto columns = [&](const std::string& table) {
    return db_->Scalar("select group_concat(column_name order by ordinal_position) from information_schema.columns "
                       "where table_schema='" + db_->Name() + "' and table_name='" + table + "'");
  };
  // setup's upgrade inserts into these without naming columns, and addusertime is read by position.
  EXPECT_EQ(columns("freemac"), "mac,name");
  EXPECT_EQ(columns("forbidmac"), "mac,name");
  EXPECT_EQ(columns("freeip"), "ipaddr,name,banddown,bandup");
  EXPECT_EQ(columns("addusertime").substr(0, 22), "userid,addtime,adddata");

  auto type = [&](const std::string& table, const std::string& column) {
    return db_->Scalar("select concat(data_type, if(column_type like '%unsigned', ' unsigned', ''), ' ', "
                       "is_nullable) from information_schema.columns where table_schema='" + db_->Name() +
                       "' and table_name='" + table + "' and column_name='" + column + "'");
  };
  struct Case {
    int line;
    std::string table, column, type;
  } cases[] = {
      {__LINE__, "login", "remaintime", "int YES"},     {__LINE__, "login", "remaindata", "int YES"},
      {__LINE__, "login", "processed", "varchar YES"},  {__LINE__, "login", "maskword", "varchar YES"},
      {__LINE__, "login", "logintime", "varchar YES"},  {__LINE__, "logout", "flag", "int YES"},
      {__LINE__, "history", "usetime", "int unsigned YES"}, {__LINE__, "history", "datalength", "int unsigned YES"},
      {__LINE__, "history", "facttime", "int unsigned YES"}, {__LINE__, "history", "factdata", "int unsigned YES"},
      {__LINE__, "history", "discount", "int unsigned YES"}, {__LINE__, "history", "flag", "varchar YES"},
      {__LINE__, "history", "starttime", "varchar YES"}, {__LINE__, "userlog", "rid", "int unsigned YES"},
      {__LINE__, "userlog", "site", "mediumtext YES"},  {__LINE__, "userlog", "port", "varchar YES"},
      {__LINE__, "userlog", "endtime", "varchar YES"},  {__LINE__, "users", "onlines", "int YES"},
      {__LINE__, "useracl3", "port", "int YES"},        {__LINE__, "history", "mac", "varchar YES"},
      {__LINE__, "login", "mac", "varchar YES"},        {__LINE__, "usersocket", "loginname", "varchar YES"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(type(c.table, c.column), c.type) << c.table << "." << c.column;
  }
}

TEST_F(SchemaTest, CopiedColumnsAreAtLeastAsWideAsTheirSources) {
  auto width = [&](const std::string& table, const std::string& column) {
    return std::stoll(db_->Scalar("select character_maximum_length from information_schema.columns where "
                                  "table_schema='" + db_->Name() + "' and table_name='" + table +
                                  "' and column_name='" + column + "'"));
  };
  struct Case {
    int line;
    std::string to, toColumn, from, fromColumn;
  } cases[] = {
      {__LINE__, "login", "userid", "users", "userid"},      {__LINE__, "login", "type", "users", "type"},
      {__LINE__, "history", "userid", "users", "userid"},    {__LINE__, "history", "userid", "freemac", "name"},
      {__LINE__, "history", "userid", "freeip", "name"},     {__LINE__, "history", "type", "users", "type"},
      {__LINE__, "history", "ipaddr", "login", "ipaddr"},    {__LINE__, "history", "ipaddr", "freeip", "ipaddr"},
      {__LINE__, "userlog", "userid", "history", "userid"},  {__LINE__, "userlog", "userip", "login", "ipaddr"},
      {__LINE__, "useracl1", "userid", "users", "loginname"}, {__LINE__, "userband", "loginname", "users", "loginname"},
      {__LINE__, "usersocket", "loginname", "users", "loginname"},
      {__LINE__, "addusertime", "userid", "users", "userid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_GE(width(c.to, c.toColumn), width(c.from, c.fromColumn)) << c.to << "." << c.toColumn;
  }
  // A RADIUS station text has up to 253 bytes.
  EXPECT_GE(width("login", "ipaddr"), 253);
  EXPECT_GE(width("history", "ipaddr"), 253);
  EXPECT_EQ(width("history", "starttime"), 19);
}

TEST_F(SchemaTest, LookupsHaveIndexes) {
  auto indexed = [&](const std::string& table, const std::string& columns) {
    return db_->Scalar("select min(non_unique) from (select index_name, non_unique, group_concat(column_name order "
                       "by seq_in_index) as cols from information_schema.statistics where table_schema='" +
                       db_->Name() + "' and table_name='" + table + "' group by index_name, non_unique) i where cols='" +
                       columns + "'");
  };
  struct Case {
    int line;
    std::string table, columns, nonUnique;
  } cases[] = {
      {__LINE__, "users", "loginname", "1"},        {__LINE__, "users", "userid", "1"},
      {__LINE__, "login", "userid", "1"},           {__LINE__, "login", "ipaddr", "1"},
      {__LINE__, "useracl1", "userid", "1"},        {__LINE__, "useracl2", "userid", "1"},
      {__LINE__, "useracl3", "userid", "1"},        {__LINE__, "userband", "loginname", "1"},
      {__LINE__, "usersocket", "loginname", "1"},   {__LINE__, "batusers", "loginname", "1"},
      {__LINE__, "history", "ipaddr,starttime", "1"}, {__LINE__, "userlog", "rid", "0"},
      {__LINE__, "userlog", "starttime", "1"},      {__LINE__, "addusertime", "userid", "1"},
      {__LINE__, "logout", "ipaddr", "1"},          {__LINE__, "contact", "ipaddr", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(indexed(c.table, c.columns), c.nonUnique) << c.table << "(" << c.columns << ")";
  }
}

}  // namespace
}  // namespace qor::test
