// The PPPoE service's decision against the console's own login path, which does the same lookups,
// portal exchange and admission: qorfiltersim and the portal stand-in in this process (each on its own
// thread), the test MariaDB server of scripts/testdb.sh (start it with "scripts/testdb.sh start DIR"
// and set QOR_TESTDB_DIR=DIR; build/testdb when unset), 2,000 accounts.
//
//   BM_PppoePapToAck       one PAP request to its Ack through CPppoeServerWnd::HandleDatagram
//   BM_LoginToWelcome      one login request to its welcome through CPCServerWnd::HandleLoginDatagram
//                          (the PPPoE figure should be at most 1.1 times this one)
//   BM_AllocateIp          the pool walking a /21 with 2,000 addresses taken (at most 0.25 ms)
//   BM_SweepFreshRows      the 20,000 ms sweep over 2,048 fresh rows (at most 0.1 ms)
//
// Each session is ended between rounds over the 2,000 accounts, outside the measured time. On a busy
// machine compare medians of interleaved runs:
//   bench_pppoe_auth --benchmark_repetitions=6 --benchmark_enable_random_interleaving=true

#include <arpa/inet.h>
#include <mysql.h>
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include <QCoreApplication>

#include "console/access/pc_server.h"
#include "console/access/portal_client.h"
#include "console/common/clock.h"
#include "console/common/login_protocol.h"
#include "console/common/net_text.h"
#include "console/database/edition_script.h"
#include "console/engine/driver_api.h"
#include "console/engine/qor_monitor_view.h"
#include "console/pppoe/pppoe_server.h"
#include "simulator/filter_sim_core.h"
#include "simulator/filter_sim_server.h"
#include "simulator/portal/portal_sim.h"
#include "bench/bench_engine_support.h"

namespace {

using namespace qor;
using namespace qor::bench;

constexpr int ACCOUNTS = 2000;


std::uint32_t Ip(const std::string& text) { return ParseAddress(text).value_or(0); }

std::string Name(int i) { return "user" + std::to_string(i); }

// A relayed PAP request of account i from its own MAC.
std::string PapFrame(int i, const std::string& name, const std::string& password) {
  std::string f("\xaa\xbb\xcc\x00\x00\x01\x02\x00\x00\x00", 10);
  f += static_cast<char>(i >> 8);
  f += static_cast<char>(i);
  f += std::string("\x88\x64\x11\x00\x00\x42\x00\x00\xc0\x23\x01\x09\x00\x00", 14);
  f += static_cast<char>(name.size());
  f += name;
  f += static_cast<char>(password.size());
  f += password;
  return f;
}

class World {
 public:
  World() {
    std::string error;
    if (!filter_.Start(ground_.device, &error)) throw std::runtime_error("simulator: " + error);
    FillAccounts();
    if (!portal_.Start({}, &error)) throw std::runtime_error("portal: " + error);
    for (int i = 0; i < ACCOUNTS; ++i) {
      portalsim::PortalAccount a;
      a.userId = "id" + std::to_string(i);
      a.remaintime = "3600";
      portal_.SetAccount(a);
    }
    portal_.SetPrepaidOffered(false);
    { std::ofstream(ground_.home + "/qorport.txt") << "18916\r\n"; }

    view_ = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
    view_->OnInitialUpdate();
    if (!view_->DriverOpen()) throw std::runtime_error("the view has no driver");
    view_->Store().SetConnection(ground_.env["host"], ground_.env["port"], ground_.env["user"],
                                 ground_.env["password"], ground_.database, 0, 0, 0, 0);
    if (view_->Store().Connect() != 1) throw std::runtime_error("the store did not connect");
    view_->SetDatabaseConnected(true);
    view_->ResetSessionTable();
    view_->SetBillingRunningForTesting(true);
    Dll().DLL_FUNC_14(view_->DriverHandle(), 1, 0);
    view_->Portal().SetPort(portal_.Port());
    view_->Portal().Start("http://127.0.0.1/", false, "127.0.16.250");
    // Both services on a loopback address of the benchmark's own.
    view_->PppoeServer().Settings() = {Ip("10.16.0.1"), Ip("10.16.15.254"), 0, 0};
    view_->PppoeServer().Start(Ip("127.0.16.250"), *view_, view_->Store(), view_->Portal());
    view_->LoginServer().Start(Ip("127.0.16.250"), *view_, view_->Store(), view_->Portal(), false,
                               "http://127.0.0.1/");
  }
  ~World() {
    view_->EndAllSessions();
    view_.reset();
    portal_.Stop();
    filter_.Stop();
  }

  CQorMonitorView& View() { return *view_; }

 private:
  void FillAccounts() {
    std::string sql;
    for (int i = 0; i < ACCOUNTS; ++i) {
      sql += (sql.empty() ? "insert into users(userid,loginname,password,type,onlines,checked,gpid) values" : ",");
      sql += "('id" + std::to_string(i) + "','" + Name(i) + "','pw','t',0,'n',0)";
    }
    ground_.Exec(sql);
  }

  BenchGround ground_{QOR_SOURCE_DIR, "bench_pppoe_"};
  sim::FilterSimCore core_;
  sim::FilterSimServer filter_{core_};
  portalsim::CPortalSim portal_;
  CConsoleAppState app_;
  QuietFrame frame_;
  QuietNotifier notifier_;
  RealClock clock_;
  NoSleep sleeper_;
  std::unique_ptr<CQorMonitorView> view_;
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_PppoePapToAck(benchmark::State& state) {
  World& w = TheWorld();
  CPppoeServerWnd& server = w.View().PppoeServer();
  std::string last;
  server.SetSendObserverForTesting([&](std::uint16_t, const std::string& bytes) { last = bytes; });
  int i = 0;
  for (auto _ : state) {
    if (i == ACCOUNTS) {
      state.PauseTiming();
      w.View().EndAllSessions();
      i = 0;
      state.ResumeTiming();
    }
    const std::string frame = PapFrame(i, Name(i), "pw");
    server.HandleDatagram({reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()}, htonl(INADDR_LOOPBACK),
                          1115);
    if (last.size() != 71) {
      state.SkipWithError("no welcome");
      break;
    }
    ++i;
  }
  // After the loop: no longer measured.
  w.View().EndAllSessions();
  server.SetSendObserverForTesting(nullptr);
}
BENCHMARK(BM_PppoePapToAck)->Unit(benchmark::kMillisecond)->Iterations(ACCOUNTS);

void BM_LoginToWelcome(benchmark::State& state) {
  World& w = TheWorld();
  CPCServerWnd& server = w.View().LoginServer();
  int i = 0;
  for (auto _ : state) {
    if (i == ACCOUNTS) {
      state.PauseTiming();
      w.View().EndAllSessions();
      i = 0;
      state.ResumeTiming();
    }
    const std::string name = Name(i);
    const std::string request = BuildLoginRequest(name, LoginProof(name, "pw"), "02-00-00-00-00-01");
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_port = htons(40000);
    sender.sin_addr.s_addr = htonl(0x0A110000u + 1u + static_cast<std::uint32_t>(i));
    server.HandleLoginDatagram(request, sender);
    ++i;
  }
  if (w.View().Table().onlineCount == 0) state.SkipWithError("nothing was admitted");
  w.View().EndAllSessions();
}
BENCHMARK(BM_LoginToWelcome)->Unit(benchmark::kMillisecond)->Iterations(ACCOUNTS);

void BM_AllocateIp(benchmark::State& state) {
  PppoeSessionTable table;
  const std::uint32_t start = Ip("10.20.0.0");
  const std::uint32_t end = Ip("10.20.7.255");
  for (int i = 0; i < 2000; ++i) {
    const std::uint32_t a = table.AllocateIp(start, end, 0, nullptr);
    table.Insert("m" + std::to_string(i), a, 0);
  }
  const auto isOnline = [](std::uint32_t) { return false; };
  std::uint32_t found = 0;
  for (auto _ : state) {
    found = table.AllocateIp(start, end, Ip("10.20.0.1"), isOnline);
    benchmark::DoNotOptimize(found);
  }
  if (found == 0) state.SkipWithError("the /21 is full");
}
BENCHMARK(BM_AllocateIp)->Unit(benchmark::kMicrosecond);

void BM_SweepFreshRows(benchmark::State& state) {
  World& w = TheWorld();
  CPppoeServerWnd& server = w.View().PppoeServer();
  server.SetSendObserverForTesting([](std::uint16_t, const std::string&) {});
  // Requests refused before any lookup still give their MAC a row.
  for (int i = 0; i < 2048; ++i) {
    const std::string frame = PapFrame(i, std::string(21, 'x'), "pw");
    server.HandlePapRequest({reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()});
  }
  if (server.Table().Size() != 2048) state.SkipWithError("the rows were not made");
  for (auto _ : state) server.OnTimer(CPppoeServerWnd::TIMER_SWEEP);
  if (server.Table().Size() != 2048) state.SkipWithError("a fresh row was swept");
  server.SetSendObserverForTesting(nullptr);
}
BENCHMARK(BM_SweepFreshRows)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_pppoe_auth: %s\n", e.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
