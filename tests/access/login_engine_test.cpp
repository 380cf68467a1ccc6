// The login server and the portal command listener with the headless engine: qorfiltersim in-process
// as the driver, a fresh qordb on the private server, the portal stand-in on its own thread and real
// UDP clients on 127.0.0.x (login_engine_fixture.h). The view reaches the services through ViewAdmission.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "console/access/manage_client.h"
#include "console/access/pc_server.h"
#include "console/access/portal_client.h"
#include "bench/login_server_load.h"
#include "console/common/gbk.h"
#include "console/common/refusal_budget.h"
#include "simulator/portal/portal_command.h"
#include "simulator/portal/portal_sim.h"
#include "tests/access/service_fixture.h"
#include "tests/access/login_engine_fixture.h"
#include "tests/database/store_fixture.h"
#include "tests/engine/admission_fixture.h"

namespace qor::test {
namespace {

TEST_F(LoginServerEngineTest, LoginIsAdmittedKeptAliveAndLoggedOutOnce) {
  Account("alice", "u-alice");
  const std::string address = ClientAddress(1);
  EXPECT_EQ(Login(address, "alice"), Welcome("time=3600,flow=500"));
  EXPECT_TRUE(SimAdmitted(address));
  EXPECT_EQ(LoginRows(address), 1);
  const CSessionRecord* r = view_->Table().RecordOf(Ipv4(address));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->loginName, "alice");
  EXPECT_EQ(r->clientLogin, 1u);
  ASSERT_EQ(server_.Clients().size(), 1u);

  // The same account again from there: welcomed at once, nothing admitted twice.
  EXPECT_EQ(Login(address, "alice"), Welcome(""));
  EXPECT_EQ(view_->Table().onlineCount, 1);

  clock_.Advance(30);
  Send(address, "contact from alice", false);
  EXPECT_EQ(server_.Clients()[0].lastContact, static_cast<std::uint32_t>(clock_.monotonicMs));

  for (int i = 0; i < 5; ++i) Send(address, "logout", false);
  EXPECT_FALSE(SimAdmitted(address));
  EXPECT_EQ(LoginRows(address), 0);
  EXPECT_EQ(HistoryRows(address), 1);
  EXPECT_TRUE(server_.Clients().empty());
  ExpectConsistent();
}

TEST_F(LoginServerEngineTest, SweepEndsOnlyTheSilentIdleSessionAndKeepsItsNeighbours) {
  for (int i = 1; i <= 3; ++i) {
    Account("s" + std::to_string(i), "u-s" + std::to_string(i));
    ASSERT_EQ(Login(ClientAddress(i), "s" + std::to_string(i)), Welcome("time=3600,flow=500"));
  }
  clock_.Advance(59);
  Send(ClientAddress(1), "contact from s1", false);
  Send(ClientAddress(3), "contact from s3", false);
  clock_.Advance(2);

  // Silent, but the driver saw its traffic lately: the engine keeps it and the row stays.
  CSessionRecord* middle = view_->Table().RecordOf(Ipv4(ClientAddress(2)));
  ASSERT_NE(middle, nullptr);
  middle->idleRounds = 5;
  server_.OnTimer();
  EXPECT_TRUE(SimAdmitted(ClientAddress(2)));
  EXPECT_EQ(server_.Clients().size(), 3u);

  // Idle for 12 rounds: ended, and only its row goes.
  middle->idleRounds = 12;
  server_.OnTimer();
  EXPECT_FALSE(SimAdmitted(ClientAddress(2)));
  EXPECT_EQ(LoginRows(ClientAddress(2)), 0);
  ASSERT_EQ(server_.Clients().size(), 2u);
  EXPECT_EQ(server_.Clients()[0].address, Ipv4(ClientAddress(1)));
  EXPECT_EQ(server_.Clients()[1].address, Ipv4(ClientAddress(3)));
  for (int i : {1, 3}) {
    EXPECT_TRUE(SimAdmitted(ClientAddress(i))) << i;
    EXPECT_EQ(LoginRows(ClientAddress(i)), 1) << i;
  }
  // The last client's logout still finds its row.
  Send(ClientAddress(3), "logout", false);
  EXPECT_FALSE(SimAdmitted(ClientAddress(3)));
  ExpectConsistent();
}

TEST_F(LoginServerEngineTest, RowOfASessionEndedElsewhereIsNoLongerWelcomed) {
  Account("alice", "u-alice");
  const std::string address = ClientAddress(1);
  // Online through the portal first: the login is welcomed on that session.
  view_->AdmitSessionFromManageClient(address, "alice", "u-alice", "计时", 3600, 0, "");
  ASSERT_TRUE(SimAdmitted(address));
  EXPECT_EQ(Login(address, "alice"), Welcome("time=3600,flow=500"));
  EXPECT_EQ(server_.Clients().size(), 1u);

  // The portal's session ends; the login server never hears of it.
  admission_->EndSession(Ipv4(address));
  ASSERT_FALSE(SimAdmitted(address));
  EXPECT_EQ(server_.Clients().size(), 1u);

  // The next login is a real admission.
  EXPECT_EQ(Login(address, "alice"), Welcome("time=3600,flow=500"));
  EXPECT_TRUE(SimAdmitted(address));
  EXPECT_EQ(LoginRows(address), 1);
  const CSessionRecord* r = view_->Table().RecordOf(Ipv4(address));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->clientLogin, 1u);
  ExpectConsistent();
}

// One host sends refused logins as fast as a loop can, for an unknown account and then for one the
// portal refuses, while a guest logs in, keeps alive and logs out as the login client does. The server
// runs on the event loop with the console's clock following real time, so that the brake runs out as it
// would; every answer of the guest's must come within a second, and each keep-alive and the one logout
// (sent once, not five times) must be handled.
TEST_F(LoginServerEngineTest, FloodOfRefusedLoginsStarvesNoOtherGuest) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  Account("alice", "u-alice");
  AddUser("bob", "u-bob");
  portalsim::PortalAccount refused;
  refused.userId = "u-bob";
  refused.pass = "false";
  portalSim_.SetAccount(refused);

  const std::string guest = ClientAddress(1);
  FollowRealTime();
  const auto start = Clock::now();
  auto row = [&] { return Row(guest); };

  enum Flood { UNKNOWN, PORTAL_REFUSED };
  std::atomic<int> flood{UNKNOWN};
  std::atomic<long> sent[2] = {0, 0};
  UdpPeer flooder(ClientAddress(2));
  std::jthread floodThread([&](const std::stop_token& stop) {
    const std::string requests[2] = {BuildLoginRequest("nobody", LoginProof("nobody", "pw")),
                                     BuildLoginRequest("bob", LoginProof("bob", "pw"))};
    while (!stop.stop_requested()) {
      const int kind = flood;
      flooder.SendTo(Ipv4(lanText_), port_, requests[kind]);
      ++sent[kind];
    }
  });

  int history = 0;
  Clock::time_point portalPhase;
  for (const Flood kind : {UNKNOWN, PORTAL_REFUSED}) {
    SCOPED_TRACE(kind == UNKNOWN ? "unknown account" : "portal refusal");
    flood = kind;
    const auto phaseStart = Clock::now();
    if (kind == PORTAL_REFUSED) portalPhase = phaseStart;
    ServeFor(milliseconds(300));  // the flood under way before the guest comes

    UdpPeer client(guest);
    std::optional<std::string> reply;
    ASSERT_TRUE(client.SendTo(Ipv4(lanText_), port_,
                              BuildLoginRequest("alice", LoginProof("alice", "pw"), "00-11-22-33-44-55")));
    EXPECT_TRUE(ServeUntil(
        [&] {
          if (auto d = client.Receive(0)) reply = d->bytes;
          return reply.has_value();
        },
        milliseconds(1000)))
        << "no answer to the guest's login within a second";
    EXPECT_EQ(reply, Welcome("time=3600,flow=500"));
    ASSERT_NE(row(), nullptr);

    for (int k = 0; k < 3; ++k) {
      ServeFor(milliseconds(150));
      ++realBase_;  // a millisecond on: the keep-alive's time differs from the last contact's
      SyncClock();
      const auto sentAt = static_cast<std::uint32_t>(clock_.monotonicMs);
      UdpPeer once(guest);
      ASSERT_TRUE(once.SendTo(Ipv4(lanText_), port_, BuildKeepAlive("alice")));
      EXPECT_TRUE(ServeUntil(
          [&] { return row() != nullptr && static_cast<std::int32_t>(row()->lastContact - sentAt) >= 0; },
          milliseconds(1000)))
          << "keep-alive " << k << " not handled within a second";
    }

    ServeFor(milliseconds(150));
    UdpPeer once(guest);
    ASSERT_TRUE(once.SendTo(Ipv4(lanText_), port_, std::string(LOGOUT_DATAGRAM)));
    EXPECT_TRUE(ServeUntil([&] { return !view_->Table().RecordOf(Ipv4(guest)); }, milliseconds(1000)))
        << "the logout did not end the session within a second";
    ++history;
    EXPECT_EQ(row(), nullptr);
    EXPECT_FALSE(SimAdmitted(guest));
    EXPECT_EQ(LoginRows(guest), 0);
    EXPECT_EQ(HistoryRows(guest), history);
    const auto phaseEnd = phaseStart + milliseconds(1500);
    ServeUntil([&] { return Clock::now() >= phaseEnd; }, milliseconds(1500));
  }
  floodThread.request_stop();
  floodThread.join();
  const double floodSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double portalSeconds = std::chrono::duration<double>(Clock::now() - portalPhase).count();

  // A real flood, and about one answer and one portal check a second for it.
  EXPECT_GT(sent[UNKNOWN], 1000);
  EXPECT_GT(sent[PORTAL_REFUSED], 1000);
  int answers = 0;
  while (flooder.Receive(0)) ++answers;
  EXPECT_GE(answers, 2);
  EXPECT_LE(answers, static_cast<int>(floodSeconds) + 2);
  const unsigned bobChecks = PortalChecksOf("u-bob");
  EXPECT_GE(bobChecks, 1u);
  EXPECT_LE(bobChecks, static_cast<unsigned>(portalSeconds) + 1);
  ExpectConsistent();
}

// Logins the portal refuses, from 1,024 forged addresses at 50,000 a second. An online guest's
// keep-alives and its one logout are handled at once, another guest gets in within two sends of the
// login client (4.5 s), and the portal hears of the flood at most about 20 times a second.
TEST_F(LoginServerEngineTest, FloodFromManyAddressesKeepsLogoutsGuestsAndThePortalBudget) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  Account("alice", "u-alice");
  Account("carol", "u-carol");
  AddUser("bob", "u-bob");
  portalsim::PortalAccount refused;
  refused.userId = "u-bob";
  refused.pass = "false";
  portalSim_.SetAccount(refused);
  const std::string online = ClientAddress(1);
  const std::string newcomer = ClientAddress(2);
  FollowRealTime();
  const auto first = LoginOnLoop(online, "alice", milliseconds(4500));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->first, Welcome("time=3600,flow=500"));

  std::atomic<long> sent{0};
  std::atomic<int> answers{0};
  const std::string request = BuildLoginRequest("bob", LoginProof("bob", "pw"));
  std::jthread floodThread([&](const std::stop_token& stop) {
    // 127.1.x.y, 1,024 of them in turn.
    FloodFromForgedSources(
        stop, Ipv4(lanText_), port_,
        [&](std::uint32_t i) { return std::pair{htonl(0x7F010000u | (i % 1024)), request}; }, sent, &answers);
  });
  const unsigned checksBefore = PortalChecksOf("u-bob");
  const auto floodStart = Clock::now();
  ServeFor(milliseconds(500));

  auto keepAlive = [&](int k) {
    ++realBase_;  // a millisecond on: the keep-alive's time differs from the last contact's
    SyncClock();
    const auto sentAt = static_cast<std::uint32_t>(clock_.monotonicMs);
    UdpPeer once(online);
    ASSERT_TRUE(once.SendTo(Ipv4(lanText_), port_, BuildKeepAlive("alice")));
    EXPECT_TRUE(ServeUntil(
        [&] { return Row(online) != nullptr && static_cast<std::int32_t>(Row(online)->lastContact - sentAt) >= 0; },
        milliseconds(1000)))
        << "keep-alive " << k << " not handled within a second";
  };
  keepAlive(0);
  const auto answer = LoginOnLoop(newcomer, "carol", milliseconds(4500));
  ASSERT_TRUE(answer) << "no answer to the other guest's login within two sends";
  EXPECT_EQ(answer->first, Welcome("time=3600,flow=500"));
  keepAlive(1);
  ServeFor(milliseconds(300));
  keepAlive(2);
  UdpPeer bye(online);
  ASSERT_TRUE(bye.SendTo(Ipv4(lanText_), port_, std::string(LOGOUT_DATAGRAM)));  // once, not five times
  EXPECT_TRUE(ServeUntil([&] { return !view_->Table().RecordOf(Ipv4(online)); }, milliseconds(1000)))
      << "the logout did not end the session within a second";
  ServeUntil([&] { return Clock::now() - floodStart >= milliseconds(2500); }, milliseconds(2500));
  floodThread.request_stop();
  floodThread.join();
  const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();

  EXPECT_GT(sent, 40000 * floodSeconds / 2) << "not a real flood";
  EXPECT_GE(answers, 1);
  const unsigned checks = PortalChecksOf("u-bob") - checksBefore;
  EXPECT_LE(checks, static_cast<unsigned>(20 * floodSeconds) + 2);
  EXPECT_EQ(Row(online), nullptr);
  EXPECT_FALSE(SimAdmitted(online));
  EXPECT_EQ(LoginRows(online), 0);
  EXPECT_EQ(HistoryRows(online), 1);
  EXPECT_TRUE(SimAdmitted(newcomer));
  ExpectConsistent();
}

// Refused logins, each its own (guesses of an account's password), from 200,000 forged addresses at
// 50,000 a second: far more addresses than the server holds, each sending every 4 s. The database is
// asked about the suspects' share a second (not once per address), and another guest gets in within
// two sends of the login client (4.5 s).
TEST_F(LoginServerEngineTest, VariedRefusalsFromMoreAddressesThanItHoldsCostTheShareAlone) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  AddUser("alice", "u-alice");
  Account("carol", "u-carol");
  FollowRealTime();
  constexpr std::uint32_t ADDRESSES = 200000;
  std::atomic<long> sent{0};
  std::jthread floodThread([&](const std::stop_token& stop) {
    // 127.1.0.0 on, 200,000 of them in turn. Each proof its own (any 16 bytes but the right proof are
    // a wrong password).
    FloodFromForgedSources(stop, Ipv4(lanText_), port_, [](std::uint32_t i) {
      Md5Hash proof{};
      std::memcpy(proof.data(), &i, sizeof i);
      return std::pair{htonl(0x7F000000u | (0x10000u + i % ADDRESSES)), BuildLoginRequest("alice", proof)};
    }, sent);
  });
  ServeFor(milliseconds(500));
  const long questionsBefore = SessionQuestions(view_->Store());
  const auto measured = Clock::now();
  const auto answer = LoginOnLoop(ClientAddress(2), "carol", milliseconds(4500));
  ServeUntil([&] { return Clock::now() - measured >= milliseconds(3000); }, milliseconds(3000));
  const double seconds = std::chrono::duration<double>(Clock::now() - measured).count();
  const long questions = SessionQuestions(view_->Store()) - questionsBefore;
  floodThread.request_stop();
  floodThread.join();
  const double floodSeconds = seconds + 0.5;

  ASSERT_TRUE(answer) << "no answer to the other guest's login within two sends";
  EXPECT_EQ(answer->first, Welcome("time=3600,flow=500"));
  EXPECT_TRUE(SimAdmitted(ClientAddress(2)));
  EXPECT_GT(sent, 40000 * floodSeconds / 2) << "not a real flood";
  // The share: 20 a second, 25 at once; a refused guess asks the database once, the guest's login and
  // admission a few times, and each reading of the count is a statement of its own.
  const double share = CRefusalBudget::SHARE_PER_SECOND + CRefusalBudget::RESEND_RESERVE +
                       (CRefusalBudget::SHARE_PER_SECOND + 1) * seconds;
  EXPECT_LE(questions, static_cast<long>(share) + 20) << "over " << seconds << " s";
  ExpectConsistent();
}

// An online guest sends its own login again, 50,000 times a second: the repeats are answered from the
// server's table, at most one a second, without the portal; another guest gets in at its first send.
TEST_F(LoginServerEngineTest, OnlineGuestRepeatingItsLoginStarvesNoOtherGuest) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  Account("alice", "u-alice");
  Account("carol", "u-carol");
  const std::string online = ClientAddress(1);
  const std::string newcomer = ClientAddress(2);
  FollowRealTime();
  const auto first = LoginOnLoop(online, "alice", milliseconds(4500));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->first, Welcome("time=3600,flow=500"));
  const unsigned checks = PortalChecksOf("u-alice");

  std::atomic<long> sent{0};
  UdpPeer repeater(online);
  std::jthread floodThread([&](const std::stop_token& stop) {
    const std::string request = BuildLoginRequest("alice", LoginProof("alice", "pw"), "00-11-22-33-44-55");
    auto paced = Clock::now();
    for (int i = 0; !stop.stop_requested(); ++i) {
      if (repeater.SendTo(Ipv4(lanText_), port_, request)) ++sent;
      if (i % 500 == 499) {  // 500 datagrams every 10 ms: 50,000 a second
        paced += milliseconds(10);
        std::this_thread::sleep_until(paced);
      }
    }
  });
  const auto floodStart = Clock::now();
  ServeFor(milliseconds(300));
  const auto answer = LoginOnLoop(newcomer, "carol", milliseconds(2500));
  ASSERT_TRUE(answer) << "no answer to the other guest's login at its first send";
  EXPECT_EQ(answer->first, Welcome("time=3600,flow=500"));
  ServeUntil([&] { return Clock::now() - floodStart >= milliseconds(2000); }, milliseconds(2000));
  floodThread.request_stop();
  floodThread.join();
  const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
  ServeFor(milliseconds(50));

  EXPECT_GT(sent, 40000 * floodSeconds / 2) << "not a real flood";
  int welcomes = 0;
  while (const auto reply = repeater.Receive(0)) {
    EXPECT_EQ(reply->bytes, Welcome(""));
    ++welcomes;
  }
  EXPECT_GE(welcomes, 1);
  EXPECT_LE(welcomes, static_cast<int>(floodSeconds) + 2);
  EXPECT_EQ(PortalChecksOf("u-alice"), checks);
  EXPECT_TRUE(SimAdmitted(online));
  EXPECT_EQ(LoginRows(online), 1);
  EXPECT_EQ(view_->Table().onlineCount, 2);
  ExpectConsistent();
}

TEST_F(LoginServerEngineTest, ABindingHoldsForEverySpellingOfTheAccount) {
  Account("bob", "u-bob");
  const std::string bound = ClientAddress(1);
  const std::string other = ClientAddress(2);
  const std::string welcome = Welcome("time=3600,flow=500");
  const std::string mismatch = GbkFromUtf8(REPLY_IP_MISMATCH);
  const std::string unknown = GbkFromUtf8(REPLY_NO_ACCOUNT);
  // The account is "bob"; the binding is written as the operator wrote it. The database matches the
  // name without ASCII case and trailing blanks; a leading blank or full-width letters are another
  // name, which no account has.
  struct Case {
    int line;
    std::string binding;
    std::string typed;
    std::string fromBound;
    std::string fromOther;
  } cases[] = {
      {__LINE__, "bob", "bob", welcome, mismatch},
      {__LINE__, "bob", "BOB", welcome, mismatch},
      {__LINE__, "bob", "Bob", welcome, mismatch},
      {__LINE__, "bob", "bob ", welcome, mismatch},
      {__LINE__, "bob", "bOb  ", welcome, mismatch},
      {__LINE__, "BOB", "bob", welcome, mismatch},
      {__LINE__, "bob", "ｂｏｂ", unknown, unknown},
      {__LINE__, "bob", "ＢＯＢ", unknown, unknown},
      {__LINE__, "bob", " bob", unknown, unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << ": \"" << c.typed << "\"");
    clock_.Advance(2);  // the login client's resend interval, past the brake of the last refusal
    view_->Bindings() = {{c.binding}, {""}, {bound}};
    const std::string name = GbkFromUtf8(c.typed);
    const std::string request = BuildLoginRequest(name, LoginProof(name, "pw"), "00-11-22-33-44-55");

    EXPECT_EQ(Send(other, request, true), c.fromOther);
    EXPECT_FALSE(SimAdmitted(other));
    EXPECT_EQ(LoginRows(other), 0);

    EXPECT_EQ(Send(bound, request, true), c.fromBound);
    if (c.fromBound != welcome) {
      EXPECT_FALSE(SimAdmitted(bound));
      continue;
    }
    // Admitted under the account's own name, whatever was typed; the keep-alive repeats the typed one.
    const CSessionRecord* r = view_->Table().RecordOf(Ipv4(bound));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->loginName, "bob");
    EXPECT_EQ(view_->OnlineList().Text(r->listRow, 1), "bob");
    EXPECT_EQ(Scalar("select userid from login where ipaddr='" + bound + "'"), "u-bob");
    clock_.Advance(1);
    Send(bound, "contact from " + name, false);
    ASSERT_EQ(server_.Clients().size(), 1u);
    EXPECT_EQ(server_.Clients()[0].lastContact, static_cast<std::uint32_t>(clock_.monotonicMs));
    Send(bound, "logout", false);
    EXPECT_FALSE(SimAdmitted(bound));
  }
  ExpectConsistent();
}

TEST_F(LoginServerEngineTest, ANameOfTwoAccountsLogsInAsNeither) {
  Account("Alice", "u-alice1");
  Account("alice", "u-alice2");
  Account("carol", "u-carol");
  const std::string address = ClientAddress(1);
  const std::vector<std::string> names = {"alice", "Alice", "ALICE", "alice "};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    clock_.Advance(2);  // the login client's resend interval, past the brake of the last refusal
    EXPECT_EQ(Login(address, name), GbkFromUtf8(REPLY_NO_ACCOUNT));
    EXPECT_FALSE(SimAdmitted(address));
  }
  EXPECT_EQ(Scalar("select count(*) from login"), "0");
  // Each refusal is told in dberror.txt, naming both accounts.
  std::vector<std::string> lines;
  std::istringstream log(home_.Read("dberror.txt"));
  for (std::string line; std::getline(log, line);) {
    if (line.find("names two accounts") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("login name \"" + names[i] + "\" refused", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find("\"u-alice1\" (login name \"Alice\")"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("\"u-alice2\" (login name \"alice\")"), std::string::npos) << lines[i];
  }
  // Another account is not disturbed.
  clock_.Advance(2);
  EXPECT_EQ(Login(address, "Carol"), Welcome("time=3600,flow=500"));
  ExpectConsistent();
}

TEST_F(LoginServerEngineTest, PortalCommandsLogInTopUpAndLogOut) {
  AddUser("bob", "u-bob");
  const std::string lan = FreeLoopbackAddress(PORTAL_COMMAND_PORT);
  CManageClientWnd listener;
  ASSERT_TRUE(listener.Create(home_.Path()));
  listener.Start(Ipv4(lan), CManageClientWnd::AllowedPeerFromUrl("http://127.0.0.3/"), *admission_, view_->Store());
  ASSERT_GE(listener.Socket(), 0);
  auto command = [&](const std::string& from, const std::string& kind,
                     const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string error;
    ASSERT_TRUE(portalsim::SendDatagramFrom(from, lan, PORTAL_COMMAND_PORT, portalsim::PortalCommandText(kind, fields),
                                            &error))
        << error;
    ASSERT_TRUE(WaitReadable(listener.Socket(), 5000));
    listener.ReceiveCommand();
  };

  const std::string address = "10.20.0.5";
  command("127.0.0.2", "1", {{"ip", address}, {"id", "u-bob"}, {"tp", "计时"}, {"tm", "600"}, {"dt", "0"}, {"mc", ""}});
  EXPECT_FALSE(SimAdmitted(address));  // not the portal host
  command("127.0.0.3", "1", {{"ip", address}, {"id", "u-bob"}, {"tp", "计时"}, {"tm", "600"}, {"dt", "0"}, {"mc", ""}});
  EXPECT_TRUE(SimAdmitted(address));
  const CSessionRecord* r = view_->Table().RecordOf(Ipv4(address));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->loginName, "bob");
  EXPECT_EQ(r->userId, "u-bob");
  const std::uint32_t before = r->timeAllowance;

  command("127.0.0.1", "3", {{"id", "u-bob"}, {"tm", "300"}, {"dt", "0"}});
  EXPECT_EQ(r->timeAllowance, before + 300);

  command("127.0.0.3", "2", {{"ip", address}});
  EXPECT_FALSE(SimAdmitted(address));
  EXPECT_EQ(view_->Table().RecordOf(Ipv4(address)), nullptr);

  // A portal's "-0" (an account just overdrawn) lets nobody in, and says so in weberror.log; the
  // same login pretty-printed, its fields separated by blanks, gets in with its 600 s.
  command("127.0.0.3", "1", {{"ip", "10.20.0.6"}, {"id", "u-bob"}, {"tp", "1"}, {"tm", "-0"}, {"dt", "0"}, {"mc", ""}});
  EXPECT_FALSE(SimAdmitted("10.20.0.6"));
  EXPECT_NE(home_.Read("weberror.log").find("<tm=-0>"), std::string::npos);
  std::string error;
  const std::string pretty =
      "<data=1\r\n ip=10.20.0.7>\r\n id=u-bob>\r\n tp=1>\r\n tm=\r\n600\r\n>\r\n dt= 0>\r\n mc=>\r\n</data>\r\n";
  ASSERT_TRUE(portalsim::SendDatagramFrom("127.0.0.3", lan, PORTAL_COMMAND_PORT, pretty, &error)) << error;
  ASSERT_TRUE(WaitReadable(listener.Socket(), 5000));
  listener.ReceiveCommand();
  EXPECT_TRUE(SimAdmitted("10.20.0.7"));
  const CSessionRecord* padded = view_->Table().RecordOf(Ipv4("10.20.0.7"));
  ASSERT_NE(padded, nullptr);
  EXPECT_EQ(padded->timeAllowance, 600u);
  listener.Stop();
  ExpectConsistent();
}

// Every portal login the engine turns away leaves one line in weberror.log saying why, with the
// command: the portal shows the guest online and the console does not, and the line tells the
// operator why. A login the engine carries out, or the portal's repeat of one, leaves none.
TEST_F(LoginServerEngineTest, PortalLoginsTheEngineTurnsAwayLeaveOneLineEach) {
  AddUser("bob", "u-bob");
  AddUser("alice", "u-alice");
  AddUser("carol", "u-carol");
  const std::string lan = FreeLoopbackAddress(PORTAL_COMMAND_PORT);
  CManageClientWnd listener;
  ASSERT_TRUE(listener.Create(home_.Path()));
  listener.Start(Ipv4(lan), CManageClientWnd::AllowedPeerFromUrl("http://127.0.0.3/"), *admission_, view_->Store());
  ASSERT_GE(listener.Socket(), 0);
  auto login = [](const std::string& address, const std::string& userId) {
    return portalsim::PortalCommandText(
        "1", {{"ip", address}, {"id", userId}, {"tp", "1"}, {"tm", "600"}, {"dt", "0"}, {"mc", ""}});
  };
  enum Setup { NONE, BINDING, LIST_FULL, DRIVER_REFUSES };
  struct Case {
    int line;
    Setup setup;
    std::string datagram;
    std::string message;  // UTF-8; empty: no line
    bool admitted;        // the address's session is the command's user id's afterwards
  };
  const std::string address = "10.20.1.5";
  const Case cases[] = {
      {__LINE__, NONE, login(address, "u-bob"), "", true},
      {__LINE__, NONE, login(address, "u-bob"), "", true},  // the portal's repeat: nothing changes
      {__LINE__, NONE, login(address, "u-alice"), "WEB服务器登录命令的IP地址已有其他账户在线，已拒绝：", false},
      {__LINE__, BINDING, login("10.20.1.6", "u-carol"), "WEB服务器登录命令的账户已绑定其他IP地址，已拒绝：", false},
      {__LINE__, LIST_FULL, login("10.20.1.7", "u-carol"), "在线用户数已满，WEB服务器登录命令已拒绝：", false},
      {__LINE__, DRIVER_REFUSES, login("10.20.1.8", "u-carol"), "驱动程序未放行WEB服务器登录命令的IP地址，已拒绝：",
       false},
      {__LINE__, NONE, login("10.20.1.9", "u-carol"), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    view_->Bindings() = {{}, {}, {}};
    if (c.setup == BINDING) view_->Bindings() = {{"carol"}, {""}, {"10.20.1.99"}};
    if (c.setup == LIST_FULL) FillWithRadiusRows(MAX_SESSIONS);
    if (c.setup == DRIVER_REFUSES) {
      ASSERT_TRUE(sim_.Control(R"({"cmd":"fail","control":1,"mode":"status0"})").value("ok").toBool());
    }
    const std::string before = home_.Read("weberror.log");
    std::string error;
    ASSERT_TRUE(portalsim::SendDatagramFrom("127.0.0.3", lan, PORTAL_COMMAND_PORT, c.datagram, &error)) << error;
    ASSERT_TRUE(WaitReadable(listener.Socket(), 5000));
    listener.ReceiveCommand();
    if (c.setup == LIST_FULL) RemoveRadiusRows();
    if (c.setup == DRIVER_REFUSES) {
      ASSERT_TRUE(sim_.Control(R"({"cmd":"clear-faults"})").value("ok").toBool());
    }
    std::string text = c.datagram;
    for (char& ch : text) {
      if (ch == '\r' || ch == '\n') ch = ' ';
    }
    EXPECT_EQ(home_.Read("weberror.log"), c.message.empty() ? before : before + GbkFromUtf8(c.message) + text + "\r\n");
    const std::size_t ip = c.datagram.find("<ip=") + 4;
    const std::string at = c.datagram.substr(ip, c.datagram.find('>', ip) - ip);
    const std::size_t id = c.datagram.find("<id=") + 4;
    const std::string userId = c.datagram.substr(id, c.datagram.find('>', id) - id);
    const CSessionRecord* r = view_->Table().RecordOf(Ipv4(at));
    EXPECT_EQ(r != nullptr && r->userId == userId, c.admitted);
  }
  // The first account's session stayed as it was.
  const CSessionRecord* first = view_->Table().RecordOf(Ipv4(address));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->userId, "u-bob");
  listener.Stop();
  ExpectConsistent();
}

}  // namespace
}  // namespace qor::test
