#pragma once
// The filter driver simulator in-process for one test: its server runs on a thread of its own (never
// the test's, which blocks on each driver answer) in a fresh temporary folder that QOR_DEVICE_DIR
// names while the object lives, so DLL_FUNC_03(DRIVER_DEVICE_NAME) reaches it.

#include <QJsonObject>

#include <memory>
#include <string>
#include <string_view>

#include "simulator/filter_sim_core.h"
#include "simulator/filter_sim_server.h"

namespace qor::test {

class SimulatorFixture {
 public:
  // Starts serving; throws std::runtime_error when it cannot.
  SimulatorFixture();
  // Stops serving, restores QOR_DEVICE_DIR and removes the folder.
  ~SimulatorFixture();
  SimulatorFixture(const SimulatorFixture&) = delete;
  SimulatorFixture& operator=(const SimulatorFixture&) = delete;

  // The device folder, without a trailing "/".
  const std::string& Dir() const { return dir_; }
  // One control command (see simulator/README.md); {"ok":false,...} when refused.
  QJsonObject Control(const QJsonObject& command) { return core_.Control(command); }
  QJsonObject Control(std::string_view json) { return core_.Control(json); }
  // The simulator's whole state.
  QJsonObject Dump() const { return core_.Dump(); }
  // The hex of the last block received for a group and direction (empty when none).
  std::string LastHex(int group, int direction);
  // Open device connections, waiting up to 5 s for the count to settle at `expected` (connections
  // close asynchronously on the server's thread); the count seen last.
  int WaitForConnections(int expected);

  // Opens the plug-and-play relay's listeners on UDP 0.0.0.0:1113 and 1114; throws std::runtime_error
  // when they cannot be bound. Only for tests in a network namespace of their own.
  void EnablePlugPlayRelay();

  // Stops serving, as a driver that went away; the state stays readable.
  void Stop() { server_.Stop(); }
  // A driver stopped and started again: every connection closes and the device is served afresh;
  // without keepState it has forgotten everything (armed faults stay). Throws std::runtime_error when it
  // cannot serve again.
  void Restart(bool keepState);
  sim::FilterSimCore& Core() { return core_; }

 private:
  std::string dir_;
  std::string previous_;
  bool hadPrevious_ = false;
  sim::FilterSimCore core_;
  sim::FilterSimServer server_{core_};
};

}  // namespace qor::test
