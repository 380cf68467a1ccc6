// The visit log and the error logs on a file system that fills up and frees again: a small tmpfs
// mounted for the test (root).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "console/common/write_file_whole.h"
#include "console/engine/visit_log.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

using test::SmallDisk;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(VisitLogFullDisk, RecordsAreWholeOrWaitAndFollowInTheirOrder) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  test::TempHome home;
  SmallDisk disk(home.Path() + "disk");
  ASSERT_TRUE(disk.Mounted());
  const std::string path = home.Path() + "disk/visits.txt";
  CVisitLog log;
  int notices = 0;
  log.SetFailureObserver([&] { ++notices; });
  ASSERT_TRUE(log.Open(path));
  ASSERT_TRUE(log.Write("first\r\n"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  disk.Fill();
  // Larger than the room left in the file's last page: written in part, then refused, then cut back.
  const std::string big = "second " + std::string(6000, 'x') + "\r\n";
  EXPECT_TRUE(log.Write(big));
  // Small enough to fit, but it must not overtake the record that waits.
  EXPECT_TRUE(log.Write("third\r\n"));
  EXPECT_EQ(ReadAll(path), "first\r\n");
  EXPECT_EQ(log.Pending(), 2u);
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(log.Flush());
  EXPECT_EQ(ReadAll(path), "first\r\n");

  disk.Free();
  EXPECT_TRUE(log.Flush());
  EXPECT_TRUE(log.Write("fourth\r\n"));
  EXPECT_EQ(ReadAll(path), "first\r\n" + big + "third\r\nfourth\r\n");
  EXPECT_EQ(log.Pending(), 0u);

  // A new streak is told again; beyond the queue's bound the oldest go and are counted in one line.
  // The log first ends on a page boundary, so that not even a short record finds room.
  const std::size_t used = ReadAll(path).size();
  const std::string pad = std::string(4096 - used % 4096 + 4094, 'p') + "\r\n";
  ASSERT_TRUE(log.Write(pad));
  ASSERT_EQ(ReadAll(path).size() % 4096, 0u);
  disk.Fill();
  for (std::size_t i = 0; i < VISIT_LOG_MAX_PENDING + 2; ++i) log.Write("r" + std::to_string(i) + "\r\n");
  EXPECT_EQ(notices, 2);
  EXPECT_EQ(log.Pending(), VISIT_LOG_MAX_PENDING);
  EXPECT_EQ(log.Dropped(), 2u);
  disk.Free();
  EXPECT_TRUE(log.Flush());
  const std::string text = ReadAll(path);
  const std::string before = "first\r\n" + big + "third\r\nfourth\r\n" + pad;
  ASSERT_EQ(text.substr(0, before.size()), before);
  std::istringstream lines(text.substr(before.size()));
  std::string line;
  std::getline(lines, line);
  EXPECT_NE(line.find(" 2 "), std::string::npos) << line;
  std::getline(lines, line);
  EXPECT_EQ(line, "r2\r");
  std::size_t count = 1;
  std::string last = line;
  while (std::getline(lines, line)) {
    ++count;
    last = line;
  }
  EXPECT_EQ(count, VISIT_LOG_MAX_PENDING);
  EXPECT_EQ(last, "r" + std::to_string(VISIT_LOG_MAX_PENDING + 1) + "\r");
}

TEST(VisitLogFullDisk, ErrorLogsAreCreatedForOwnerAndGroupOnly) {
  test::TempHome home;
  ASSERT_TRUE(AppendToFile(home.Path() + "dberror.txt", "x\r\n"));
  struct stat st {};
  ASSERT_EQ(::stat((home.Path() + "dberror.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A file that exists keeps the mode the operator gave it.
  ASSERT_EQ(::chmod((home.Path() + "dberror.txt").c_str(), 0604), 0);
  ASSERT_TRUE(AppendToFile(home.Path() + "dberror.txt", "y\r\n"));
  ASSERT_EQ(::stat((home.Path() + "dberror.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
}

}  // namespace
}  // namespace qor
