#include "console/engine/visit_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

const std::string kHeaderGbk = GbkFromUtf8("用户名\t使用IP地址\t开始时间\t结束时间\t访问过的网站\r\n");

TEST(VisitLog, FormChosenByPath) {
  struct Case {
    int line;
    std::string path;
    bool tab;
  } const cases[] = {
      {__LINE__, "/x/iplog.xls", true},  {__LINE__, "/x/a.xlsx", true},      {__LINE__, ".xls", false},
      {__LINE__, "/x/iplog.txt", false}, {__LINE__, "x.xls.txt", true},      {__LINE__, "/x/iplog.XLS", false},
      {__LINE__, "a.xls", true},         {__LINE__, "/x.xls/iplog", true},   {__LINE__, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CVisitLog::IsTabSeparatedPath(c.path), c.tab);
  }
}

TEST(VisitLog, BackupNames) {
  struct Case {
    int line;
    std::string path;
    std::string backup;
  } const cases[] = {
      {__LINE__, "/log/iplog.xls", "/log/iplog1.xls"},
      {__LINE__, "/log/iplog", "/log/iplog1"},
      // A dotted folder above a name without "." keeps the backup beside the log.
      {__LINE__, "/var/log.d/iplog", "/var/log.d/iplog1"},
      {__LINE__, "/log/a.b.txt", "/log/a.b1.txt"},
      {__LINE__, "/log/.hidden", "/log/.hidden1"},
      {__LINE__, "iplog.txt", "iplog1.txt"},
      {__LINE__, ".xls", ".xls1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CVisitLog::BackupName(c.path), c.backup);
  }
}

TEST(VisitLog, HeaderOnceOnAnEmptyTabFile) {
  test::TempHome home;
  CVisitLog log;
  ASSERT_TRUE(log.Open(home.File("iplog.xls")));
  EXPECT_TRUE(log.TabFormat());
  EXPECT_TRUE(log.Write("a\tb\r\n"));
  log.Close();
  EXPECT_FALSE(log.TabFormat());
  ASSERT_TRUE(log.Open(home.File("iplog.xls")));  // not empty now: no second header
  EXPECT_TRUE(log.Write("c\r\n"));
  log.Close();
  EXPECT_EQ(home.Read("iplog.xls"), kHeaderGbk + "a\tb\r\nc\r\n");

  ASSERT_TRUE(log.Open(home.File("iplog.txt")));
  EXPECT_FALSE(log.TabFormat());
  EXPECT_TRUE(log.Write("用户名"));
  log.Close();
  EXPECT_EQ(home.Read("iplog.txt"), GbkFromUtf8("用户名"));
}

TEST(VisitLog, OpenFailsInAMissingFolder) {
  test::TempHome home;
  CVisitLog log;
  EXPECT_FALSE(log.Open(home.File("missing/iplog.xls")));
  EXPECT_FALSE(log.IsOpen());
  EXPECT_TRUE(log.Write("nothing\r\n"));  // a closed log writes nothing
}

TEST(VisitLog, RotationKeepsTheOldLogAsBackup) {
  test::TempHome home;
  const std::string path = home.File("iplog.xls");
  home.Write("iplog1.xls", "old backup");
  CVisitLog log;
  ASSERT_TRUE(log.Open(path));
  ASSERT_EQ(::truncate(path.c_str(), VISIT_LOG_MAX_BYTES), 0);  // exactly the limit: not above it yet
  ASSERT_TRUE(log.Write("r1\r\n"));
  EXPECT_EQ(std::filesystem::file_size(home.File("iplog1.xls")), VISIT_LOG_MAX_BYTES + 4);
  EXPECT_EQ(home.Read("iplog.xls"), kHeaderGbk);
  ASSERT_TRUE(log.Write("r2\r\n"));
  EXPECT_EQ(home.Read("iplog.xls"), kHeaderGbk + "r2\r\n");
  const std::string backup = home.Read("iplog1.xls");
  EXPECT_EQ(backup.substr(backup.size() - 4), "r1\r\n");
}

TEST(VisitLog, RunningTextRotationWritesNoHeader) {
  test::TempHome home;
  const std::string path = home.File("iplog");
  CVisitLog log;
  ASSERT_TRUE(log.Open(path));
  ASSERT_EQ(::truncate(path.c_str(), VISIT_LOG_MAX_BYTES + 1), 0);
  ASSERT_TRUE(log.Write("x"));
  EXPECT_EQ(std::filesystem::file_size(home.File("iplog1")), VISIT_LOG_MAX_BYTES + 2);
  EXPECT_EQ(home.Read("iplog"), "");
  EXPECT_TRUE(log.IsOpen());
}

TEST(VisitLog, FailingRenameLosesNoByte) {
  test::TempHome home;
  const std::string path = home.File("iplog.xls");
  // The backup name is taken by a folder that is not empty: rename(2) must fail.
  std::filesystem::create_directory(home.File("iplog1.xls"));
  home.Write("iplog1.xls/keep", "k");
  CVisitLog log;
  ASSERT_TRUE(log.Open(path));
  ASSERT_TRUE(log.Write("first\r\n"));
  ASSERT_EQ(::truncate(path.c_str(), VISIT_LOG_MAX_BYTES + 1), 0);
  const std::string before = home.Read("iplog.xls");
  ASSERT_TRUE(log.Write("second\r\n"));
  EXPECT_TRUE(log.IsOpen());
  EXPECT_EQ(home.Read("iplog.xls"), before + "second\r\n");
  // Once the way is clear the next record rotates.
  std::filesystem::remove_all(home.File("iplog1.xls"));
  ASSERT_TRUE(log.Write("third\r\n"));
  EXPECT_EQ(home.Read("iplog1.xls"), before + "second\r\nthird\r\n");
  EXPECT_EQ(home.Read("iplog.xls"), kHeaderGbk);
}

}  // namespace
}  // namespace qor
