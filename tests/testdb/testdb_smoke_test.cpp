#include <gtest/gtest.h>

#include "tests/support/testdb.h"

namespace qor {
namespace {

TEST(TestDb, PrivateServerHasGb2312AndCreatesDatabases) {
  test::TestDatabase db("smoke");
  ASSERT_TRUE(db.Ok()) << db.Error();
  EXPECT_EQ(db.Scalar("SELECT CHARACTER_SET_NAME FROM information_schema.CHARACTER_SETS "
                      "WHERE CHARACTER_SET_NAME='gb2312'"),
            "gb2312");
  EXPECT_EQ(db.Scalar("SELECT DEFAULT_CHARACTER_SET_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='" +
                      db.Name() + "'"),
            "gb2312");
  ASSERT_TRUE(db.Exec("CREATE TABLE t (name VARCHAR(20)) DEFAULT CHARSET=gb2312"));
  ASSERT_TRUE(db.Exec("SET NAMES gbk"));
  ASSERT_TRUE(db.Exec("INSERT INTO t VALUES ('\xd3\xc3\xbb\xa7')"));
  EXPECT_EQ(db.Scalar("SELECT name FROM t"), "\xd3\xc3\xbb\xa7");
  ASSERT_TRUE(db.Exec("CREATE DATABASE extra_" + db.Name() + " DEFAULT CHARACTER SET gb2312"));
  ASSERT_TRUE(db.Exec("DROP DATABASE extra_" + db.Name()));
}

}  // namespace
}  // namespace qor
