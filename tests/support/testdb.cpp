#include "tests/support/testdb.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace qor::test {

namespace {

bool ReadEnvFile(const std::string& path, TestDbEnv& env) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "host") env.host = value;
    if (key == "port") env.port = static_cast<unsigned>(std::atoi(value.c_str()));
    if (key == "socket") env.socket = value;
    if (key == "user") env.user = value;
    if (key == "password") env.password = value;
  }
  return env.port != 0;
}

}  // namespace

bool LoadTestDbEnv(TestDbEnv& env, std::string& why) {
  const char* dir = std::getenv("QOR_TESTDB_DIR");
  if (dir == nullptr) dir = QOR_TEST_TESTDB_DIR;
  if (!ReadEnvFile(std::string(dir) + "/env", env)) {
    why = std::string("no ") + dir + "/env: the mariadb fixture did not start";
    return false;
  }
  return true;
}

TestDbServer::TestDbServer() {
  char pattern[] = "/tmp/qor_testdb_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    error_ = "no temporary folder";
    return;
  }
  dir_ = pattern;
  // Servers started side by side may pick the same free port; the loser starts again on another.
  for (int attempt = 0; attempt < 3 && !ok_; ++attempt) ok_ = Run("start") && ReadEnvFile(dir_ + "/env", env_);
  if (!ok_ && error_.empty()) error_ = "no env file in " + dir_;
}

TestDbServer::~TestDbServer() {
  if (!dir_.empty()) Run("stop");
}

bool TestDbServer::Run(const std::string& command) {
  const std::string line = std::string(QOR_TEST_SOURCE_DIR) + "/scripts/testdb.sh " + command + " " + dir_ +
                           " >" + dir_ + "/" + command + ".out 2>&1";
  if (std::system(line.c_str()) != 0) {
    error_ = "testdb.sh " + command + " failed, see " + dir_ + "/" + command + ".out";
    return false;
  }
  return true;
}

int TestDbServer::Pid() const {
  std::ifstream in(dir_ + "/mariadb.pid");
  int pid = 0;
  in >> pid;
  return pid;
}

bool TestDbServer::Kill() { return Run("kill"); }
bool TestDbServer::Restart() { return Run("restart"); }
bool TestDbServer::Pause() { return Run("pause"); }
bool TestDbServer::Resume() { return Run("resume"); }

TestDatabase::TestDatabase(const std::string& prefix, const std::vector<std::string>& scripts) {
  if (!LoadTestDbEnv(env_, error_)) return;
  Create(prefix, scripts);
}

TestDatabase::TestDatabase(const TestDbEnv& env, const std::string& prefix, const std::vector<std::string>& scripts)
    : env_(env) {
  Create(prefix, scripts);
}

void TestDatabase::Create(const std::string& prefix, const std::vector<std::string>& scripts) {
  conn_ = mysql_init(nullptr);
  if (mysql_real_connect(conn_, env_.host.c_str(), env_.user.c_str(), env_.password.c_str(), nullptr, env_.port,
                         nullptr, CLIENT_MULTI_STATEMENTS) == nullptr) {
    error_ = mysql_error(conn_);
    return;
  }
  static std::atomic<int> counter{0};
  name_ = prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  if (!Exec("CREATE DATABASE `" + name_ + "` DEFAULT CHARACTER SET gb2312") ||
      mysql_select_db(conn_, name_.c_str()) != 0) {
    if (error_.empty()) error_ = mysql_error(conn_);
    return;
  }
  for (const auto& script : scripts) {
    if (!RunSqlFile(conn_, script, error_)) return;
  }
  ok_ = true;
}

TestDatabase::~TestDatabase() {
  if (conn_ == nullptr) return;
  if (!name_.empty()) mysql_query(conn_, ("DROP DATABASE IF EXISTS `" + name_ + "`").c_str());
  mysql_close(conn_);
}

bool TestDatabase::Exec(const std::string& sql) {
  if (mysql_query(conn_, sql.c_str()) != 0) {
    error_ = mysql_error(conn_);
    return false;
  }
  do {
    if (MYSQL_RES* res = mysql_store_result(conn_)) mysql_free_result(res);
  } while (mysql_next_result(conn_) == 0);
  return true;
}

std::string TestDatabase::Scalar(const std::string& sql) {
  if (mysql_query(conn_, sql.c_str()) != 0) {
    error_ = mysql_error(conn_);
    return {};
  }
  std::string value;
  if (MYSQL_RES* res = mysql_store_result(conn_)) {
    if (MYSQL_ROW row = mysql_fetch_row(res); row != nullptr && row[0] != nullptr) {
      unsigned long* lengths = mysql_fetch_lengths(res);
      value.assign(row[0], lengths[0]);
    }
    mysql_free_result(res);
  }
  return value;
}

bool RunSqlFile(MYSQL* conn, const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string sql = ss.str();
  if (mysql_real_query(conn, sql.data(), sql.size()) != 0) {
    error = path + ": " + mysql_error(conn);
    return false;
  }
  for (;;) {
    if (MYSQL_RES* res = mysql_store_result(conn)) mysql_free_result(res);
    const int next = mysql_next_result(conn);
    if (next < 0) break;
    if (next > 0) {
      error = path + ": " + mysql_error(conn);
      return false;
    }
  }
  return true;
}

}  // namespace qor::test
