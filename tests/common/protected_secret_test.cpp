#include "console/common/protected_secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace qor {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ProtectedSecret, RoundTripAndForm) {
  test::TempHome home;
  const std::string key = home.File("qorsecret.key");
  EXPECT_EQ(UnprotectSecret("clear secret", key, "password"), "clear secret") << "no prefix: a clear secret";
  EXPECT_FALSE(home.Exists("qorsecret.key")) << "reading never makes a key";

  const auto word = ProtectSecret("s3cret 密", key, "password");
  ASSERT_TRUE(word);
  EXPECT_TRUE(IsProtectedSecret(*word));
  EXPECT_EQ(word->find_first_of(" \t\r\n"), std::string::npos) << "one word";
  EXPECT_EQ(word->find("s3cret"), std::string::npos);
  // "QS1:" + Base64 of 12 + 10 + 16 bytes (the UTF-8 text is 10 bytes).
  EXPECT_EQ(word->size(), 4u + (12 + 10 + 16 + 2) / 3 * 4);
  EXPECT_EQ(ModeOf(key), 0600u);
  EXPECT_EQ(test::ReadFileBytes(key).size(), 32u);

  EXPECT_EQ(UnprotectSecret(*word, key, "password"), "s3cret 密");
  const auto again = ProtectSecret("s3cret 密", key, "password");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *word) << "a fresh nonce each time";
  EXPECT_EQ(UnprotectSecret(*again, key, "password"), "s3cret 密");
  const auto empty = ProtectSecret("", key, "password");
  ASSERT_TRUE(empty);
  EXPECT_EQ(UnprotectSecret(*empty, key, "password"), "");
}

TEST(ProtectedSecret, AWordThatDoesNotDecryptGivesNothing) {
  test::TempHome home;
  const std::string key = home.File("qorsecret.key");
  const auto word = ProtectSecret("hunter2", key, "password");
  ASSERT_TRUE(word);
  std::string flipped = *word;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  const std::string cases[] = {
      flipped,                           // ciphertext or nonce changed: the tag fails
      word->substr(0, word->size() - 4), // cut short
      *word + "AAAA",                    // longer
      "QS1:",                            // nothing in it
      "QS1:!!!!",                        // not Base64
      "QS1:QUJD",                        // Base64, shorter than nonce and tag
      *word + "=",                       // not whole quanta
  };
  for (const auto& damaged : cases) {
    SCOPED_TRACE(damaged);
    EXPECT_EQ(UnprotectSecret(damaged, key, "password"), "");
  }
  EXPECT_EQ(UnprotectSecret(*word, key, "secret"), "") << "bound to the value's name";

  test::TempHome other;
  EXPECT_EQ(UnprotectSecret(*word, other.File("qorsecret.key"), "password"), "") << "no key file";
  ASSERT_TRUE(ProtectSecret("x", other.File("qorsecret.key"), "password"));
  EXPECT_EQ(UnprotectSecret(*word, other.File("qorsecret.key"), "password"), "") << "another key";
}

TEST(ProtectedSecret, KeyFileRefusals) {
  test::TempHome home;
  const std::string key = home.File("qorsecret.key");
  const auto word = ProtectSecret("hunter2", key, "password");
  ASSERT_TRUE(word);
  const std::string keyBytes = test::ReadFileBytes(key);

  struct Case {
    int line;
    mode_t mode;
    bool refused;
  } modes[] = {
      {__LINE__, 0600, false}, {__LINE__, 0400, false}, {__LINE__, 0700, false},
      {__LINE__, 0604, true},  {__LINE__, 0640, true},  {__LINE__, 0620, true},
      {__LINE__, 0602, true},  {__LINE__, 0644, true},
  };
  for (const auto& c : modes) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(::chmod(key.c_str(), c.mode), 0);
    EXPECT_EQ(UnprotectSecret(*word, key, "password"), c.refused ? "" : "hunter2");
    EXPECT_EQ(ProtectSecret("y", key, "password").has_value(), !c.refused);
    EXPECT_EQ(test::ReadFileBytes(key), keyBytes) << "a refused key is never replaced";
  }
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);

  // A symbolic link in the key's place is not followed.
  test::TempHome linked;
  ASSERT_EQ(::symlink(key.c_str(), linked.File("qorsecret.key").c_str()), 0);
  EXPECT_EQ(UnprotectSecret(*word, linked.File("qorsecret.key"), "password"), "");
  EXPECT_FALSE(ProtectSecret("y", linked.File("qorsecret.key"), "password"));

  // A key of the wrong size is damaged, not replaced.
  test::TempHome shortKey;
  shortKey.Write("qorsecret.key", std::string(31, 'k'));
  ASSERT_EQ(::chmod(shortKey.File("qorsecret.key").c_str(), 0600), 0);
  EXPECT_FALSE(ProtectSecret("y", shortKey.File("qorsecret.key"), "password"));
  EXPECT_EQ(shortKey.Read("qorsecret.key"), std::string(31, 'k'));

  // A key that is not the user's own.
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root; the ownership refusal is not checked";
  ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
  EXPECT_EQ(UnprotectSecret(*word, key, "password"), "");
  EXPECT_FALSE(ProtectSecret("y", key, "password"));
}

}  // namespace
}  // namespace qor
