#include "console/common/settings_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/common/write_file_whole.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

TEST(SettingsReader, WordsAcrossLineEndsAndTabs) {
  auto r = SettingsReader::FromBytes("one\r\ntwo\tthree\n\n  four");
  EXPECT_EQ(r.NextWord(), "one");
  EXPECT_EQ(r.NextWord(), "two");
  EXPECT_EQ(r.NextWord(), "three");
  EXPECT_EQ(r.NextWord(), "four");
  EXPECT_EQ(r.NextWord(), std::nullopt);
  EXPECT_TRUE(r.AtEnd());
}

TEST(SettingsReader, IntegersReadAsPercentD) {
  struct Case {
    int line;
    std::string word;
    std::optional<int> value;
  } cases[] = {
      {__LINE__, "12", 12},          {__LINE__, "-7", -7},          {__LINE__, "+3", 3},
      {__LINE__, "12abc", 12},       {__LINE__, "abc", std::nullopt}, {__LINE__, "-", std::nullopt},
      {__LINE__, "2147483647", 2147483647}, {__LINE__, "-2147483648", -2147483647 - 1},
      {__LINE__, "2147483648", std::nullopt}, {__LINE__, "99999999999", std::nullopt},
      {__LINE__, "000000000000000000001", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = SettingsReader::FromBytes(c.word + "\r\n5\r\n");
    EXPECT_EQ(r.NextInt(), c.value);
    EXPECT_EQ(r.NextInt(), 5) << "a bad word spoils its own value only";
  }
}

TEST(SettingsReader, UnsignedWordsReadAsPercentU) {
  struct Case {
    int line;
    std::string word;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {__LINE__, "0", 0u},          {__LINE__, "4294967295", 4294967295u}, {__LINE__, "4294967296", std::nullopt},
      {__LINE__, "-1", std::nullopt}, {__LINE__, "+1", std::nullopt},       {__LINE__, "12a", std::nullopt},
      {__LINE__, "167815360", 167815360u}, {__LINE__, "00000000001", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ParseUnsignedWord(c.word), c.value);
    auto r = SettingsReader::FromBytes(c.word + "\r\n5\r\n");
    EXPECT_EQ(r.NextUnsigned(), c.value);
    EXPECT_EQ(r.NextUnsigned(), 5u) << "a bad word spoils its own value only";
    EXPECT_EQ(r.NextUnsigned(), std::nullopt) << "nothing at the end of the file";
  }
}

TEST(SettingsReader, TextIsDecodedAndCutButConsumedWhole) {
  std::string longWord(150, 'x');
  auto r = SettingsReader::FromBytes(longWord + "\r\n\xd3\xc3\xbb\xa7\r\nnext");
  const auto first = r.NextText(99);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 99u);
  EXPECT_EQ(r.NextText(3), "用") << "cut inside a double-byte character drops the whole character";
  EXPECT_EQ(r.NextText(99), "next");
}

TEST(SettingsReader, LineReaderGivesEmptyValuesForEmptyLines) {
  auto r = SettingsReader::FromBytes("localhost\r\n\r\nroot extra\n\nqordb");
  EXPECT_EQ(r.NextLineFirstWord(511), "localhost");
  EXPECT_EQ(r.NextLineFirstWord(511), "");
  EXPECT_EQ(r.NextLineFirstWord(511), "root");
  EXPECT_EQ(r.NextLineFirstWord(511), "");
  EXPECT_EQ(r.NextLineFirstWord(511), "qordb");
  EXPECT_EQ(r.NextLineFirstWord(511), std::nullopt);
}

TEST(SettingsReader, MissingFileIsToldApartFromEmptyAndCapIsHonoured) {
  test::TempHome home;
  EXPECT_FALSE(SettingsReader(home.File("missing.txt"), 100).Found());
  home.Write("empty.txt", "");
  SettingsReader empty(home.File("empty.txt"), 100);
  EXPECT_TRUE(empty.Found());
  EXPECT_EQ(empty.NextWord(), std::nullopt);
  home.Write("big.txt", std::string(1000, 'a') + " b");
  SettingsReader big(home.File("big.txt"), 10);
  EXPECT_EQ(big.NextWord(), std::string(10, 'a'));
  EXPECT_EQ(big.NextWord(), std::nullopt);
  home.Write("nul.txt", std::string("1\0 2", 4));
  SettingsReader nul(home.File("nul.txt"), 100);
  EXPECT_EQ(nul.NextInt(), 1);
  EXPECT_EQ(nul.NextInt(), 2);
}

TEST(SettingsWriter, RoundTripAndFailedCommitKeepsOldFile) {
  test::TempHome home;
  SettingsWriter w;
  w.Line("192.168.0.1");
  w.Line(42);
  w.Line("用户");
  ASSERT_TRUE(w.Commit(home.File("config.txt")));
  EXPECT_EQ(home.Read("config.txt"), "192.168.0.1\r\n42\r\n\xd3\xc3\xbb\xa7\r\n");
  SettingsReader r(home.File("config.txt"), 4096);
  EXPECT_EQ(r.NextText(99), "192.168.0.1");
  EXPECT_EQ(r.NextInt(), 42);
  EXPECT_EQ(r.NextText(99), "用户");

  ::chmod(home.Path().c_str(), 0555);
  SettingsWriter other;
  other.Line("changed");
  if (::geteuid() == 0) {
    // Root writes into read-only folders: commit as nobody in a child process.
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(other.Commit(home.File("config.txt")) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the commit should have failed";
  } else {
    EXPECT_FALSE(other.Commit(home.File("config.txt")));
  }
  ::chmod(home.Path().c_str(), 0755);
  EXPECT_EQ(home.Read("config.txt"), "192.168.0.1\r\n42\r\n\xd3\xc3\xbb\xa7\r\n");
}

TEST(WriteFileWhole, FailureIntoMissingFolderLeavesNothing) {
  test::TempHome home;
  EXPECT_FALSE(WriteFileWhole(home.File("no/such/file.txt"), "x"));
  ASSERT_TRUE(WriteFileWhole(home.File("secret.txt"), "x", 0600));
  struct stat st {};
  ASSERT_EQ(::stat(home.File("secret.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace qor
