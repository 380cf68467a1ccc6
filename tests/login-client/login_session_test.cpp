// The login session against a scripted login server on 127.0.0.2: the datagrams it sends, the
// replies it accepts, its clock, keep-alives, countdown and logouts. OnTimer is called by hand.
#include "login-client/login_session.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "console/common/md5.h"
#include "tests/login-client/login_rig.h"

namespace qor {
namespace {

using State = CLoginSession::State;
using test::UdpDatagram;
using test::UdpPeer;
using test::Welcome;

constexpr char LOGOUT[] = "logout";

class LoginExchange : public testing::Test {
 protected:
  // Fires the timer n times; the datagrams each tick sent.
  std::vector<std::vector<UdpDatagram>> Ticks(int n) {
    std::vector<std::vector<UdpDatagram>> sent;
    for (int i = 0; i < n; ++i) {
      rig_.session.OnTimer();
      sent.push_back(rig_.Sent());
    }
    return sent;
  }
  static std::vector<std::string> Bytes(const std::vector<UdpDatagram>& datagrams) {
    std::vector<std::string> out;
    for (const auto& d : datagrams) out.push_back(d.bytes);
    return out;
  }
  const std::vector<std::string>& Messages() const { return rig_.notifier.messages; }

  test::LoginRig rig_;
  CLoginSession& session_ = rig_.session;
};

std::string ExpectedRequest(const std::string& name, const std::string& password, const std::string& mac) {
  const std::string nameGbk = GbkFromUtf8(name);
  const Md5Hash digest = Md5Digest("user=" + nameGbk + "pass=" + GbkFromUtf8(password));
  std::string out = "version=2";
  if (!mac.empty()) out += "mac=" + mac;
  out += "user=" + nameGbk + "hash=";
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return out;
}

// A password whose login proof for name holds a 0x00 byte: the request must carry it, not end there.
std::string PasswordWithZeroInProof(const std::string& name) {
  for (int i = 0;; ++i) {
    const std::string password = "pw" + std::to_string(i);
    const Md5Hash digest = Md5Digest("user=" + name + "pass=" + password);
    if (std::find(digest.begin(), digest.end(), 0) != digest.end()) return password;
  }
}

TEST_F(LoginExchange, RequestBytes) {
  const std::string zeroPassword = PasswordWithZeroInProof("bob");
  const struct {
    int line;
    std::string name, password;
    bool withAdapter;
    std::string sentName, sentPassword, mac;
  } cases[] = {
      {__LINE__, "alice", "secret", false, "alice", "secret", ""},
      {__LINE__, "alice", "secret", true, "alice", "secret", "0a-1b-2c-3d-4e-5f"},
      {__LINE__, "  alice\t", " secret  ", false, "alice", "secret", ""},
      {__LINE__, "张三", "密码pw", true, "张三", "密码pw", "0a-1b-2c-3d-4e-5f"},
      {__LINE__, "bob", zeroPassword, false, "bob", zeroPassword, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    rig_.adapters.adapters = std::vector<LoginAdapter>{};
    if (c.withAdapter) rig_.adapters.adapters->push_back(test::Adapter("10.0.0.2", "10.0.0.1", "0.0.0.0", "0A-1B-2C-3D-4E-5F"));
    ASSERT_EQ(session_.OnLogin(c.name, c.password, false), CLoginSession::LoginStart::Started);
    EXPECT_EQ(session_.GetState(), State::LoggingIn);
    EXPECT_EQ(session_.StatusText(), MSG_LOGGING_IN);
    EXPECT_EQ(session_.TimerInterval(), LOGIN_RESEND_MS);
    const UdpDatagram request = rig_.Request();
    EXPECT_EQ(request.bytes, ExpectedRequest(c.sentName, c.sentPassword, c.mac));
    EXPECT_EQ(request.address, "127.0.0.1");
    EXPECT_EQ(request.port, session_.LocalPort());
    // Ending the program while logging in stops the resends and sends no logout.
    session_.OnDisconnect();
    EXPECT_EQ(session_.GetState(), State::Idle);
    EXPECT_EQ(session_.TimerInterval(), 0);
    EXPECT_TRUE(rig_.Sent().empty());
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(LoginExchange, EachAttemptRestoresTheRecordedArpEntries) {
  ASSERT_TRUE(CreateMacDat(rig_.home.File("mac.dat"), {{test::Ip("10.77.0.1"), test::Mac("02-00-00-00-00-01")}}));
  rig_.table.Add("10.77.0.1", "02-66-66-66-66-66", NEIGHBOUR_TYPE_DYNAMIC);
  ASSERT_EQ(session_.OnLogin("", "", false), CLoginSession::LoginStart::MissingAccount);
  EXPECT_EQ(rig_.table.rows[0].mac, test::Mac("02-00-00-00-00-01")) << "restored before the fields are read";
  EXPECT_EQ(rig_.table.rows[0].type, NEIGHBOUR_TYPE_STATIC);
}

TEST_F(LoginExchange, MissingAccountOrServerStartsNothing) {
  EXPECT_EQ(session_.OnLogin("  ", "secret", false), CLoginSession::LoginStart::MissingAccount);
  EXPECT_EQ(session_.OnLogin(" alice ", "", false), CLoginSession::LoginStart::MissingAccount);
  EXPECT_EQ(session_.LoginName(), "alice") << "the trimmed text goes back to the field";
  rig_.settings.SetServerAddress("");
  EXPECT_EQ(session_.OnLogin("alice", "secret", false), CLoginSession::LoginStart::MissingServer);
  EXPECT_EQ(Messages(), (std::vector<std::string>{MSG_NEED_ACCOUNT, MSG_NEED_ACCOUNT, MSG_NEED_SERVER}));
  EXPECT_EQ(session_.GetState(), State::Idle);
  EXPECT_TRUE(rig_.Sent().empty());
}

TEST_F(LoginExchange, NoAnswerSixRequestsThenGiveUp) {
  ASSERT_EQ(session_.OnLogin("alice", "secret", false), CLoginSession::LoginStart::Started);
  const UdpDatagram first = rig_.Request();
  const auto resends = Ticks(5);
  for (const auto& tick : resends) {
    ASSERT_EQ(tick.size(), 1u);
    EXPECT_EQ(tick[0].bytes, first.bytes);
    EXPECT_EQ(tick[0].port, first.port) << "resends use the same socket";
  }
  EXPECT_EQ(session_.LoginAttempts(), 6);
  EXPECT_TRUE(Messages().empty());
  session_.OnTimer();  // 12 s after the first request
  EXPECT_EQ(Messages(), std::vector<std::string>{MSG_NO_SERVER});
  EXPECT_EQ(session_.GetState(), State::Idle);
  EXPECT_EQ(session_.TimerInterval(), 0);
  EXPECT_EQ(session_.LocalPort(), 0) << "a late reply finds no socket";
  EXPECT_TRUE(Ticks(3)[2].empty());
  EXPECT_TRUE(rig_.Sent().empty());
}

TEST_F(LoginExchange, InvalidServerAddressSendsNothingAndGivesUp) {
  for (const char* address : {"256.1.1.1", "1.2.3", "010.0.0.2", "server.lan"}) {
    SCOPED_TRACE(address);
    rig_.notifier.messages.clear();
    rig_.settings.SetServerAddress(address);
    ASSERT_EQ(session_.OnLogin("alice", "secret", false), CLoginSession::LoginStart::Started);
    for (const auto& tick : Ticks(6)) EXPECT_TRUE(tick.empty());
    EXPECT_TRUE(rig_.Sent().empty());
    EXPECT_EQ(Messages(), std::vector<std::string>{MSG_NO_SERVER});
    EXPECT_EQ(session_.GetState(), State::Idle);
  }
}

TEST_F(LoginExchange, RepliesFromOtherAddressesAreIgnored) {
  ASSERT_EQ(session_.OnLogin("alice", "secret", false), CLoginSession::LoginStart::Started);
  const UdpDatagram request = rig_.Request();
  UdpPeer stranger("127.0.0.3");
  ASSERT_TRUE(stranger.Ok());
  ASSERT_TRUE(stranger.SendTo(Welcome("time=100,flow=0"), request.address, request.port));
  // A flood of long datagrams is drained and dropped.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(stranger.SendTo(std::string(1000, 'w'), request.address, request.port));
  session_.OnLoginReply();
  EXPECT_EQ(session_.GetState(), State::LoggingIn);
  EXPECT_TRUE(Messages().empty());
  const auto resend = Ticks(1)[0];
  ASSERT_EQ(resend.size(), 1u);
  EXPECT_EQ(resend[0].bytes, request.bytes);

  ASSERT_TRUE(rig_.server.Reply(request, GbkFromUtf8("密码错误！")));
  rig_.AwaitReply();
  EXPECT_EQ(session_.GetState(), State::Idle);
  EXPECT_EQ(Messages(), std::vector<std::string>{"密码错误！"});
}

TEST_F(LoginExchange, RefusalsAreShownAsReceived) {
  const std::string longReply(300, 'x');
  const struct {
    int line;
    std::string reply;
    std::string shown;
  } cases[] = {
      {__LINE__, GbkFromUtf8("密码错误！"), "密码错误！"},
      {__LINE__, GbkFromUtf8("帐号未开通！"), "帐号未开通！"},
      {__LINE__, GbkFromUtf8("已经超过帐号允许的最大并发在线人数"), "已经超过帐号允许的最大并发在线人数"},
      // A portal text holding "welcome" is still a refusal: a success is "welcome" and a NUL.
      {__LINE__, GbkFromUtf8("welcome to the portal, but your card has expired"),
       "welcome to the portal, but your card has expired"},
      {__LINE__, "welcomeX", "welcomeX"},
      {__LINE__, GbkFromUtf8("您已欠费 welcome"), "您已欠费 welcome"},
      {__LINE__, longReply, std::string(255, 'x')},
      {__LINE__, std::string("\x81\x20" "abc", 5), "\xEF\xBF\xBD abc"},
      {__LINE__, std::string("no\0more", 7), "no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    rig_.notifier.messages.clear();
    rig_.LoginWith(c.reply);
    EXPECT_EQ(session_.GetState(), State::Idle);
    EXPECT_EQ(Messages(), std::vector<std::string>{c.shown});
    EXPECT_EQ(session_.TimerInterval(), 0);
    EXPECT_TRUE(Ticks(1)[0].empty()) << "the attempt is over";
  }
}

TEST_F(LoginExchange, WelcomeVariants) {
  const struct {
    int line;
    std::string reply;
    std::uint32_t remaining;  // after the welcome
    std::string statusAfterTick;
    std::vector<std::string> messages;
  } cases[] = {
      {__LINE__, "welcome", 0, "持续时间：1 秒", {}},
      {__LINE__, Welcome(""), 0, "持续时间：1 秒", {}},
      {__LINE__, Welcome("time=21599,flow=100"), 21599, "持续时间：1 秒\r\n剩余时间：5 小时，59 分钟，58 秒", {}},
      {__LINE__, Welcome("time=21600,flow=100"), 21600, "持续时间：1 秒\r\n剩余时间：5 小时，59 分钟，59 秒", {}},
      {__LINE__, Welcome("time=21601,flow=100"), 21601, "持续时间：1 秒", {}},
      {__LINE__, Welcome("time=abc,flow=1"), 0, "持续时间：1 秒", {}},
      {__LINE__, Welcome("time=-5,flow=1"), 0, "持续时间：1 秒", {}},
      {__LINE__, Welcome("time=4294967295,flow=1"), 4294967295u, "持续时间：1 秒", {}},
      {__LINE__, Welcome("time=90,flow=1,ip2=10.0.0.9"), 90, "持续时间：1 秒\r\n剩余时间：1 分钟，29 秒", {}},
      {__LINE__, Welcome("time=60,flow=0,info=" + GbkFromUtf8("欢迎使用")), 60,
       "持续时间：1 秒\r\n剩余时间：59 秒", {"欢迎使用"}},
      // The portal's message cannot fake fields: only the text before ",info=" holds them.
      {__LINE__, Welcome("time=100,flow=0,info=x,time=5,ip1=10.1.1.1"), 100,
       "持续时间：1 秒\r\n剩余时间：1 分钟，39 秒", {"x,time=5,ip1=10.1.1.1"}},
      {__LINE__, Welcome("time=100,flow=0,info=\xFF\xFE"), 100, "持续时间：1 秒\r\n剩余时间：1 分钟，39 秒",
       {"\xEF\xBF\xBD\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    rig_.notifier.messages.clear();
    rig_.notifier.notices.clear();
    int minimize = 0;
    const auto connection = QObject::connect(&session_, &CLoginSession::MinimizeRequested, [&] { ++minimize; });
    rig_.LoginWith(c.reply);
    QObject::disconnect(connection);
    ASSERT_EQ(session_.GetState(), State::LoggedIn);
    EXPECT_EQ(session_.RemainingTime(), c.remaining);
    EXPECT_FALSE(session_.AntiProxyMode());
    EXPECT_EQ(session_.AccountText(), "帐号：alice。状态：已连接 ......");
    EXPECT_EQ(session_.TimerInterval(), CLOCK_TICK_MS);
    EXPECT_EQ(minimize, 1);
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(rig_.notifier.notices.size(), c.messages.size()) << "the portal's notice informs, it warns of nothing";
    EXPECT_EQ(session_.OnLogin("alice", "secret", false), CLoginSession::LoginStart::NotIdle);
    Ticks(1);
    EXPECT_EQ(session_.StatusText(), c.statusAfterTick);
    session_.OnDisconnect();
    session_.FinishLogout();
    EXPECT_EQ(Bytes(rig_.Sent()), std::vector<std::string>(5, LOGOUT));
  }
}

TEST_F(LoginExchange, KeepAliveOnEveryFifthTick) {
  rig_.LoginWith(Welcome("time=0,flow=0"), "张三");
  ASSERT_EQ(session_.GetState(), State::LoggedIn);
  const auto ticks = Ticks(16);
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    SCOPED_TRACE(i + 1);
    if ((i + 1) % 5 == 0) {
      EXPECT_EQ(Bytes(ticks[i]), std::vector<std::string>{"contact from " + GbkFromUtf8("张三")});
    } else {
      EXPECT_TRUE(ticks[i].empty());
    }
  }
  EXPECT_EQ(session_.SecondsOnline(), 16u);
  EXPECT_EQ(session_.StatusText(), "持续时间：16 秒");
}

TEST_F(LoginExchange, CountdownToZeroLogsOut) {
  rig_.LoginWith(Welcome("time=3,flow=0"));
  const auto ticks = Ticks(2);
  EXPECT_TRUE(ticks[0].empty() && ticks[1].empty());
  EXPECT_EQ(session_.StatusText(), "持续时间：2 秒\r\n剩余时间：1 秒");
  EXPECT_TRUE(Messages().empty());
  Ticks(1);  // remaining time reaches 0
  EXPECT_EQ(session_.GetState(), State::Idle);
  EXPECT_EQ(session_.TimerInterval(), 0);
  EXPECT_EQ(Messages(), std::vector<std::string>{MSG_TIME_USED_UP});
  // The first logout went out during that tick (Ticks() collected it), the others follow on the timer.
  EXPECT_TRUE(session_.LogoutRunning());
  EXPECT_TRUE(rig_.sleeper.waits.empty()) << "the tick waited for nothing";
}

TEST_F(LoginExchange, CountdownLogoutsAreFiveDatagrams) {
  rig_.LoginWith(Welcome("time=1,flow=0"));
  session_.OnTimer();
  session_.FinishLogout();
  const auto sent = rig_.Sent();
  EXPECT_EQ(Bytes(sent), std::vector<std::string>(5, LOGOUT));
  for (const auto& d : sent) EXPECT_EQ(d.port, sent[0].port) << "one socket for the five";
  EXPECT_EQ(Messages(), std::vector<std::string>{MSG_TIME_USED_UP});
}

// The first logout leaves at once and its repeats follow on the loop's timer, spread over 2.5 s, so
// that one second in which the console reads nothing cannot swallow them all; the user's click
// waits for none of them.
TEST_F(LoginExchange, LogoutRepeatsAreSpreadOnTheLoopsTimer) {
  using Clock = std::chrono::steady_clock;
  rig_.LoginWith(Welcome("time=0,flow=0"));
  const auto start = Clock::now();
  session_.OnDisconnect();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100)) << "the click waited";
  std::vector<double> at;
  const auto deadline = start + std::chrono::milliseconds(LOGOUT_SEND_AT_MS.back() + 2000);
  while (at.size() < LOGOUT_SEND_AT_MS.size() && Clock::now() < deadline) {
    QCoreApplication::processEvents();
    if (auto d = rig_.server.Receive(2)) {
      EXPECT_EQ(d->bytes, LOGOUT);
      at.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  ASSERT_EQ(at.size(), LOGOUT_SEND_AT_MS.size());
  for (std::size_t i = 0; i < at.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(at[i] + 5, LOGOUT_SEND_AT_MS[i]) << "sent before its time";
  }
  EXPECT_GE(at.back() - at.front(), 2450.0);
  EXPECT_TRUE(rig_.sleeper.waits.empty());
  EXPECT_FALSE(session_.LogoutRunning());
}

// A login started while the last logout's repeats still wait sends them first: none of them may reach
// the console after the new login and end the new session.
TEST_F(LoginExchange, ALoginDuringTheLogoutsRepeatsSendsThemFirst) {
  rig_.LoginWith(Welcome("time=0,flow=0"));
  session_.OnDisconnect();
  ASSERT_EQ(session_.OnLogin("alice", "secret", false), CLoginSession::LoginStart::Started);
  const auto sent = Bytes(rig_.Sent());
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 5), std::vector<std::string>(5, LOGOUT));
  EXPECT_NE(sent[5], LOGOUT) << "the login request last";
  EXPECT_FALSE(session_.LogoutRunning());
  EXPECT_TRUE(rig_.sleeper.waits.empty());
}

TEST_F(LoginExchange, EndSessionWhileLoggedInLogsOut) {
  rig_.LoginWith(Welcome("time=100,flow=0"));
  session_.OnEndSession();
  EXPECT_EQ(Bytes(rig_.Sent()), std::vector<std::string>{LOGOUT});
  session_.FinishLogout();  // as the program's end does
  EXPECT_EQ(Bytes(rig_.Sent()), std::vector<std::string>(4, LOGOUT));
  ASSERT_EQ(rig_.sleeper.waits.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(rig_.sleeper.waits[i], LOGOUT_SEND_AT_MS[i + 1] - LOGOUT_SEND_AT_MS[i]);
  EXPECT_EQ(session_.TimerInterval(), 0);
  session_.OnDisconnect();  // the dialog's end afterwards sends nothing more
  EXPECT_TRUE(rig_.Sent().empty());
}

TEST_F(LoginExchange, AntiProxyRouterAndAdapterTests) {
  rig_.adapters.adapters = std::vector{test::Adapter("10.77.0.2", "10.77.0.1")};
  const struct {
    int line;
    std::string ip1;
    bool secondAdapter;
    std::string refusal;  // empty: logged in
  } cases[] = {
      {__LINE__, "10.77.0.2", false, ""},
      {__LINE__, "10.1.1.1", false, MSG_BEHIND_ROUTER},
      {__LINE__, "not-an-address", false, MSG_BEHIND_ROUTER},
      {__LINE__, "10.77.0.2", true, MSG_MORE_ADAPTERS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    rig_.notifier.messages.clear();
    rig_.adapters.adapters->resize(1);
    if (c.secondAdapter) rig_.adapters.adapters->push_back(test::Adapter("192.168.5.5", "0.0.0.0"));
    rig_.LoginWith(Welcome("time=100,flow=0,ip1=" + c.ip1 + ",ip2=10.0.0.9"));
    EXPECT_TRUE(session_.AntiProxyMode());
    if (c.refusal.empty()) {
      EXPECT_EQ(session_.GetState(), State::LoggedIn);
      EXPECT_TRUE(Messages().empty());
      session_.OnDisconnect();
    } else {
      EXPECT_EQ(session_.GetState(), State::Idle);
      EXPECT_EQ(Messages(), std::vector<std::string>{c.refusal});
      EXPECT_EQ(session_.TimerInterval(), 0);
    }
    session_.FinishLogout();
    EXPECT_EQ(Bytes(rig_.Sent()), std::vector<std::string>(5, LOGOUT));
  }
}

TEST_F(LoginExchange, AntiProxySecondAdapterWhileOnlineEndsTheSession) {
  rig_.adapters.adapters = std::vector{test::Adapter("10.77.0.2", "10.77.0.1")};
  rig_.table.Add("10.77.0.1", "02-00-00-00-00-fe", NEIGHBOUR_TYPE_DYNAMIC);
  rig_.table.Add("10.77.0.50", "00-01-01-01-01-01", NEIGHBOUR_TYPE_STATIC);
  rig_.LoginWith(Welcome("time=0,flow=0,ip1=10.77.0.2"));
  ASSERT_EQ(session_.GetState(), State::LoggedIn);
  EXPECT_EQ(rig_.table.rows[0].type, NEIGHBOUR_TYPE_STATIC) << "the gateway is pinned after the welcome";
  EXPECT_TRUE(rig_.home.Exists("mac.dat"));
  EXPECT_EQ(Bytes(Ticks(5)[4]), std::vector<std::string>{"contact from alice"});

  rig_.adapters.adapters->push_back(test::Adapter("192.168.5.5", "0.0.0.0"));
  const auto ticks = Ticks(5);
  EXPECT_EQ(Bytes(ticks[4]), std::vector<std::string>{LOGOUT}) << "no keep-alive, the logout instead";
  session_.FinishLogout();
  EXPECT_EQ(Bytes(rig_.Sent()), std::vector<std::string>(4, LOGOUT));
  EXPECT_EQ(session_.GetState(), State::Idle);
  EXPECT_EQ(Messages(), std::vector<std::string>{MSG_MORE_ADAPTERS});
  EXPECT_EQ(rig_.table.deleted, std::vector<std::uint32_t>{test::Ip("10.77.0.50")}) << "blocked entries removed";
}

TEST_F(LoginExchange, LoginPortInUseTakesAnotherPort) {
  UdpPeer squatter("127.0.0.1", rig_.server.Port());
  ASSERT_TRUE(squatter.Ok());
  rig_.LoginWith(Welcome("time=100,flow=0"));
  EXPECT_EQ(session_.GetState(), State::LoggedIn) << "the server answers the request's source port";
  EXPECT_FALSE(squatter.Receive(0).has_value());
}

TEST_F(LoginExchange, SavedAccountHoldsNoClearPassword) {
  rig_.LoginWith(Welcome("time=100,flow=0"), "alice", "Sup3rSecret", true);
  ASSERT_EQ(session_.GetState(), State::LoggedIn);
  const std::string ini = test::ReadFileBytes(rig_.settings.Paths().iniPath);
  EXPECT_NE(ini.find("QORUID=alice"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("Sup3rSecret"), std::string::npos) << ini;
  CLoginSettings again(rig_.settings.Paths());
  again.Load();
  EXPECT_EQ(again.Password(), "Sup3rSecret");
  EXPECT_TRUE(again.SaveAccount());
}

TEST(LoginUseTime, Texts) {
  const struct {
    int line;
    std::uint32_t online, remaining;
    std::string text;
  } cases[] = {
      {__LINE__, 0, 0, "持续时间：0 秒"},
      {__LINE__, 59, 0, "持续时间：59 秒"},
      {__LINE__, 60, 0, "持续时间：1 分钟，0 秒"},
      {__LINE__, 3725, 0, "持续时间：1 小时，2 分钟，5 秒"},
      {__LINE__, 90061, 0, "持续时间：1 天，1 小时，1 分钟，1 秒"},
      {__LINE__, 86400, 0, "持续时间：1 天，0 秒"},
      {__LINE__, 0, 1, "持续时间：0 秒\r\n剩余时间：1 秒"},
      {__LINE__, 59, 3725, "持续时间：59 秒\r\n剩余时间：1 小时，2 分钟，5 秒"},
      {__LINE__, 3725, 21599, "持续时间：1 小时，2 分钟，5 秒\r\n剩余时间：5 小时，59 分钟，59 秒"},
      {__LINE__, 3725, 21600, "持续时间：1 小时，2 分钟，5 秒"},
      {__LINE__, 90061, 3600, "持续时间：1 天，1 小时，1 分钟，1 秒\r\n剩余时间：1 小时，0 秒"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CLoginSession::UseTimeText(c.online, c.remaining), c.text);
  }
}

}  // namespace
}  // namespace qor
