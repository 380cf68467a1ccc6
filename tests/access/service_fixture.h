#pragma once
// Shared pieces of the login server and portal command listener tests: UDP peers on 127.0.0.x, an
// ISessionAdmission that records every call and keeps the `login` rows the engine would keep, and a
// fixture with a fresh qordb, a connected CMySqlStore, the portal stand-in on its own thread (writing
// the same database) and a portal client aimed at it.

#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/access/pc_server.h"
#include "console/access/portal_client.h"
#include "console/access/session_admission.h"
#include "console/common/session_record.h"
#include "console/database/mysql_store.h"
#include "simulator/portal/portal_sim.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_home.h"
#include "tests/support/udp_peer.h"
#include "tests/support/testdb.h"

namespace qor::test {

// An SQL literal of the GBK bytes of a UTF-8 text, written byte for byte into a gb2312 column.
std::string HexLiteral(const std::string& utf8);
// An IPv4 address in network byte order from its dotted text (the test's own constants).
std::uint32_t Ipv4(const std::string& dotted);

// A 127.0.0.x address on which port is free for UDP, starting the search at a point of this
// process's own, so that test processes running side by side take different addresses.
std::string FreeLoopbackAddress(std::uint16_t port);
// A free UDP port on address.
std::uint16_t FreeUdpPort(const std::string& address);
// Waits up to timeoutMs for fd to become readable.
bool WaitReadable(int fd, int timeoutMs);

// The engine as the services see it: every call is recorded; admissions answer admitResult, and an
// admitted session is online and has its `login` row (when a store is given) until logged off.
// Logging off ends the session as the engine's EndSession does: it calls the login server's
// RemoveClient.
class RecordingAdmission final : public ISessionAdmission {
 public:
  struct Call {
    std::string op;  // "client", "manage", "logoff", "topup"
    std::uint32_t address = 0;
    std::string addressText, loginName, userId, userType;
    std::int64_t time = 0, flow = 0;
    std::string mac;
    int flag = 0;
  };

  int AdmitSessionFromClientLogin(std::uint32_t address, const std::string& loginName, const std::string& userId,
                                  const std::string& userType, std::uint32_t remainingTime,
                                  std::uint32_t remainingFlow, const std::string& boundMac) override;
  int AdmitSessionFromManageClient(const std::string& addressText, const std::string& loginName,
                                   const std::string& userId, const std::string& userType,
                                   std::uint32_t remainingTime, std::uint32_t remainingFlow,
                                   const std::string& macText) override;
  int LogoffByIp(std::uint32_t address, int keepAliveFlag) override;
  void AddTimeAndFlow(const std::string& userId, std::int64_t seconds, std::int64_t kilobytes) override;
  bool IsOnline(std::uint32_t address) const override { return online.count(address) != 0; }
  // RADIUS: recorded as "radius" (addressText holds the station bytes, time the remaining seconds) and
  // "end radius"; an admission hands out a record of radiusRecords unless radiusRefuses.
  CSessionRecord* AdmitSessionFromRadius(const std::string& station, const std::string& loginName,
                                         const std::string& userId, const std::string& userType,
                                         std::uint32_t remainSeconds, std::uint32_t startedSecondsAgo) override;
  void EndSessionRecord(CSessionRecord* record) override;

  // Puts a session online as another login path would (portal, PPPoE), with its `login` row.
  void PutOnline(std::uint32_t address, const std::string& userId);
  // Ends a session as another path would (operator, timer): the row goes through RemoveClient.
  void EndElsewhere(std::uint32_t address);
  // The calls of one kind.
  std::vector<Call> Of(const std::string& op) const;

  std::vector<Call> calls;
  int admitResult = 0;
  int manageResult = 0;  // what AdmitSessionFromManageClient answers
  std::set<std::uint32_t> online;
  std::set<std::uint32_t> keptWhileActive;  // LogoffByIp with flag 1 keeps these
  CPCServerWnd* server = nullptr;
  CMySqlStore* store = nullptr;
  bool radiusRefuses = false;
  std::vector<std::unique_ptr<CSessionRecord>> radiusRecords;
  std::vector<std::uint32_t> endedKilobytes;  // the kilobytes of each ended RADIUS record

 private:
  void End(std::uint32_t address);
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds a usable account; onlines 0 is no limit.
  void AddUser(const std::string& userId, const std::string& loginName, const std::string& password,
               int onlines = 0, const std::string& type = "1");
  // The account as the portal answers /checkuser.php for it: pass "true" and the given allowances.
  static portalsim::PortalAccount Passing(const std::string& userId, const std::string& remaintime = "3600",
                                         const std::string& remaindata = "500");
  // Number of `login` rows of a user id.
  int LoginRows(const std::string& userId);

  TempHome home_;
  FakeClock clock_;
  RecordingSleeper sleeper_;
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<CMySqlStore> store_;
  portalsim::CPortalSim sim_;
  CPortalClient portal_;
  RecordingAdmission admission_;
};

}  // namespace qor::test
