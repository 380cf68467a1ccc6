#pragma once
// The view as billing runs it for the admission tests: qorfiltersim in-process as the driver, a fresh
// qordb on the private server, the mariadb client as the web portal, and recorders for the frame,
// the notifier and the UPnP device.

#include <arpa/inet.h>

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/common/net_text.h"
#include "console/engine/qor_monitor_view.h"
#include "tests/database/store_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/temp_home.h"
#include "tests/support/testdb.h"
#include "tests/support/test_address.h"

namespace qor::test {

// Records the addresses the admission paths hand the UPnP device.
class RecordingUpnp final : public IUpnpGatewayLink {
 public:
  void AllowClient(std::uint32_t address) override { allowed.push_back(address); }
  std::vector<std::uint32_t> allowed;
};

class AdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Billing as running: the store connected with the view's settings (rules and bandwidth management
  // as Basic() says), the table empty, the driver's notices reset, filtering on in the simulator.
  void StartBilling();

  // Statements and reads on the test's own connection (fast, for set-up and checks in loops).
  void Exec(const std::string& sql);
  std::string Scalar(const std::string& sql);
  // A statement sent by the mariadb client, as the portal sends it.
  void Portal(const std::string& sql);
  // Rows as the portal's client prints them, joined by "\n".
  std::string PortalRows(const std::string& sql);
  // An account: loginname, userid, type; checked 'n'.
  void AddUser(const std::string& loginName, const std::string& userId, const std::string& type = "计时");
  // Rows of `login` for an address text.
  int LoginRows(const std::string& addressText);

  // The simulator's client entry of an address (empty when the driver holds none).
  QJsonObject SimClient(const std::string& addressText);
  bool SimAdmitted(const std::string& addressText);
  // Calls of a simulator key ("g6/d1", "c1") so far.
  int SimCalls(const std::string& key);
  // A list of the simulator's dump ("fixedHosts", "freeMacs", "defaultSites"), as texts.
  std::vector<std::string> SimList(const std::string& name);

  // Fills the online list with RADIUS rows (rows without a slot) up to `rows`; RemoveRadiusRows takes
  // them away again.
  void FillWithRadiusRows(int rows);
  void RemoveRadiusRows();
  // Lines of moreuser.txt.
  int MoreUserLines() const;
  // The invariants that hold between the table, its index, the list and the groups.
  void ExpectConsistent();

  TempHome home_;
  SimulatorFixture sim_;
  CConsoleAppState app_;
  RecordingFrame frame_;
  RecordingNotifier notifier_;
  FakeClock clock_;
  RecordingSleeper sleeper_;
  RecordingUpnp upnp_;
  std::unique_ptr<TestDatabase> db_;
  std::vector<std::unique_ptr<CSessionRecord>> radius_;
  std::unique_ptr<CQorMonitorView> view_;
};

}  // namespace qor::test
