#pragma once
// A program folder for the backup tool: dbconfig.txt naming a fresh database of the test server, and
// the edition's template file beside it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"
#include "tests/support/testdb.h"

namespace qor::test {

// The edition's template file in the source tree.
std::string BackupTemplatePath();

// Runs a shell command line; its exit status, and its standard output in *output when given.
int RunShell(const std::string& command, std::string* output = nullptr);

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // A fresh database with the edition's tables.
  std::unique_ptr<TestDatabase> NewDatabase(const std::string& prefix);
  // dbconfig.txt naming the test server and database (the password in clear, as line 4 allows).
  void PointAt(const TestDatabase& db, const std::string& port = "");
  // The dump of a database's rows as the stock client tools write them, sorted, the sandbox line left out.
  std::string SortedDump(const TestDatabase& db, const std::vector<std::string>& tables = {});
  // Runs SQL through the mariadb client in db; fails the test on an error.
  void Client(const TestDatabase& db, const std::string& sql);

  TempHome home_;
  std::unique_ptr<TestDatabase> a_;
};

}  // namespace qor::test
