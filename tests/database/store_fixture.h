#pragma once
// A fresh qordb for each test, built from setup/sql/mysql_new.sql the way setup runs it; a store
// connected to it with a fake clock and sleeper; and the mariadb client playing the web portal.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/database/mysql_store.h"
#include "console/database/schema_caps.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_home.h"
#include "tests/support/testdb.h"

namespace qor::test {

// The edition script's path in the source tree.
std::string EditionScriptPath();

// Creates the tables of the edition script in db statement by statement; adds a failure per
// statement that fails.
void LoadEditionScript(TestDatabase& db);

// One older edition schema: what it lacks next to mysql_new.sql, and the flags the probes must find.
struct OlderSchema {
  int line;
  std::vector<std::string> alter;
  SchemaCaps caps;
  std::uint32_t discountsOn;
};
// The current schema first, then each older form.
const std::vector<OlderSchema>& OlderSchemas();

// Statements a store's session has sent so far (each reading counts itself), or -1 without a
// connection.
long SessionQuestions(const CMySqlStore& store);

// Hex digits (upper case) of bytes, as the server's hex() prints them.
std::string Hex(const std::string& bytes);

// Runs the mariadb client as the portal does: its own connection, gb2312, batch output without
// column names. Returns false (with the client's error in *output) on a non-zero exit.
bool RunClient(const TestDbEnv& env, const std::string& database, const std::string& sql, std::string* output,
               const std::string& user = "root", const std::vector<std::string>& extraArgs = {});

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Settings for the fixture's database: userRulesOn, bandListOn, discountsOn, urlLogToDatabase.
  void Configure(std::uint32_t userRules = 1, std::uint32_t bandList = 1, std::uint32_t discounts = 1,
                 std::uint32_t urlLog = 1, const std::string& user = "root", const std::string& password = "");
  // Configure() and Connect(); fails the test when the store does not connect.
  void ConnectStore();
  // A statement as the portal sends it; fails the test when the client reports an error.
  void Portal(const std::string& sql);
  // One value (or rows joined by "\n") read back by the portal's client.
  std::string PortalRead(const std::string& sql);
  // Number of lines in dberror.txt.
  int ErrorLines() const;
  std::string ErrorLog() const { return home_.Read("dberror.txt"); }

  TempHome home_;
  FakeClock clock_;
  RecordingSleeper sleeper_;
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<CMySqlStore> store_;
};

}  // namespace qor::test
