// The portal's database login queue and the fixed-pass host list at their sizes in the field:
// qorfiltersim in this process (its own thread, a temporary device folder), the test MariaDB server of
// scripts/testdb.sh (start it with "scripts/testdb.sh start DIR" and set QOR_TESTDB_DIR=DIR;
// build/testdb when unset), with bandwidth management, per-user rules and gateway mode on.
//
// BM_PortalLoginBatch: 500 logins queued as the portal writes them, admitted by one
// ProcessPortalLoginQueue (each with its bandwidth, rules and connection limit). Target: below 1.5 ms
// per queued login.
// BM_SendFixedHosts: SendFixedHostsToDriver over a `freeip` table of 5,000 rows, half of them ranges
// of 100 addresses. Target: under 100 ms.

#include <mysql.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include <QCoreApplication>

#include "console/common/clock.h"
#include "console/database/edition_script.h"
#include "console/engine/driver_api.h"
#include "console/engine/qor_monitor_view.h"
#include "simulator/filter_sim_core.h"
#include "simulator/filter_sim_server.h"
#include "bench/bench_engine_support.h"

namespace {

using namespace qor;
using namespace qor::bench;

constexpr int BATCH = 500;
constexpr int FREEIP_ROWS = 5000;


// The simulator, a database built from the edition script and a view as billing runs it.
class World {
 public:
  World() {
    const char* testdb = std::getenv("QOR_TESTDB_DIR");
    env_ = ReadEnv(testdb != nullptr ? testdb : "build/testdb");
    if (env_["port"].empty()) throw std::runtime_error("no test server: run scripts/testdb.sh start DIR first");
    home_ = MakeTempDir("qorbench");
    ::setenv("QOR_HOME", home_.c_str(), 1);
    device_ = MakeTempDir("qordev");
    ::setenv("QOR_DEVICE_DIR", device_.c_str(), 1);
    std::string error;
    if (!server_.Start(device_, &error)) throw std::runtime_error("simulator: " + error);
    CreateDatabase();
    FillAccounts();

    view_ = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
    view_->OnInitialUpdate();
    if (!view_->DriverOpen()) throw std::runtime_error("the view has no driver");
    view_->Basic().bandwidthManagement = 1;
    view_->Basic().accessRules = 1;
    view_->Basic().mode = 0;
    view_->Store().SetConnection(env_["host"], env_["port"], env_["user"], env_["password"], database_, 1, 1, 0, 0);
    if (view_->Store().Connect() != 1) throw std::runtime_error("the store did not connect");
    view_->SetDatabaseConnected(true);
    view_->ResetSessionTable();
    view_->SetBillingRunningForTesting(true);
    Dll().DLL_FUNC_14(view_->DriverHandle(), 1, 0);
  }
  ~World() {
    view_.reset();
    server_.Stop();
    if (conn_ != nullptr) {
      mysql_query(conn_, ("DROP DATABASE IF EXISTS `" + database_ + "`").c_str());
      mysql_close(conn_);
    }
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
    std::filesystem::remove_all(device_, ec);
  }

  // Empties the list, the table and the driver's clients, and queues the batch as the portal does.
  void QueueBatch() {
    view_->OnlineList().Clear();
    view_->ResetSessionTable();
    Dll().DLL_FUNC_20(view_->DriverHandle());
    Exec("delete from login");
    std::string values;
    for (int i = 0; i < BATCH; ++i) {
      const std::string address = "10." + std::to_string(1 + i / 250) + ".0." + std::to_string(1 + i % 250);
      values += (i > 0 ? "," : "") + ("('" + address + "','u" + std::to_string(i) + "','t',3600,0)");
    }
    Exec("insert into login(ipaddr,userid,type,remaintime,remaindata) values" + values);
  }
  CQorMonitorView& View() { return *view_; }

 private:
  void Exec(const std::string& sql) {
    if (mysql_query(conn_, sql.c_str()) != 0) throw std::runtime_error(mysql_error(conn_));
  }
  void CreateDatabase() {
    conn_ = mysql_init(nullptr);
    if (mysql_real_connect(conn_, env_["host"].c_str(), env_["user"].c_str(), env_["password"].c_str(), nullptr,
                           static_cast<unsigned>(std::stoul(env_["port"])), nullptr, 0) == nullptr) {
      throw std::runtime_error(std::string("cannot reach the test server: ") + mysql_error(conn_));
    }
    database_ = "bench_queue_" + std::to_string(::getpid());
    Exec("CREATE DATABASE `" + database_ + "` DEFAULT CHARACTER SET gb2312");
    if (mysql_select_db(conn_, database_.c_str()) != 0) throw std::runtime_error(mysql_error(conn_));
    std::ifstream in(std::string(QOR_SOURCE_DIR) + "/setup/sql/mysql_new.sql", std::ios::binary);
    std::stringstream script;
    script << in.rdbuf();
    for (const std::string& statement : SplitEditionScript(script.str())) Exec(statement);
  }
  // Accounts with rules, a bandwidth pair and a connection limit each; the freeip table.
  void FillAccounts() {
    std::string users, acl, band, socket;
    for (int i = 0; i < BATCH; ++i) {
      const std::string n = std::to_string(i);
      const char* sep = i > 0 ? "," : "";
      users += sep + ("('u" + n + "','user" + n + "','pw','t',0,'n',0)");
      acl += sep + ("('u" + n + "','1','1','0','0')");
      band += sep + ("('user" + n + "',200000,100000)");
      socket += sep + ("('user" + n + "',100)");
    }
    Exec("insert into users(userid,loginname,password,type,onlines,checked,gpid) values" + users);
    Exec("insert into useracl1(userid,mode,icmp,udp,igmp) values" + acl);
    Exec("insert into userband(loginname,banddown,bandup) values" + band);
    Exec("insert into usersocket(loginname,socket) values" + socket);
    std::string freeip;
    for (int i = 0; i < FREEIP_ROWS; ++i) {
      const char* sep = i > 0 ? "," : "";
      const std::string prefix = std::to_string(i / 250) + "." + std::to_string(i % 250) + ".";
      freeip += sep + (i % 2 == 0 ? "('10." + prefix + "1-100','',0,0)" : "('172." + prefix + "7','pc',0,0)");
    }
    Exec("insert into freeip(ipaddr,name,banddown,bandup) values" + freeip);
  }

  std::map<std::string, std::string> env_;
  std::string home_, device_, database_;
  sim::FilterSimCore core_;
  sim::FilterSimServer server_{core_};
  MYSQL* conn_ = nullptr;
  CConsoleAppState app_;
  QuietFrame frame_;
  QuietNotifier notifier_;
  RealClock clock_;
  NoSleep sleeper_;
  std::unique_ptr<CQorMonitorView> view_;
};

World* g_world = nullptr;

void BM_PortalLoginBatch(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    g_world->QueueBatch();
    state.ResumeTiming();
    g_world->View().ProcessPortalLoginQueue();
  }
  if (g_world->View().Table().onlineCount != BATCH) state.SkipWithError("the batch was not admitted whole");
  state.counters["per_login_ms"] = benchmark::Counter(static_cast<double>(BATCH) / 1000.0,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_PortalLoginBatch)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SendFixedHosts(benchmark::State& state) {
  for (auto _ : state) g_world->View().SendFixedHostsToDriver();
  if (g_world->View().FixedHosts().Count() != FREEIP_ROWS / 2 * 101) state.SkipWithError("unexpected host count");
}
BENCHMARK(BM_SendFixedHosts)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  try {
    World world;
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_portal_queue_batch: %s\n", e.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
