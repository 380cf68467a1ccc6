// The one open that the backup tool and setup share: the pinned session, and what a failure says.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/database/pinned_session.h"
#include "tests/support/testdb.h"

namespace qor::test {
namespace {

std::string Scalar(MYSQL* conn, const char* sql) {
  std::string value;
  if (mysql_query(conn, sql) == 0) {
    if (MYSQL_RES* res = mysql_store_result(conn)) {
      if (MYSQL_ROW row = mysql_fetch_row(res); row != nullptr && row[0] != nullptr) value = row[0];
      mysql_free_result(res);
    }
  }
  return value;
}

DbLogin LoginFor(const TestDatabase& db, const std::string& database) {
  return DbLogin{db.Env().host, std::to_string(db.Env().port), db.Env().user, db.Env().password, database};
}

TEST(PinnedSessionTest, OpensPinnedToGb2312StrictModeAndAutocommit) {
  TestDatabase db("pin");
  ASSERT_TRUE(db.Ok()) << db.Error();
  std::string error;
  std::vector<std::string> pinErrors;
  MYSQL* conn = OpenPinnedSession(LoginFor(db, db.Name()), error, &pinErrors);
  ASSERT_NE(conn, nullptr) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(pinErrors.empty());
  EXPECT_EQ(Scalar(conn, "select database()"), db.Name());
  EXPECT_EQ(Scalar(conn, "select @@session.character_set_client"), "gb2312");
  EXPECT_EQ(Scalar(conn, "select @@session.character_set_connection"), "gb2312");
  EXPECT_EQ(Scalar(conn, "select @@session.sql_mode"),
            "STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION");
  EXPECT_EQ(Scalar(conn, "select @@session.lock_wait_timeout"), "5");
  EXPECT_EQ(Scalar(conn, "select @@session.autocommit"), "1");
  mysql_close(conn);

  // An empty database selects none.
  conn = OpenPinnedSession(LoginFor(db, ""), error);
  ASSERT_NE(conn, nullptr) << error;
  EXPECT_EQ(Scalar(conn, "select ifnull(database(), 'none')"), "none");
  mysql_close(conn);
}

TEST(PinnedSessionTest, FailedOpenGivesTheLibraryTextWithoutThePassword) {
  TestDatabase db("pin");
  ASSERT_TRUE(db.Ok()) << db.Error();
  ASSERT_TRUE(db.Exec("create user if not exists 'pinuser'@'%' identified by 'right-pass'"));
  const std::string secret = "wrong-secret-4711";
  struct Case {
    DbLogin login;
  };
  const Case cases[] = {
      {{db.Env().host, std::to_string(db.Env().port), "pinuser", secret, ""}},
      {{db.Env().host, std::to_string(db.Env().port), "root", db.Env().password, "no_such_db_x"}},
      {{"127.0.0.1", "1", "root", secret, ""}},
  };
  for (const Case& c : cases) {
    std::string error;
    MYSQL* conn = OpenPinnedSession(c.login, error);
    EXPECT_EQ(conn, nullptr) << c.login.user << " " << c.login.database;
    if (conn != nullptr) mysql_close(conn);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find(secret), std::string::npos) << error;
  }
  db.Exec("drop user if exists 'pinuser'@'%'");
}

}  // namespace
}  // namespace qor::test
