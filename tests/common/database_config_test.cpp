#include "console/common/database_config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "console/common/protected_secret.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(DatabaseConfigFile, DefaultsRoundTripWithAnEmptyPassword) {
  test::TempHome home;
  const DatabaseConfig defaults;
  ASSERT_TRUE(SaveDatabaseConfig(home.Path(), defaults));
  EXPECT_EQ(home.Read("dbconfig.txt"), "localhost\r\n3306\r\nroot\r\n\r\nqordb\r\n");
  EXPECT_EQ(ModeOf(home.File("dbconfig.txt")), 0600u);
  EXPECT_FALSE(home.Exists("qorsecret.key")) << "no key is needed for an empty password";
  DatabaseConfig read;
  read.password = "stale";
  read.host = "stale";
  ASSERT_TRUE(LoadDatabaseConfig(home.Path(), read));
  EXPECT_EQ(read, defaults);
}

TEST(DatabaseConfigFile, APasswordIsNeverWrittenInClear) {
  test::TempHome home;
  DatabaseConfig config;
  config.host = "127.0.0.1";
  config.port = "13306";
  config.user = "qor";
  config.password = "Pa55-密码 with blank";
  config.database = "qordb";
  ASSERT_TRUE(SaveDatabaseConfig(home.Path(), config));
  const std::string bytes = home.Read("dbconfig.txt");
  EXPECT_EQ(bytes.find("Pa55"), std::string::npos);
  EXPECT_EQ(bytes.find(GbkFromUtf8("密码")), std::string::npos);
  EXPECT_EQ(bytes.find("with blank"), std::string::npos);
  EXPECT_EQ(bytes.rfind("127.0.0.1\r\n13306\r\nqor\r\nQS1:", 0), 0u) << bytes;
  EXPECT_EQ(ModeOf(home.File("dbconfig.txt")), 0600u);
  EXPECT_EQ(ModeOf(home.File("qorsecret.key")), 0600u);

  DatabaseConfig read;
  ASSERT_TRUE(LoadDatabaseConfig(home.Path(), read));
  EXPECT_EQ(read, config);

  // A second save reuses the key; the first word still reads.
  const std::string key = home.Read("qorsecret.key");
  ASSERT_TRUE(SaveDatabaseConfig(home.Path(), config));
  EXPECT_EQ(home.Read("qorsecret.key"), key);
}

TEST(DatabaseConfigFile, HandWrittenAndDamagedFiles) {
  test::TempHome home;
  const std::string key = home.File("qorsecret.key");
  const auto good = ProtectSecret(GbkFromUtf8("秘密"), key, DATABASE_PASSWORD_AAD);
  ASSERT_TRUE(good);
  std::string damaged = *good;
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'x' ? 'y' : 'x';

  struct Case {
    int line;
    std::string bytes;
    DatabaseConfig expected;
  } cases[] = {
      // A clear password written by setup or by hand is read as it stands.
      {__LINE__, "db\r\n3307\r\nadmin\r\nclearpw\r\nbilling\r\n", {"db", "3307", "admin", "clearpw", "billing"}},
      {__LINE__, "db\n3307\nadmin\nclearpw extra\nbilling", {"db", "3307", "admin", "clearpw", "billing"}},
      {__LINE__, "db\r\n3307\r\nadmin\r\n" + *good + "\r\nbilling\r\n", {"db", "3307", "admin", "秘密", "billing"}},
      // A damaged protected word gives an empty password, never the word.
      {__LINE__, "db\r\n3307\r\nadmin\r\n" + damaged + "\r\nbilling\r\n", {"db", "3307", "admin", "", "billing"}},
      {__LINE__, "db\r\n3307\r\nadmin\r\nQS1:\r\nbilling\r\n", {"db", "3307", "admin", "", "billing"}},
      // Missing lines keep their values; empty lines are empty values.
      {__LINE__, "db\r\n", {"db", "3306", "root", "keep", "qordb"}},
      {__LINE__, "\r\n\r\n\r\n\r\n\r\n", {"", "", "", "", ""}},
      {__LINE__, "", {"localhost", "3306", "root", "keep", "qordb"}},
      // A word that is not GBK keeps its value; a long one is cut to 511 bytes.
      {__LINE__, "\xff\xff\r\n" + std::string(600, 'p') + "\r\n", {"localhost", std::string(511, 'p'), "root", "keep", "qordb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    DatabaseConfig read;
    read.password = "keep";
    ParseDatabaseConfig(c.bytes, key, read);
    EXPECT_EQ(read.host, c.expected.host);
    EXPECT_EQ(read.port, c.expected.port);
    EXPECT_EQ(read.user, c.expected.user);
    EXPECT_EQ(read.password, c.expected.password);
    EXPECT_EQ(read.database, c.expected.database);
  }
}

TEST(DatabaseConfigFile, FailuresKeepTheOldFile) {
  test::TempHome home;
  DatabaseConfig config;
  EXPECT_FALSE(LoadDatabaseConfig(home.Path(), config));
  EXPECT_EQ(config, DatabaseConfig());

  config.password = "first";
  ASSERT_TRUE(SaveDatabaseConfig(home.Path(), config));
  const std::string before = home.Read("dbconfig.txt");
  // A key file that others can read protects nothing: the save fails and writes no clear copy.
  ASSERT_EQ(::chmod(home.File("qorsecret.key").c_str(), 0644), 0);
  config.password = "second";
  EXPECT_FALSE(SaveDatabaseConfig(home.Path(), config));
  EXPECT_EQ(home.Read("dbconfig.txt"), before);
  EXPECT_FALSE(SaveDatabaseConfig(home.Path() + "missing/", config));
}

}  // namespace
}  // namespace qor
