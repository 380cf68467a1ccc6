// Driver round trips through the library against the simulator on its own thread: a counter read
// (DLL_FUNC_18) and a host-table read with 2048 hosts (DLL_FUNC_23), the two calls of a refresh tick.
// Targets on a 2-core machine: at most 50 us and 300 us.

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "dll/include/qormonitor32.h"
#include "simulator/filter_sim_core.h"
#include "simulator/filter_sim_server.h"

namespace {

// The simulator serving a temporary folder, with one adapter open on it.
struct Driver {
  Driver() {
    std::string tmpl = "/tmp/qorbench.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    ::setenv("QOR_DEVICE_DIR", dir.c_str(), 1);
    std::string error;
    if (!server.Start(dir, &error)) std::abort();
    adapter = DLL_FUNC_03(DRIVER_DEVICE_NAME);
    if (adapter == nullptr || DLL_FUNC_14(adapter, 1, 0) == 0) std::abort();
  }
  ~Driver() {
    DLL_FUNC_11(adapter);
    server.Stop();
    std::filesystem::remove_all(dir);
  }
  void Admit(int n) {
    for (int i = 0; i < n; ++i) DLL_FUNC_16(adapter, htonl(0x0A000000u + static_cast<std::uint32_t>(i) + 1), 0, 0, 0);
  }
  std::string dir;
  qor::sim::FilterSimCore core;
  qor::sim::FilterSimServer server{core};
  DriverAdapter* adapter = nullptr;
};

void BM_CounterRead(benchmark::State& state) {
  Driver d;
  d.Admit(1);
  const std::uint32_t address = htonl(0x0A000001u);
  std::uint32_t value = 0;
  for (auto _ : state) {
    if (DLL_FUNC_18(d.adapter, address, &value) == 0) state.SkipWithError("DLL_FUNC_18 failed");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_CounterRead)->Unit(benchmark::kMicrosecond);

void BM_HostTableRead(benchmark::State& state) {
  Driver d;
  d.Admit(static_cast<int>(state.range(0)));
  auto table = std::make_unique<DriverHostTable>();
  for (auto _ : state) {
    table->count = 0;
    if (DLL_FUNC_23(table.get(), d.adapter) == 0) state.SkipWithError("DLL_FUNC_23 failed");
    benchmark::DoNotOptimize(table->count);
  }
}
BENCHMARK(BM_HostTableRead)->Arg(2048)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
