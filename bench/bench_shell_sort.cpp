// Sorting a full online list (2048 rows) by each column kind, against a plain stable sort of the
// same GBK texts converted in advance. The text kinds should stay within about 3x of the baseline:
// more means a conversion per comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "console/common/gbk.h"
#include "console/engine/list_sorter.h"
#include "console/engine/online_list_model.h"

namespace {

constexpr int ROWS = 2048;

std::array<std::string, qor::COnlineListModel::NUM_COLUMNS> RowTexts(std::mt19937& gen) {
  auto rng = [&gen] { return static_cast<unsigned>(gen()); };
  static const char* kNames[] = {"张三", "李四", "王五", "alice", "Bob", "赵六", "钱七", "guest"};
  char buf[64];
  std::array<std::string, qor::COnlineListModel::NUM_COLUMNS> t;
  std::snprintf(buf, sizeof buf, "10.%u.%u.%u", rng() % 256, rng() % 256, rng() % 256);
  t[0] = buf;
  t[1] = std::string(kNames[rng() % 8]) + std::to_string(rng() % 1000);
  t[2] = rng() % 2 ? "包月用户" : "计时用户";
  std::snprintf(buf, sizeof buf, "2026-%02u-%02u %02u:%02u:%02u", 1 + rng() % 12, 1 + rng() % 28, rng() % 24,
                rng() % 60, rng() % 60);
  t[3] = buf;
  std::snprintf(buf, sizeof buf, "%4u:%2u:%2u", rng() % 100, rng() % 60, rng() % 60);
  t[4] = buf;
  std::snprintf(buf, sizeof buf, "%2u,%4u,%4u", rng() % 10, rng() % 1024, rng() % 1024);
  t[5] = buf;
  std::snprintf(buf, sizeof buf, "%4u,%4u", rng() % 100, rng() % 1024);
  t[6] = buf;
  std::snprintf(buf, sizeof buf, "%4u,%4u", rng() % 100, rng() % 1024);
  t[7] = buf;
  return t;
}

void FillList(qor::COnlineListModel& list) {
  std::mt19937 rng(2048);
  list.Clear();
  for (int r = 0; r < ROWS; ++r) list.AppendRow(RowTexts(rng), nullptr);
}

// The same shuffled row order before every round, for both sorts.
std::vector<int> Shuffle(std::mt19937& rng) {
  std::vector<int> order(ROWS);
  for (int i = 0; i < ROWS; ++i) order[static_cast<std::size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

void BM_SortOnlineList(benchmark::State& state) {
  const int column = static_cast<int>(state.range(0));
  qor::COnlineListModel list;
  FillList(list);
  std::mt19937 rng(7);
  for (auto _ : state) {
    state.PauseTiming();
    list.Reorder(Shuffle(rng));
    state.ResumeTiming();
    qor::CListSorter sorter(list, column);
    sorter.Sort(qor::SORT_ASCENDING + column);
  }
}
BENCHMARK(BM_SortOnlineList)->DenseRange(0, qor::COnlineListModel::NUM_COLUMNS - 1);

void BM_BaselineStableSortOfGbk(benchmark::State& state) {
  const int column = static_cast<int>(state.range(0));
  qor::COnlineListModel list;
  FillList(list);
  std::vector<std::string> texts;
  for (int r = 0; r < ROWS; ++r) texts.push_back(qor::GbkFromUtf8(list.Text(r, column)));
  std::mt19937 rng(7);
  std::vector<std::string> round(texts.size());
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<int> order = Shuffle(rng);
    for (std::size_t i = 0; i < order.size(); ++i) round[i] = texts[static_cast<std::size_t>(order[i])];
    state.ResumeTiming();
    std::stable_sort(round.begin(), round.end());
    benchmark::DoNotOptimize(round.data());
  }
}
BENCHMARK(BM_BaselineStableSortOfGbk)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
