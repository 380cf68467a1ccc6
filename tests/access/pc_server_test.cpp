// The login server against the private MariaDB, the portal stand-in on its own thread and real UDP
// clients on 127.0.0.x. The engine is a recording ISessionAdmission that keeps `login` rows as the
// engine does. Each datagram is taken from the server's socket by ReceiveDatagram, so every case is
// handled exactly once before its effects are checked; one case runs through the event loop.
#include "console/access/pc_server.h"

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <vector>

#include "console/common/gbk.h"
#include "console/common/net_text.h"
#include "tests/access/service_fixture.h"

namespace qor::test {
namespace {

using portalsim::FaultMode;
using portalsim::PortalAccount;
using portalsim::PortalCard;

// A success reply with its admission text.
std::string Welcome(const std::string& admission) { return std::string("welcome\0", 8) + GbkFromUtf8(admission); }
// A refusal: the text alone in GBK.
std::string Refusal(std::string_view text) { return GbkFromUtf8(text); }

// A client address of its own for each case.
std::string ClientAddress(int n) { return "127.0.0." + std::to_string(100 + n); }

class LoginServerTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (HasFatalFailure()) return;
    lanText_ = "127.0.0.9";
    port_ = FreeUdpPort(lanText_);
    home_.Write("qorport.txt", std::to_string(port_) + "\r\n");
    ASSERT_TRUE(server_.Create(home_.Path()));
    admission_.server = &server_;
    StartServer(false, "http://127.0.0.1/");
  }

  void StartServer(bool sendIp, const std::string& portalUrl) {
    portal_.Start(portalUrl, false, lanText_);
    server_.Start(Ipv4(lanText_), admission_, *store_, portal_, sendIp, portalUrl);
    ASSERT_GE(server_.Socket(), 0);
    ASSERT_EQ(server_.LoginPort(), port_);
  }

  // Sends bytes from client and has the server handle them; the reply, waiting for one only when a
  // reply is expected.
  std::optional<std::string> Exchange(UdpPeer& client, const std::string& bytes, bool expectReply = true) {
    EXPECT_TRUE(client.SendTo(Ipv4(lanText_), port_, bytes));
    EXPECT_TRUE(WaitReadable(server_.Socket(), 5000));
    server_.ReceiveDatagram();
    auto reply = client.Receive(expectReply ? 5000 : 50);
    if (!reply) return std::nullopt;
    return reply->bytes;
  }

  std::optional<std::string> Login(UdpPeer& client, const std::string& name, const std::string& password,
                                   const std::string& mac = "", bool expectReply = true) {
    const std::string nameGbk = GbkFromUtf8(name);
    return Exchange(client, BuildLoginRequest(nameGbk, LoginProof(nameGbk, GbkFromUtf8(password)), mac), expectReply);
  }

  // Sends a keep-alive or logout as the login client does: from a fresh socket on the client's address.
  void Notify(const std::string& clientAddress, const std::string& bytes) {
    UdpPeer once(clientAddress);
    Exchange(once, bytes, false);
  }

  const CPCServerWnd::ClientRow* Row(const std::string& address) const {
    for (const auto& row : server_.Clients()) {
      if (row.address == Ipv4(address)) return &row;
    }
    return nullptr;
  }

  std::string lanText_;
  std::uint16_t port_ = 0;
  CPCServerWnd server_{clock_};
};

struct LoginCase {
  int line;
  std::string name;
  std::string password;
  std::string mac;
  int admitResult;
  std::optional<std::string> reply;  // exact bytes; nothing: no reply
  unsigned portalChecks;             // /checkuser.php requests
  bool admitted;                     // the engine was asked
  bool rowAdded;
};

TEST_F(LoginServerTest, EveryOutcomeGivesItsExactReplyAndEffects) {
  EXPECT_EQ(server_.objectName(), "QorMonitorPCServerWindow");
  AddUser("u-alice", "alice", "secret");
  AddUser("u-bob", "bob", "pw");
  AddUser("u-carol", "carol", "pw");
  AddUser("u-dave", "dave", "pw");
  AddUser("u-erin", "erin", "pw");
  AddUser("u-fred", "fred", "pw");
  AddUser("u-gina", "gina", "pw");
  AddUser("u-hank", "hank", "pw");
  AddUser("u-ivy", "ivy", "pw");
  AddUser("u-jack", "jack", "pw");
  AddUser("u-kim", "kim", "pw", 2);
  AddUser("u-lee", "lee", "pw");
  AddUser("u-max", "max", "pw");
  AddUser("u-ned", "ned", "pw");
  AddUser("u-quote", "o'ne", "p'w");
  AddUser("u-zhang", "张三", "密码");
  AddUser("u-19", std::string(19, 'n'), "pw");
  AddUser("u-20", std::string(20, 'n'), "pw");
  for (const char* id : {"u-alice", "u-fred", "u-lee", "u-max", "u-ned", "u-quote", "u-zhang", "u-19", "u-20"}) {
    sim_.SetAccount(Passing(id));
  }
  PortalAccount refused = Passing("u-bob");
  refused.pass = "false";
  sim_.SetAccount(refused);
  refused.userId = "u-carol";
  refused.info = "余额不足，请充值";
  sim_.SetAccount(refused);
  PortalAccount a = Passing("u-dave");
  a.bindip = "10.9.9.9";
  sim_.SetAccount(a);
  a = Passing("u-erin");
  a.bindip = "not-an-ip";
  sim_.SetAccount(a);
  a = Passing("u-fred");
  a.bindip = ClientAddress(7);  // the address of its case below
  a.bindmac = "false";
  sim_.SetAccount(a);
  a = Passing("u-gina");
  a.bindmac = "00-11-22-33-44-66";
  sim_.SetAccount(a);
  a = Passing("u-hank");
  a.bindmac = "00-AA-BB-CC-DD-EE";
  sim_.SetAccount(a);
  a = Passing("u-ivy");
  a.info = "欢迎光临";
  a.proxy = "true";  // asks for ",ip1=", which this server (anti-proxy off) does not send
  sim_.SetAccount(a);
  a = Passing("u-jack", "60", "0");
  a.info = "通过";
  sim_.SetAccount(a);
  a = Passing("u-max");
  a.info = "hello";
  sim_.SetAccount(a);
  // kim already has two sessions elsewhere.
  admission_.PutOnline(Ipv4("10.0.0.1"), "u-kim");
  admission_.PutOnline(Ipv4("10.0.0.2"), "u-kim");

  const std::string mac = "00-11-22-33-44-55";
  const std::vector<LoginCase> cases = {
      {__LINE__, "alice", "secret", mac, 0, Welcome("time=3600,flow=500"), 1, true, true},
      {__LINE__, "alice", "wrong", mac, 0, std::string("\xc3\xdc\xc2\xeb\xb4\xed\xce\xf3\xa3\xa1"), 0, false, false},
      {__LINE__, "nobody", "pw", mac, 0, std::string("\xd5\xca\xba\xc5\xce\xb4\xbf\xaa\xcd\xa8\xa3\xa1"), 0, false,
       false},
      {__LINE__, "bob", "pw", mac, 0, std::string("\xd5\xca\xba\xc5\xce\xde\xd0\xa7\x21"), 1, false, false},
      {__LINE__, "carol", "pw", mac, 0, Refusal("余额不足，请充值"), 1, false, false},
      {__LINE__, "dave", "pw", mac, 0, Refusal(REPLY_IP_MISMATCH), 1, false, false},
      {__LINE__, "erin", "pw", mac, 0, Refusal(REPLY_IP_MISMATCH), 1, false, false},
      {__LINE__, "fred", "pw", "", 0, Welcome("time=3600,flow=500"), 1, true, true},
      {__LINE__, "gina", "pw", mac, 0, Refusal(REPLY_MAC_MISMATCH), 1, false, false},
      {__LINE__, "hank", "pw", "00-aa-bb-cc-dd-ee", 0, Welcome("time=3600,flow=500"), 1, true, true},
      {__LINE__, "ivy", "pw", mac, 0, Welcome("time=3600,flow=500,info=欢迎光临"), 1, true, true},
      {__LINE__, "jack", "pw", mac, 0, Welcome("time=60,flow=0"), 1, true, true},
      {__LINE__, "kim", "pw", mac, 0, Refusal(REPLY_TOO_MANY_LOGINS), 0, false, false},
      {__LINE__, "lee", "pw", mac, 1, Refusal(REPLY_ACCOUNT_INVALID), 1, true, false},
      {__LINE__, "max", "pw", mac, 2, Welcome("time=3600,flow=500"), 1, true, true},
      {__LINE__, "ned", "pw", mac, 3, Refusal(REPLY_IP_MISMATCH), 1, true, false},
      {__LINE__, "o'ne", "p'w", mac, 0, Welcome("time=3600,flow=500"), 1, true, true},
      {__LINE__, "张三", "密码", mac, 0, Welcome("time=3600,flow=500"), 1, true, true},
      {__LINE__, std::string(19, 'n'), "pw", mac, 0, Welcome("time=3600,flow=500"), 1, true, true},
      {__LINE__, std::string(20, 'n'), "pw", mac, 0, Refusal(REPLY_NO_ACCOUNT), 0, false, false},
      {__LINE__, "", "pw", mac, 0, Refusal(REPLY_NO_ACCOUNT), 0, false, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const LoginCase& c = cases[i];
    SCOPED_TRACE(c.line);
    admission_.admitResult = c.admitResult;
    UdpPeer client(ClientAddress(static_cast<int>(i)));
    const unsigned checksBefore = sim_.Count("/checkuser.php");
    const std::size_t admitsBefore = admission_.Of("client").size();
    const std::size_t rowsBefore = server_.Clients().size();
    EXPECT_EQ(Login(client, c.name, c.password, c.mac, c.reply.has_value()), c.reply);
    EXPECT_EQ(sim_.Count("/checkuser.php") - checksBefore, c.portalChecks);
    EXPECT_EQ(admission_.Of("client").size() - admitsBefore, c.admitted ? 1u : 0u);
    EXPECT_EQ(server_.Clients().size() - rowsBefore, c.rowAdded ? 1u : 0u);
    if (c.rowAdded) {
      const auto* row = Row(ClientAddress(static_cast<int>(i)));
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->loginName, c.mac.empty() ? "" : c.name);
      EXPECT_EQ(row->lastContact, static_cast<std::uint32_t>(clock_.monotonicMs));
    }
  }

  // What the engine was given: the user's row values, the portal's allowances, never a bound MAC.
  const auto admits = admission_.Of("client");
  ASSERT_FALSE(admits.empty());
  EXPECT_EQ(admits.front().address, Ipv4(ClientAddress(0)));
  EXPECT_EQ(admits.front().loginName, "alice");
  EXPECT_EQ(admits.front().userId, "u-alice");
  EXPECT_EQ(admits.front().userType, "1");
  EXPECT_EQ(admits.front().time, 3600u);
  EXPECT_EQ(admits.front().flow, 500u);
  for (const auto& call : admits) EXPECT_EQ(call.mac, "");
  EXPECT_EQ(LoginRows("u-alice"), 1);
  // The portal was asked with the escaped user id, and the quote reached the database intact.
  bool askedQuote = false;
  for (const auto& r : sim_.Requests()) askedQuote |= r.raw.find("/checkuser.php?userid=u-quote ") != std::string::npos;
  EXPECT_TRUE(askedQuote);
  EXPECT_EQ(LoginRows("u-quote"), 1);
  // Nothing was logged: every refusal is a reply text.
  EXPECT_FALSE(home_.Exists("weberror.log"));
}

TEST_F(LoginServerTest, ProxyCheckAddsTheSendersAndThePortalsAddress) {
  AddUser("u-p", "p", "pw");
  AddUser("u-q", "q", "pw");
  PortalAccount proxied = Passing("u-p");
  proxied.proxy = "true";
  sim_.SetAccount(proxied);
  sim_.SetAccount(Passing("u-q"));

  StartServer(true, "http://127.0.0.1/portal/");
  UdpPeer first(ClientAddress(1));
  EXPECT_EQ(Login(first, "p", "pw"), Welcome("time=3600,flow=500,ip1=" + ClientAddress(1) + ",ip2=127.0.0.1"));
  UdpPeer second(ClientAddress(2));
  EXPECT_EQ(Login(second, "q", "pw"), Welcome("time=3600,flow=500"));  // the portal did not ask for it

  // A portal on the LAN address itself is no second address (the portal client reaches it on
  // 127.0.0.1).
  StartServer(true, "http://" + lanText_ + "/");
  EXPECT_EQ(server_.PortalHost(), "");
  UdpPeer third(ClientAddress(3));
  EXPECT_EQ(Login(third, "p", "pw"), Welcome("time=3600,flow=500,ip1=" + ClientAddress(3)));
}

TEST_F(LoginServerTest, RepeatedLoginFromTheSameAddress) {
  AddUser("u-a", "a", "pw");
  AddUser("u-b", "b", "pw");
  sim_.SetAccount(Passing("u-a"));
  sim_.SetAccount(Passing("u-b"));
  UdpPeer client(ClientAddress(1));
  ASSERT_EQ(Login(client, "a", "pw"), Welcome("time=3600,flow=500"));
  const unsigned checks = sim_.Count("/checkuser.php");

  // The same account: welcomed at once with an empty admission text, without the portal.
  clock_.Advance(30);
  EXPECT_EQ(Login(client, "a", "pw"), std::string("welcome\0", 8));
  EXPECT_EQ(sim_.Count("/checkuser.php"), checks);
  ASSERT_NE(Row(ClientAddress(1)), nullptr);
  EXPECT_EQ(Row(ClientAddress(1))->lastContact, static_cast<std::uint32_t>(clock_.monotonicMs));
  EXPECT_EQ(admission_.Of("client").size(), 1u);

  // Another account: the session there ends and this attempt is refused; the next one logs in.
  EXPECT_EQ(Login(client, "b", "pw"), Refusal(REPLY_WRONG_PASSWORD));
  ASSERT_EQ(admission_.Of("logoff").size(), 1u);
  EXPECT_EQ(admission_.Of("logoff")[0].address, Ipv4(ClientAddress(1)));
  EXPECT_EQ(admission_.Of("logoff")[0].flag, 0);
  EXPECT_TRUE(server_.Clients().empty());
  EXPECT_EQ(LoginRows("u-a"), 0);
  clock_.Advance(2);  // the client's resend, past the refusal's brake
  EXPECT_EQ(Login(client, "b", "pw"), Welcome("time=3600,flow=500"));
  ASSERT_NE(Row(ClientAddress(1)), nullptr);
  EXPECT_EQ(Row(ClientAddress(1))->userId, "u-b");
}

TEST_F(LoginServerTest, SingleLoginAccountElsewhereIsKickedOnlyFromThisTable) {
  AddUser("u-one", "one", "pw", 1);
  sim_.SetAccount(Passing("u-one"));
  UdpPeer first(ClientAddress(1));
  ASSERT_EQ(Login(first, "one", "pw"), Welcome("time=3600,flow=500"));
  ASSERT_EQ(LoginRows("u-one"), 1);

  // Online through this server from another address: that session ends and this attempt is refused.
  UdpPeer second(ClientAddress(2));
  EXPECT_EQ(Login(second, "one", "pw"), Refusal(REPLY_WRONG_PASSWORD));
  ASSERT_EQ(admission_.Of("logoff").size(), 1u);
  EXPECT_EQ(admission_.Of("logoff")[0].address, Ipv4(ClientAddress(1)));
  EXPECT_TRUE(server_.Clients().empty());
  EXPECT_EQ(LoginRows("u-one"), 0);
  // The client's resend, 2 s later (past the refusal's brake), then logs in.
  clock_.Advance(2);
  EXPECT_EQ(Login(second, "one", "pw"), Welcome("time=3600,flow=500"));

  // Online through another path (not in this table): the limit stands.
  admission_.EndElsewhere(Ipv4(ClientAddress(2)));
  admission_.PutOnline(Ipv4("10.0.0.7"), "u-one");
  UdpPeer third(ClientAddress(3));
  EXPECT_EQ(Login(third, "one", "pw"), Refusal(REPLY_TOO_MANY_LOGINS));
  EXPECT_EQ(admission_.Of("logoff").size(), 1u);
}

TEST_F(LoginServerTest, PrepaidCardIsCheckedThenActivatedThroughThePortal) {
  ASSERT_TRUE(db_->Exec("insert into batusers(loginname,password,active) values('card1','cpw','n')"));
  PortalCard card;
  card.loginName = "card1";
  card.password = "cpw";
  card.userId = "u-card1";
  card.remaintime = "7200";
  sim_.SetCard(card);

  // A wrong card password: refused before the portal hears of the card.
  UdpPeer client(ClientAddress(1));
  EXPECT_EQ(Login(client, "card1", "guess"), Refusal(REPLY_NO_ACCOUNT));
  EXPECT_EQ(sim_.Count("/checkuser1.php"), 1u);  // the capability probe alone
  EXPECT_EQ(db_->Scalar("select count(*) from users where loginname='card1'"), "0");

  clock_.Advance(2);  // past the refusal's brake
  EXPECT_EQ(Login(client, "card1", "cpw"), Welcome("time=7200,flow=0"));
  EXPECT_EQ(sim_.Count("/checkuser1.php"), 2u);  // the probe is not repeated once answered
  EXPECT_EQ(db_->Scalar("select userid from users where loginname='card1'"), "u-card1");
  EXPECT_EQ(admission_.Of("client").size(), 1u);
  EXPECT_EQ(admission_.Of("client")[0].userId, "u-card1");
}

TEST_F(LoginServerTest, WithoutPrepaidActivationAnUnknownNameIsRefused) {
  ASSERT_TRUE(db_->Exec("insert into batusers(loginname,password,active) values('card2','cpw','n')"));
  sim_.SetPrepaidOffered(false);
  UdpPeer client(ClientAddress(1));
  EXPECT_EQ(Login(client, "card2", "cpw"), Refusal(REPLY_NO_ACCOUNT));
  EXPECT_FALSE(portal_.PrepaidActivation());
  EXPECT_EQ(sim_.Count("/checkuser1.php"), 1u);
}

TEST_F(LoginServerTest, MalformedDatagramsCostNoDatabaseOrPortalWork) {
  AddUser("u-a", "a", "pw");
  sim_.SetAccount(Passing("u-a"));
  const Md5Hash proof = LoginProof("a", "pw");
  const std::string whole = BuildLoginRequest("a", proof);
  UdpPeer client(ClientAddress(1));
  for (const std::string& junk : {std::string("hello"), whole.substr(0, whole.size() - 1), std::string("user=ahash="),
                                  std::string("hash=0123456789abcdefuser=a"), std::string()}) {
    SCOPED_TRACE(junk);
    EXPECT_EQ(Exchange(client, junk, false), std::nullopt);
  }
  EXPECT_TRUE(sim_.Requests().empty());  // not even the prepaid probe
  EXPECT_TRUE(admission_.calls.empty());
  // A whole request then works.
  EXPECT_EQ(Exchange(client, whole), Welcome("time=3600,flow=500"));
}

TEST_F(LoginServerTest, GuessingHostIsBrakedAndDoesNotStarveAnotherAddress) {
  AddUser("u-a", "a", "pw");
  AddUser("u-b", "b", "pw");
  sim_.SetAccount(Passing("u-a"));
  sim_.SetAccount(Passing("u-b"));
  UdpPeer flooder("127.0.0.2");
  UdpPeer user("127.0.0.3");
  const std::string guess = BuildLoginRequest("a", LoginProof("a", "guess"));
  const std::string right = BuildLoginRequest("b", LoginProof("b", "pw"));
  // Wrong passwords for a real account as fast as the loop sends them, the other host's login in the
  // middle; the server reads whatever is waiting after each burst.
  int refusals = 0;
  std::optional<std::string> answer;
  for (int burst = 0; burst < 40; ++burst) {
    for (int i = 0; i < 50; ++i) flooder.SendTo(Ipv4(lanText_), port_, guess);
    if (burst == 10) user.SendTo(Ipv4(lanText_), port_, right);
    while (WaitReadable(server_.Socket(), 0)) server_.ReceiveDatagram();
    while (const auto reply = flooder.Receive(0)) {
      EXPECT_EQ(reply->bytes, Refusal(REPLY_WRONG_PASSWORD));
      ++refusals;
    }
    if (!answer) {
      if (const auto reply = user.Receive(0)) answer = reply->bytes;
    }
  }
  if (!answer) {
    if (const auto reply = user.Receive(2000)) answer = reply->bytes;
  }
  EXPECT_EQ(answer, Welcome("time=3600,flow=500"));
  // The clock stood still: one refusal, every later guess dropped unanswered.
  EXPECT_EQ(refusals, 1);
  EXPECT_TRUE(server_.Braked(Ipv4("127.0.0.2")));
  EXPECT_FALSE(server_.Braked(Ipv4("127.0.0.3")));
  // A keep-alive or logout is never braked; the brake ends after a second.
  clock_.Advance(1);
  EXPECT_FALSE(server_.Braked(Ipv4("127.0.0.2")));
  EXPECT_EQ(Login(flooder, "a", "pw"), Welcome("time=3600,flow=500"));
  ASSERT_EQ(server_.Clients().size(), 2u);
  EXPECT_EQ(Exchange(flooder, guess), Refusal(REPLY_WRONG_PASSWORD));
  ASSERT_TRUE(server_.Braked(Ipv4("127.0.0.2")));
  Notify("127.0.0.2", std::string(LOGOUT_DATAGRAM));
  ASSERT_EQ(server_.Clients().size(), 1u);
  EXPECT_EQ(server_.Clients()[0].address, Ipv4("127.0.0.3"));
}

struct RefusalCase {
  int line;
  std::string name;
  std::string password;
  std::optional<std::string> reply;  // the one answer of each second; nothing: none at all
  unsigned portalChecks;             // /checkuser.php requests of each second
  bool portalSilent = false;         // the portal closes every check unanswered from this case on
};

TEST_F(LoginServerTest, EveryRefusalBrakesItsSenderForASecond) {
  for (const char* n : {"a", "off", "bob", "far"}) AddUser(std::string("u-") + n, n, "pw");
  AddUser("u-one", "one", "pw", 1);
  ASSERT_TRUE(db_->Exec("update users set checked='y' where userid='u-off'"));
  ASSERT_TRUE(db_->Exec("insert into batusers(loginname,password,active) values('card1','cpw','n')"));
  sim_.SetAccount(Passing("u-a"));
  sim_.SetAccount(Passing("u-one"));
  PortalAccount refused = Passing("u-bob");
  refused.pass = "false";
  sim_.SetAccount(refused);
  PortalAccount bound = Passing("u-far");
  bound.bindip = "10.9.9.9";
  sim_.SetAccount(bound);
  admission_.PutOnline(Ipv4("10.0.0.7"), "u-one");  // its one login is taken through another path

  const std::vector<RefusalCase> cases = {
      {__LINE__, "a", "guess", Refusal(REPLY_WRONG_PASSWORD), 0},
      {__LINE__, "nobody", "pw", Refusal(REPLY_NO_ACCOUNT), 0},
      {__LINE__, "off", "pw", Refusal(REPLY_NO_ACCOUNT), 0},  // disabled
      {__LINE__, std::string(20, 'n'), "pw", Refusal(REPLY_NO_ACCOUNT), 0},
      {__LINE__, "card1", "guess", Refusal(REPLY_NO_ACCOUNT), 0},
      {__LINE__, "one", "pw", Refusal(REPLY_TOO_MANY_LOGINS), 0},
      {__LINE__, "bob", "pw", Refusal(REPLY_ACCOUNT_INVALID), 1},
      {__LINE__, "far", "pw", Refusal(REPLY_IP_MISMATCH), 1},
      {__LINE__, "a", "pw", std::nullopt, 1, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const RefusalCase& c = cases[i];
    SCOPED_TRACE(c.line);
    if (c.portalSilent) sim_.SetFault("/checkuser.php", FaultMode::EarlyClose);
    UdpPeer flooder(ClientAddress(static_cast<int>(i)));
    const std::string request = BuildLoginRequest(c.name, LoginProof(c.name, c.password));
    // Two seconds of the same request, 100 a second: one is answered (and costs its database and
    // portal work) in each, the rest are dropped unanswered.
    for (int second = 0; second < 2; ++second) {
      const unsigned checksBefore = sim_.Count("/checkuser.php");
      for (int k = 0; k < 100; ++k) ASSERT_TRUE(flooder.SendTo(Ipv4(lanText_), port_, request));
      while (WaitReadable(server_.Socket(), 0)) server_.ReceiveDatagram();
      std::vector<std::string> replies;
      while (const auto reply = flooder.Receive(0)) replies.push_back(reply->bytes);
      ASSERT_EQ(replies.size(), c.reply ? 1u : 0u);
      if (c.reply) {
        EXPECT_EQ(replies[0], *c.reply);
      }
      EXPECT_EQ(sim_.Count("/checkuser.php") - checksBefore, c.portalChecks);
      EXPECT_TRUE(server_.Braked(Ipv4(flooder.Address())));
      clock_.Advance(1);
    }
  }
  EXPECT_TRUE(admission_.Of("client").empty());
  EXPECT_TRUE(server_.Clients().empty());
}

// The same refused request from many addresses costs the database and the portal once a second, and
// every address gets its answer. Addresses refused within 10 s are suspects: together they get 20
// logins a second worked through, after any other address's login.
TEST_F(LoginServerTest, RefusalsAreRememberedAndSuspectsShareABudget) {
  AddUser("u-a", "a", "pw");
  AddUser("u-bob", "bob", "pw");
  AddUser("u-c", "c", "pw");
  sim_.SetAccount(Passing("u-a"));
  sim_.SetAccount(Passing("u-c"));
  PortalAccount refused = Passing("u-bob");
  refused.pass = "false";
  sim_.SetAccount(refused);
  std::vector<std::unique_ptr<UdpPeer>> hosts;
  for (int i = 1; i <= 30; ++i) hosts.push_back(std::make_unique<UdpPeer>("127.0.1." + std::to_string(i)));
  auto serve = [&] {
    while (WaitReadable(server_.Socket(), 0) || server_.PendingLogins() > 0) server_.ReceiveDatagram();
  };
  auto replies = [&] {
    std::vector<std::string> all;
    for (auto& host : hosts) {
      while (const auto reply = host->Receive(0)) all.push_back(reply->bytes);
    }
    return all;
  };

  const std::string bob = BuildLoginRequest("bob", LoginProof("bob", "pw"));
  for (unsigned second = 1; second <= 2; ++second) {
    for (auto& host : hosts) ASSERT_TRUE(host->SendTo(Ipv4(lanText_), port_, bob));
    serve();
    EXPECT_EQ(replies(), std::vector<std::string>(hosts.size(), Refusal(REPLY_ACCOUNT_INVALID)));
    EXPECT_EQ(sim_.Count("/checkuser.php"), second);
    clock_.Advance(1);
  }

  // Guesses of a's password, each its own, from every suspect; another address's login behind them.
  for (unsigned second = 0; second < 2; ++second) {
    SCOPED_TRACE(second);
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      const std::string guess = "guess" + std::to_string(i) + "-" + std::to_string(second);
      ASSERT_TRUE(hosts[i]->SendTo(Ipv4(lanText_), port_, BuildLoginRequest("a", LoginProof("a", guess))));
    }
    UdpPeer newcomer(ClientAddress(50 + static_cast<int>(second)));
    ASSERT_TRUE(newcomer.SendTo(Ipv4(lanText_), port_, BuildLoginRequest("c", LoginProof("c", "pw"))));
    serve();
    EXPECT_EQ(replies(), std::vector<std::string>(CPCServerWnd::SUSPECT_LOGINS_PER_SECOND,
                                                  Refusal(REPLY_WRONG_PASSWORD)));
    const auto welcome = newcomer.Receive(1000);
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->bytes, Welcome("time=3600,flow=500"));
    clock_.Advance(1);
  }
  EXPECT_EQ(server_.PendingLogins(), 0u);
}

// Hosts guessing a password, each guess its own, go on sending once a second for longer than an
// address stays a suspect, while the suspects' budget leaves most of their logins unworked: they stay
// suspects, so the flood never gets more than the budget's logins a second and a newcomer's login is
// never crowded out of the queue by them.
TEST_F(LoginServerTest, SuspectsDroppedForTheBudgetStaySuspects) {
  AddUser("u-a", "a", "pw");
  AddUser("u-c", "c", "pw");
  sim_.SetAccount(Passing("u-c"));
  constexpr int HOSTS = 300;  // more than the queue holds
  std::vector<std::unique_ptr<UdpPeer>> hosts;
  for (int i = 0; i < HOSTS; ++i) {
    hosts.push_back(std::make_unique<UdpPeer>("127.2." + std::to_string(i / 200) + "." + std::to_string(1 + i % 200)));
  }
  auto serve = [&] {
    while (WaitReadable(server_.Socket(), 0) || server_.PendingLogins() > 0) server_.ReceiveDatagram();
  };
  auto refusals = [&] {
    int n = 0;
    for (auto& host : hosts) {
      while (host->Receive(0)) ++n;
    }
    return n;
  };
  auto guess = [&](int host, int second) {
    const std::string password = "guess" + std::to_string(host) + "-" + std::to_string(second);
    ASSERT_TRUE(hosts[host]->SendTo(Ipv4(lanText_), port_, BuildLoginRequest("a", LoginProof("a", password))));
  };
  // Every host sends once, a hundred at a time: the first are refused, and once more newcomers were
  // refused than the share holds the door to newcomers closes, so the rest are dropped unworked.
  // Either way each host is now braked and a suspect.
  for (int i = 0; i < HOSTS; ++i) {
    guess(i, 0);
    if (i % 100 == 99) serve();
  }
  EXPECT_EQ(refusals(), CPCServerWnd::SUSPECT_LOGINS_PER_SECOND + 1);
  for (const auto& host : hosts) ASSERT_TRUE(server_.Braked(Ipv4(host->Address()))) << host->Address();

  // The newcomer comes in the second in which the hosts left unworked since would no longer be suspects.
  const int lapse = static_cast<int>(CPCServerWnd::SUSPECT_MS / 1000);
  for (int second = 1; second <= lapse + 2; ++second) {
    SCOPED_TRACE(second);
    clock_.Advance(1);
    for (int i = 0; i < HOSTS; ++i) guess(i, second);
    UdpPeer newcomer(ClientAddress(60 + second));
    if (second == lapse) {
      ASSERT_TRUE(newcomer.SendTo(Ipv4(lanText_), port_, BuildLoginRequest("c", LoginProof("c", "pw"))));
    }
    serve();
    EXPECT_LE(refusals(), CPCServerWnd::SUSPECT_LOGINS_PER_SECOND);
    if (second == lapse) {
      const auto welcome = newcomer.Receive(1000);
      ASSERT_TRUE(welcome) << "the newcomer's login was crowded out";
      EXPECT_EQ(welcome->bytes, Welcome("time=3600,flow=500"));
    }
  }
  EXPECT_EQ(server_.PendingLogins(), 0u);
}

TEST_F(LoginServerTest, SilentPortalGetsNoReplyAndIsLoggedFromTheThirdCheck) {
  AddUser("u-a", "a", "pw");
  sim_.SetAccount(Passing("u-a"));
  sim_.SetFault("/checkuser.php", FaultMode::EarlyClose);
  UdpPeer client(ClientAddress(1));
  // The client's resends, 2 s apart (an unanswered request brakes its sender for a second too).
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Login(client, "a", "pw", "", false), std::nullopt);
    clock_.Advance(2);
  }
  EXPECT_EQ(sim_.Count("/checkuser.php"), 3u);
  EXPECT_EQ(home_.Read("weberror.log"), GbkFromUtf8("接收数据失败，用户验证。\r\n"));
  // A portal that says nothing at all costs one bounded wait, and still no reply.
  sim_.SetFault("/checkuser.php", FaultMode::Stall);
  EXPECT_EQ(Login(client, "a", "pw", "", false), std::nullopt);
  EXPECT_TRUE(admission_.calls.empty());
  EXPECT_TRUE(server_.Clients().empty());
}

TEST_F(LoginServerTest, KeepAlivesRefreshOnlyTheirOwnRow) {
  for (const char* n : {"a", "b"}) {
    AddUser(std::string("u-") + n, n, "pw");
    sim_.SetAccount(Passing(std::string("u-") + n));
  }
  UdpPeer named(ClientAddress(1));
  ASSERT_EQ(Login(named, "a", "pw", "00-11-22-33-44-55"), Welcome("time=3600,flow=500"));
  UdpPeer nameless(ClientAddress(2));
  ASSERT_EQ(Login(nameless, "b", "pw"), Welcome("time=3600,flow=500"));
  const std::uint32_t loginTime = static_cast<std::uint32_t>(clock_.monotonicMs);

  clock_.Advance(20);
  const std::uint32_t later = static_cast<std::uint32_t>(clock_.monotonicMs);
  Notify(ClientAddress(1), "contact from b");  // the wrong name
  Notify(ClientAddress(1), "contact");         // no name at all
  EXPECT_EQ(Row(ClientAddress(1))->lastContact, loginTime);
  Notify(ClientAddress(1), "contact from a");
  EXPECT_EQ(Row(ClientAddress(1))->lastContact, later);
  Notify(ClientAddress(2), "contact");  // a nameless row takes any keep-alive
  EXPECT_EQ(Row(ClientAddress(2))->lastContact, later);
  Notify(ClientAddress(3), "contact from a");  // no row: nothing
  EXPECT_EQ(server_.Clients().size(), 2u);
  EXPECT_TRUE(admission_.Of("logoff").empty());
}

TEST_F(LoginServerTest, FiveLogoutsEndTheSessionOnce) {
  AddUser("u-a", "a", "pw");
  sim_.SetAccount(Passing("u-a"));
  UdpPeer client(ClientAddress(1));
  ASSERT_EQ(Login(client, "a", "pw"), Welcome("time=3600,flow=500"));
  for (int i = 0; i < 5; ++i) Notify(ClientAddress(1), "logout");
  Notify(ClientAddress(2), "logout");  // an address without a row
  ASSERT_EQ(admission_.Of("logoff").size(), 1u);
  EXPECT_EQ(admission_.Of("logoff")[0].address, Ipv4(ClientAddress(1)));
  EXPECT_EQ(admission_.Of("logoff")[0].flag, 0);
  EXPECT_TRUE(server_.Clients().empty());
  EXPECT_EQ(LoginRows("u-a"), 0);
}

TEST_F(LoginServerTest, RowOutlivingASessionEndedElsewhereIsNotWelcomed) {
  AddUser("u-a", "a", "pw");
  sim_.SetAccount(Passing("u-a"));
  // Online through the portal already: the engine answers 2 and the server keeps a row for it.
  admission_.PutOnline(Ipv4(ClientAddress(1)), "u-a");
  admission_.admitResult = 2;
  UdpPeer client(ClientAddress(1));
  ASSERT_EQ(Login(client, "a", "pw"), Welcome("time=3600,flow=500"));
  ASSERT_NE(Row(ClientAddress(1)), nullptr);

  // That session ends by a path that does not know the row (the portal's logout)...
  admission_.online.erase(Ipv4(ClientAddress(1)));
  // ...so the next login is a new admission, not a bare "welcome" with no session behind it.
  admission_.admitResult = 0;
  const unsigned checks = sim_.Count("/checkuser.php");
  EXPECT_EQ(Login(client, "a", "pw"), Welcome("time=3600,flow=500"));
  EXPECT_EQ(sim_.Count("/checkuser.php"), checks + 1);
  EXPECT_EQ(admission_.Of("client").size(), 2u);
  EXPECT_TRUE(admission_.IsOnline(Ipv4(ClientAddress(1))));
  EXPECT_EQ(server_.Clients().size(), 1u);
}

class LoginSweepTest : public LoginServerTest {
 protected:
  // Logs in n clients, one account each, and returns their addresses.
  std::vector<std::string> LogIn(int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) {
      const std::string name = "s" + std::to_string(i);
      AddUser("u-" + name, name, "pw");
      sim_.SetAccount(Passing("u-" + name));
      UdpPeer client(ClientAddress(i));
      EXPECT_EQ(Login(client, name, "pw", "00-11-22-33-44-55"), Welcome("time=3600,flow=500"));
      out.push_back(ClientAddress(i));
    }
    return out;
  }
};

TEST_F(LoginSweepTest, ExpiredMiddleRowGoesAndBothNeighboursStay) {
  EXPECT_EQ(server_.SweepTimer().interval(), CPCServerWnd::SWEEP_INTERVAL_MS);
  EXPECT_TRUE(server_.SweepTimer().isActive());
  const auto clients = LogIn(3);
  clock_.Advance(59);
  Notify(clients[0], "contact from s1");
  Notify(clients[2], "contact from s3");
  clock_.Advance(2);
  server_.OnTimer();  // the middle row is silent for 61 s
  ASSERT_EQ(admission_.Of("logoff").size(), 1u);
  EXPECT_EQ(admission_.Of("logoff")[0].address, Ipv4(clients[1]));
  EXPECT_EQ(admission_.Of("logoff")[0].flag, 1);
  ASSERT_EQ(server_.Clients().size(), 2u);
  EXPECT_EQ(server_.Clients()[0].address, Ipv4(clients[0]));
  EXPECT_EQ(server_.Clients()[1].address, Ipv4(clients[2]));
  EXPECT_TRUE(admission_.IsOnline(Ipv4(clients[0])));
  EXPECT_TRUE(admission_.IsOnline(Ipv4(clients[2])));
  EXPECT_EQ(LoginRows("u-s2"), 0);
  EXPECT_EQ(LoginRows("u-s3"), 1);
  // The third client's keep-alives and logout still find its row.
  clock_.Advance(5);
  Notify(clients[2], "contact from s3");
  EXPECT_EQ(server_.Clients()[1].lastContact, static_cast<std::uint32_t>(clock_.monotonicMs));
  Notify(clients[2], "logout");
  EXPECT_EQ(admission_.Of("logoff").size(), 2u);
  EXPECT_EQ(server_.Clients().size(), 1u);
}

TEST_F(LoginSweepTest, SessionTheEngineKeepsIsAskedAgain) {
  const auto clients = LogIn(2);
  admission_.keptWhileActive.insert(Ipv4(clients[0]));
  clock_.Advance(60);
  server_.OnTimer();  // exactly 60 s is not yet more than 60 s
  EXPECT_TRUE(admission_.Of("logoff").empty());
  clock_.Advance(1);
  server_.OnTimer();
  EXPECT_EQ(admission_.Of("logoff").size(), 2u);  // both asked; the first kept, the second ended
  ASSERT_EQ(server_.Clients().size(), 1u);
  EXPECT_EQ(server_.Clients()[0].address, Ipv4(clients[0]));
  clock_.Advance(5);
  server_.OnTimer();
  EXPECT_EQ(admission_.Of("logoff").size(), 3u);
  admission_.keptWhileActive.clear();
  server_.OnTimer();
  EXPECT_TRUE(server_.Clients().empty());
  EXPECT_FALSE(admission_.IsOnline(Ipv4(clients[0])));
}

TEST_F(LoginSweepTest, TickWrapDoesNotExpireOrKeepARow) {
  clock_.monotonicMs = 0xFFFFFFFFull - 10000;  // the low 32 bits wrap 10 s from now
  const auto clients = LogIn(1);
  clock_.Advance(30);
  server_.OnTimer();
  EXPECT_TRUE(admission_.Of("logoff").empty());
  EXPECT_EQ(server_.Clients().size(), 1u);
  clock_.Advance(31);
  server_.OnTimer();
  EXPECT_EQ(admission_.Of("logoff").size(), 1u);
  EXPECT_TRUE(server_.Clients().empty());
}

// The server's times hold over a quiet spell of any length and across the wrap of the low 32 bits of
// the monotonic milliseconds. Before the spell a client logs in and goes silent, a guest mistypes, the
// portal refuses a router's account and newcomers refused past the share close the door to newcomers;
// after it the sweep logs the silent client off, and the guest and the router (topped up meanwhile)
// get in at their next send.
TEST_F(LoginSweepTest, AQuietSpellOfAnyLengthForgetsRefusalsAndEndsSilentClients) {
  constexpr std::uint64_t DAY_MS = 86400000;
  constexpr std::uint64_t WRAP_MS = 1ull << 32;
  struct Case {
    int line;
    bool nearWrap;  // the case starts a minute before the low 32 bits wrap
    std::uint64_t spell;
  } cases[] = {
      {__LINE__, false, 10 * DAY_MS}, {__LINE__, false, 25 * DAY_MS}, {__LINE__, false, 30 * DAY_MS},
      {__LINE__, false, 49 * DAY_MS}, {__LINE__, false, WRAP_MS},     {__LINE__, true, 10 * DAY_MS},
      {__LINE__, true, 25 * DAY_MS},  {__LINE__, true, 49 * DAY_MS},
  };
  auto serve = [&] {
    while (WaitReadable(server_.Socket(), 0) || server_.PendingLogins() > 0) server_.ReceiveDatagram();
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string tag = std::to_string(++n);
    // The monotonic clock only goes on: each case an hour after the last one's end.
    clock_.monotonicMs += 3600000;
    if (c.nearWrap) clock_.monotonicMs = (clock_.monotonicMs / WRAP_MS + 1) * WRAP_MS - 60000;
    for (const char* kind : {"g", "r", "s"}) AddUser(std::string("u-") + kind + tag, kind + tag, "pw");
    sim_.SetAccount(Passing("u-g" + tag));
    sim_.SetAccount(Passing("u-s" + tag));
    PortalAccount spent = Passing("u-r" + tag);
    spent.pass = "false";
    sim_.SetAccount(spent);
    UdpPeer silent("127.0.4." + tag);
    UdpPeer guest("127.0.5." + tag);
    UdpPeer router("127.0.6." + tag);
    ASSERT_EQ(Login(silent, "s" + tag, "pw"), Welcome("time=3600,flow=500"));
    ASSERT_EQ(Login(guest, "g" + tag, "typo"), Refusal(REPLY_WRONG_PASSWORD));
    ASSERT_EQ(Login(router, "r" + tag, "pw"), Refusal(REPLY_ACCOUNT_INVALID));
    std::vector<std::unique_ptr<UdpPeer>> crowd;
    for (int i = 1; i <= CPCServerWnd::SUSPECT_LOGINS_PER_SECOND + 1; ++i) {
      crowd.push_back(std::make_unique<UdpPeer>("127.0.7" + tag + "." + std::to_string(i)));
      const std::string name = "nobody" + std::to_string(i);
      ASSERT_TRUE(crowd.back()->SendTo(Ipv4(lanText_), port_, BuildLoginRequest(name, LoginProof(name, "pw"))));
    }
    serve();

    clock_.monotonicMs += c.spell;
    sim_.SetAccount(Passing("u-r" + tag));
    server_.OnTimer();
    EXPECT_EQ(Row(silent.Address()), nullptr) << "the silent client was not logged off";
    EXPECT_FALSE(admission_.IsOnline(Ipv4(silent.Address())));
    EXPECT_EQ(Login(guest, "g" + tag, "pw"), Welcome("time=3600,flow=500"));
    EXPECT_EQ(Login(router, "r" + tag, "pw"), Welcome("time=3600,flow=500"));
  }
}

TEST_F(LoginServerTest, ServesThroughTheEventLoopAndStopsListening) {
  AddUser("u-a", "a", "pw");
  sim_.SetAccount(Passing("u-a"));
  UdpPeer client(ClientAddress(1));
  ASSERT_TRUE(client.SendTo(Ipv4(lanText_), port_, BuildLoginRequest("a", LoginProof("a", "pw"))));
  std::optional<std::string> reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!reply && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (auto datagram = client.Receive(0)) reply = datagram->bytes;
  }
  EXPECT_EQ(reply, Welcome("time=3600,flow=500"));

  server_.Stop();
  EXPECT_EQ(server_.Socket(), -1);
  EXPECT_FALSE(server_.SweepTimer().isActive());
  UdpPeer rebind(lanText_, port_);  // the port is free again
  EXPECT_TRUE(rebind.Ok());
  EXPECT_EQ(server_.Clients().size(), 1u);
}

TEST_F(LoginServerTest, StartEmptiesTheTableAndReadsThePortFile) {
  AddUser("u-a", "a", "pw");
  sim_.SetAccount(Passing("u-a"));
  UdpPeer client(ClientAddress(1));
  ASSERT_EQ(Login(client, "a", "pw"), Welcome("time=3600,flow=500"));
  server_.Stop();
  home_.Write("qorport.txt", "not a number");
  server_.Start(Ipv4(lanText_), admission_, *store_, portal_, false, "http://127.0.0.1/");
  EXPECT_TRUE(server_.Clients().empty());
  EXPECT_EQ(server_.LoginPort(), 80);
}

}  // namespace
}  // namespace qor::test
