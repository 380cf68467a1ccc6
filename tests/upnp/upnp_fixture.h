#pragma once
// The UPnP device in-process on a real CQorMonitorView with qorfiltersim as its driver, a settable
// clock and real sockets on a loopback address of the test's own (port 1900 is fixed by the
// protocol). 127.0.0.1 is admitted; the device's documents are the shipped ones.

#include <gtest/gtest.h>

#include <QJsonArray>

#include <cstdint>
#include <memory>
#include <string>

#include "console/engine/qor_monitor_view.h"
#include "console/upnp/upnp_gateway.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_address.h"

namespace qor::test {

// A loopback address 127.19.x.y whose TCP port 1900 is free, chosen from the process id.
std::string FreeUpnpLoopback();

// Copies igd.xml, conn.xml and igd.gif of the source tree into the folder (ending with "/").
void CopyUpnpData(const std::string& folder);

// A SOAP request for the action of WANIPConnection:1 with the argument elements given as XML text.
std::string SoapRequest(const std::string& action, const std::string& args, const std::string& prefix = "u");
// AddPortMapping's eight arguments.
std::string AddArgs(const std::string& externalPort, const std::string& protocol, const std::string& client,
                    const std::string& internalPort = "5000", const std::string& description = "game",
                    const std::string& lease = "0", const std::string& remote = "", const std::string& enabled = "1");
// DeletePortMapping's and GetSpecificPortMappingEntry's three arguments.
std::string KeyArgs(const std::string& externalPort, const std::string& protocol, const std::string& remote = "");

// The first line of an answer ("HTTP/1.1 200 OK").
std::string StatusLine(const std::string& answer);
// The part after the blank line.
std::string BodyOf(const std::string& answer);
// True when xmllint reads the text as well-formed XML (fails the test when xmllint is missing).
bool WellFormed(const std::string& xml, const TempHome& home);

class UpnpTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  CUpnpGatewayWnd& Device() { return view_->UpnpGateway(); }
  // Starts the device on lan_ with the WAN text and admits 127.0.0.1.
  void StartDevice(const std::string& wan = "10.0.0.2");
  // The device's answer to a whole request from the peer, as it would go out: the answer's text,
  // "(silent)" for a close without one, "(waiting)" while more is needed.
  std::string Request(const std::string& raw, const std::string& peer = "127.0.0.1");
  // The client row's mapping count; -1 when the address has no row.
  int Count(const std::string& address);
  // The driver's UPnP table as qorfiltersim dumps it.
  QJsonArray DriverTable() { return sim_.Dump().value("upnp").toArray(); }
  // One simulator command; fails the test when refused.
  void Sim(const std::string& json);

  TempHome home_;
  SimulatorFixture sim_;
  CConsoleAppState app_;
  RecordingFrame frame_;
  RecordingNotifier notifier_;
  FakeClock clock_;
  RecordingSleeper sleeper_;
  std::unique_ptr<CQorMonitorView> view_;
  std::string lan_;
};

}  // namespace qor::test
