// One tick of timer 1's refresh (RefreshSessions + UpdateTotalRate) over a full online list of 2,048
// sessions, and over 256, with site-visit logging on. The driver simulator's core runs in this process
// on a socket of a temporary device folder, so every request goes through libqormonitor32.so's
// transport. Before each tick, outside the timed region, every session's counters grow; every slot
// shows the same four destinations, so the URL histories keep their length. The arguments are the
// number of sessions and the number of destinations each history held before (4, or 1,000: the tick
// should stay within 1.2x).
// Targets: at most 1 ms per tick at 2,048 sessions, at most 1.1x the time per session of 256, and
// exactly three driver requests per tick ("requests"). The closing line prints the figures and ratio.
#include <arpa/inet.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "console/common/clock.h"
#include "console/common/net_text.h"
#include "console/engine/driver_api.h"
#include "console/engine/qor_monitor_view.h"
#include "simulator/filter_sim_core.h"
#include "simulator/filter_sim_server.h"

namespace {

using namespace qor;


class QuietFrame final : public IConsoleFrame {
 public:
  void ShowRunningControls(int) override {}
  void SetStatusText(const std::string&) override {}
  void SetCountText(const std::string&) override {}
};

class QuietNotifier final : public IOperatorNotifier {
 public:
  void Notify(const std::string& text) override { std::fprintf(stderr, "notice: %s\n", text.c_str()); }
  int Ask(const std::string&, int) override { return AnswerNo; }
};

class NoWait final : public ISleeper {
 public:
  void Sleep(unsigned) override {}
};

// A clock that moves one refresh interval per tick.
class TickClock final : public IClock {
 public:
  std::int64_t now = 1700000000;
  std::int64_t Now() const override { return now; }
  LocalTimeFields Local(std::int64_t s) const override { return RealClock().Local(s); }
  std::uint64_t MonotonicMs() const override { return static_cast<std::uint64_t>(now) * 1000; }
  std::uint32_t SecondsSinceBoot() const override { return 1000; }
};

std::string AddressOf(int i) { return "10.20." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250); }

// The simulator serving a temporary device folder, and the view on it with a full list.
struct Bench {
  explicit Bench(int sessions) : sessions(sessions) {
    char tmpl[] = "/tmp/qorbench.XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("QOR_DEVICE_DIR", dir.c_str(), 1);
    home = dir + "/home/";
    std::filesystem::create_directories(home);
    ::setenv("QOR_HOME", home.c_str(), 1);
    std::string error;
    if (!server.Start(dir, &error)) std::fprintf(stderr, "simulator: %s\n", error.c_str());
    view = std::make_unique<CQorMonitorView>(app, frame, notifier, clock, sleeper);
    view->OnInitialUpdate();
    view->Basic().lanAddress = "127.0.0.1";
    view->Basic().siteLogging = 1;
    view->ResetSessionTable();
    Dll().DLL_FUNC_14(view->DriverHandle(), 1, 0);
    view->SetBillingRunningForTesting(true);
    for (int i = 0; i < sessions; ++i) {
      view->AdmitSessionFromClientLogin(ParseAddress(AddressOf(i)).value(), "user", "u" + std::to_string(i), "t", 0,
                                        0, "");
    }
    for (int slot = 0; slot < sessions; ++slot) {
      for (int k = 0; k < 4; ++k) {
        core.Control(QJsonObject{{"cmd", "visit"}, {"slot", slot}, {"destination", "1.1.1." + QString::number(k + 1)},
                                 {"port", 80 + k}});
      }
    }
  }
  ~Bench() {
    view.reset();
    server.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Every session's counters grow.
  void Traffic() {
    for (int i = 0; i < sessions; ++i) {
      core.Control(QJsonObject{{"cmd", "traffic"}, {"address", QString::fromStdString(AddressOf(i))}, {"down", 1500},
                               {"up", 300}});
    }
  }
  long Requests() {
    long n = 0;
    const QJsonObject calls = core.Dump().value("calls").toObject();
    for (auto it = calls.begin(); it != calls.end(); ++it) {
      if (it.key().startsWith('g')) n += it.value().toInteger();
    }
    return n;
  }

  int sessions;
  std::string dir;
  std::string home;
  sim::FilterSimCore core;
  sim::FilterSimServer server{core};
  CConsoleAppState app;
  QuietFrame frame;
  QuietNotifier notifier;
  TickClock clock;
  NoWait sleeper;
  std::unique_ptr<CQorMonitorView> view;
};

void BM_RefreshTick(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)));
  const auto earlier = static_cast<std::uint32_t>(state.range(1));
  for (auto& history : b.view->Table().urlHistories) {
    if (!history) continue;
    for (std::uint32_t d = 0; history->addresses.size() + 4 < earlier; ++d) history->Add(htonl(0x05000000u + d), 6, 80);
  }
  b.view->RefreshSessions();  // the histories take the four destinations once
  long requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.Traffic();
    b.clock.now += 3;
    const long before = b.Requests();
    state.ResumeTiming();
    b.view->RefreshSessions();
    b.view->UpdateTotalRate();
    state.PauseTiming();
    requests += b.Requests() - before;
    state.ResumeTiming();
  }
  if (b.view->Table().onlineCount != b.sessions) state.SkipWithError("sessions ended during the ticks");
  state.counters["requests"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
  state.counters["history"] = static_cast<double>(b.view->Table().urlHistories[0]->addresses.size());
  state.counters["us_per_session"] =
      benchmark::Counter(static_cast<double>(b.sessions) * 1e-6,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Repeated, and judged by the median: on a shared machine single runs measure its load.
BENCHMARK(BM_RefreshTick)
    ->ArgNames({"sessions", "history"})
    ->Args({256, 4})
    ->Args({2048, 4})
    ->Args({2048, 1000})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);

// Keeps the medians for the closing line.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      const auto it = run.counters.find("us_per_session");
      if (it != run.counters.end()) perSession[run.run_name.args] = it->second.value;
      tick[run.run_name.args] = run.GetAdjustedCPUTime();
      tickReal[run.run_name.args] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> perSession;
  std::map<std::string, double> tick;
  std::map<std::string, double> tickReal;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double small = reporter.perSession["sessions:256/history:4"];
  const double large = reporter.perSession["sessions:2048/history:4"];
  if (small > 0 && large > 0) {
    std::printf("refresh tick: %.0f us CPU (%.0f us real) at 2048 sessions (target at most 1000), %.3f us CPU "
                "per session at 256, %.3f at 2048, ratio %.2f (target at most 1.1)\n",
                reporter.tick["sessions:2048/history:4"], reporter.tickReal["sessions:2048/history:4"], small, large,
                large / small);
  }
  benchmark::Shutdown();
  return 0;
}
