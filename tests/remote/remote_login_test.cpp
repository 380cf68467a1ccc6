// Login and accepting of the console's remote-management service: real sockets on loopback against
// the headless view, and a shell peer written from the protocol's byte tables.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/common/remote_protocol.h"
#include "console/engine/qor_monitor_view.h"
#include "console/remote/remote_server.h"
#include "console/remote/remote_service_config.h"
#include "tests/remote/remote_client.h"
#include "tests/remote/remote_fixture.h"
#include "tests/support/paths.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_address.h"

namespace qor::test {
namespace {

using RemoteLogin = RemoteViewTest;

TEST_F(RemoteLogin, ProofTable) {
  const std::string proof = DefaultRemoteProof();
  struct Case {
    int line;
    std::vector<std::string> writes;
    bool accepted;
  };
  const Case cases[] = {
      {__LINE__, {proof}, true},
      {__LINE__, {MakePasswordProof("6094")}, false},
      {__LINE__, {proof.substr(0, 11), proof.substr(11)}, true},
      {__LINE__, {proof + "x"}, false},
      {__LINE__, {proof + std::string(1, '\0') + "xyz"}, false},
      {__LINE__, {std::string(28, '\0')}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RemoteTestClient command;
    RemoteTestClient status;
    ASSERT_TRUE(command.Connect(Port()));
    ASSERT_TRUE(status.Connect(Port()));
    ASSERT_TRUE(WaitFor([&] { return Server().StatusConnected(); }));
    for (const auto& w : c.writes) {
      command.Send(w);
      PumpFor(30);
    }
    if (c.accepted) {
      EXPECT_EQ(command.Read(2), "11");
      EXPECT_TRUE(Server().LoggedIn());
      command.Close();
      EXPECT_TRUE(status.WaitClosed());
    } else {
      EXPECT_TRUE(command.WaitClosed());
      EXPECT_TRUE(status.WaitClosed());
      // The address's pause runs out.
      clock_.Advance(60);
    }
    EXPECT_TRUE(WaitFor([&] { return !Server().CommandConnected() && Server().Accepting(); }));
  }
}

TEST_F(RemoteLogin, ASilentConnectionEndsAtTheLoginTimeOut) {
  RemoteTestClient command;
  ASSERT_TRUE(command.Connect(Port()));
  ASSERT_TRUE(WaitFor([&] { return Server().CommandConnected(); }));
  EXPECT_TRUE(Server().LoginTimer().isActive());
  EXPECT_TRUE(command.StaysOpen());
  Server().OnLoginTimeout();
  EXPECT_TRUE(command.WaitClosed());
  // A half proof holds the slot no longer either.
  ASSERT_TRUE(command.Connect(Port()));
  command.Send(DefaultRemoteProof().substr(0, 20));
  ASSERT_TRUE(WaitFor([&] { return Server().CommandConnected(); }));
  PumpFor(50);
  Server().OnLoginTimeout();
  EXPECT_TRUE(command.WaitClosed());
}

TEST_F(RemoteLogin, AStatusConnectionFromAnotherAddressIsTurnedAway) {
  RemoteTestClient command;
  RemoteTestClient stranger;
  RemoteTestClient status;
  ASSERT_TRUE(command.Connect(Port(), "127.0.0.1"));
  ASSERT_TRUE(WaitFor([&] { return Server().CommandConnected(); }));
  ASSERT_TRUE(stranger.Connect(Port(), "127.0.0.2"));
  EXPECT_TRUE(stranger.WaitClosed());
  EXPECT_FALSE(Server().StatusConnected());
  EXPECT_TRUE(command.StaysOpen());
  // The console's own status connection still comes, and then the pushes go to it.
  ASSERT_TRUE(status.Connect(Port(), "127.0.0.1"));
  ASSERT_TRUE(WaitFor([&] { return Server().StatusConnected(); }));
  command.Send(DefaultRemoteProof());
  EXPECT_EQ(command.Read(2), "11");
}

TEST_F(RemoteLogin, AThirdClientWaitsUntilBothConnectionsOfTheFirstClose) {
  RemoteTestClient command;
  RemoteTestClient status;
  ASSERT_TRUE(command.Connect(Port()));
  ASSERT_TRUE(status.Connect(Port()));
  command.Send(DefaultRemoteProof());
  ASSERT_EQ(command.Read(2), "11");
  ASSERT_TRUE(Server().StatusConnected());
  EXPECT_FALSE(Server().Accepting());

  RemoteTestClient third;
  ASSERT_TRUE(third.Connect(Port()));  // waits in the backlog
  third.Send(DefaultRemoteProof());
  EXPECT_EQ(third.Read(2, 300), "");
  status.Close();
  EXPECT_TRUE(command.WaitClosed());
  EXPECT_EQ(third.Read(2), "11");
}

std::vector<std::string>* g_remoteLog = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void KeepRemoteLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (g_remoteLog != nullptr && context.category != nullptr && std::string(context.category) == "qor.remote") {
    g_remoteLog->push_back(message.toStdString());
    return;
  }
  if (g_previousHandler != nullptr) g_previousHandler(type, context, message);
}

// Any host can connect: a flood of connections turned away at the accept logs a few lines and then
// one line with the count of those left out, once the window has ended.
TEST_F(RemoteLogin, AFloodOfTurnedAwayConnectionsLogsAFewLinesAndTheirCount) {
  std::vector<std::string> log;
  g_remoteLog = &log;
  g_previousHandler = qInstallMessageHandler(KeepRemoteLog);
  {
    RemoteTestClient command;
    RemoteTestClient status;
    ASSERT_TRUE(command.Connect(Port(), "127.0.0.2"));
    ASSERT_TRUE(status.Connect(Port(), "127.0.0.2"));
    command.Send(MakePasswordProof("guess"));
    EXPECT_TRUE(command.WaitClosed());
  }
  constexpr int FLOOD = 30;
  for (int i = 0; i < FLOOD; ++i) {
    RemoteTestClient early;
    ASSERT_TRUE(early.Connect(Port(), "127.0.0.2"));
    EXPECT_TRUE(early.WaitClosed());
  }
  auto lines = [&](const std::string& part) {
    return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_EQ(lines("REMOTE_DROP_BRAKED"), CLogLimiter::LINES_PER_WINDOW);
  clock_.monotonicMs += CLogLimiter::FIRST_WINDOW_MS;
  EXPECT_TRUE(WaitFor([&] { return lines("REMOTE_LEFT_OUT") == 1; }, 5000));
  const auto count = std::find_if(log.begin(), log.end(), [](const std::string& l) {
    return l.find("REMOTE_LEFT_OUT") != std::string::npos;
  });
  ASSERT_NE(count, log.end());
  EXPECT_NE(count->find("REMOTE_DROP_BRAKED " + std::to_string(FLOOD - CLogLimiter::LINES_PER_WINDOW) + " in 1 s"),
            std::string::npos)
      << *count;
  qInstallMessageHandler(g_previousHandler);
  g_remoteLog = nullptr;
}

TEST_F(RemoteLogin, GuessingIsBrakedPerAddressWhileOthersLogInAtOnce) {
  const std::uint32_t guesser = Ip("127.0.0.2");
  const std::string wrong = MakePasswordProof("guess");
  auto guessingNotices = [&] {
    int n = 0;
    for (const auto& m : notifier_.messages) n += m.find("127.0.0.2") != std::string::npos ? 1 : 0;
    return n;
  };
  // The operator from another address: answered at once, whatever the guesser does.
  auto operatorLogsIn = [&] {
    RemoteTestClient command;
    RemoteTestClient status;
    ASSERT_TRUE(command.Connect(Port(), "127.0.0.3"));
    ASSERT_TRUE(status.Connect(Port(), "127.0.0.3"));
    command.Send(DefaultRemoteProof());
    EXPECT_EQ(command.Read(2), "11");
    command.Close();
    EXPECT_TRUE(status.WaitClosed());
    ASSERT_TRUE(WaitFor([&] { return !Server().CommandConnected() && Server().Accepting(); }));
  };
  // A connection from the guesser in its pause: closed at the accept before any proof is read (even
  // the right one), so it never holds the one connection place.
  auto turnedAway = [&](int refusals) {
    RemoteTestClient early;
    ASSERT_TRUE(early.Connect(Port(), "127.0.0.2"));
    early.Send(DefaultRemoteProof());
    EXPECT_TRUE(early.WaitClosed());
    EXPECT_FALSE(Server().CommandConnected());
    EXPECT_EQ(Server().Brake().Refusals(guesser), refusals);
  };

  std::uint64_t pausedMs = 0;
  std::uint64_t pause = 0;
  for (int guess = 1; guess <= 8; ++guess) {
    SCOPED_TRACE(guess);
    if (guess > 1) {
      turnedAway(guess - 1);
      operatorLogsIn();
      clock_.monotonicMs += pause - 1;
      turnedAway(guess - 1);
      clock_.monotonicMs += 1;
      pausedMs += pause;
    }
    RemoteTestClient command;
    RemoteTestClient status;
    ASSERT_TRUE(command.Connect(Port(), "127.0.0.2"));
    ASSERT_TRUE(status.Connect(Port(), "127.0.0.2"));
    command.Send(wrong);
    EXPECT_TRUE(command.WaitClosed());
    EXPECT_TRUE(status.WaitClosed());
    EXPECT_EQ(Server().Brake().Refusals(guesser), guess);
    pause = std::min<std::uint64_t>(1000u << (guess - 1), 60000);
  }
  // 1 + 2 + 4 + 8 + 16 + 32 + 60 seconds before the eighth guess could even be made.
  EXPECT_EQ(pausedMs, 123000u);
  EXPECT_GE(pausedMs, 30000u);
  // One notice for the streak: the address and the count, never what was sent.
  EXPECT_EQ(guessingNotices(), 1);
  for (const auto& m : notifier_.messages) EXPECT_EQ(m.find(wrong), std::string::npos);
  std::string expected = REMOTE_GUESSING_TEXT;
  expected.replace(expected.find("%d"), 2, std::to_string(CRemoteServer::GUESSING_NOTICE_AFTER));
  expected.replace(expected.find("%s"), 2, "127.0.0.2");
  EXPECT_EQ(std::count(notifier_.messages.begin(), notifier_.messages.end(), expected), 1);

  // After its pause, the right proof from the guesser's address is answered and ends the streak.
  clock_.monotonicMs += pause;
  RemoteTestClient command;
  ASSERT_TRUE(command.Connect(Port(), "127.0.0.2"));
  command.Send(DefaultRemoteProof());
  EXPECT_EQ(command.Read(2), "11");
  EXPECT_EQ(Server().Brake().Refusals(guesser), 0);
  EXPECT_EQ(Server().Brake().Size(), 0u);
}

TEST_F(RemoteLogin, ARefusalNeverClosesAnotherAddresssWaitingConnection) {
  RemoteTestClient guess;
  RemoteTestClient guessStatus;
  ASSERT_TRUE(guess.Connect(Port(), "127.0.0.2"));
  ASSERT_TRUE(guessStatus.Connect(Port(), "127.0.0.2"));
  ASSERT_TRUE(WaitFor([&] { return Server().StatusConnected(); }));
  // The operator's connection waits in the backlog behind the guesser's two.
  RemoteTestClient command;
  ASSERT_TRUE(command.Connect(Port(), "127.0.0.3"));
  command.Send(DefaultRemoteProof());
  guess.Send(MakePasswordProof("guess"));
  EXPECT_TRUE(guess.WaitClosed());
  EXPECT_TRUE(guessStatus.WaitClosed());
  EXPECT_EQ(command.Read(2), "11");
  RemoteTestClient status;
  ASSERT_TRUE(status.Connect(Port(), "127.0.0.3"));
  ASSERT_TRUE(WaitFor([&] { return Server().StatusConnected(); }));
  EXPECT_TRUE(command.StaysOpen());
}

TEST_F(RemoteLogin, RequestsOfAnyShapeGetTheirReplyOrEndTheLink) {
  RemoteTestClient command;
  ASSERT_TRUE(command.Connect(Port()));
  command.Send(DefaultRemoteProof());
  ASSERT_EQ(command.Read(2), "11");
  auto header = [](int kind, int code, std::uint32_t length) {
    std::string h;
    h += static_cast<char>(kind);
    h += static_cast<char>(code);
    for (int i = 0; i < 4; ++i) h += static_cast<char>((length >> (8 * i)) & 0xFF);
    return h;
  };
  // An unknown query gets an empty reply; an unknown command the plain one, its payload ignored.
  command.Send(header(0, 5, 0));
  EXPECT_EQ(command.Read(6), header(1, 5, 0));
  command.Send(header(1, 77, 3) + "a\nb");
  EXPECT_EQ(command.Read(6), header(1, 77, 0));
  // A request in pieces is gathered whole; two requests in one write get two replies.
  const std::string q8 = header(0, 8, 0);
  command.Send(q8.substr(0, 3));
  PumpFor(30);
  EXPECT_TRUE(Server().RequestTimer().isActive());
  command.Send(q8.substr(3) + q8);
  const std::string reply = header(1, 8, 9) + "0\r\n0\r\n0\r\n";
  EXPECT_EQ(command.Read(reply.size() * 2), reply + reply);
  EXPECT_FALSE(Server().RequestTimer().isActive());
  // Each request has its own time-out from its first byte: a console that always sends the start of
  // the next request with the end of the last is served as long as each one is whole in time.
  command.Send(q8 + q8.substr(0, 2));
  EXPECT_EQ(command.Read(reply.size()), reply);
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(6);
    command.Send(q8.substr(2) + q8.substr(0, 2));
    EXPECT_EQ(command.Read(reply.size()), reply);
    Server().OnRequestTimeout();
    EXPECT_TRUE(command.StaysOpen(50));
  }
  EXPECT_TRUE(Server().RequestTimer().isActive());
  // A half request ends the link at the request time-out.
  command.Send(q8.substr(2) + header(1, 11, 10) + "10.0");
  EXPECT_EQ(command.Read(reply.size()), reply);
  clock_.Advance(9);
  Server().OnRequestTimeout();
  EXPECT_TRUE(command.StaysOpen(50));
  clock_.Advance(1);
  Server().OnRequestTimeout();
  EXPECT_TRUE(command.WaitClosed());

  // Declared lengths beyond one request end the link before anything is gathered.
  for (std::uint32_t length : {65531u, 0xFFFFFFFAu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(WaitFor([&] { return Server().Accepting(); }));
    RemoteTestClient c;
    ASSERT_TRUE(c.Connect(Port()));
    c.Send(DefaultRemoteProof());
    ASSERT_EQ(c.Read(2), "11");
    c.Send(header(1, 1, length) + "x");
    EXPECT_TRUE(c.WaitClosed());
  }
  // 65,530 bytes of payload are one whole request still.
  ASSERT_TRUE(WaitFor([&] { return Server().Accepting(); }));
  RemoteTestClient big;
  ASSERT_TRUE(big.Connect(Port()));
  big.Send(DefaultRemoteProof());
  ASSERT_EQ(big.Read(2), "11");
  big.Send(header(1, 4, 65530) + std::string(65530, 'z'));
  EXPECT_EQ(big.Read(6), header(1, 4, 0));
}

TEST_F(RemoteLogin, AShellPeerFromTheByteTablesReadsTheStatus) {
  RemoteTestClient status;
  const std::string out = home_.File("reply.hex");
  ChildProcess socat;
  ASSERT_TRUE(socat.Start("/usr/bin/socat",
                          {"socat", "TCP:127.0.0.1:" + std::to_string(Port()),
                           "SYSTEM:sh " + SourceDir() + "/tests/remote/peers/query_status.sh"},
                          {"PROOF=" + DefaultRemoteProof(), "OUT=" + out}));
  ASSERT_TRUE(WaitFor([&] { return home_.Exists("reply.hex") || home_.Exists("reply.hex.err"); }, 10000));
  EXPECT_EQ(socat.Wait(5000), 0) << socat.Output();
  // {1, 8, 9} and three lines: no driver, billing stopped, never paused.
  EXPECT_EQ(home_.Read("reply.hex"), "010809000000300d0a300d0a300d0a");
}

TEST_F(RemoteLogin, StoppingTheServiceClosesTheLinkAndFreesThePort) {
  RemoteTestClient command;
  RemoteTestClient status;
  ASSERT_TRUE(command.Connect(Port()));
  ASSERT_TRUE(status.Connect(Port()));
  command.Send(DefaultRemoteProof());
  ASSERT_EQ(command.Read(2), "11");
  const int port = Port();
  view_->RemoteServerStop();
  EXPECT_FALSE(view_->RemoteServerRunning());
  EXPECT_TRUE(command.WaitClosed());
  EXPECT_TRUE(status.WaitClosed());
  RemoteTestClient late;
  EXPECT_FALSE(late.Connect(port));
  // The port is free at once: the service starts again on it.
  view_->RemoteServerStart();
  EXPECT_TRUE(view_->RemoteServerRunning());
  EXPECT_EQ(Server().Port(), port);
}

}  // namespace
}  // namespace qor::test
