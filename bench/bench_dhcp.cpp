// The DHCP server's hot paths: a renewal of a known external client against tables of 10 and 50,000
// rows (HandleRequest, bytes in, reply out), one timer run over 50,000 rows, and the draw of a new
// guest's /28 and a new guest's whole DISCOVER with 0 %, 90 % and 100 % of the /28s held (they must
// cost the same however full the pool is, so that a flood against a full pool stays cheap).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "console/common/clock.h"
#include "console/common/net_text.h"
#include "console/dhcp/dhcp_server.h"

namespace {

class FixedClock final : public qor::IClock {
 public:
  std::int64_t now = 1700000000;
  std::int64_t Now() const override { return now; }
  qor::LocalTimeFields Local(std::int64_t) const override { return {}; }
  std::uint64_t MonotonicMs() const override { return 0; }
  std::uint32_t SecondsSinceBoot() const override { return 0; }
};

// External rows for hosts 2-14 of the /28s of 10.99.1.0 on, one MAC each.
void FillExternal(qor::DhcpLeaseState& state, int rows, std::int64_t now) {
  int added = 0;
  for (unsigned block = 16; added < rows; ++block) {
    for (unsigned host = 2; host <= 14 && added < rows; ++host) {
      const std::uint32_t address = qor::HostToNet32((10u << 24) | (99u << 16) | (block << 4) | host);
      char mac[18];
      std::snprintf(mac, sizeof mac, "02-00-00-%02X-%02X-%02X", (added >> 16) & 0xFF, (added >> 8) & 0xFF,
                    added & 0xFF);
      state.external.Append({address, mac, now, now});
      ++added;
    }
  }
}

std::array<std::uint8_t, 300> RenewalOf(const qor::DhcpLease& lease) {
  std::array<std::uint8_t, 300> p{};
  p[0] = 1;
  p[1] = 1;
  p[2] = 6;
  std::memcpy(&p[12], &lease.address, 4);  // a renewing client names its address in ciaddr
  for (int i = 0; i < 6; ++i) p[28 + i] = static_cast<std::uint8_t>(std::stoi(lease.mac.substr(3 * i, 2), nullptr, 16));
  const std::uint8_t options[] = {99, 130, 83, 99, 53, 1, 3, 255};
  std::memcpy(&p[236], options, sizeof options);
  return p;
}

void BM_RenewKnownExternal(benchmark::State& state) {
  FixedClock clock;
  qor::CDhcpServerWnd server(clock, nullptr);
  server.State().config.lanAddress = qor::HostToNet32((10u << 24) | (99u << 16) | 1u);
  FillExternal(server.State(), static_cast<int>(state.range(0)), clock.now);
  // The middle row, so that neither end of the table is favoured.
  auto it = server.ExternalLeases().Rows().begin();
  std::advance(it, server.ExternalLeases().Size() / 2);
  const auto request = RenewalOf(*it);
  std::array<std::uint8_t, 1024> packet{};
  for (auto _ : state) {
    std::memcpy(packet.data(), request.data(), request.size());
    const std::size_t n = server.HandleRequest(it->address, 68, packet.data(), request.size());
    benchmark::DoNotOptimize(n);
    if (n != 300 || packet[242] != 5) state.SkipWithError("no ACK");
  }
}
BENCHMARK(BM_RenewKnownExternal)->Arg(10)->Arg(50000);

void BM_OnTimer(benchmark::State& state) {
  FixedClock clock;
  qor::CDhcpServerWnd server(clock, nullptr);
  server.State().config.lanAddress = qor::HostToNet32((10u << 24) | (99u << 16) | 1u);
  FillExternal(server.State(), static_cast<int>(state.range(0)), clock.now);
  for (auto _ : state) {
    server.OnTimer();  // nothing has expired: every row is looked at and kept
    benchmark::DoNotOptimize(server.ExternalLeases().Size());
  }
}
BENCHMARK(BM_OnTimer)->Arg(50000)->Unit(benchmark::kMillisecond);

// Holds percent % of the valid /28s of 10.99.0.0/16 (LAN third octet 0, segment 1), scattered over the
// pool as guests leave them, one row each; returns how many stay free.
std::size_t HoldShare(qor::DhcpLeaseState& leases, int percent, std::int64_t now) {
  leases.config.lanAddress = qor::HostToNet32((10u << 24) | (99u << 16) | 1u);
  leases.config.segment = 1;
  std::vector<unsigned> blocks;
  for (unsigned block = 0; block < qor::DHCP_BLOCK_COUNT; ++block) {
    const unsigned third = block / 16;
    if (third != 0 && third != 1 && third != 254) blocks.push_back(block);
  }
  std::mt19937 shuffle(28);
  std::shuffle(blocks.begin(), blocks.end(), shuffle);
  const std::size_t held = blocks.size() * static_cast<std::size_t>(percent) / 100;
  for (std::size_t i = 0; i < held; ++i) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "02-00-00-05-%02X-%02X", (blocks[i] >> 8) & 0xFFu, blocks[i] & 0xFFu);
    leases.external.Append({qor::HostToNet32((10u << 24) | (99u << 16) | (blocks[i] << 4) | 2u), mac, now, now});
  }
  return blocks.size() - held;
}

// Arg: the share of the valid /28s held, in percent; at 100 the draw finds nothing (no reply).
void BM_DrawExternalAddress(benchmark::State& state) {
  qor::DhcpLeaseState leases;
  const std::size_t free = HoldShare(leases, static_cast<int>(state.range(0)), 1700000000);
  qor::CDhcpRandom random;
  for (auto _ : state) {
    const auto drawn = leases.DrawExternalAddress(1700000000, random);
    benchmark::DoNotOptimize(drawn);
  }
  state.counters["free"] = static_cast<double>(free);
}
BENCHMARK(BM_DrawExternalAddress)->Arg(0)->Arg(90)->Arg(100);

// A DISCOVER from a new guest, bytes in and reply out, with the same shares held: an OFFER that
// reserves a /28, or at 100 % no reply. The clock moves 61 s per request, so the previous request's
// reservation has ended and the pool stays as full as it started.
void BM_DiscoverOfANewGuest(benchmark::State& state) {
  FixedClock clock;
  qor::CDhcpServerWnd server(clock, nullptr);
  const std::size_t free = HoldShare(server.State(), static_cast<int>(state.range(0)), clock.now);
  std::array<std::uint8_t, 300> request{};
  request[0] = 1;
  request[1] = 1;
  request[2] = 6;
  request[28] = 0x06;  // never one of the MACs that hold the /28s
  request[30] = 0x77;
  const std::uint8_t options[] = {99, 130, 83, 99, 53, 1, 1, 255};
  std::memcpy(&request[236], options, sizeof options);
  const std::uint8_t expected = state.range(0) < 100 ? 300 % 256 : 0;
  std::array<std::uint8_t, 1024> packet{};
  std::uint32_t guest = 0;
  for (auto _ : state) {
    clock.now += 61;
    ++guest;
    request[31] = static_cast<std::uint8_t>(guest >> 16);
    request[32] = static_cast<std::uint8_t>(guest >> 8);
    request[33] = static_cast<std::uint8_t>(guest);
    std::memcpy(packet.data(), request.data(), request.size());
    const std::size_t n = server.HandleRequest(qor::HostToNet32((10u << 24) | (99u << 16) | 2u), 68, packet.data(),
                                               request.size());
    benchmark::DoNotOptimize(n);
    if (static_cast<std::uint8_t>(n) != expected) state.SkipWithError("unexpected answer");
  }
  state.counters["free"] = static_cast<double>(free);
}
BENCHMARK(BM_DiscoverOfANewGuest)->Arg(0)->Arg(90)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
