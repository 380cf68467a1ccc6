#pragma once
// The view as billing runs it for the timer and refresh tests: qorfiltersim in-process as the driver,
// filtering on, a settable clock, no database.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "console/common/net_text.h"
#include "console/engine/qor_monitor_view.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_address.h"

namespace qor::test {

class RefreshTest : public ::testing::Test {
 protected:
  enum Kind { CLIENT_LOGIN, WEB_PORTAL, PPPOE, FIXED_HOST };

  void SetUp() override;
  void TearDown() override;

  // A session of the kind for the address (metered when seconds or kilobytes are not 0); null when the
  // admission failed. A fixed host is put on the driver's fixed-pass list and admitted by a refresh.
  CSessionRecord* Admit(Kind kind, const std::string& address, const std::string& userId = "u1",
                        std::uint32_t seconds = 0, std::uint32_t kilobytes = 0, const std::string& boundMac = "");
  // The driver counts traffic of an admitted or passed address.
  void Traffic(const std::string& address, std::uint32_t down, std::uint32_t up = 0);
  // Declares a host with its MAC to the driver.
  void Host(const std::string& address, const std::string& mac);
  // Advances the clock and runs one refresh.
  void Tick(int seconds);
  CSessionRecord* Record(const std::string& address) const;
  bool Online(const std::string& address) const { return Record(address) != nullptr; }
  // The list text of the address's row and column.
  std::string Text(const std::string& address, int column) const;
  // One simulator command; fails the test when refused.
  void Sim(const std::string& json);
  int SimCalls(const std::string& key);

  TempHome home_;
  SimulatorFixture sim_;
  CConsoleAppState app_;
  RecordingFrame frame_;
  RecordingNotifier notifier_;
  FakeClock clock_;
  RecordingSleeper sleeper_;
  std::unique_ptr<CQorMonitorView> view_;
  std::vector<std::uint32_t> fixedHosts_;
};

// The host's network as a test prepares it (setting up interfaces needs root; the namespace tests
// run the real ones).
class PreparedNetwork final : public IHostNetwork {
 public:
  std::optional<std::vector<AdapterInfo>> ReadAdapters() override { return adapters; }
  bool QueryMacBySendArp(std::uint32_t address, MacAddress& mac) override {
    const auto it = macs.find(address);
    if (it == macs.end()) return false;
    mac = it->second;
    return true;
  }
  std::uint32_t GetHostDnsServer() override { return dns; }

  std::optional<std::vector<AdapterInfo>> adapters;
  std::map<std::uint32_t, MacAddress> macs;
  std::uint32_t dns = 0;
};

inline AdapterInfo Adapter(const std::string& name, const std::string& address, const std::string& gateway = "") {
  AdapterInfo a;
  a.name = name;
  a.type = ADAPTER_TYPE_ETHERNET;
  a.address = Ip(address);
  a.gateway = gateway.empty() ? 0 : Ip(gateway);
  return a;
}

}  // namespace qor::test
