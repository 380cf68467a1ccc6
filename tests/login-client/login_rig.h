#pragma once
// A login client against a scripted login server: the server peer on 127.0.0.2 at a free port, which
// becomes the client's login port (qorport.txt); the session bound to 127.0.0.1; fake adapters and
// neighbour table; settings, INI and key in a temporary folder.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QHostAddress>
#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "login-client/arp_guard.h"
#include "login-client/login_session.h"
#include "login-client/login_settings.h"
#include "tests/login-client/login_fakes.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_home.h"
#include "tests/support/udp_peer.h"

namespace qor::test {

inline constexpr char SERVER_ADDRESS[] = "127.0.0.2";

class LoginRig {
 public:
  LoginRig() {
    home.Write("qorport.txt", std::to_string(server.Port()) + "\r\n");
    settings.Load();
    settings.SetServerAddress(SERVER_ADDRESS);
  }

  // The datagrams that reached the server so far (those still on their way within quietMs too).
  std::vector<UdpDatagram> Sent(int quietMs = 20) { return server.ReceiveAll(quietMs); }

  // The next login request, which must come within two seconds.
  UdpDatagram Request() {
    auto request = server.Receive(2000);
    EXPECT_TRUE(request.has_value()) << "no login request";
    return request.value_or(UdpDatagram{});
  }

  // Lets the session read what was sent to it until its state leaves LoggingIn (or 5 s pass).
  void AwaitReply() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (session.GetState() == CLoginSession::State::LoggingIn && std::chrono::steady_clock::now() < end) {
      session.OnLoginReply();
      QCoreApplication::processEvents();
      if (session.GetState() == CLoginSession::State::LoggingIn) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Logs in as name and answers the request with reply (raw bytes).
  void LoginWith(const std::string& reply, const std::string& name = "alice", const std::string& password = "secret",
                 bool save = false) {
    ASSERT_EQ(session.OnLogin(name, password, save), CLoginSession::LoginStart::Started);
    const UdpDatagram request = Request();
    ASSERT_TRUE(server.Reply(request, reply));
    AwaitReply();
  }

  TempHome home;
  UdpPeer server{SERVER_ADDRESS};
  FakeAdapterSource adapters;
  FakeNeighbourTable table;
  CArpGuard arp{adapters, table, home.Path()};
  RecordingLoginNotifier notifier;
  RecordingSleeper sleeper;
  CLoginSettings settings{PathsUnder(home.Path())};
  CLoginSession session{settings, arp, notifier, sleeper, QHostAddress(QHostAddress::LocalHost)};
};

// A success reply with the admission text.
inline std::string Welcome(const std::string& admission) { return std::string("welcome\0", 8) + admission; }

}  // namespace qor::test
