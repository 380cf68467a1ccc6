#include "tests/backup/backup_fixture.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tests/database/store_fixture.h"
#include "tests/support/paths.h"

namespace qor::test {

std::string BackupTemplatePath() { return SourceDir() + "/setup/sql/qorbackup.sql"; }

int RunShell(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  const int status = ::pclose(pipe);
  if (output != nullptr) *output = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BackupTest::SetUp() {
  a_ = NewDatabase("bka");
  ASSERT_TRUE(a_ && a_->Ok());
  home_.Write("qorbackup.sql", ReadFileBytes(BackupTemplatePath()));
  PointAt(*a_);
}

std::unique_ptr<TestDatabase> BackupTest::NewDatabase(const std::string& prefix) {
  auto db = std::make_unique<TestDatabase>(prefix);
  EXPECT_TRUE(db->Ok()) << db->Error();
  if (db->Ok()) LoadEditionScript(*db);
  return db;
}

void BackupTest::PointAt(const TestDatabase& db, const std::string& port) {
  const TestDbEnv& env = db.Env();
  home_.Write("dbconfig.txt", env.host + "\r\n" + (port.empty() ? std::to_string(env.port) : port) + "\r\n" +
                                  env.user + "\r\n" + env.password + "\r\n" + db.Name() + "\r\n");
}

std::string BackupTest::SortedDump(const TestDatabase& db, const std::vector<std::string>& tables) {
  const TestDbEnv& env = db.Env();
  std::string command = "mariadb-dump --no-defaults -h " + env.host + " -P " + std::to_string(env.port) + " -u " +
                        env.user + " --no-create-info --skip-extended-insert --compact --default-character-set=gb2312 " +
                        db.Name();
  for (const std::string& t : tables) command += " " + t;
  std::string dump;
  EXPECT_EQ(RunShell(command + " 2>&1", &dump), 0) << dump;
  std::vector<std::string> lines;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    if (line.find("enable the sandbox mode") != std::string::npos) continue;
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines) sorted += line + "\n";
  return sorted;
}

void BackupTest::Client(const TestDatabase& db, const std::string& sql) {
  std::string output;
  ASSERT_TRUE(RunClient(db.Env(), db.Name(), sql, &output)) << sql.substr(0, 300) << "\n" << output;
}

}  // namespace qor::test
