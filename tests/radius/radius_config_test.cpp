// radius.txt: the reader's table of files and the writer's protected secrets.
#include "console/radius/radius_config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "console/common/protected_secret.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

std::string Summary(const RadiusConfig& c) {
  std::string out = std::to_string(c.authPort) + "/" + std::to_string(c.accountingPort);
  for (const RadiusNas& n : c.nas) {
    out += " [" + n.name + " " + n.address + " " + (n.secret.empty() ? "-" : n.secret) + " " + std::to_string(n.method) + "]";
  }
  return out;
}

TEST(RadiusConfig, ReaderTable) {
  test::TempHome home;
  const std::string key = home.File(SECRET_KEY_FILE_NAME);
  const auto protectedWord = ProtectSecret("topsecret", key, RADIUS_SECRET_AAD);
  ASSERT_TRUE(protectedWord);
  const auto otherAad = ProtectSecret("topsecret", key, "password");
  ASSERT_TRUE(otherAad);
  struct Case {
    int line;
    std::optional<std::string> file;
    std::string expected;
  };
  const Case cases[] = {
      {__LINE__, std::nullopt, "0/0"},
      {__LINE__, "", "0/0"},
      {__LINE__, "1812\r\n1813\r\nap1\r\n10.0.0.1\r\nsec\r\nchap\r\n", "1812/1813 [ap1 10.0.0.1 sec 1]"},
      {__LINE__, "1812\r\n1813\r\na 10.0.0.1 s CHAP b 10.0.0.2 t EAP-MD5 x y z",
       "1812/1813 [a 10.0.0.1 s 3] [b 10.0.0.2 t 4]"},
      {__LINE__, "1812 1813 a 1.1.1.1 s Challenge/Response b 2.2.2.2 t PAP c 3.3.3.3 u Other",
       "1812/1813 [a 1.1.1.1 s 2] [b 2.2.2.2 t 1] [c 3.3.3.3 u 1]"},
      {__LINE__, "x 1813 a 1.1.1.1 s PAP", "0/1813 [a 1.1.1.1 s 1]"},
      {__LINE__, "1812", "1812/0"},
      {__LINE__, "1812 1813 a 1.1.1.1 " + *protectedWord + " CHAP b 2.2.2.2 topsecret CHAP",
       "1812/1813 [a 1.1.1.1 topsecret 3] [b 2.2.2.2 topsecret 3]"},
      {__LINE__, "1812 1813 a 1.1.1.1 QS1:garbage PAP b 2.2.2.2 " + *otherAad + " PAP",
       "1812/1813 [a 1.1.1.1 - 1] [b 2.2.2.2 - 1]"},
      {__LINE__, "1812 1813 " + std::string(200, 'n') + " 1.1.1.1 s PAP b 2.2.2.2 t PAP", "1812/1813 [b 2.2.2.2 t 1]"},
      {__LINE__, "1812 1813 " + std::string(63, 'n') + " 1.1.1.1 " + std::string(129, 's') + " PAP",
       "1812/1813"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ::unlink(home.File(RADIUS_CONFIG_FILE_NAME).c_str());
    if (c.file) home.Write(RADIUS_CONFIG_FILE_NAME, *c.file);
    RadiusConfig config;
    EXPECT_EQ(ReadRadiusConfig(home.Path(), config), c.file.has_value());
    EXPECT_EQ(Summary(config), c.expected);
  }
  // Over 64 KB: what the first 64 KB hold.
  std::string big = "1812 1813 a 1.1.1.1 s PAP ";
  while (big.size() < 70000) big += "zzzzzzz ";
  home.Write(RADIUS_CONFIG_FILE_NAME, big);
  RadiusConfig config;
  ReadRadiusConfig(home.Path(), config);
  EXPECT_EQ(config.nas.size() > 0, true);
  EXPECT_EQ(Summary(config).substr(0, 25), "1812/1813 [a 1.1.1.1 s 1]");
}

TEST(RadiusConfig, WriterProtectsSecretsAndKeepsUndecryptableWords) {
  test::TempHome home;
  RadiusConfig config;
  config.authPort = 1812;
  config.accountingPort = 1813;
  RadiusNas a;
  a.name = "接入点";
  a.address = "10.0.0.1";
  a.secret = "S3cr3t-QoR";
  a.methodName = "CHAP";
  a.method = NAS_CHAP;
  RadiusNas b;
  b.name = "b";
  b.address = "10.0.0.2";
  b.secretWord = "QS1:undecryptable";
  b.methodName = "PAP";
  config.nas = {a, b};
  ASSERT_TRUE(WriteRadiusConfig(home.Path(), config));
  const std::string file = home.Read(RADIUS_CONFIG_FILE_NAME);
  EXPECT_EQ(file.find("S3cr3t-QoR"), std::string::npos);
  EXPECT_NE(file.find("\r\nQS1:"), std::string::npos);
  EXPECT_NE(file.find("\r\nQS1:undecryptable\r\nPAP\r\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(home.File(RADIUS_CONFIG_FILE_NAME).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  RadiusConfig back;
  ASSERT_TRUE(ReadRadiusConfig(home.Path(), back));
  EXPECT_EQ(Summary(back), "1812/1813 [接入点 10.0.0.1 S3cr3t-QoR 3] [b 10.0.0.2 - 1]");
  EXPECT_EQ(back.nas[1].secretWord, "QS1:undecryptable");

  // A key file that ProtectSecret refuses, or a folder that cannot be written, loses nothing: false,
  // the old file intact.
  ::chmod(home.File(SECRET_KEY_FILE_NAME).c_str(), 0644);
  config.nas.pop_back();
  EXPECT_FALSE(WriteRadiusConfig(home.Path(), config));
  EXPECT_EQ(home.Read(RADIUS_CONFIG_FILE_NAME), file);
  ::chmod(home.File(SECRET_KEY_FILE_NAME).c_str(), 0600);
  EXPECT_FALSE(WriteRadiusConfig(home.File("missing/"), config));
}

}  // namespace
}  // namespace qor
