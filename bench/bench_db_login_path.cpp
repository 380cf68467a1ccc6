// The database statements of one client login (account, bandwidth, rules, login row, connection
// limit) against the private server of scripts/testdb.sh:
//   scripts/testdb.sh start /tmp/qdb && QOR_TESTDB_DIR=/tmp/qdb build/bin/bench_db_login_path
// Prints statements per admission (the session's Questions counter), the median milliseconds per
// admission, and the floor: statements times the median round trip of "select 1" on the same
// connection.
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "console/common/clock.h"
#include "console/database/edition_script.h"
#include "console/database/mysql_store.h"

namespace {

constexpr int USERS = 10000;
constexpr int ONLINE = 2000;
constexpr int USERS_WITH_RULES = 1000;
constexpr int GROUP_USERS = 1000;  // the last users: no rule or band rows of their own, group 1 has them

struct Server {
  std::string host = "127.0.0.1";
  unsigned port = 0;
  std::string user = "root";
  std::string password;
};

bool ReadServer(Server& s) {
  const char* dir = std::getenv("QOR_TESTDB_DIR");
  if (dir == nullptr) return false;
  std::ifstream in(std::string(dir) + "/env");
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "host") s.host = value;
    if (key == "port") s.port = static_cast<unsigned>(std::atoi(value.c_str()));
    if (key == "user") s.user = value;
    if (key == "password") s.password = value;
  }
  return s.port != 0;
}

std::string UserName(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "user%05d", i);
  return buf;
}

std::string UserId(int i) { return "id" + std::to_string(i); }

bool IsGroupUser(int i) { return i >= USERS - GROUP_USERS; }

// The benchmark's own database and a connected store on it.
class LoginPathFixture {
 public:
  bool Setup(std::string& error);
  ~LoginPathFixture();
  qor::CMySqlStore& Store() { return *store_; }
  long Questions();
  double SelectOneMedianMs();

 private:
  bool Exec(const std::string& sql, std::string& error);
  bool Seed(std::string& error);
  Server server_;
  MYSQL* admin_ = nullptr;
  std::string name_;
  qor::RealClock clock_;
  qor::RealSleeper sleeper_;
  std::unique_ptr<qor::CMySqlStore> store_;
};

bool LoginPathFixture::Exec(const std::string& sql, std::string& error) {
  if (mysql_query(admin_, sql.c_str()) != 0) {
    error = sql.substr(0, 80) + ": " + mysql_error(admin_);
    return false;
  }
  if (MYSQL_RES* res = mysql_store_result(admin_)) mysql_free_result(res);
  return true;
}

bool LoginPathFixture::Setup(std::string& error) {
  if (!ReadServer(server_)) {
    error = "set QOR_TESTDB_DIR to the folder of a server started with scripts/testdb.sh start";
    return false;
  }
  admin_ = mysql_init(nullptr);
  if (mysql_real_connect(admin_, server_.host.c_str(), server_.user.c_str(), server_.password.c_str(), nullptr,
                         server_.port, nullptr, 0) == nullptr) {
    error = mysql_error(admin_);
    return false;
  }
  name_ = "bench_login_" + std::to_string(::getpid());
  if (!Exec("create database " + name_ + " default character set gb2312", error)) return false;
  if (mysql_select_db(admin_, name_.c_str()) != 0) return false;
  std::ifstream in(QOR_BENCH_SOURCE_DIR "/setup/sql/mysql_new.sql", std::ios::binary);
  std::stringstream script;
  script << in.rdbuf();
  for (const auto& statement : qor::SplitEditionScript(script.str())) {
    if (!Exec(statement, error)) return false;
  }
  store_ = std::make_unique<qor::CMySqlStore>(clock_, sleeper_);
  store_->SetConnection(server_.host, std::to_string(server_.port), server_.user, server_.password, name_, 1, 1, 0,
                        0);
  if (store_->Connect() != 1) {
    error = "the store did not connect";
    return false;
  }
  return Seed(error);  // after Connect, which empties the login table
}

bool LoginPathFixture::Seed(std::string& error) {
  auto batches = [&](const std::string& head, int count, auto row) {
    std::string sql;
    for (int i = 0; i < count; ++i) {
      sql += (sql.empty() ? head : ",") + row(i);
      if ((i + 1) % 1000 == 0 || i + 1 == count) {
        if (!Exec(sql, error)) return false;
        sql.clear();
      }
    }
    return true;
  };
  return batches("insert into users(userid,loginname,password,type,onlines,checked,gpid) values", USERS,
                 [](int i) {
                   return "('" + UserId(i) + "','" + UserName(i) + "','pw','t',3,'n'," +
                          (IsGroupUser(i) ? "1" : "0") + ")";
                 }) &&
         batches("insert into login(ipaddr,userid,type,remaintime,remaindata,processed,logintime,maskword) values",
                 ONLINE,
                 [](int i) {
                   return "('10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "','" +
                          UserId(i * 5 % USERS) + "','t',100,100,'y','2024-03-04 09:00:00','')";
                 }) &&
         batches("insert into useracl1 values", USERS_WITH_RULES + 1,
                 [](int i) {
                   const std::string key = i == USERS_WITH_RULES ? "gp_1" : UserId(i);
                   return "('" + key + "','1','y','n','n','y','n','n','y','n','y','n','n','n')";
                 }) &&
         batches("insert into useracl2 values", (USERS_WITH_RULES + 1) * 3,
                 [](int i) {
                   const int u = i / 3;
                   const std::string key = u == USERS_WITH_RULES ? "gp_1" : UserId(u);
                   const char* sites[] = {"('192.168.*.*','0')", "('game','1')", "('10.0.0.1(gw)','0')"};
                   std::string site = sites[i % 3];
                   return "('" + key + "'," + site.substr(1);
                 }) &&
         batches("insert into useracl3 values", (USERS_WITH_RULES + 1) * 2,
                 [](int i) {
                   const int u = i / 2;
                   return "('" + (u == USERS_WITH_RULES ? std::string("gp_1") : UserId(u)) + "'," +
                          (i % 2 ? "80" : "443") + ")";
                 }) &&
         batches("insert into userband values", USERS - GROUP_USERS + 1,
                 [](int i) {
                   return "('" + (i == USERS - GROUP_USERS ? std::string("gp_1") : UserName(i)) + "',3,2)";
                 }) &&
         batches("insert into usersocket values", USERS,
                 [](int i) { return "('" + UserName(i) + "',50)"; });
}

LoginPathFixture::~LoginPathFixture() {
  store_.reset();
  if (admin_ != nullptr) {
    if (!name_.empty()) mysql_query(admin_, ("drop database if exists " + name_).c_str());
    mysql_close(admin_);
  }
}

long LoginPathFixture::Questions() {
  MYSQL* conn = store_->Connection();
  long value = -1;
  if (mysql_query(conn, "show session status like 'Questions'") == 0) {
    if (MYSQL_RES* res = mysql_store_result(conn)) {
      if (MYSQL_ROW row = mysql_fetch_row(res)) value = std::atol(row[1]);
      mysql_free_result(res);
    }
  }
  return value;
}

double LoginPathFixture::SelectOneMedianMs() {
  MYSQL* conn = store_->Connection();
  std::vector<double> samples;
  for (int i = 0; i < 1000; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (mysql_query(conn, "select 1") == 0) {
      if (MYSQL_RES* res = mysql_store_result(conn)) mysql_free_result(res);
    }
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

// One admission of the user: the statements of the login server and the session engine.
void Admit(qor::CMySqlStore& store, int i) {
  std::string password, userId, type;
  std::uint32_t down = 0, up = 0, found = 0;
  std::int32_t limit = 0;
  auto block = std::make_unique<AccessControlBlock>();
  store.LookupUser(UserName(i), password, userId, type);
  store.GetUserBandwidth(userId, UserName(i), down, up);
  store.LoadUserRules(userId, UserName(i), found, *block);
  store.InsertLogin("10.8.0.1", userId, type, 3600, 1000, "2024-03-04 09:00:00");
  store.GetUserSocket(userId, UserName(i), limit);
}

void RunAdmissions(benchmark::State& state, bool group) {
  // One seeded database for both benchmarks, dropped at exit.
  static std::unique_ptr<LoginPathFixture> fixture;
  static std::string error;
  if (!fixture && error.empty()) {
    fixture = std::make_unique<LoginPathFixture>();
    if (!fixture->Setup(error)) fixture.reset();
  }
  if (fixture == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  qor::CMySqlStore& store = fixture->Store();
  // Users with rules of their own, or the group users.
  auto user = [&](int n) { return group ? USERS - GROUP_USERS + n % GROUP_USERS : n % USERS_WITH_RULES; };

  const long before = fixture->Questions();
  Admit(store, user(0));
  const long statements = fixture->Questions() - before - 1;
  store.DeleteLogin("10.8.0.1", "", "2024-03-04 09:00:00");

  std::vector<double> ms;
  int n = 1;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Admit(store, user(n++));
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    store.DeleteLogin("10.8.0.1", "", "2024-03-04 09:00:00");
  }
  std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
  const double median = ms[ms.size() / 2];
  const double floor = static_cast<double>(statements) * fixture->SelectOneMedianMs();
  state.counters["statements"] = static_cast<double>(statements);
  state.counters["median_ms"] = median;
  state.counters["floor_ms"] = floor;
  state.counters["ratio"] = floor > 0 ? median / floor : 0;
  std::printf("%s rows: %ld statements per admission, median %.3f ms per admission, floor %.3f ms, ratio %.2f\n",
              group ? "group" : "own", statements, median, floor, floor > 0 ? median / floor : 0.0);
}

void BM_AdmissionOwnRows(benchmark::State& state) { RunAdmissions(state, false); }
void BM_AdmissionGroupRows(benchmark::State& state) { RunAdmissions(state, true); }
BENCHMARK(BM_AdmissionOwnRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2000);
BENCHMARK(BM_AdmissionGroupRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
