#pragma once
// What the engine benchmarks share: a frame and notifier that keep quiet, a sleeper that does not
// sleep, the scripts/testdb.sh server's env file, temporary folders, and a database of their own.

#include <mysql.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "console/common/clock.h"
#include "console/database/edition_script.h"
#include "console/engine/console_interfaces.h"

namespace qor::bench {

struct QuietFrame final : IConsoleFrame {
  void ShowRunningControls(int) override {}
  void SetStatusText(const std::string&) override {}
  void SetCountText(const std::string&) override {}
};
struct QuietNotifier final : IOperatorNotifier {
  void Notify(const std::string& text) override { std::fprintf(stderr, "notice: %s\n", text.c_str()); }
  int Ask(const std::string&, int) override { return AnswerYes; }
};
struct NoSleep final : ISleeper {
  void Sleep(unsigned) override {}
};

// The NAME=value lines of dir/env, as scripts/testdb.sh writes them.
inline std::map<std::string, std::string> ReadEnv(const std::string& dir) {
  std::map<std::string, std::string> env;
  std::ifstream in(dir + "/env");
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

inline std::string MakeTempDir(const char* prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// What a benchmark's world stands on: temporary program and device folders, set as $QOR_HOME and
// $QOR_DEVICE_DIR, and a database of its own (prefix and process id) made from the edition script on
// the scripts/testdb.sh server named by $QOR_TESTDB_DIR (build/testdb when unset). All of it goes
// again with the object, which is made before and dropped after everything that uses it.
class BenchGround {
 public:
  BenchGround(const std::string& sourceDir, const std::string& databasePrefix) {
    const char* testdb = std::getenv("QOR_TESTDB_DIR");
    env = ReadEnv(testdb != nullptr ? testdb : "build/testdb");
    if (env["port"].empty()) throw std::runtime_error("no test server: run scripts/testdb.sh start DIR first");
    home = MakeTempDir("qorbench");
    ::setenv("QOR_HOME", home.c_str(), 1);
    device = MakeTempDir("qordev");
    ::setenv("QOR_DEVICE_DIR", device.c_str(), 1);
    conn_ = mysql_init(nullptr);
    if (mysql_real_connect(conn_, env["host"].c_str(), env["user"].c_str(), env["password"].c_str(), nullptr,
                           static_cast<unsigned>(std::stoul(env["port"])), nullptr, 0) == nullptr) {
      throw std::runtime_error(std::string("cannot reach the test server: ") + mysql_error(conn_));
    }
    database = databasePrefix + std::to_string(::getpid());
    Exec("CREATE DATABASE `" + database + "` DEFAULT CHARACTER SET gb2312");
    if (mysql_select_db(conn_, database.c_str()) != 0) throw std::runtime_error(mysql_error(conn_));
    std::ifstream in(sourceDir + "/setup/sql/mysql_new.sql", std::ios::binary);
    std::stringstream script;
    script << in.rdbuf();
    for (const std::string& statement : SplitEditionScript(script.str())) Exec(statement);
  }
  ~BenchGround() {
    if (conn_ != nullptr) {
      mysql_query(conn_, ("DROP DATABASE IF EXISTS `" + database + "`").c_str());
      mysql_close(conn_);
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::filesystem::remove_all(device, ec);
  }
  BenchGround(const BenchGround&) = delete;
  BenchGround& operator=(const BenchGround&) = delete;

  // Runs one statement on the benchmark's database; a failure throws with the server's message.
  void Exec(const std::string& sql) {
    if (mysql_query(conn_, sql.c_str()) != 0) throw std::runtime_error(sql.substr(0, 60) + ": " + mysql_error(conn_));
    if (MYSQL_RES* r = mysql_store_result(conn_)) mysql_free_result(r);
  }

  std::map<std::string, std::string> env;
  std::string home, device, database;

 private:
  MYSQL* conn_ = nullptr;
};

}  // namespace qor::bench
