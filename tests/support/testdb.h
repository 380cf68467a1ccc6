#pragma once
// The private MariaDB server of the db tests (scripts/testdb.sh, through the CTest fixture).

#include <mysql.h>

#include <string>
#include <vector>

namespace qor::test {

struct TestDbEnv {
  std::string host = "127.0.0.1";
  unsigned port = 0;
  std::string socket;
  std::string user = "root";
  std::string password;
};

// Reads $QOR_TESTDB_DIR/env; false (with a reason) when the fixture did not run.
bool LoadTestDbEnv(TestDbEnv& env, std::string& why);

// A MariaDB server of a test's own (scripts/testdb.sh in a temporary folder), for tests that kill,
// restart or pause it; stopped and removed at the end.
class TestDbServer {
 public:
  TestDbServer();
  ~TestDbServer();
  TestDbServer(const TestDbServer&) = delete;
  TestDbServer& operator=(const TestDbServer&) = delete;
  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }
  const TestDbEnv& Env() const { return env_; }
  // The server's process id, 0 when it does not run.
  int Pid() const;
  // SIGKILL (its data stays); then Restart runs it again on the same data and port.
  bool Kill();
  bool Restart();
  // SIGSTOP and SIGCONT.
  bool Pause();
  bool Resume();

 private:
  bool Run(const std::string& command);
  std::string dir_;
  TestDbEnv env_;
  std::string error_;
  bool ok_ = false;
};

// A fresh database built from the setup scripts (when given) for one test, dropped at the end.
class TestDatabase {
 public:
  // name: a prefix; the database gets a unique name. scripts: SQL files run in it, in order.
  explicit TestDatabase(const std::string& prefix = "t", const std::vector<std::string>& scripts = {});
  // The same on the server of env (a TestDbServer's).
  TestDatabase(const TestDbEnv& env, const std::string& prefix, const std::vector<std::string>& scripts = {});
  ~TestDatabase();
  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }
  const std::string& Name() const { return name_; }
  const TestDbEnv& Env() const { return env_; }
  // Runs one statement; false with Error() set on failure.
  bool Exec(const std::string& sql);
  // First column of the first row, empty when none.
  std::string Scalar(const std::string& sql);
  MYSQL* Handle() { return conn_; }

 private:
  void Create(const std::string& prefix, const std::vector<std::string>& scripts);
  TestDbEnv env_;
  MYSQL* conn_ = nullptr;
  std::string name_;
  std::string error_;
  bool ok_ = false;
};

// Runs a file of SQL statements separated by ";" at line ends, with the connection's database.
bool RunSqlFile(MYSQL* conn, const std::string& path, std::string& error);

}  // namespace qor::test
