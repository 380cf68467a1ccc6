// What a NAS (or a host that spoofs one) can make the server hold: the session table under a flood of
// accepts with new stations, and the memory of answers under retransmissions while the portal is slow.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "console/radius/radius_server.h"
#include "tests/access/service_fixture.h"
#include "tests/radius/radius_db_fixture.h"
#include "tests/radius/radius_test_util.h"
#include "tests/support/udp_peer.h"

namespace qor::test {
namespace {

std::string PapRequest(std::uint8_t id, const std::string& station) {
  return Packet(1, id, TestAuthenticator(),
                Attr(ATTR_USER_NAME, "alice") + Attr(ATTR_USER_PASSWORD, "pw") + Attr(ATTR_CALLING_STATION_ID, station));
}

std::string StartOrStop(std::uint32_t status, const std::string& sessionId, const std::string& station) {
  return AccountingRequest(1,
                           Attr(ATTR_USER_NAME, "alice") + Attr(ATTR_ACCT_SESSION_ID, sessionId) +
                               Attr(ATTR_CALLING_STATION_ID, station) + IntAttr(ATTR_ACCT_STATUS_TYPE, status),
                           NAS_SECRET);
}

TEST_F(RadiusDbTest, AFloodOfAcceptsKeepsTheTableAtItsBoundAndStartedSessionsStay) {
  AddUser("alice", "pw");
  PortalPasses("u-alice");
  StartServer();
  CRadiusServerWnd& server = view_->RadiusServer();
  const auto accept = [&](std::uint8_t id, const std::string& station) {
    const std::string reply = server.HandleAuth(PAP_NAS, NAS_SECRET, NAS_PAP, AsRadiusBytes(PapRequest(id, station)));
    return reply.empty() ? -1 : reply[0];
  };
  const auto account = [&](std::uint32_t status, const std::string& sessionId, const std::string& station) {
    return server.HandleAccounting(PAP_NAS, NAS_SECRET, AsRadiusBytes(StartOrStop(status, sessionId, station)));
  };
  // Three sessions start: each an accepted row and a started row.
  for (int i = 0; i < 3; ++i) {
    const std::string station = "started-" + std::to_string(i);
    ASSERT_EQ(accept(1, station), RADIUS_ACCESS_ACCEPT);
    ASSERT_FALSE(account(1, "S" + std::to_string(i), station).empty());
  }
  ASSERT_EQ(view_->OnlineList().RowCount(), 3);

  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(accept(static_cast<std::uint8_t>(i), "flood-" + std::to_string(i)), RADIUS_ACCESS_ACCEPT) << i;
    ASSERT_LE(server.Sessions().Size(), RadiusSessionTable::MAX_ROWS) << i;
  }
  EXPECT_EQ(server.Sessions().Size(), RadiusSessionTable::MAX_ROWS);
  // The newest stations are there, the oldest went first.
  EXPECT_TRUE(server.Sessions().FindByStation(PAP_NAS, "flood-4999"));
  EXPECT_FALSE(server.Sessions().FindByStation(PAP_NAS, "flood-0"));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(server.Sessions().FindBySessionId(PAP_NAS, "S" + std::to_string(i)));
    // Its accepted row, older than every flood row, went first: the station finds the started row.
    const auto key = server.Sessions().FindByStation(PAP_NAS, "started-" + std::to_string(i));
    ASSERT_TRUE(key);
    EXPECT_TRUE(server.Sessions().At(*key).started);
  }
  EXPECT_EQ(view_->OnlineList().RowCount(), 3);
  EXPECT_FALSE(home_.Exists("radius_error.txt"));

  // Ten minutes on, the rows that never started are gone.
  clock_.monotonicMs += RadiusSessionTable::UNSTARTED_LIFETIME_MS;
  server.OnTimer();
  EXPECT_EQ(server.Sessions().Size(), 3u);
  // A started session still ends at its Stop.
  ASSERT_FALSE(account(2, "S0", "started-0").empty());
  EXPECT_EQ(view_->OnlineList().RowCount(), 2);
  EXPECT_EQ(Rows("select ipaddr from history"), "started-0");

  // A table full of started sessions refuses the accept before the portal is asked, with a line, and
  // takes no new Start; both are answered.
  for (std::size_t i = server.Sessions().Size(); i < RadiusSessionTable::MAX_ROWS; ++i) {
    RadiusSessionTable::Row row;
    row.nas = PAP_NAS;
    row.station = "held-" + std::to_string(i);
    row.sessionId = "H" + std::to_string(i);
    row.started = true;
    server.Sessions().Append(row);
  }
  const unsigned checks = sim_.Count("/checkuser.php");
  EXPECT_EQ(accept(2, "one-more"), RADIUS_ACCESS_REJECT);
  EXPECT_EQ(sim_.Count("/checkuser.php"), checks);
  EXPECT_FALSE(account(1, "S-new", "one-more").empty());
  EXPECT_EQ(view_->OnlineList().RowCount(), 2);
  EXPECT_EQ(server.Sessions().Size(), RadiusSessionTable::MAX_ROWS);
  // The station of a row that is there is accepted again: its row is replaced, no new one is needed.
  EXPECT_EQ(accept(3, "held-10"), RADIUS_ACCESS_ACCEPT);
  const std::string log = home_.Read("radius_error.txt");
  EXPECT_NE(log.find(GbkFromUtf8("Radius会话表已满，拒绝认证，NAS设备IP：127.0.0.16，")), std::string::npos) << log;
  EXPECT_NE(log.find(GbkFromUtf8("Radius会话表已满，记帐开始未记录，NAS设备IP：127.0.0.16，")), std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

// A NAS repeats its request while the portal trickles its answer: the repeats are answered from
// memory with the very same bytes, and the portal is asked once.
TEST_F(RadiusDbTest, ARetransmissionDuringATricklingPortalIsAnsweredFromMemory) {
  AddUser("alice", "pw");
  PortalPasses("u-alice");
  sim_.SetFault("/checkuser.php", portalsim::FaultMode::Trickle, 10);
  StartServer();
  CRadiusServerWnd& server = view_->RadiusServer();
  UdpPeer nas(PAP_NAS);
  ASSERT_TRUE(nas.Ok());
  const std::string request = PapRequest(42, "02-00-00-00-00-42");
  ASSERT_TRUE(nas.SendTo(request, RADIUS_SERVER, authPort_));
  // The repeats leave once the portal has the check, while the server waits for its answer.
  bool repeated = false;
  std::thread repeater([&] {
    for (int i = 0; i < 2000 && sim_.Count("/checkuser.php") == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    repeated = sim_.Count("/checkuser.php") == 1 && nas.SendTo(request, RADIUS_SERVER, authPort_) &&
               nas.SendTo(request, RADIUS_SERVER, authPort_);
  });
  const int fd = server.AuthSocket();
  ASSERT_TRUE(WaitReadable(fd, 2000));
  server.OnSocketReady(fd);
  repeater.join();
  ASSERT_TRUE(repeated);
  while (WaitReadable(fd, 200)) server.OnSocketReady(fd);
  const auto replies = nas.ReceiveAll(200);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].bytes[0], RADIUS_ACCESS_ACCEPT);
  EXPECT_TRUE(ResponseAuthenticatorOk(replies[0].bytes, request, NAS_SECRET));
  EXPECT_EQ(replies[1].bytes, replies[0].bytes);
  EXPECT_EQ(replies[2].bytes, replies[0].bytes);
  EXPECT_EQ(sim_.Count("/checkuser.php"), 1u);
  EXPECT_EQ(server.Sessions().Size(), 1u);

  // A new request (another Identifier) from the same NAS is decided anew.
  ASSERT_TRUE(nas.SendTo(PapRequest(43, "02-00-00-00-00-42"), RADIUS_SERVER, authPort_));
  ASSERT_TRUE(WaitReadable(fd, 2000));
  server.OnSocketReady(fd);
  ASSERT_TRUE(nas.Receive(2000));
  EXPECT_EQ(sim_.Count("/checkuser.php"), 2u);
}

// radclient itself repeats the request while the portal trickles: one check, one Accept.
TEST_F(RadiusDbTest, RadclientRetriesReachThePortalOnce) {
  AddUser("alice", "pw");
  PortalPasses("u-alice");
  sim_.SetFault("/checkuser.php", portalsim::FaultMode::Trickle, 15);
  StartServer();
  const PeerRun run = Radclient(PAP_NAS, "User-Name = \"alice\"\nUser-Password = \"pw\"", false, {"-t", "1", "-r", "4"});
  EXPECT_NE(run.output.find("Received Access-Accept"), std::string::npos) << run.output;
  EXPECT_EQ(sim_.Count("/checkuser.php"), 1u) << run.output;
}

}  // namespace
}  // namespace qor::test
