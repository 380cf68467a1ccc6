// Session table costs: address lookups and a slot add/remove pair on a nearly full table.
#include <arpa/inet.h>

#include <benchmark/benchmark.h>

#include "console/engine/session_table.h"

namespace {

using qor::MAX_SESSIONS;

// n addresses of one /21 block (10.1.0.0/21).
void FillBlock(qor::CIpIndex& idx, int n) {
  idx.Init(MAX_SESSIONS, MAX_SESSIONS);
  for (int i = 0; i < n; ++i) idx.Insert(htonl(0x0A010000u + static_cast<std::uint32_t>(i) + 1), i);
}

void BM_FindHit(benchmark::State& state) {
  qor::CIpIndex idx;
  const int n = static_cast<int>(state.range(0));
  FillBlock(idx, n);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(idx.Find(htonl(0x0A010000u + static_cast<std::uint32_t>(i) + 1)));
    if (++i == n) i = 0;
  }
}
BENCHMARK(BM_FindHit)->Arg(16)->Arg(2048);

void BM_FindMiss(benchmark::State& state) {
  qor::CIpIndex idx;
  const int n = static_cast<int>(state.range(0));
  FillBlock(idx, n);
  std::uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(idx.Find(htonl(0x0B000000u + (i++ & 0xFFFF))));
  }
}
BENCHMARK(BM_FindMiss)->Arg(16)->Arg(2048);

// Reported as a figure only: 2048 addresses sharing their low 11 bits all land in one chain.
void BM_FindSameLowBits(benchmark::State& state) {
  qor::CIpIndex idx;
  idx.Init(MAX_SESSIONS, MAX_SESSIONS);
  for (int i = 0; i < MAX_SESSIONS; ++i) idx.Insert(htonl((static_cast<std::uint32_t>(i + 1) << 11) | 5u), i);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(idx.Find(htonl((static_cast<std::uint32_t>(i + 1) << 11) | 5u)));
    if (++i == MAX_SESSIONS) i = 0;
  }
}
BENCHMARK(BM_FindSameLowBits);

void BM_AddRemovePair(benchmark::State& state) {
  auto table = std::make_unique<qor::SessionTable>();
  table->Reset();
  for (int i = 0; i < MAX_SESSIONS - 1; ++i) {
    auto r = std::make_unique<qor::CSessionRecord>();
    r->address = htonl(0x0A010000u + static_cast<std::uint32_t>(i) + 1);
    table->AddSessionSlot(r, 0, false);
  }
  const std::uint32_t addr = htonl(0x0A020001u);
  for (auto _ : state) {
    auto r = std::make_unique<qor::CSessionRecord>();
    r->address = addr;
    const int slot = table->AddSessionSlot(r, 0, false);
    table->RemoveSessionSlot(slot);
  }
}
BENCHMARK(BM_AddRemovePair);

}  // namespace

BENCHMARK_MAIN();
