// Login and accepting of the console's remote-management service: real sockets on loopback against
// the headless view, and a shell peer written from the protocol's byte tables.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/common/remote_protocol.h"
#include "console/engine/qor_monitor_view.h"
#include "console/remote/remote_server.h"
#include "console/remote/remote_service_config.h"
#include "tests/remote/remote_client.h"
#include "tests/remote/remote_fixture.h"
#include "tests/support/paths.h"
#include "tests/support/process_runner.h"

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
      Server().OnBrakeEnd();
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

TEST_F(RemoteLogin, ARefusedProofPausesAcceptingUntilTheBrakeEnds) {
  RemoteTestClient command;
  ASSERT_TRUE(command.Connect(Port()));
  command.Send(MakePasswordProof("guess"));
  EXPECT_TRUE(command.WaitClosed());
  EXPECT_TRUE(Server().BrakeTimer().isActive());
  RemoteTestClient next;
  ASSERT_TRUE(next.Connect(Port()));
  next.Send(DefaultRemoteProof());
  EXPECT_EQ(next.Read(2, 300), "");
  EXPECT_FALSE(Server().CommandConnected());
  Server().OnBrakeEnd();
  EXPECT_EQ(next.Read(2), "11");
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
  // A half request ends the link at the request time-out.
  command.Send(header(1, 11, 10) + "10.0");
  PumpFor(30);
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
