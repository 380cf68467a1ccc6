// Accounting with radclient: the sessions the engine lists and bills, the billing stop and restart,
// the settings command while billing runs, and where the shared secret may be found.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "console/engine/dialog_runner.h"
#include "console/radius/radius_config.h"
#include "console/radius/radius_server.h"
#include "tests/access/service_fixture.h"
#include "tests/radius/radius_db_fixture.h"
#include "tests/radius/radius_test_util.h"

namespace qor::test {
namespace {

bool Answered(const PeerRun& run) { return run.output.find("Received Accounting-Response") != std::string::npos; }

std::string Acct(const std::string& status, const std::string& sessionId, const std::string& name = "alice",
                 const std::string& station = "02-00-00-00-00-01", const std::string& extra = "") {
  std::string a = "Acct-Status-Type = " + status + "\nAcct-Session-Id = \"" + sessionId + "\"\n";
  if (!name.empty()) a += "User-Name = \"" + name + "\"\n";
  if (!station.empty()) a += "Calling-Station-Id = \"" + station + "\"\n";
  return a + extra;
}

TEST_F(RadiusDbTest, StartListsTheSessionOnceAndStopBillsIt) {
  AddUser("alice", "pw");
  StartServer();
  const PeerRun start = Radclient(PAP_NAS, Acct("Start", "S1"), true);
  EXPECT_TRUE(Answered(start)) << start.output << home_.Read("radius_error.txt");
  ASSERT_EQ(view_->OnlineList().RowCount(), 1);
  EXPECT_EQ(view_->OnlineList().Text(0, COnlineListModel::ColAddress), "02-00-00-00-00-01");
  EXPECT_EQ(view_->OnlineList().Text(0, COnlineListModel::ColLoginName), "alice");
  EXPECT_EQ(Rows("select ipaddr, userid from login"), "02-00-00-00-00-01\tu-alice");
  // The repeated start is answered and changes nothing.
  EXPECT_TRUE(Answered(Radclient(PAP_NAS, Acct("Start", "S1"), true)));
  EXPECT_EQ(view_->OnlineList().RowCount(), 1);
  EXPECT_EQ(Rows("select count(*) from login"), "1");
  // An unknown stop and an Interim-Update are answered and change nothing.
  EXPECT_TRUE(Answered(Radclient(PAP_NAS, Acct("Stop", "S9"), true)));
  EXPECT_TRUE(Answered(Radclient(PAP_NAS, Acct("Interim-Update", "S1"), true)));
  EXPECT_EQ(view_->OnlineList().RowCount(), 1);
  // The stop needs no User-Name: the session id finds it.
  clock_.Advance(90);
  EXPECT_TRUE(Answered(Radclient(
      PAP_NAS, Acct("Stop", "S1", "", "", "Acct-Input-Octets = 5000\nAcct-Output-Octets = 3000\n"), true)));
  EXPECT_EQ(view_->OnlineList().RowCount(), 0);
  EXPECT_EQ(Rows("select ipaddr, userid, usetime, datalength from history"), "02-00-00-00-00-01\tu-alice\t90\t6");
  EXPECT_EQ(Rows("select count(*) from login"), "0");
  EXPECT_EQ(view_->RadiusServer().Sessions().Size(), 0u);
}

// The NAS sends the name as the user typed it: the session is the account's, listed under its own
// name; a name that two accounts share, letter case aside, is neither's.
TEST_F(RadiusDbTest, EverySpellingIsListedUnderTheAccountsNameAndAShareNameIsRefused) {
  AddUser("alice", "pw");
  AddUser("Dave", "pw");
  AddUser("dave", "pw");
  for (const char* id : {"u-alice", "u-Dave", "u-dave"}) PortalPasses(id);
  StartServer();
  const PeerRun accept = Radclient(PAP_NAS, "User-Name = \"ALICE\"\nUser-Password = \"pw\"\n"
                                            "Calling-Station-Id = \"02-00-00-00-00-01\"\nAcct-Session-Id = \"S1\"");
  EXPECT_NE(accept.output.find("Received Access-Accept"), std::string::npos) << accept.output;
  ASSERT_TRUE(Answered(Radclient(PAP_NAS, Acct("Start", "S1", "Alice "), true)));
  // Started without an Access-Request of its own: the accounting looks the account up itself.
  ASSERT_TRUE(Answered(Radclient(PAP_NAS, Acct("Start", "S2", "aLiCe", "02-00-00-00-00-02"), true)));
  ASSERT_EQ(view_->OnlineList().RowCount(), 2);
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(view_->OnlineList().Text(row, COnlineListModel::ColLoginName), "alice");
  }
  EXPECT_EQ(Rows("select userid from login order by ipaddr"), "u-alice\nu-alice");

  const PeerRun shared = Radclient(PAP_NAS, "User-Name = \"dave\"\nUser-Password = \"pw\"");
  EXPECT_NE(shared.output.find("Received Access-Reject"), std::string::npos) << shared.output;
  ASSERT_TRUE(Answered(Radclient(PAP_NAS, Acct("Start", "S3", "DAVE", "02-00-00-00-00-03"), true)));
  EXPECT_EQ(view_->OnlineList().RowCount(), 2);
  EXPECT_EQ(Rows("select count(*) from login"), "2");
}

// A client roaming between two access points: both NAS report its station. The first Stop ends the
// first NAS's session only; the other keeps its list row and its login row, even when both rows hold
// the same user and the same second.
TEST_F(RadiusDbTest, OneStopEndsOneSessionOfASharedStation) {
  AddUser("alice", "pw");
  AddUser("bob", "pw");
  StartServer();
  const std::string station = "02-00-00-00-00-07";
  for (const char* second : {"bob", "alice"}) {
    SCOPED_TRACE(second);
    ASSERT_TRUE(Answered(Radclient(PAP_NAS, Acct("Start", "N1", "alice", station), true)));
    ASSERT_TRUE(Answered(Radclient(CHAP_NAS, Acct("Start", "N2", second, station), true)));
    ASSERT_EQ(view_->OnlineList().RowCount(), 2);
    ASSERT_EQ(Rows("select count(*) from login where ipaddr='" + station + "'"), "2");
    clock_.Advance(30);
    EXPECT_TRUE(Answered(Radclient(PAP_NAS, Acct("Stop", "N1", "", ""), true)));
    ASSERT_EQ(view_->OnlineList().RowCount(), 1);
    EXPECT_EQ(view_->OnlineList().Text(0, COnlineListModel::ColAddress), station);
    EXPECT_EQ(view_->OnlineList().Text(0, COnlineListModel::ColLoginName), second);
    EXPECT_EQ(Rows("select ipaddr, userid from login"), station + "\tu-" + second);
    EXPECT_EQ(Rows("select userid from history"), "u-alice");
    // The other NAS's Stop ends the other session and its row.
    EXPECT_TRUE(Answered(Radclient(CHAP_NAS, Acct("Stop", "N2", "", ""), true)));
    EXPECT_EQ(view_->OnlineList().RowCount(), 0);
    EXPECT_EQ(Rows("select count(*) from login"), "0");
    ASSERT_TRUE(db_->Exec("delete from history"));
  }
}

TEST_F(RadiusDbTest, GigawordsAreCountedAndSaturate) {
  AddUser("alice", "pw");
  StartServer();
  struct Case {
    int line;
    std::string counters;
    std::string kilobytes;
  };
  const Case cases[] = {
      {__LINE__, "Acct-Input-Octets = 5000\nAcct-Output-Octets = 3000\nAcct-Input-Gigawords = 1\n", "4194310"},
      {__LINE__, "Acct-Input-Gigawords = 600\nAcct-Output-Gigawords = 600\n", "4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(db_->Exec("delete from history"));
    const std::string id = "G" + std::to_string(c.line);
    ASSERT_TRUE(Answered(Radclient(PAP_NAS, Acct("Start", id), true)));
    ASSERT_TRUE(Answered(Radclient(PAP_NAS, Acct("Stop", id, "", "", c.counters), true)));
    EXPECT_EQ(Rows("select datalength from history"), c.kilobytes);
  }
}

TEST_F(RadiusDbTest, AccountingWithoutIdsIsLoggedAndUnanswered) {
  StartServer();
  const PeerRun run = Radclient(PAP_NAS, "Acct-Status-Type = Accounting-On\n", true, {"-t", "1"});
  EXPECT_FALSE(Answered(run));
  EXPECT_NE(run.exitCode, 0);
  EXPECT_EQ(home_.Read("radius_error.txt").find(GbkFromUtf8("Radius错误记帐包，NAS设备IP：" + std::string(PAP_NAS))), 0u);
}

TEST_F(RadiusDbTest, AFullListAdmitsNothingAndTheStopOnlyDropsTheRow) {
  AddUser("alice", "pw");
  StartServer();
  std::vector<std::unique_ptr<CSessionRecord>> filler;
  while (view_->OnlineList().RowCount() < MAX_SESSIONS) {
    filler.push_back(std::make_unique<CSessionRecord>());
    filler.back()->radius = 1;
    view_->OnlineList().AppendRow({"x", "", "", "", "", "", "", ""}, filler.back().get());
  }
  EXPECT_TRUE(Answered(Radclient(PAP_NAS, Acct("Start", "S1"), true)));
  EXPECT_EQ(home_.Read("moreuser.txt"), "Online user numbers is too large!\r\n");
  EXPECT_EQ(Rows("select count(*) from login"), "0");
  ASSERT_EQ(view_->RadiusServer().Sessions().Size(), 1u);
  EXPECT_EQ(view_->RadiusServer().Sessions().Rows()[0].record, nullptr);
  EXPECT_TRUE(Answered(Radclient(PAP_NAS, Acct("Stop", "S1"), true)));
  EXPECT_EQ(view_->RadiusServer().Sessions().Size(), 0u);
  EXPECT_EQ(view_->OnlineList().RowCount(), MAX_SESSIONS);
  EXPECT_EQ(Rows("select count(*) from history"), "0");
  view_->OnlineList().Clear();
}

TEST_F(RadiusDbTest, BillingRestartEndsNothingTwice) {
  AddUser("alice", "pw");
  PortalPasses("u-alice");
  StartServer();
  ASSERT_TRUE(Answered(Radclient(PAP_NAS, Acct("Start", "OLD"), true)));
  ASSERT_EQ(view_->OnlineList().RowCount(), 1);
  // Billing stops as StopBilling does it: every session ends, then the server stops.
  clock_.Advance(60);
  view_->EndAllSessions();
  view_->RadiusServer().Stop(0);
  EXPECT_EQ(Rows("select count(*) from history"), "1");
  EXPECT_EQ(view_->RadiusServer().Sessions().Rows()[0].record, nullptr);
  // It starts again with the accounting port 0: the session table is not emptied.
  WriteRadiusTxt(authPort_, 0);
  view_->RadiusServer().Start(Ipv4(RADIUS_SERVER), 0, view_->Store(), &view_->Portal());
  EXPECT_EQ(view_->RadiusServer().AccountingSocket(), -1);
  ASSERT_EQ(view_->RadiusServer().Sessions().Size(), 1u);
  // An Access-Accept for the same NAS and station replaces the row, ending nothing.
  const PeerRun accept = Radclient(PAP_NAS, "User-Name = \"alice\"\nUser-Password = \"pw\"\n"
                                            "Calling-Station-Id = \"02-00-00-00-00-01\"");
  EXPECT_NE(accept.output.find("Received Access-Accept"), std::string::npos) << accept.output;
  // The stop of the old session, served directly (no accounting socket): nothing is ended twice.
  const std::string stop = AccountingRequest(
      3, Attr(ATTR_ACCT_SESSION_ID, "OLD") + IntAttr(ATTR_ACCT_STATUS_TYPE, 2) + Attr(ATTR_USER_NAME, "alice") +
             Attr(ATTR_CALLING_STATION_ID, "02-00-00-00-00-01"),
      NAS_SECRET);
  EXPECT_EQ(view_->RadiusServer().HandleAccounting(PAP_NAS, NAS_SECRET, AsRadiusBytes(stop))[0],
            RADIUS_ACCOUNTING_RESPONSE);
  EXPECT_EQ(Rows("select count(*) from history"), "1");
  EXPECT_EQ(view_->OnlineList().RowCount(), 0);
}

// A scripted dialog: it adds a NAS and changes both ports in radius.txt, as the operator would.
class RadiusDialog final : public IDialogRunner {
 public:
  bool RunUrlLogExtensions(std::string&) override { return false; }
  bool RunRadiusSettings(const std::string& programFolder, bool running) override {
    billingRunning = running;
    RadiusConfig config;
    ReadRadiusConfig(programFolder, config);
    config.authPort += 1000;
    config.accountingPort += 1000;
    RadiusNas nas;
    nas.name = "new";
    nas.address = "127.0.0.21";
    nas.secret = NAS_SECRET;
    nas.methodName = "PAP";
    config.nas.push_back(nas);
    return WriteRadiusConfig(programFolder, config);
  }
  bool billingRunning = false;
};

std::uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

TEST_F(RadiusDbTest, SettingsWhileBillingRunsServeTheNewNasAtOnce) {
  AddUser("alice", "pw");
  PortalPasses("u-alice");
  StartServer();
  view_->Basic().radius = 1;
  view_->SetBillingRunningForTesting(true);
  RadiusDialog dialog;
  view_->SetDialogRunner(&dialog);
  EXPECT_FALSE(Radclient("127.0.0.21", "User-Name = \"alice\"\nUser-Password = \"pw\"", false, {"-t", "1"})
                   .output.find("Received") != std::string::npos);
  view_->OnRadiusSettings();
  EXPECT_TRUE(dialog.billingRunning);
  const PeerRun run = Radclient("127.0.0.21", "User-Name = \"alice\"\nUser-Password = \"pw\"");
  EXPECT_NE(run.output.find("Received Access-Accept"), std::string::npos) << run.output;
  EXPECT_EQ(LocalPort(view_->RadiusServer().AuthSocket()), authPort_);
  EXPECT_EQ(LocalPort(view_->RadiusServer().AccountingSocket()), accountingPort_);
  view_->SetBillingRunningForTesting(false);
  view_->SetDialogRunner(nullptr);
}

// Every file under folder whose bytes hold needle.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& needle) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(needle) != std::string::npos) out.push_back(entry.path().string());
  }
  return out;
}

TEST_F(RadiusDbTest, TheSecretIsNeverStoredOrToldInClear) {
  AddUser("alice", "pw");
  PortalPasses("u-alice");
  StartServer();
  EXPECT_NE(Radclient(PAP_NAS, "User-Name = \"alice\"\nUser-Password = \"pw\"").output.find("Access-Accept"),
            std::string::npos);
  // Provoke every log code.
  UdpPeer nas(PAP_NAS);
  UdpPeer stranger("127.0.0.9");
  const std::string good = Packet(1, 1, TestAuthenticator(), Attr(ATTR_USER_NAME, "alice"));
  const std::string start = Attr(ATTR_ACCT_SESSION_ID, "S1") + IntAttr(ATTR_ACCT_STATUS_TYPE, 1);
  CRadiusServerWnd& server = view_->RadiusServer();
  const auto send = [&](UdpPeer& from, const std::string& bytes, bool accounting) {
    const int fd = accounting ? server.AccountingSocket() : server.AuthSocket();
    ASSERT_TRUE(from.SendTo(bytes, RADIUS_SERVER, accounting ? accountingPort_ : authPort_));
    ASSERT_TRUE(WaitReadable(fd, 2000));
    server.OnSocketReady(fd);
  };
  send(stranger, good, false);
  send(nas, good + "x", false);
  send(nas, WithMessageAuthenticator(good, "wrong"), false);
  send(nas, Packet(12, 1, TestAuthenticator(), ""), false);
  send(stranger, good, true);
  send(nas, good + "x", true);
  send(nas, good, true);
  send(nas, AccountingRequest(1, start, NAS_SECRET, 1), true);
  send(nas, AccountingRequest(1, start, NAS_SECRET), true);
  const std::string log = Utf8FromGbk(home_.Read("radius_error.txt"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 9) << log;
  EXPECT_EQ(FilesHolding(home_.Path(), NAS_SECRET), std::vector<std::string>{});
  for (const std::string& m : notifier_.messages) EXPECT_EQ(m.find(NAS_SECRET), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(home_.File("radius.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(home_.Read("radius.txt").find("\r\nQS1:"), std::string::npos);
}

}  // namespace
}  // namespace qor::test
