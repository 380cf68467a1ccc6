// The online list on screen (offscreen platform) while logins arrive one per turn of the event loop,
// as the login server admits them: 2,048 rows appended, the loop run after each. Measured with the
// console's repaint throttle and without it (every row drawn as it comes), side by side.
// Target: the list drawn at most about 10 times a second ("paints" per burst against its length), and
// its cost per login a small part of a login's round trips ("us_per_login", gap included).
#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QThread>

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "console/common/session_record.h"
#include "console/engine/online_list_model.h"
#include "console/shell/repaint_throttle.h"

namespace {

using qor::COnlineListModel;

constexpr int ROWS = 2048;

// Counts the paints of the list's viewport.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

void BM_LoginsIntoVisibleList(benchmark::State& state) {
  const bool throttled = state.range(0) != 0;
  const auto gapUs = static_cast<unsigned long>(state.range(1));
  std::vector<qor::CSessionRecord> records(ROWS);
  long paints = 0;
  for (auto _ : state) {
    state.PauseTiming();
    COnlineListModel model;
    QTableView view;
    view.setModel(&model);
    view.verticalHeader()->hide();
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    if (throttled) new qor::CRepaintThrottle(&view, 200);  // as the console's list
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);
    view.resize(1100, 420);
    view.show();
    QApplication::processEvents();
    counter.paints = 0;
    state.ResumeTiming();
    for (int i = 0; i < ROWS; ++i) {
      const std::string address = "10.20." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
      model.AppendRow({address, "u" + std::to_string(i), "计时", "2026-12-17 12:00:00", "", "", "", ""},
                      &records[static_cast<std::size_t>(i)]);
      QApplication::processEvents();
      if (gapUs > 0) QThread::usleep(gapUs);
    }
    state.PauseTiming();
    paints += counter.paints;
    state.ResumeTiming();
  }
  state.counters["us_per_login"] = benchmark::Counter(static_cast<double>(ROWS) * 1e-6,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
  state.counters["paints"] = benchmark::Counter(static_cast<double>(paints), benchmark::Counter::kAvgIterations);
}
// Without a gap the logins come as fast as the loop takes them; with 1 ms between them (a burst of about
// 2 s) the throttled list must still be drawn a few times a second.
BENCHMARK(BM_LoginsIntoVisibleList)
    ->ArgNames({"throttled", "gap_us"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
