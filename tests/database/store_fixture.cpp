#include "tests/database/store_fixture.h"

#include <cstdlib>
#include <ctime>

#include <QProcess>
#include <QStringList>

#include "console/database/edition_script.h"
#include "tests/support/paths.h"

namespace qor::test {

const std::vector<OlderSchema>& OlderSchemas() {
  static const std::vector<OlderSchema> schemas = {
      {__LINE__, {}, {1, 1, 1, 1, 1, 1, 1}, 1},
      {__LINE__,
       {"alter table history drop column flag, drop column facttime, drop column factdata, drop column discount"},
       {1, 0, 1, 1, 1, 1, 1},
       0},
      {__LINE__, {"alter table history drop column mac"}, {0, 1, 1, 1, 1, 1, 1}, 1},
      {__LINE__, {"alter table login drop column mac"}, {1, 1, 0, 1, 1, 1, 1}, 1},
      {__LINE__, {"drop table refresh"}, {1, 1, 1, 0, 1, 1, 1}, 1},
      {__LINE__, {"alter table usersocket drop column loginname"}, {1, 1, 1, 1, 0, 1, 1}, 1},
      {__LINE__, {"alter table logout drop column flag"}, {1, 1, 1, 1, 1, 0, 1}, 1},
      {__LINE__, {"alter table history drop index history_sessionkey, drop column sessionkey"},
       {1, 1, 1, 1, 1, 1, 0},
       1},
  };
  return schemas;
}

std::string EditionScriptPath() { return SourceDir() + "/setup/sql/mysql_new.sql"; }

void LoadEditionScript(TestDatabase& db) {
  const std::string script = ReadFileBytes(EditionScriptPath());
  ASSERT_FALSE(script.empty()) << EditionScriptPath();
  for (const auto& statement : SplitEditionScript(script)) {
    EXPECT_TRUE(db.Exec(statement)) << statement << ": " << db.Error();
  }
}

std::string Hex(const std::string& bytes) {
  static const char* DIGITS = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    out += DIGITS[(static_cast<unsigned char>(c) >> 4) & 0xF];
    out += DIGITS[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

bool RunClient(const TestDbEnv& env, const std::string& database, const std::string& sql, std::string* output,
               const std::string& user, const std::vector<std::string>& extraArgs) {
  QProcess client;
  client.setProcessChannelMode(QProcess::SeparateChannels);
  QStringList args{"--no-defaults", "-h", QString::fromStdString(env.host), "-P", QString::number(env.port),
                   "-u", QString::fromStdString(user), "--default-character-set=gb2312", "--batch",
                   "--skip-column-names"};
  for (const auto& arg : extraArgs) args << QString::fromStdString(arg);
  if (!database.empty()) args << QString::fromStdString(database);
  client.start("mariadb", args);
  if (!client.waitForStarted(10000)) {
    if (output != nullptr) *output = "mariadb client did not start";
    return false;
  }
  client.write(sql.data(), static_cast<qint64>(sql.size()));
  client.closeWriteChannel();
  client.waitForFinished(120000);
  const QByteArray out = client.readAllStandardOutput();
  const QByteArray err = client.readAllStandardError();
  const bool ok = client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
  if (output != nullptr) *output = ok ? out.toStdString() : err.toStdString();
  return ok;
}

void StoreTest::SetUp() {
  // Local times in rows and rules are read in a fixed zone without daylight saving.
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
  db_ = std::make_unique<TestDatabase>("qordb");
  ASSERT_TRUE(db_->Ok()) << db_->Error();
  LoadEditionScript(*db_);
  store_ = std::make_unique<CMySqlStore>(clock_, sleeper_);
  store_->SetDirectory(home_.Path());
}

void StoreTest::Configure(std::uint32_t userRules, std::uint32_t bandList, std::uint32_t discounts,
                          std::uint32_t urlLog, const std::string& user, const std::string& password) {
  store_->SetConnection(db_->Env().host, std::to_string(db_->Env().port), user, password, db_->Name(), userRules,
                        bandList, discounts, urlLog);
}

void StoreTest::ConnectStore() {
  Configure();
  ASSERT_EQ(store_->Connect(), 1) << ErrorLog();
}

void StoreTest::Portal(const std::string& sql) {
  std::string output;
  ASSERT_TRUE(RunClient(db_->Env(), db_->Name(), sql, &output)) << sql << "\n" << output;
}

std::string StoreTest::PortalRead(const std::string& sql) {
  std::string output;
  EXPECT_TRUE(RunClient(db_->Env(), db_->Name(), sql, &output)) << sql << "\n" << output;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

int StoreTest::ErrorLines() const {
  const std::string log = ErrorLog();
  int lines = 0;
  for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) ++lines;
  return lines;
}

long SessionQuestions(const CMySqlStore& store) {
  MYSQL* conn = store.Connection();
  if (conn == nullptr || mysql_query(conn, "show session status like 'Questions'") != 0) return -1;
  long value = -1;
  if (MYSQL_RES* res = mysql_store_result(conn)) {
    if (MYSQL_ROW row = mysql_fetch_row(res)) value = std::atol(row[1]);
    mysql_free_result(res);
  }
  return value;
}

}  // namespace qor::test
