// EndAllSessions over many sessions, as the stop of billing runs it: qorfiltersim in this process (its
// own thread, a temporary device folder), the test MariaDB server of scripts/testdb.sh (start it with
// "scripts/testdb.sh start DIR" and set QOR_TESTDB_DIR=DIR; build/testdb when unset), site-visit
// logging to the visit log file with four destinations per session. Each session costs two statements
// (its history row and the delete of its login row) and four driver requests (its final count, its
// visited destinations, its URL log and its removal).
//
// Prints the time per session at 256 and 2,048 sessions, measured in interleaved rounds (the fastest
// round of each), real and the console's CPU time, and their ratios: at most 2 ms per session, and
// 2,048 sessions within 1.1 times the per-session cost of 256 (no quadratic list handling).

#include <arpa/inet.h>
#include <mysql.h>
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <time.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include <QCoreApplication>
#include <QJsonObject>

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

// Everything one benchmark needs, made once per process.
class World {
 public:
  World() {
    std::string error;
    if (!server_.Start(ground_.device, &error)) throw std::runtime_error("simulator: " + error);

    view_ = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
    view_->OnInitialUpdate();
    if (!view_->DriverOpen()) throw std::runtime_error("the view has no driver");
    view_->Store().SetConnection(ground_.env["host"], ground_.env["port"], ground_.env["user"],
                                 ground_.env["password"], ground_.database, 0, 0, 0, 0);
    if (view_->Store().Connect() != 1) throw std::runtime_error("the store did not connect");
    view_->SetDatabaseConnected(true);
    view_->Basic().siteLogging = 1;
    view_->Basic().visitLogPath = ground_.home + "/iplog.xls";
    Dll().DLL_FUNC_14(view_->DriverHandle(), 1, 0);
  }
  ~World() {
    view_.reset();
    server_.Stop();
  }

  // Admits n sessions as billing has them before its stop: table, list, driver, login row, and four
  // visited destinations each (two of them named by the driver).
  void Admit(int n) {
    view_->ResetSessionTable();
    const std::int64_t now = clock_.Now();
    for (int i = 0; i < n; ++i) {
      auto r = std::make_unique<CSessionRecord>();
      r->address = htonl(0x0A000000u + 1u + static_cast<std::uint32_t>(i));
      r->addressText = AddressText(r->address);
      r->userId = r->loginName = "u" + std::to_string(i);
      r->userType = "t";
      r->loginTime = now - 600;
      r->bytes = 5000;
      CSessionRecord* raw = r.get();
      const int slot = view_->AddSessionSlot(r);
      if (slot < 0) throw std::runtime_error("no slot");
      view_->OnlineList().AppendRow({raw->addressText, raw->loginName, "t", "", "", "", "", ""}, raw);
      Dll().DLL_FUNC_16(view_->DriverHandle(), raw->address, 0, 0, 0);
      view_->Store().InsertLogin(raw->addressText, raw->userId, "t", 0, 0, FormatLocalTime(clock_.Local(now - 600)));
      UrlHistory& h = *view_->Table().urlHistories[static_cast<std::size_t>(slot)];
      for (std::uint32_t d = 0; d < 4; ++d) {
        const std::uint32_t dest = htonl(0x01010100u + d + 1u);
        h.addresses.push_back(dest);
        h.protocols.push_back(d % 3 + 1);
        h.ports.push_back(htons(static_cast<std::uint16_t>(80 + d)));
        if (d < 2) {
          core_.Control(QJsonObject{{"cmd", "visit"}, {"address", QString::fromStdString(raw->addressText)},
                                    {"destination", QString::fromStdString(AddressText(dest))},
                                    {"protocol", static_cast<int>(d % 3 + 1)},
                                    {"name", QString("site%1.example.com").arg(d)}});
        }
      }
    }
    view_->RenumberListRows();
  }
  CQorMonitorView& View() { return *view_; }

 private:
  BenchGround ground_{QOR_SOURCE_DIR, "bench_end_"};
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

double ProcessCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Both sizes in each round, alternating which goes first, so that the machine's load falls on both
// alike; judged by the fastest round of each (real time, and the console process's CPU time).
struct Figures {
  double realMs = 1e300;
  double cpuMs = 1e300;
};
std::map<int, Figures> g_best;

void BM_EndAllSessions(benchmark::State& state) {
  const int sizes[2] = {256, 2048};
  int round = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const int n = sizes[(k + round) % 2];
      state.PauseTiming();
      g_world->Admit(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server's background work settles
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = ProcessCpuMs();
      g_world->View().EndAllSessions();
      const double cpu = ProcessCpuMs() - cpuStart;
      const double real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      Figures& best = g_best[n];
      best.realMs = std::min(best.realMs, real / n);
      best.cpuMs = std::min(best.cpuMs, cpu / n);
      if (g_world->View().OnlineList().RowCount() != 0) state.SkipWithError("sessions left in the list");
    }
    ++round;
  }
}
// Four rounds on a shared machine: the others measure its load.
BENCHMARK(BM_EndAllSessions)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  try {
    World world;
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
    const Figures small = g_best[256];
    const Figures large = g_best[2048];
    if (small.realMs < 1e300 && large.realMs < 1e300) {
      std::printf("EndAllSessions, fastest of interleaved rounds: %.3f ms per session at 256, %.3f ms at 2048, "
                  "ratio %.2f; console CPU %.3f and %.3f ms per session, ratio %.2f (targets: at most 2 ms, "
                  "ratio at most 1.1)\n",
                  small.realMs, large.realMs, large.realMs / small.realMs, small.cpuMs, large.cpuMs,
                  large.cpuMs / small.cpuMs);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_end_all_sessions: %s\n", e.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
