// The server's checks on the wire: real UDP sockets on 127.0.0.x, radius.txt in a temporary program
// folder, an engine that records, and a store that is not connected, so that a request reaching any
// lookup would leave a line in dberror.txt.
#include "console/radius/radius_server.h"

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "console/database/mysql_store.h"
#include "tests/access/service_fixture.h"
#include "tests/radius/radius_test_util.h"
#include "tests/support/udp_peer.h"

namespace qor {
namespace {

using test::Attr;
using test::Packet;

constexpr const char* SERVER = "127.0.0.15";
constexpr const char* NAS = "127.0.0.16";
constexpr const char* STRANGER = "127.0.0.17";
constexpr const char* SECRET = "s3cret";

class RadiusWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    authPort_ = test::FreeUdpPort(SERVER);
    accountingPort_ = test::FreeUdpPort(SERVER);
    ASSERT_NE(authPort_, accountingPort_);
    WriteConfig(NAS);
    store_.SetDirectory(home_.Path());
  }
  void WriteConfig(const std::string& nasAddress) {
    home_.Write("radius.txt", std::to_string(authPort_) + "\r\n" + std::to_string(accountingPort_) + "\r\nap\r\n" +
                                  nasAddress + "\r\n" + SECRET + "\r\nPAP\r\n");
  }
  void StartServer() {
    server_.Create(home_.Path(), admission_);
    server_.Start(test::Ipv4(SERVER), 0, store_, nullptr);
    ASSERT_GE(server_.AuthSocket(), 0);
    ASSERT_GE(server_.AccountingSocket(), 0);
  }
  // Sends bytes from peer to one of the server's ports, has the server serve what arrived, and returns
  // the reply when one comes.
  std::optional<std::string> Exchange(test::UdpPeer& peer, const std::string& bytes, bool accounting) {
    const int fd = accounting ? server_.AccountingSocket() : server_.AuthSocket();
    EXPECT_TRUE(peer.SendTo(bytes, SERVER, accounting ? accountingPort_ : authPort_));
    EXPECT_TRUE(test::WaitReadable(fd, 2000));
    server_.OnSocketReady(fd);
    auto reply = peer.Receive(50);
    if (!reply) return std::nullopt;
    return reply->bytes;
  }
  std::string Line(const std::string& text, const std::string& address) {
    return GbkFromUtf8(text + "，NAS设备IP：" + address + "，时间：" + FormatLocalTime(clock_.Local(clock_.now)) +
                       "。\r\n");
  }

  test::TempHome home_;
  test::FakeClock clock_;
  test::RecordingSleeper sleeper_;
  CMySqlStore store_{clock_, sleeper_};
  test::RecordingAdmission admission_;
  std::vector<std::string> notices_;
  CRadiusServerWnd server_{clock_, [this](const std::string& t) { notices_.push_back(t); }};
  std::uint16_t authPort_ = 0;
  std::uint16_t accountingPort_ = 0;
};

TEST_F(RadiusWireTest, EachDropIsLoggedOnceInGbkAndUnanswered) {
  home_.Write("radius_error.txt", "earlier\r\n");
  StartServer();
  test::UdpPeer nas(NAS);
  test::UdpPeer stranger(STRANGER);
  const std::string auth = test::TestAuthenticator();
  const std::string good = Packet(1, 1, auth, Attr(ATTR_USER_NAME, "alice"));
  const std::string start = Attr(ATTR_USER_NAME, "alice") + Attr(ATTR_ACCT_SESSION_ID, "S1") +
                            Attr(ATTR_CALLING_STATION_ID, "st") + test::IntAttr(ATTR_ACCT_STATUS_TYPE, 1);
  std::string damaged = test::AccountingRequest(1, start, SECRET);
  damaged[7] ^= 1;
  struct Case {
    int line;
    test::UdpPeer* from;
    std::string bytes;
    bool accounting;
    std::string text;
  };
  const Case cases[] = {
      {__LINE__, &stranger, good, false, "来自非法Radius设备的认证请求包"},
      {__LINE__, &nas, good + "x", false, "Radius认证请求包长度异常"},
      {__LINE__, &nas, Packet(1, 1, auth, Attr(ATTR_USER_NAME, "alice"), 4), false, "Radius认证请求包长度异常"},
      {__LINE__, &nas, test::WithMessageAuthenticator(good, SECRET, true), false, "Radius认证请求包的HAMC-MD5校验和错误"},
      {__LINE__, &nas, Packet(12, 1, auth, Attr(ATTR_USER_NAME, "alice")), false, "非Radius认证请求包"},
      {__LINE__, &stranger, test::AccountingRequest(1, start, SECRET), true, "来自非法Radius设备的记帐请求包"},
      {__LINE__, &nas, test::AccountingRequest(1, start, SECRET) + "x", true, "Radius记帐请求包长度异常"},
      {__LINE__, &nas, damaged, true, "Radius记帐请求包的HAMC-MD5校验和错误"},
      {__LINE__, &nas, test::AccountingRequest(1, start, SECRET, 1), true, "Radius记帐请求包代码错误"},
      {__LINE__, &nas, test::AccountingRequest(1, test::IntAttr(ATTR_ACCT_STATUS_TYPE, 7), SECRET), true,
       "Radius错误记帐包"},
  };
  std::string expected = "earlier\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    clock_.Advance(1);
    EXPECT_EQ(Exchange(*c.from, c.bytes, c.accounting), std::nullopt);
    expected += Line(c.text, c.from->Address());
    EXPECT_EQ(home_.Read("radius_error.txt"), expected);
  }
  // A datagram over 4,000 bytes is dropped without a line.
  EXPECT_EQ(Exchange(nas, std::string(4001, 'x'), false), std::nullopt);
  EXPECT_EQ(home_.Read("radius_error.txt"), expected);
  EXPECT_TRUE(admission_.calls.empty());
  EXPECT_FALSE(home_.Exists("dberror.txt"));  // no drop reached a lookup
  // A checked request is answered: a signed Access-Reject (the store knows nobody), with a
  // Message-Authenticator when the request had one.
  const std::string request = test::WithMessageAuthenticator(
      Packet(1, 9, auth, Attr(ATTR_USER_NAME, "alice") + Attr(ATTR_USER_PASSWORD, std::string(16, 'p'))), SECRET);
  const auto reply = Exchange(nas, request, false);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)[0], RADIUS_ACCESS_REJECT);
  EXPECT_EQ((*reply)[1], 9);
  EXPECT_EQ(reply->size(), 38u);
  EXPECT_EQ((*reply)[20], ATTR_MESSAGE_AUTHENTICATOR);
  EXPECT_TRUE(test::ResponseAuthenticatorOk(*reply, request, SECRET));
}

TEST_F(RadiusWireTest, AddressesAreComparedAsText) {
  WriteConfig("127.000.0.16");
  StartServer();
  test::UdpPeer nas(NAS);
  EXPECT_EQ(Exchange(nas, Packet(1, 1, test::TestAuthenticator(), Attr(ATTR_USER_NAME, "a")), false), std::nullopt);
  EXPECT_EQ(Exchange(nas, test::AccountingRequest(1, test::IntAttr(ATTR_ACCT_STATUS_TYPE, 1), SECRET), true),
            std::nullopt);
  EXPECT_EQ(home_.Read("radius_error.txt"),
            Line("来自非法Radius设备的认证请求包", NAS) + Line("来自非法Radius设备的记帐请求包", NAS));
}

TEST_F(RadiusWireTest, EapWithoutMessageAuthenticatorIsDropped) {
  StartServer();
  test::UdpPeer nas(NAS);
  const std::string eap = Attr(ATTR_EAP_MESSAGE, test::Unhex("0201000a01616c696365"));
  EXPECT_EQ(Exchange(nas, Packet(1, 1, test::TestAuthenticator(), eap), false), std::nullopt);
  EXPECT_EQ(home_.Read("radius_error.txt"), Line("Radius认证请求包的HAMC-MD5校验和错误", NAS));
}

// A burst of one fault writes a few lines and, once its window has ended, one line with the count of
// those left out; another fault still shows during the burst (a global bound once hid it).
TEST_F(RadiusWireTest, ABurstOfBadDatagramsWritesAFewLinesAndTheirCount) {
  StartServer();
  test::UdpPeer stranger(STRANGER);
  test::UdpPeer nas(NAS);
  const std::string bad = Packet(1, 1, test::TestAuthenticator(), "");
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(stranger.SendTo(bad, SERVER, authPort_));
    if (i % 50 == 49) server_.OnSocketReady(server_.AuthSocket());
  }
  while (test::WaitReadable(server_.AuthSocket(), 100)) server_.OnSocketReady(server_.AuthSocket());
  const std::string line = Line("来自非法Radius设备的认证请求包", STRANGER);
  std::string expected;
  for (int i = 0; i < CLogLimiter::LINES_PER_WINDOW; ++i) expected += line;
  EXPECT_EQ(home_.Read("radius_error.txt"), expected);
  EXPECT_EQ(Exchange(nas, Packet(1, 1, test::TestAuthenticator(), Attr(ATTR_USER_NAME, "a")) + "x", false),
            std::nullopt);
  expected += Line("Radius认证请求包长度异常", NAS);
  EXPECT_EQ(home_.Read("radius_error.txt"), expected);
  clock_.Advance(1);  // the window has ended: first its count, then the next line
  EXPECT_EQ(Exchange(stranger, bad, false), std::nullopt);
  expected += GbkFromUtf8("来自非法Radius设备的认证请求包另有" + std::to_string(1000 - CLogLimiter::LINES_PER_WINDOW) +
                          "条同类记录未写入(1秒内)，时间：" + FormatLocalTime(clock_.Local(clock_.now)) + "。\r\n");
  expected += Line("来自非法Radius设备的认证请求包", STRANGER);
  EXPECT_EQ(home_.Read("radius_error.txt"), expected);
  // A count also comes from the sweep timer once the flood is over.
  for (int i = 0; i < CLogLimiter::LINES_PER_WINDOW; ++i) {
    EXPECT_EQ(Exchange(stranger, bad, false), std::nullopt);
  }
  clock_.Advance(2);
  server_.OnTimer();
  EXPECT_NE(home_.Read("radius_error.txt").find(GbkFromUtf8("来自非法Radius设备的认证请求包另有1条同类记录未写入(2秒内)")),
            std::string::npos);
}

TEST_F(RadiusWireTest, WithoutRadiusTxtNothingOpens) {
  ::unlink(home_.File("radius.txt").c_str());
  server_.Create(home_.Path(), admission_);
  server_.Start(test::Ipv4(SERVER), 0, store_, nullptr);
  EXPECT_EQ(server_.AuthSocket(), -1);
  EXPECT_EQ(server_.AccountingSocket(), -1);
  EXPECT_EQ(server_.AuthPort(), 0);
  EXPECT_TRUE(notices_.empty());
  // No address stored yet: nothing is bound on 0.0.0.0 either.
  WriteConfig(NAS);
  CRadiusServerWnd fresh(clock_, [this](const std::string& t) { notices_.push_back(t); });
  fresh.Create(home_.Path(), admission_);
  fresh.Start(0, 0, store_, nullptr);
  EXPECT_EQ(fresh.AuthSocket(), -1);
  EXPECT_EQ(fresh.AccountingSocket(), -1);
}

TEST_F(RadiusWireTest, AHeldAccountingPortIsToldOnceAndEndsTheStart) {
  test::UdpPeer holder(SERVER, accountingPort_);
  ASSERT_TRUE(holder.Ok());
  server_.Create(home_.Path(), admission_);
  server_.Sessions().Append({NAS, "st", "S1", "alice", "u", "1", nullptr});
  server_.Start(test::Ipv4(SERVER), 0, store_, nullptr);
  EXPECT_GE(server_.AuthSocket(), 0);
  EXPECT_EQ(server_.AccountingSocket(), -1);
  EXPECT_EQ(notices_, std::vector<std::string>{"Radius记帐服务启动异常！"});
  EXPECT_EQ(server_.Sessions().Size(), 1u);  // accounting did not start again
  EXPECT_TRUE(server_.TimerActive());
  server_.Stop(0);
  EXPECT_EQ(server_.AuthSocket(), -1);
  EXPECT_FALSE(server_.TimerActive());
}

// The session table's bound: unstarted rows go first, the oldest first, and after ten minutes.
TEST(RadiusSessionBound, UnstartedRowsMakeRoomAndStartedOnesStay) {
  RadiusSessionTable table;
  const auto row = [](int i, bool started, std::uint64_t addedMs) {
    RadiusSessionTable::Row r;
    r.nas = NAS;
    r.station = "st" + std::to_string(i);
    r.started = started;
    r.addedMs = addedMs;
    return r;
  };
  std::vector<RadiusSessionTable::Key> keys;
  for (int i = 0; i < 10; ++i) keys.push_back(table.Append(row(i, i % 2 == 0, 1000 + i)));
  table.MarkStarted(keys[1]);  // a Start came for an accepted row
  EXPECT_EQ(table.UnstartedCount(), 4u);
  // Ten minutes after its append an unstarted row goes; started ones stay whatever their age.
  table.DropStaleUnstarted(1003 + RadiusSessionTable::UNSTARTED_LIFETIME_MS);
  EXPECT_FALSE(table.FindByStation(NAS, "st3"));
  EXPECT_TRUE(table.FindByStation(NAS, "st5"));
  EXPECT_TRUE(table.FindByStation(NAS, "st0"));
  EXPECT_TRUE(table.FindByStation(NAS, "st1"));
  EXPECT_EQ(table.Size(), 9u);
  // A full table drops its oldest unstarted row for a new one.
  for (int i = 10; table.Size() < RadiusSessionTable::MAX_ROWS; ++i) table.Append(row(i, false, 2000));
  EXPECT_TRUE(table.MakeRoom(2000));
  EXPECT_EQ(table.Size(), RadiusSessionTable::MAX_ROWS - 1);
  EXPECT_FALSE(table.FindByStation(NAS, "st5"));
  EXPECT_TRUE(table.FindByStation(NAS, "st7"));
  // Full of started sessions: no room.
  table.Clear();
  for (std::size_t i = 0; i < RadiusSessionTable::MAX_ROWS; ++i) table.Append(row(static_cast<int>(i), true, 0));
  EXPECT_FALSE(table.MakeRoom(RadiusSessionTable::UNSTARTED_LIFETIME_MS * 10));
  EXPECT_EQ(table.Size(), RadiusSessionTable::MAX_ROWS);
  table.Remove(*table.FindByStation(NAS, "st0"));
  EXPECT_TRUE(table.MakeRoom(0));
}

// The Starts left unanswered while the database cannot tell: a NAS that knows its secret can send any
// number of session ids, so at most MAX_UNRECORDED_STARTS are remembered, the oldest going first, and
// each for an hour at most. None reaches the engine.
TEST(RadiusSessionBound, UnansweredStartsAreBoundedAndForgottenAfterAnHour) {
  test::TempHome home;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  CMySqlStore store{clock, sleeper};  // never connected: no look-up can be answered
  test::RecordingAdmission admission;
  CRadiusServerWnd server{clock, nullptr};
  server.Create(home.Path(), admission);
  server.Start(0, 2, store, nullptr);  // no address: no socket, the store is set
  const auto start = [&](std::size_t i) {
    const std::string attributes = Attr(ATTR_USER_NAME, "alice") + Attr(ATTR_ACCT_SESSION_ID, "S" + std::to_string(i)) +
                                   Attr(ATTR_CALLING_STATION_ID, "st") + test::IntAttr(ATTR_ACCT_STATUS_TYPE, 1);
    const std::string request = test::AccountingRequest(1, attributes, SECRET);
    return server.HandleAccounting(NAS, SECRET, AsRadiusBytes(request));
  };
  for (std::size_t i = 0; i < CRadiusServerWnd::MAX_UNRECORDED_STARTS + 10; ++i) {
    ASSERT_EQ(start(i), "") << i;
    if (i % 1000 == 999) clock.Advance(1);
  }
  EXPECT_EQ(server.UnrecordedStartCount(), CRadiusServerWnd::MAX_UNRECORDED_STARTS);
  // An hour on, a new one finds the table full of stale ones: they go.
  clock.Advance(CRadiusServerWnd::UNRECORDED_START_LIFETIME_MS / 1000);
  EXPECT_EQ(start(CRadiusServerWnd::MAX_UNRECORDED_STARTS + 10), "");
  EXPECT_EQ(server.UnrecordedStartCount(), 1u);
  server.OnTimer();
  EXPECT_EQ(server.UnrecordedStartCount(), 1u);
  clock.Advance(CRadiusServerWnd::UNRECORDED_START_LIFETIME_MS / 1000);
  server.OnTimer();
  EXPECT_EQ(server.UnrecordedStartCount(), 0u);
  EXPECT_TRUE(admission.calls.empty());
  EXPECT_FALSE(home.Exists("dberror.txt"));
}

}  // namespace
}  // namespace qor
