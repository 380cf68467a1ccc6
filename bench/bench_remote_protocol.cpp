// The remote-management protocol's hot paths:
//  - Base64Encode beside libcrypto's EVP_EncodeBlock on 20 bytes (a proof) and 64 KiB: at least 0.7x
//    its bytes per second;
//  - building and encoding a 2,048-row status push from texts: at most 1 ms;
//  - the remote console's merge of a 2,048-row push with 5% new and 5% gone rows into a 2,048-row
//    list, model signals included: per row at most twice the cost per row at 64 rows.
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include "console/common/base64.h"
#include "console/common/remote_protocol.h"
#include "remote-console/user_list_model.h"

namespace {

std::vector<std::uint8_t> Bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = 2463534242u;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return v;
}

void BM_Base64Encode(benchmark::State& state) {
  const auto data = Bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out = qor::Base64Encode(std::span<const std::uint8_t>(data));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(20)->Arg(64 * 1024);

void BM_EvpEncodeBlock(benchmark::State& state) {
  const auto data = Bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The same work as ours: a text of the encoded length.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EvpEncodeBlock)->Arg(20)->Arg(64 * 1024);

qor::StatusPush::Row Row(int i, int tick) {
  const std::string address = "10." + std::to_string(i / 65536) + "." + std::to_string((i / 256) % 256) + "." +
                              std::to_string(i % 256);
  return {address,           "user" + std::to_string(i), "包月用户",       "2026-12-17,10:00:00",
          "0:" + std::to_string(tick % 60) + ":00", "0,12,345", "0,120", "0, 12"};
}

void BM_EncodeStatusPush2048(benchmark::State& state) {
  // The texts as the console's list holds them.
  std::vector<qor::StatusPush::Row> rows;
  for (int i = 0; i < 2048; ++i) rows.push_back(Row(i, 0));
  for (auto _ : state) {
    qor::StatusPush push;
    push.statusText = "  12M, 345K";
    push.rows = rows;
    std::string bytes = qor::EncodeStatusPush(push);
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_EncodeStatusPush2048)->Unit(benchmark::kMicrosecond);

// A push over the same list with 5% of its rows gone and as many new ones, every elapsed time changed.
void BM_MergePush(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  qor::StatusPush first;
  qor::StatusPush next;
  for (int i = 0; i < n; ++i) first.rows.push_back(Row(i, 0));
  const int churn = std::max(1, n / 20);
  for (int i = churn; i < n + churn; ++i) next.rows.push_back(Row(i, 1));
  const std::string nextBytes = qor::EncodeStatusPush(next).substr(4);
  for (auto _ : state) {
    state.PauseTiming();
    qor::remote_console::CUserListModel model;
    model.ApplyPush(first);
    state.ResumeTiming();
    model.ApplyPush(qor::ParseStatusPush(nextBytes));
    benchmark::DoNotOptimize(model.RowCount());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_MergePush)->Arg(64)->Arg(2048)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
