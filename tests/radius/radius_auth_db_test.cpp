// Authentication with the real peers: radclient, radtest and eapol_test against the console's server,
// with the test server's accounts and the portal stand-in's decisions.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "console/common/md5.h"
#include "console/radius/radius_config.h"
#include "console/radius/radius_server.h"
#include "tests/access/service_fixture.h"
#include "tests/radius/radius_db_fixture.h"
#include "tests/radius/radius_test_util.h"

namespace qor::test {
namespace {

bool Accepted(const PeerRun& run) { return run.output.find("Received Access-Accept") != std::string::npos; }
bool Rejected(const PeerRun& run) { return run.output.find("Received Access-Reject") != std::string::npos; }

TEST_F(RadiusDbTest, PapDecisions) {
  AddUser("alice", "pw");
  AddUser("bob", "pw", 1);
  AddUser("carol", "pw");
  PortalPasses("u-alice");
  PortalPasses("u-bob");
  portalsim::PortalAccount refused;
  refused.userId = "u-carol";
  refused.pass = "false";
  sim_.SetAccount(refused);
  ASSERT_TRUE(db_->Exec("insert into login(ipaddr,userid,type,processed) values('10.1.1.1','u-bob','1','y')"));
  StartServer();
  struct Case {
    int line;
    std::string name, password;
    bool accept;
  };
  const Case cases[] = {
      {__LINE__, "alice", "pw", true},
      {__LINE__, "alice", "px", false},
      {__LINE__, "alice", "p", false},      // a prefix
      {__LINE__, "alice", "pw1", false},
      {__LINE__, "zed", "pw", false},       // unknown
      {__LINE__, "bob", "pw", false},       // at its onlines limit
      {__LINE__, "carol", "pw", false},     // the portal says no
      {__LINE__, "al'ice", "pw", false},    // quotes change no statement
      {__LINE__, "a%", "pw", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const PeerRun run = Radclient(PAP_NAS, "User-Name = \"" + c.name + "\"\nUser-Password = \"" + c.password + "\"");
    EXPECT_EQ(Accepted(run), c.accept) << run.output;
    EXPECT_EQ(Rejected(run), !c.accept) << run.output;
  }
  // Only the accept noted a session, and only with a Calling-Station-Id.
  EXPECT_EQ(view_->RadiusServer().Sessions().Size(), 0u);
  EXPECT_TRUE(Accepted(Radclient(PAP_NAS, "User-Name = \"alice\"\nUser-Password = \"pw\"\n"
                                          "Calling-Station-Id = \"02-00-00-00-00-01\"")));
  ASSERT_EQ(view_->RadiusServer().Sessions().Size(), 1u);
  EXPECT_EQ(view_->RadiusServer().Sessions().Rows()[0].userId, "u-alice");
  EXPECT_FALSE(home_.Exists("radius_error.txt"));
}

// Passwords of every length the users table holds: radclient hides 48 characters in three blocks,
// 49 and 64 in four (a 66-byte attribute), and the challenge's first step reads them as PAP does.
// Eight Access-Requests at once while another client holds `users` write-locked: the console's loop
// waits for the lock once (a second), not once per request, and each request is answered. Once the
// lock is gone the next request is accepted, though look-ups still go without waiting.
TEST_F(RadiusDbTest, AccessRequestsUnderAUsersLockHoldTheConsoleOneLockWait) {
  AddUser("alice", "pw");
  PortalPasses("u-alice");
  StartServer();
  CRadiusServerWnd& server = view_->RadiusServer();
  UdpPeer nas(PAP_NAS);
  ASSERT_TRUE(nas.Ok());
  const auto request = [](std::uint8_t id) {
    const std::string auth = TestAuthenticator();
    return Packet(1, id, auth,
                  Attr(ATTR_USER_NAME, "alice") +
                      Attr(ATTR_USER_PASSWORD, HideUserPassword(NAS_SECRET, "pw", AsRadiusBytes(auth))));
  };
  const auto serve = [&] {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitReadable(server.AuthSocket(), 2000));
    server.OnSocketReady(server.AuthSocket());  // one activation serves every datagram waiting
    return std::chrono::steady_clock::now() - started;
  };
  ASSERT_TRUE(db_->Exec("lock tables users write")) << db_->Error();
  for (std::uint8_t id = 1; id <= 8; ++id) ASSERT_TRUE(nas.SendTo(request(id), RADIUS_SERVER, authPort_));
  EXPECT_LT(serve(), std::chrono::milliseconds(2500));
  const auto replies = nas.ReceiveAll(200);
  ASSERT_EQ(replies.size(), 8u);
  for (const auto& reply : replies) EXPECT_EQ(reply.bytes[0], RADIUS_ACCESS_REJECT);

  ASSERT_TRUE(db_->Exec("unlock tables")) << db_->Error();
  ASSERT_TRUE(nas.SendTo(request(9), RADIUS_SERVER, authPort_));
  serve();
  const auto accept = nas.Receive(1000);
  ASSERT_TRUE(accept);
  EXPECT_EQ(accept->bytes[0], RADIUS_ACCESS_ACCEPT);
}

TEST_F(RadiusDbTest, LongPasswordsLogIn) {
  const std::string p48(48, 'a');
  const std::string p49 = std::string(48, 'b') + "9";
  const std::string p64 = std::string(63, 'c') + "Z";
  AddUser("u48", p48);
  AddUser("u49", p49);
  AddUser("u64", p64);
  for (const char* id : {"u-u48", "u-u49", "u-u64"}) PortalPasses(id);
  StartServer();
  for (const auto& [name, password] : {std::pair<std::string, std::string>{"u48", p48}, {"u49", p49}, {"u64", p64}}) {
    SCOPED_TRACE(name);
    const auto pap = [&](const std::string& nas, const std::string& pw) {
      return Radclient(nas, "User-Name = \"" + name + "\"\nUser-Password = \"" + pw + "\"");
    };
    const PeerRun right = pap(PAP_NAS, password);
    EXPECT_TRUE(Accepted(right)) << right.output;
    std::string wrong = password;
    wrong.back() = 'x';
    EXPECT_TRUE(Rejected(pap(PAP_NAS, wrong)));
    EXPECT_TRUE(Rejected(pap(PAP_NAS, password.substr(0, password.size() - 1))));
    const PeerRun challenge = pap(CHALLENGE_NAS, password);
    EXPECT_NE(challenge.output.find("Received Access-Challenge"), std::string::npos) << challenge.output;
    EXPECT_TRUE(Rejected(pap(CHALLENGE_NAS, wrong)));
  }
}

// User-Password values of the lengths around the bounds, against an account whose password is 64
// double-byte characters (128 bytes, the longest the users table holds) and one of 16 characters.
TEST_F(RadiusDbTest, UserPasswordLengths) {
  std::string wideText;
  for (int i = 0; i < 64; ++i) wideText += "密";
  const std::string wide = GbkFromUtf8(wideText);  // the bytes a NAS sends
  ASSERT_EQ(wide.size(), 128u);
  const std::string p16 = "sixteen-chars-16";
  const std::string p17 = "seventeen-chars17";
  AddUser("wide", wideText);
  AddUser("p16", p16);
  AddUser("p17", p17);
  for (const char* id : {"u-wide", "u-p16", "u-p17"}) PortalPasses(id);
  StartServer();
  const std::string auth = TestAuthenticator();
  const auto hidden = [&](const std::string& password) {
    return HideUserPassword(NAS_SECRET, password, AsRadiusBytes(auth));
  };
  std::string wrongWide = wide;
  wrongWide[127] ^= 1;
  struct Case {
    int line;
    std::string name;
    std::string value;  // the User-Password value
    bool accept;
  };
  const Case cases[] = {
      {__LINE__, "p16", hidden(p16), true},                          // 16 bytes
      {__LINE__, "p16", p16, true},                                  // 16 bytes in clear
      {__LINE__, "p16", hidden("sixteen-chars-1x"), false},
      {__LINE__, "p16", p16.substr(0, 14), false},                   // a 16-byte attribute
      {__LINE__, "p16", p16.substr(0, 15), false},                   // a 17-byte attribute
      {__LINE__, "p17", p17, true},                                  // 17 bytes: only in clear
      {__LINE__, "p17", hidden(p17).substr(0, 17), false},
      {__LINE__, "p17", hidden(p17), true},                          // 32 bytes
      {__LINE__, "wide", hidden(wide), true},                        // 128 bytes
      {__LINE__, "wide", wide, true},                                // 128 bytes in clear
      {__LINE__, "wide", hidden(wrongWide), false},
      {__LINE__, "wide", hidden(wide.substr(0, 112)), false},        // 112 bytes
      {__LINE__, "wide", hidden(wide) + "x", false},                 // 129 bytes: over the bound
      {__LINE__, "wide", wide + "x", false},
      {__LINE__, "wide", hidden(wide) + std::string(125, 'x'), false},  // 253 bytes, a 255-byte attribute
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string request =
        Packet(1, 1, auth, Attr(ATTR_USER_PASSWORD, c.value) + Attr(ATTR_USER_NAME, c.name));
    const std::string reply =
        view_->RadiusServer().HandleAuth(PAP_NAS, NAS_SECRET, NAS_PAP, AsRadiusBytes(request));
    ASSERT_GE(reply.size(), 20u);
    EXPECT_EQ(reply[0], c.accept ? RADIUS_ACCESS_ACCEPT : RADIUS_ACCESS_REJECT);
  }
}

TEST_F(RadiusDbTest, ASilentPortalRefuses) {
  AddUser("alice", "pw");
  PortalPasses("u-alice");
  sim_.SetFault("/checkuser.php", portalsim::FaultMode::Stall);
  StartServer();
  const PeerRun run = Radclient(PAP_NAS, "User-Name = \"alice\"\nUser-Password = \"pw\"", false, {"-t", "20"});
  EXPECT_TRUE(Rejected(run)) << run.output;
}

TEST_F(RadiusDbTest, AnUnlistedSenderGetsNoReplyAndOneLine) {
  AddUser("alice", "pw");
  PortalPasses("u-alice");
  StartServer();
  const PeerRun run = Radclient("127.0.0.9", "User-Name = \"alice\"\nUser-Password = \"pw\"", false, {"-t", "1"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_FALSE(Accepted(run) || Rejected(run)) << run.output;
  const std::string log = home_.Read("radius_error.txt");
  EXPECT_EQ(log.find(GbkFromUtf8("来自非法Radius设备的认证请求包，NAS设备IP：127.0.0.9，")), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(RadiusDbTest, PrepaidCardIsActivatedWithItsPassword) {
  ASSERT_TRUE(db_->Exec("insert into batusers(loginname,password,active) values('card1','cpw','n')"));
  portalsim::PortalCard card;
  card.loginName = "card1";
  card.password = "cpw";
  card.userId = "u-card1";
  card.remaintime = "7200";
  sim_.SetCard(card);
  StartServer();
  EXPECT_TRUE(Rejected(Radclient(PAP_NAS, "User-Name = \"card1\"\nUser-Password = \"guess\"")));
  const PeerRun run = Radclient(PAP_NAS, "User-Name = \"card1\"\nUser-Password = \"cpw\"");
  EXPECT_TRUE(Accepted(run)) << run.output;
  EXPECT_NE(run.output.find("Session-Timeout = 7200"), std::string::npos) << run.output;
  bool sawPassword = false;
  for (const auto& r : sim_.Requests()) {
    if (r.path == "/checkuser1.php" && r.raw.find("cpw") != std::string::npos) sawPassword = true;
  }
  EXPECT_TRUE(sawPassword);
}

TEST_F(RadiusDbTest, SessionTimeoutFollowsThePortal) {
  AddUser("alice", "pw");
  AddUser("bob", "pw");
  PortalPasses("u-alice", "3600");
  PortalPasses("u-bob", "0");
  StartServer();
  const PeerRun a = Radclient(PAP_NAS, "User-Name = \"alice\"\nUser-Password = \"pw\"");
  EXPECT_TRUE(Accepted(a));
  EXPECT_NE(a.output.find("Session-Timeout = 3600"), std::string::npos) << a.output;
  const PeerRun b = Radclient(PAP_NAS, "User-Name = \"bob\"\nUser-Password = \"pw\"");
  EXPECT_TRUE(Accepted(b));
  EXPECT_EQ(b.output.find("Session-Timeout"), std::string::npos) << b.output;
}

TEST_F(RadiusDbTest, RepliesEchoTheFirstProxyStateAndServiceType) {
  AddUser("alice", "pw");
  PortalPasses("u-alice");
  StartServer();
  const std::string auth = TestAuthenticator();
  const std::string request = WithMessageAuthenticator(
      Packet(1, 5, auth,
             Attr(ATTR_USER_NAME, "alice") +
                 Attr(ATTR_USER_PASSWORD, HideUserPassword(NAS_SECRET, "pw", AsRadiusBytes(auth))) +
                 Attr(ATTR_PROXY_STATE, "first") + Attr(ATTR_PROXY_STATE, "second") + IntAttr(ATTR_SERVICE_TYPE, 2)),
      NAS_SECRET);
  const std::string reply = view_->RadiusServer().HandleAuth(PAP_NAS, NAS_SECRET, NAS_PAP, AsRadiusBytes(request));
  ASSERT_GE(reply.size(), 20u);
  EXPECT_EQ(reply[0], RADIUS_ACCESS_ACCEPT);
  EXPECT_EQ(reply.substr(20, 6 + 7 + 6), IntAttr(ATTR_SESSION_TIMEOUT, 3600) + Attr(ATTR_PROXY_STATE, "first") +
                                             IntAttr(ATTR_SERVICE_TYPE, 2));
  EXPECT_EQ(reply.size(), 20u + 6 + 7 + 6 + 18);
  EXPECT_TRUE(ResponseAuthenticatorOk(reply, request, NAS_SECRET));
}

TEST_F(RadiusDbTest, RadtestSmoke) {
  AddUser("alice", "pw");
  PortalPasses("u-alice");
  // radtest sends from the host's loopback address.
  const std::string server = std::string(RADIUS_SERVER) + ":" + std::to_string(authPort_);
  for (const char* method : {"PAP", "CHAP"}) {
    SCOPED_TRACE(method);
    RadiusConfig config;
    config.authPort = authPort_;
    config.accountingPort = accountingPort_;
    RadiusNas nas;
    nas.name = "local";
    nas.address = "127.0.0.1";
    nas.secret = NAS_SECRET;
    nas.methodName = method;
    nas.method = NasMethodFromName(method);
    config.nas.push_back(nas);
    ASSERT_TRUE(WriteRadiusConfig(home_.Path(), config));
    view_->RadiusServer().Stop(0);
    StartServer();
    QStringList args;
    if (std::string(method) == "CHAP") args << "-t" << "chap";
    args << "alice" << "pw" << QString::fromStdString(server) << "0" << NAS_SECRET << "0" << "127.0.0.1";
    const PeerRun run = RunPeer("radtest", args);
    EXPECT_TRUE(Accepted(run)) << run.output;
    args.replace(args.indexOf("pw"), "wrong");
    EXPECT_TRUE(Rejected(RunPeer("radtest", args)));
  }
}

TEST_F(RadiusDbTest, ChapWithRadclient) {
  AddUser("alice", "pw");
  PortalPasses("u-alice");
  StartServer();
  EXPECT_TRUE(Accepted(Radclient(CHAP_NAS, "User-Name = \"alice\"\nCHAP-Password = \"pw\"")));
  EXPECT_TRUE(Rejected(Radclient(CHAP_NAS, "User-Name = \"alice\"\nCHAP-Password = \"px\"")));
  // A CHAP-Password under 17 bytes.
  const std::string shortChap = Packet(1, 1, TestAuthenticator(),
                                       Attr(ATTR_USER_NAME, "alice") + Attr(ATTR_CHAP_PASSWORD, std::string(16, 'c')));
  EXPECT_EQ(view_->RadiusServer().HandleAuth(CHAP_NAS, NAS_SECRET, NAS_CHAP, AsRadiusBytes(shortChap))[0],
            RADIUS_ACCESS_REJECT);
  EXPECT_TRUE(Rejected(Radclient(CHAP_NAS, "User-Name = \"alice\"\nUser-Password = \"pw\"")));
}

// The challenge's State and 20 digits from radclient's print of the Access-Challenge.
struct Issued {
  std::string state;
  std::string digits;
};
Issued ParseChallenge(const std::string& output) {
  Issued out;
  std::smatch m;
  if (std::regex_search(output, m, std::regex("State = 0x([0-9a-f]+)"))) out.state = Unhex(m[1].str());
  if (std::regex_search(output, m, std::regex("please enter following text:([0-9]{20})\""))) out.digits = m[1].str();
  return out;
}

TEST_F(RadiusDbTest, TextChallengeIsAnsweredOnceByItsUserFromItsNas) {
  AddUser("alice", "pw");
  AddUser("bob", "pw");
  PortalPasses("u-alice");
  PortalPasses("u-bob");
  StartServer();
  EXPECT_TRUE(Rejected(Radclient(CHALLENGE_NAS, "User-Name = \"alice\"\nUser-Password = \"px\"")));
  const auto ask = [&](const std::string& name) {
    const PeerRun run = Radclient(CHALLENGE_NAS, "User-Name = \"" + name + "\"\nUser-Password = \"pw\"");
    EXPECT_NE(run.output.find("Received Access-Challenge"), std::string::npos) << run.output;
    return ParseChallenge(run.output);
  };
  const auto answer = [&](const std::string& nas, const std::string& name, const Issued& issued) {
    return Radclient(nas, "User-Name = \"" + name + "\"\nUser-Password = \"" + issued.digits + "\"\nState = 0x" +
                              LowerHex(issued.state));
  };
  const Issued first = ask("alice");
  EXPECT_EQ(first.state, "1");
  ASSERT_EQ(first.digits.size(), 20u);
  EXPECT_TRUE(Accepted(answer(CHALLENGE_NAS, "alice", first)));
  EXPECT_TRUE(Rejected(answer(CHALLENGE_NAS, "alice", first)));  // answered once

  struct Case {
    int line;
    std::string nas, name;
    std::string state;  // empty: the issued one
    std::uint64_t waitMs;
  };
  const Case cases[] = {
      {__LINE__, CHALLENGE_NAS, "alice", "", 10000},
      {__LINE__, CHALLENGE_NAS, "alice", "999", 0},
      {__LINE__, CHALLENGE_NAS, "bob", "", 0},
      {__LINE__, OTHER_NAS, "alice", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Issued issued = ask("alice");
    ASSERT_EQ(issued.digits.size(), 20u);
    clock_.monotonicMs += c.waitMs;
    if (!c.state.empty()) issued.state = c.state;
    EXPECT_TRUE(Rejected(answer(c.nas, c.name, issued)));
  }
}

TEST_F(RadiusDbTest, EapMd5WithEapolTest) {
  AddUser("alice", "pw");
  PortalPasses("u-alice");
  StartServer();
  for (const auto& [password, success] : {std::pair<std::string, bool>{"pw", true}, {"wrong", false}}) {
    SCOPED_TRACE(password);
    home_.Write("eap.conf", "network={\n  key_mgmt=IEEE8021X\n  eap=MD5\n  identity=\"alice\"\n  password=\"" +
                                password + "\"\n  eapol_flags=0\n}\n");
    const PeerRun run =
        RunPeer("eapol_test", {"-c", QString::fromStdString(home_.File("eap.conf")), "-a", RADIUS_SERVER, "-A",
                               EAP_NAS, "-p", QString::number(authPort_), "-s", NAS_SECRET, "-n", "-t", "5", "-M",
                               "02:00:00:00:00:01"});
    EXPECT_EQ(run.exitCode == 0, success) << run.output;
  }
  ::unlink(home_.File("eap.conf").c_str());
}

// EAP-Message and Message-Authenticator around an EAP packet.
std::string EapRequest(const std::string& userName, const std::string& eap, std::uint8_t id = 1) {
  std::string attributes;
  if (!userName.empty()) attributes += Attr(ATTR_USER_NAME, userName);
  attributes += Attr(ATTR_EAP_MESSAGE, eap, eap.size() + 2 > 255 ? 255 : static_cast<int>(eap.size()) + 2);
  return WithMessageAuthenticator(Packet(1, id, TestAuthenticator(), attributes), NAS_SECRET);
}
// The EAP-Message values of a reply, in order.
std::vector<std::string> EapMessages(const std::string& reply) {
  std::vector<std::string> out;
  for (std::size_t at = 20; at + 2 <= reply.size();) {
    const std::size_t length = static_cast<unsigned char>(reply[at + 1]);
    if (length < 2) break;
    if (reply[at] == ATTR_EAP_MESSAGE) out.push_back(reply.substr(at + 2, length - 2));
    at += length;
  }
  return out;
}

TEST_F(RadiusDbTest, EapMd5Rows) {
  AddUser("alice", "pw");
  AddUser("bob", "pw");
  PortalPasses("u-alice");
  PortalPasses("u-bob");
  StartServer();
  CRadiusServerWnd& server = view_->RadiusServer();
  const auto handle = [&](const std::string& request) {
    return server.HandleAuth(EAP_NAS, NAS_SECRET, NAS_EAP_MD5, AsRadiusBytes(request));
  };
  const std::string identity = Unhex("0201000a01") + "alice";
  // Identifiers run 1 to 255, then 1 again.
  std::string challenge;
  for (int i = 1; i <= 256; ++i) {
    const std::string reply = handle(EapRequest("alice", identity));
    ASSERT_EQ(reply[0], RADIUS_ACCESS_CHALLENGE);
    const auto messages = EapMessages(reply);
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(messages[0].size(), 30u);
    EXPECT_EQ(static_cast<unsigned char>(messages[0][1]), i == 256 ? 1 : i);
    challenge = messages[0];
    server.OnTimer();
  }
  EXPECT_NE(handle(EapRequest("alice", identity)).find(Attr(ATTR_USER_NAME, "alice")), std::string::npos);

  // A right answer is accepted with EAP Success.
  const auto response = [&](const std::string& issued, const std::string& password) {
    std::string md5Input = issued.substr(1, 1) + password + issued.substr(6, 16);
    const Md5Hash h = Md5Digest(md5Input);
    return Unhex("02") + issued.substr(1, 1) + Unhex("001604") + std::string(1, '\x10') + std::string(h.begin(), h.end());
  };
  std::string reply = handle(EapRequest("alice", identity));
  std::string issued = EapMessages(reply)[0];
  reply = handle(EapRequest("alice", response(issued, "pw")));
  EXPECT_EQ(reply[0], RADIUS_ACCESS_ACCEPT);
  EXPECT_EQ(EapMessages(reply).back(), std::string("\x03", 1) + issued.substr(1, 1) + Unhex("0004"));

  // The answer to bob's challenge does not log in alice.
  reply = handle(EapRequest("bob", Unhex("0201000801") + "bob"));
  issued = EapMessages(reply)[0];
  reply = handle(EapRequest("alice", response(issued, "pw")));
  EXPECT_EQ(reply[0], RADIUS_ACCESS_REJECT);
  EXPECT_EQ(EapMessages(reply).back(), std::string("\x04", 1) + issued.substr(1, 1) + Unhex("0004"));

  // Without User-Name: an empty identity is asked again.
  reply = handle(EapRequest("", Unhex("0207000501")));
  EXPECT_EQ(reply[0], RADIUS_ACCESS_CHALLENGE);
  EXPECT_EQ(EapMessages(reply), std::vector<std::string>{Unhex("0107000501")});
  // Without User-Name the answer counts for its challenge's account.
  reply = handle(EapRequest("", Unhex("0201000a01") + "alice"));
  issued = EapMessages(reply)[0];
  EXPECT_EQ(handle(EapRequest("", response(issued, "pw")))[0], RADIUS_ACCESS_ACCEPT);

  // A 65-byte EAP-Message is read whole: an identity behind a long one still gets its challenge.
  reply = handle(EapRequest("alice", Unhex("0201003f01") + std::string(58, 'a')));
  EXPECT_EQ(reply[0], RADIUS_ACCESS_CHALLENGE);
  EXPECT_EQ(EapMessages(reply).size(), 1u);
  // Without any EAP-Message: a Reject without EAP-Message.
  reply = handle(WithMessageAuthenticator(Packet(1, 1, TestAuthenticator(), Attr(ATTR_USER_NAME, "alice")),
                                          NAS_SECRET));
  EXPECT_EQ(reply[0], RADIUS_ACCESS_REJECT);
  EXPECT_TRUE(EapMessages(reply).empty());
  // An EAP Length that disagrees, or an MD5 response under 22 bytes: a Reject with EAP Failure.
  for (const std::string& bad : {Unhex("0201000b01") + "alice", Unhex("0201001504") + std::string(16, 'x')}) {
    reply = handle(EapRequest("alice", bad));
    EXPECT_EQ(reply[0], RADIUS_ACCESS_REJECT);
    EXPECT_EQ(EapMessages(reply).back().substr(0, 1), "\x04");
  }
}

}  // namespace
}  // namespace qor::test
