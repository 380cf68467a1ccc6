// MD5 throughput on 1 MiB buffers, ours against OpenSSL's EVP_md5. The floor: at least half of
// OpenSSL's bytes per second.
#include <cstdint>
#include <vector>

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include "console/common/md5.h"

namespace {

std::vector<std::uint8_t> Buffer() {
  std::vector<std::uint8_t> v(1 << 20);
  std::uint32_t x = 2463534242u;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return v;
}

void BM_Md5Digest(benchmark::State& state) {
  const auto data = Buffer();
  std::uint8_t out[16];
  for (auto _ : state) {
    qor::Md5Digest(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Md5Digest);

void BM_OpenSslEvpMd5(benchmark::State& state) {
  const auto data = Buffer();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_OpenSslEvpMd5);

}  // namespace

BENCHMARK_MAIN();
