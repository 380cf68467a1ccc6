#pragma once
// The console's RADIUS server as a NAS meets it: the headless view over a fresh qordb, the portal
// stand-in on its own thread, the server bound to free ports of 127.0.0.15, and the Debian peers
// (radclient, radtest, eapol_test) run as processes while the test's event loop serves them.

#include <QStringList>

#include <memory>
#include <string>

#include "simulator/portal/portal_sim.h"
#include "tests/engine/engine_db_fixture.h"

namespace qor::test {

// radius.txt of every case: one NAS per method on its own address, and a second Challenge/Response
// NAS for the answer from elsewhere.
inline constexpr const char* RADIUS_SERVER = "127.0.0.15";
inline constexpr const char* PAP_NAS = "127.0.0.16";
inline constexpr const char* CHAP_NAS = "127.0.0.18";
inline constexpr const char* CHALLENGE_NAS = "127.0.0.19";
inline constexpr const char* EAP_NAS = "127.0.0.20";
inline constexpr const char* OTHER_NAS = "127.0.0.2";
inline constexpr const char* NAS_SECRET = "S3cr3t-QoR";

struct PeerRun {
  int exitCode = -1;
  std::string output;  // standard output and error
};

class RadiusDbTest : public EngineDbTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds a usable account (password in clear in users).
  void AddUser(const std::string& loginName, const std::string& password, int onlines = 0);
  // The portal passes the user id with remaintime (nothing: no tag).
  void PortalPasses(const std::string& userId, const std::string& remaintime = "3600");
  // Starts the server of the view (mode 0) on the fixture's ports.
  void StartServer();
  // Runs a program to its end while the loop serves the server; input goes to its standard input.
  PeerRun RunPeer(const std::string& program, const QStringList& args, const std::string& input = "",
                  int timeoutMs = 30000);
  // radclient with the secret file: one request of attribute lines ("A = v" each) from nas.
  PeerRun Radclient(const std::string& nas, const std::string& attributes, bool accounting = false,
                    const QStringList& extra = {});
  // The radius.txt the fixture writes (the secrets protected as the dialog writes them).
  void WriteRadiusTxt(int authPort, int accountingPort);

  portalsim::CPortalSim sim_;
  std::uint16_t authPort_ = 0;
  std::uint16_t accountingPort_ = 0;
  std::string secretFile_;
};

}  // namespace qor::test
