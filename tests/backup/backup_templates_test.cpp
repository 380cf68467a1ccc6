// The template file's reading, the line filter of the restore, and the restore's line reader.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "backup/backup_core.h"
#include "backup/backup_templates.h"

namespace qor::test {
namespace {

TEST(BackupTemplates, ParsesTemplatesAndTellsValidFromInvalid) {
  struct Case {
    std::string bytes;
    std::vector<std::string> tables;  // "!" marks an invalid template
    std::vector<std::size_t> placeholders;
  };
  const std::string big(10 * 1024, '#');
  const Case cases[] = {
      {"insert into users values('%s','%s')\r\n", {"users"}, {2}},
      {"insert into a values('%s')\r\ninsert into b values('%s')", {"a"}, {1}},  // the last line has no CR LF
      {"insert into users('%s')\r\n", {}, {}},                                     // no " values"
      {"# comment\r\n" + big + "\r\ninsert into t values('%s','%s','%s')\r\n", {"t"}, {3}},
      {"insert into bad-name values('%s')\r\n", {"!bad-name"}, {1}},
      {"insert into  values('%s')\r\n", {"!"}, {1}},
      {"insert into t values(%s,'%s')\r\n", {"!t"}, {1}},
      {"insert into t values('a%s','%s')\r\n", {"!t"}, {1}},
      {"insert into t values('%s') -- 100%\r\n", {"t"}, {1}},
      {"insert into t values('%s')\n\r\n", {"t"}, {1}},
      // LF alone ends a line too; CR alone does not.
      {"insert into a values('%s')\ninsert into b values('%s','%s')\r\ninsert into c values('%s')\n", {"a", "b", "c"},
       {1, 2, 1}},
      {"insert into a values('%s')\rinsert into b values('%s')\r", {}, {}},
      // A column list names what the backup reads, one column per placeholder.
      {"insert into h(a,b_2) values('%s','%s')\r\n", {"h"}, {2}},
      {"insert into h(a) values('%s','%s')\r\n", {"!h"}, {2}},
      {"insert into h(a,b,c) values('%s','%s')\r\n", {"!h"}, {2}},
      {"insert into h() values('%s')\r\n", {"!h"}, {1}},
      {"insert into h(a values('%s')\r\n", {"!h"}, {1}},
      {"insert into h(a,,b) values('%s','%s','%s')\r\n", {"!h"}, {3}},
      {"insert into h(a, b) values('%s','%s')\r\n", {"!h"}, {2}},
      {"insert into h(`a`) values('%s')\r\n", {"!h"}, {1}},
      {"insert into h (a) values('%s')\r\n", {"!h "}, {1}},
      {"insert into h(a)x values('%s')\r\n", {"!h"}, {1}},
  };
  for (const Case& c : cases) {
    const auto templates = ParseBackupTemplates(c.bytes);
    ASSERT_EQ(templates.size(), c.tables.size()) << c.bytes.substr(0, 60);
    for (std::size_t i = 0; i < templates.size(); ++i) {
      const bool invalid = !c.tables[i].empty() && c.tables[i][0] == '!';
      EXPECT_EQ(templates[i].valid, !invalid && !c.tables[i].empty()) << c.bytes.substr(0, 60);
      EXPECT_EQ(templates[i].table, invalid ? c.tables[i].substr(1) : c.tables[i]);
      EXPECT_EQ(templates[i].Placeholders(), c.placeholders[i]);
    }
  }
}

TEST(BackupTemplates, MatchesOnlyTemplateLinesWithLiteralsOrNull) {
  const auto templates = ParseBackupTemplates(
      "insert into t values('%s','%s')\r\ninsert into u values('%s')\r\ninsert into x-y values('%s')\r\n"
      "insert into h(a,k) values('%s','%s')\r\ninsert into h values('%s')\r\n");
  struct Case {
    const char* line;
    bool match;
  };
  const Case cases[] = {
      {"insert into t values('1','a')", true},
      {"insert into t values(NULL,NULL)", true},
      {"insert into t values('it\\'s','back\\\\')", true},
      {"insert into t values('','')", true},
      {"insert into u values('%s%')", true},
      {"insert into t values('1')", false},
      {"insert into t values('1','a','b')", false},
      {"insert into t values('1','a') ", false},
      {"insert into t values('1','a');drop table t", false},
      {"insert into t values('1','a'); insert into t values('2','b')", false},
      {"insert into t values('it's','x')", false},
      {"insert into t values('1',null)", false},
      {"insert into t values('1',1)", false},
      {"insert into t values('1','a\\')", false},
      {"insert into t values('1',NULL", false},
      {"insert into x-y values('1')", false},
      {"/* c */insert into u values('1')", false},
      {"delete from t", false},
      {"", false},
      // A table's templates with and without its column list, as old and new backups write it.
      {"insert into h(a,k) values('1','0123')", true},
      {"insert into h values('1')", true},
      {"insert into h(a,k) values('1')", false},
      {"insert into h(k,a) values('1','0123')", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchBackupLine(templates, c.line), c.match) << c.line;
}

// The reader over a file holding the given bytes.
std::vector<std::pair<BackupLineReader::Status, std::string>> ReadAll(const std::string& bytes, std::size_t readSize,
                                                                      std::size_t maxLine) {
  std::string tmp = testing::TempDir() + "/reader.XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::lseek(fd, 0, SEEK_SET);
  BackupLineReader reader(fd, readSize, maxLine);
  std::vector<std::pair<BackupLineReader::Status, std::string>> out;
  std::string line;
  for (;;) {
    const auto status = reader.Next(line);
    if (status == BackupLineReader::Status::End) break;
    out.emplace_back(status, status == BackupLineReader::Status::Line ? line : "");
    if (out.size() > 100) break;
  }
  ::close(fd);
  ::unlink(tmp.c_str());
  return out;
}

TEST(BackupLineReaderTest, SplitsAtLfDropsCrAndBoundsLineLength) {
  using S = BackupLineReader::Status;
  const std::string bytes = "ab\r\ncd\n\r\n0123456789ABC\r\nefg\r\r\nhi";
  const std::vector<std::pair<S, std::string>> expected = {
      {S::Line, "ab"}, {S::Line, "cd"}, {S::Line, ""}, {S::TooLong, ""},
      {S::Line, "efg\r"}, {S::Incomplete, ""},
  };
  for (const std::size_t readSize : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{4096}}) {
    EXPECT_EQ(ReadAll(bytes, readSize, 10), expected) << "read size " << readSize;
  }
  // A line of exactly the limit passes, CR and all; an over-long last line without LF is too long.
  EXPECT_EQ(ReadAll("0123456789\r\n0123456789AB", 1, 10),
            (std::vector<std::pair<S, std::string>>{{S::Line, "0123456789"}, {S::TooLong, ""}}));
  EXPECT_TRUE(ReadAll("", 1, 10).empty());
}

}  // namespace
}  // namespace qor::test
