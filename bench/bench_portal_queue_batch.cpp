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
    std::string error;
    if (!server_.Start(ground_.device, &error)) throw std::runtime_error("simulator: " + error);
    FillAccounts();

    view_ = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
    view_->OnInitialUpdate();
    if (!view_->DriverOpen()) throw std::runtime_error("the view has no driver");
    view_->Basic().bandwidthManagement = 1;
    view_->Basic().accessRules = 1;
    view_->Basic().mode = 0;
    view_->Store().SetConnection(ground_.env["host"], ground_.env["port"], ground_.env["user"],
                                 ground_.env["password"], ground_.database, 1, 1, 0, 0);
    if (view_->Store().Connect() != 1) throw std::runtime_error("the store did not connect");
    view_->SetDatabaseConnected(true);
    view_->ResetSessionTable();
    view_->SetBillingRunningForTesting(true);
    Dll().DLL_FUNC_14(view_->DriverHandle(), 1, 0);
  }
  ~World() {
    view_.reset();
    server_.Stop();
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
  void Exec(const std::string& sql) { ground_.Exec(sql); }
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

  BenchGround ground_{QOR_SOURCE_DIR, "bench_queue_"};
  sim::FilterSimCore core_;
  sim::FilterSimServer server_{core_};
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
