// The PPPoE service as the console runs it: the view's own service started on a loopback LAN address,
// qorfiltersim in-process as the driver, the private MariaDB, and the portal stand-in. Datagrams are
// handed to the service directly and its sends are seen through the send observer.
#include <arpa/inet.h>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "console/access/portal_client.h"
#include "console/common/gbk.h"
#include "console/common/refusal_budget.h"
#include "console/pppoe/pppoe_server.h"
#include "simulator/portal/portal_sim.h"
#include "tests/database/store_fixture.h"
#include "tests/engine/admission_fixture.h"
#include "tests/pppoe/pap_peer.h"

namespace qor {
namespace {

using test::AdmissionTest;
using test::Ip;

struct Sent {
  std::uint16_t port;
  std::string bytes;
};

// A relayed PAP request as the driver hands it over: driver MAC, client MAC, session 0x0042, id 9.
std::string PapFrame(const std::string& mac, const std::string& peerId, const std::string& password) {
  std::string f;
  f += std::string("\xaa\xbb\xcc\x00\x00\x01", 6);
  const MacAddress m = ParseMac(mac).value();
  f.append(reinterpret_cast<const char*>(m.data()), 6);
  f += std::string("\x88\x64\x11\x00\x00\x42\x00\x00\xc0\x23\x01\x09\x00\x00", 14);
  f += static_cast<char>(peerId.size());
  f += peerId;
  f += static_cast<char>(password.size());
  f += password;
  return f;
}

class PppoeEngineTest : public AdmissionTest {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const char* names[] = {"EachOutcomeAnswersRecordsAndAdmits", "PoolSkipsTheLanAddressAndSessionsOfOtherPaths",
                           "NothingForSilentPortalsShortFramesAndOtherSenders", "ProbesKeepAlivesSilenceAndEnds",
                           "EndsByTheOperatorAndTheBillingStopTerminateOnce", "JunkRequestsTakeNoAddressNorRow",
                           "DialingAgainEndsTheOldSessionOnlyOnAPass", "NoticesAndTheSweepEndOnlyItsOwnSessions",
                           "DialingAgainAtTheLoginLimitReplacesTheOwnSessionOnly",
                           "RefusalsBrakeTheirClientForASecond", "AFloodFromManyMacsLosesNoEndedNotice",
                           "AFloodFromManyMacsCostsTheShareAndLetsAClientIn"};
    int octet = 16;
    for (const char* n : names) {
      if (name == n) break;
      ++octet;
    }
    net_ = "127.0." + std::to_string(octet) + ".";
    AdmissionTest::SetUp();
    if (HasFatalFailure()) return;
    view_->Basic().bandwidthManagement = 1;
    StartBilling();
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(portalSim_.Start({}, &error)) << error;
    portalsim::PortalDbConfig config;
    config.host = db_->Env().host;
    config.port = db_->Env().port;
    config.user = "root";
    config.database = db_->Name();
    ASSERT_TRUE(portalSim_.ConnectDatabase(config, &error)) << error;
    view_->Portal().SetPort(portalSim_.Port());
    view_->Portal().Start("http://127.0.0.1/", false, Lan());
    Server().SetSendObserverForTesting([this](std::uint16_t port, const std::string& bytes) {
      sent_.push_back({port, bytes});
    });
    Server().Start(Ip(Lan()), *view_, view_->Store(), view_->Portal());
    ASSERT_GE(Server().Socket(), 0);
  }

  void TearDown() override {
    if (view_) Server().Stop();
    portalSim_.Stop();
    AdmissionTest::TearDown();
  }

  CPppoeServerWnd& Server() { return view_->PppoeServer(); }

  // An account the portal passes with 3600 s, and its bandwidth pair.
  void Account(const std::string& loginName, const std::string& userId, const std::string& password = "pw") {
    Exec("insert into users(userid,loginname,password,type,onlines,checked,gpid) values('" + userId + "','" +
         loginName + "','" + password + "','计时',0,'n',0)");
    Exec("insert into userband(loginname,banddown,bandup) values('" + loginName + "',300000,150000)");
    portalsim::PortalAccount a;
    a.userId = userId;
    a.remaintime = "3600";
    a.remaindata = "0";
    portalSim_.SetAccount(a);
  }

  // Hands the frame to the service from the driver's host; the datagrams it sent in answer.
  std::vector<Sent> Request(const std::string& frame, std::uint32_t sender = htonl(INADDR_LOOPBACK)) {
    sent_.clear();
    Server().HandleDatagram({reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()}, sender, 1115);
    return sent_;
  }

  void Notice(std::uint16_t port, std::uint32_t address, std::uint32_t sender = htonl(INADDR_LOOPBACK)) {
    Server().HandleDatagram({reinterpret_cast<const std::uint8_t*>(&address), 4}, sender, port);
  }

  // The sends of a port, as addresses (4-byte datagrams).
  std::vector<std::string> Addresses(std::uint16_t port) const {
    std::vector<std::string> out;
    for (const Sent& s : sent_) {
      if (s.port != port) continue;
      std::uint32_t a = 0;
      if (s.bytes.size() == 4) std::memcpy(&a, s.bytes.data(), 4);
      out.push_back(s.bytes.size() == 4 ? AddressText(a) : "?");
    }
    return out;
  }

  int HistoryRows(const std::string& addressText) {
    return std::stoi(Scalar("select count(*) from history where ipaddr='" + addressText + "'"));
  }

  bool Listed(const std::string& addressText) {
    for (int row = 0; row < view_->OnlineList().RowCount(); ++row) {
      if (view_->OnlineList().Text(row, 0) == addressText) return true;
    }
    return false;
  }

  // A socket bound to the LAN address at port (0: any), as the driver's relay sends from.
  int RelaySocket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;  // beside a driver stand-in that holds the port on every address
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = Ip(Lan());
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << port;
    return fd;
  }
  // Sends bytes from fd to the service's relay socket.
  bool ToService(int fd, const void* bytes, std::size_t size) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(PPPOE_RELAY_PORT);
    to.sin_addr.s_addr = Ip(Lan());
    return ::sendto(fd, bytes, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(size);
  }
  // Relayed PAP requests from 65,536 made-up MACs (02-00-01-00-xx-yy in turn), perTenMs every 10 ms
  // (500: 50,000 a second) until stopped; request i is frameOf(mac, i). sent counts what went.
  std::jthread MacFlood(std::function<std::string(const std::string&, std::uint32_t)> frameOf, std::atomic<long>& sent,
                        std::uint32_t perTenMs = 500) {
    return std::jthread([this, frameOf = std::move(frameOf), &sent, perTenMs](const std::stop_token& stop) {
      const int fd = RelaySocket(0);
      auto paced = std::chrono::steady_clock::now();
      for (std::uint32_t i = 0; !stop.stop_requested(); ++i) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "02-00-01-00-%02x-%02x", (i >> 8) & 0xff, i & 0xff);
        const std::string frame = frameOf(mac, i);
        if (ToService(fd, frame.data(), frame.size())) ++sent;
        if (i % perTenMs == perTenMs - 1) {
          paced += std::chrono::milliseconds(10);
          std::this_thread::sleep_until(paced);
        }
      }
      ::close(fd);
    });
  }
  // Runs the loop on the service's socket until done() holds or limit has passed; false on the
  // time-out. With realTime, the console's clock follows real time meanwhile (brakes and budgets run
  // out as they would).
  bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, bool realTime = false) {
    const auto begin = std::chrono::steady_clock::now();
    const std::uint64_t base = clock_.monotonicMs;
    while (!done()) {
      if (std::chrono::steady_clock::now() - begin >= limit) return false;
      pollfd p{Server().Socket(), POLLIN, 0};
      ::poll(&p, 1, 1);
      if (realTime) {
        clock_.monotonicMs = base + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                    std::chrono::steady_clock::now() - begin)
                                                                    .count());
      }
      QCoreApplication::processEvents();
    }
    return true;
  }
  // Statements the store's session has sent so far.
  long Questions() { return test::SessionQuestions(view_->Store()); }
  unsigned PortalChecks() {
    unsigned n = 0;
    for (const auto& r : portalSim_.Requests()) n += r.raw.find("/checkuser.php") != std::string::npos ? 1 : 0;
    return n;
  }

  // Each test binds port 11114 on a LAN address of its own (127.0.16.1 to 127.0.23.1), so that the
  // tests of this binary can run side by side.
  std::string At(int lastOctet) const { return net_ + std::to_string(lastOctet); }
  std::string Lan() const { return At(1); }
  std::string net_;
  portalsim::CPortalSim portalSim_;
  std::vector<Sent> sent_;
};

using PppoeDecisions = PppoeEngineTest;
using PppoeSweep = PppoeEngineTest;

TEST_F(PppoeDecisions, EachOutcomeAnswersRecordsAndAdmits) {
  Account("alice", "u-alice");
  Account("limited", "u-limited");
  Exec("update users set onlines=1 where userid='u-limited'");
  Exec("insert into login(ipaddr,userid,type,remaintime,remaindata) values('10.8.0.1','u-limited','计时',0,0)");
  Account("refused", "u-refused");
  Account("quiet", "u-quiet");
  Account("bound", "u-bound");
  Account("b1", "u-b1");
  Account("b2", "u-b2");
  Account("Dave", "u-dave1");  // two accounts of one name, letter case aside
  Account("dave", "u-dave2");
  {
    portalsim::PortalAccount a;
    a.userId = "u-refused";
    a.pass = "false";
    a.info = "账户已欠费";
    portalSim_.SetAccount(a);
    a.userId = "u-quiet";
    a.info.reset();
    portalSim_.SetAccount(a);
    a = {};
    a.userId = "u-bound";
    a.remaintime = "3600";
    a.bindmac = "02-00-00-00-00-0A";
    portalSim_.SetAccount(a);
  }
  Exec("insert into batusers(loginname,password,active) values('card1','cpw','n')");
  portalsim::PortalCard card;
  card.loginName = "card1";
  card.password = "cpw";
  card.userId = "u-card1";
  portalSim_.SetCard(card);

  enum Setup { NONE, LIST_FULL, DRIVER_FAILS };
  struct Row {
    int line;
    std::string mac;
    std::string peerId;
    std::string password;
    Setup setup;
    std::string address;   // the address of the reply
    bool ack;
    std::string message;   // UTF-8
    bool admitted;         // a session at the address afterwards, with its login row and bandwidth
  } rows[] = {
      // Refused by the database, or unusable: address 0 and no row.
      {__LINE__, "02-00-00-00-00-01", "nobody", "pw", NONE, "0.0.0.0", false, PAP_NO_ACCOUNT, false},
      {__LINE__, "02-00-00-00-00-02", "card1", "cpw", NONE, At(10), true, PAP_WELCOME, true},
      {__LINE__, "02-00-00-00-00-03", "limited", "pw", NONE, "0.0.0.0", false, PAP_LOGIN_LIMIT, false},
      {__LINE__, "02-00-00-00-00-04", "alice", "guess", NONE, "0.0.0.0", false, PAP_WRONG_PASSWORD, false},
      {__LINE__, "02-00-00-00-00-04", "alice", "pw", NONE, At(11), true, PAP_WELCOME, true},
      // Passed by the database, refused later: the client keeps no address either.
      {__LINE__, "02-00-00-00-00-05", "refused", "pw", NONE, "0.0.0.0", false, "账户已欠费", false},
      {__LINE__, "02-00-00-00-00-06", "quiet", "pw", NONE, "0.0.0.0", false, PAP_ACCOUNT_INVALID, false},
      {__LINE__, "02-00-00-00-00-07", "bound", "pw", NONE, "0.0.0.0", false, PAP_MAC_MISMATCH, false},
      {__LINE__, "02-00-00-00-00-0a", "bound", "pw", NONE, At(12), true, PAP_WELCOME, true},
      {__LINE__, "02-00-00-00-00-0b", "b1", "pw", LIST_FULL, "0.0.0.0", false, "", false},
      {__LINE__, "02-00-00-00-00-0c", "b2", "pw", DRIVER_FAILS, "0.0.0.0", false, "", false},
      {__LINE__, "02-00-00-00-00-0d", "b2", "", NONE, "0.0.0.0", false, PAP_BAD_CREDENTIALS, false},
      {__LINE__, "02-00-00-00-00-0e", std::string(21, 'x'), "pw", NONE, "0.0.0.0", false, PAP_BAD_CREDENTIALS,
       false},
      {__LINE__, "02-00-00-00-00-0f", "x' or '1'='1", "pw", NONE, "0.0.0.0", false, PAP_NO_ACCOUNT, false},
      {__LINE__, "02-00-00-00-00-10", "a'\\\"", "pw", NONE, "0.0.0.0", false, PAP_NO_ACCOUNT, false},
      {__LINE__, "02-00-00-00-00-11", std::string("\x81\x20", 2), "pw", NONE, "0.0.0.0", false, PAP_NO_ACCOUNT,
       false},
      {__LINE__, "02-00-00-00-00-12", std::string("alice\0", 6), "pw", NONE, "0.0.0.0", false, PAP_NO_ACCOUNT,
       false},
      // Another spelling of an account is that account, under its own name; a name of two is neither.
      {__LINE__, "02-00-00-00-00-13", "ALICE ", "pw", NONE, At(13), true, PAP_WELCOME, true},
      {__LINE__, "02-00-00-00-00-14", "dave", "pw", NONE, "0.0.0.0", false, PAP_NO_ACCOUNT, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "line " << r.line << ", " << r.peerId);
    clock_.Advance(1);  // past the brake of the last refusal
    if (r.setup == LIST_FULL) FillWithRadiusRows(MAX_SESSIONS);
    if (r.setup == DRIVER_FAILS) {
      ASSERT_TRUE(sim_.Control(R"({"cmd":"fail","control":1,"mode":"status0"})").value("ok").toBool());
    }
    const int online = view_->Table().onlineCount;
    const int loginRows = LoginRows(r.address);
    const std::size_t rowsBefore = Server().Table().Size();

    const auto sent = Request(PapFrame(r.mac, r.peerId, r.password));

    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].port, PPPOE_PORT_REPLY);
    const std::string& reply = sent[0].bytes;
    const std::string message = GbkFromUtf8(r.message);
    ASSERT_EQ(reply.size(), message.size() + 31);
    std::uint32_t address = 0;
    std::memcpy(&address, reply.data(), 4);
    EXPECT_EQ(AddressText(address), r.address);
    EXPECT_EQ(reply.substr(4, 6), std::string(reinterpret_cast<const char*>(ParseMac(r.mac)->data()), 6));
    EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(reply[26])), r.ack ? 2 : 3);
    EXPECT_EQ(reply[27], '\x09');
    EXPECT_EQ(reply.substr(31), message);
    // Only an admitted client holds its address in the table.
    if (r.address == "0.0.0.0") {
      EXPECT_EQ(Server().Table().FindMac(r.mac), 0u);
      EXPECT_EQ(Server().Table().Size(), rowsBefore);
      EXPECT_EQ(view_->Table().onlineCount, online);
    } else {
      ASSERT_NE(Server().FindSession(Ip(r.address)), 0u);
      EXPECT_EQ(Server().Table().Rows()[Server().FindSession(Ip(r.address)) - 1].mac, r.mac);
      EXPECT_EQ(SimAdmitted(r.address), r.admitted);
      EXPECT_EQ(Listed(r.address), r.admitted);
      EXPECT_EQ(LoginRows(r.address), r.admitted ? 1 : 0);
    }

    const CSessionRecord* s = view_->Table().RecordOf(Ip(r.address));
    EXPECT_EQ(s != nullptr, r.admitted);
    if (r.ack) {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(view_->Table().onlineCount, online + 1);
      EXPECT_EQ(LoginRows(r.address), loginRows + 1);
      EXPECT_EQ(s->pppoe, 1u);
      EXPECT_EQ(s->loginName, Scalar("select loginname from users where userid='" + s->userId + "'"));
      EXPECT_EQ(s->userId, "u-" + s->loginName);
      EXPECT_EQ(s->timeAtLogin, 3600u);
      const QJsonObject band = SimClient(r.address).value("bandwidth").toObject();
      EXPECT_EQ(band.value("down").toInt(), r.peerId == "card1" ? 0 : 300000);
      EXPECT_EQ(band.value("up").toInt(), r.peerId == "card1" ? 0 : 150000);
    }
    if (r.setup == LIST_FULL) RemoveRadiusRows();
    if (r.setup == DRIVER_FAILS) {
      ASSERT_TRUE(sim_.Control(R"({"cmd":"clear-faults"})").value("ok").toBool());
    }
    ExpectConsistent();
  }
  // The card became an account through the portal; no statement was changed by a Peer-ID.
  EXPECT_EQ(Scalar("select userid from users where loginname='card1'"), "u-card1");
  EXPECT_EQ(Scalar("select count(*) from users"), "10");

  // A full range: address 0, a Nak, and no row.
  Server().Settings().rangeStart = Ip(At(10));
  Server().Settings().rangeEnd = Ip(At(11));
  const auto full = Request(PapFrame("02-00-00-00-00-30", "alice", "pw"));
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].bytes.substr(0, 4), std::string(4, '\0'));
  EXPECT_EQ(full[0].bytes[26], '\x03');
  EXPECT_EQ(full[0].bytes.substr(31), PAP_NO_ADDRESS);
  EXPECT_EQ(Server().Table().FindMac("02-00-00-00-00-30"), 0u);
}

TEST_F(PppoeDecisions, PoolSkipsTheLanAddressAndSessionsOfOtherPaths) {
  Account("alice", "u-alice");
  Account("bob", "u-bob");
  // The console's own address inside the range, and a client login on the range's next address.
  Server().Settings().rangeStart = Ip(At(1));
  Server().Settings().rangeEnd = Ip(At(5));
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip(At(2)), "bob", "u-bob", "计时", 0, 0, ""), 0);
  const auto sent = Request(PapFrame("02-00-00-00-00-01", "alice", "pw"));
  ASSERT_EQ(sent.size(), 1u);
  const std::uint32_t three = Ip(At(3));
  EXPECT_EQ(sent[0].bytes.substr(0, 4), std::string(reinterpret_cast<const char*>(&three), 4));
  EXPECT_EQ(sent[0].bytes[26], '\x02');
}

TEST_F(PppoeDecisions, NothingForSilentPortalsShortFramesAndOtherSenders) {
  Account("alice", "u-alice");
  // A forged sender on the LAN and a frame too short for a Peer-ID: no row, no reply.
  EXPECT_TRUE(Request(PapFrame("02-00-00-00-00-01", "alice", "pw"), Ip("127.0.0.2")).empty());
  EXPECT_TRUE(Request(PapFrame("02-00-00-00-00-01", "alice", "pw").substr(0, 26)).empty());
  EXPECT_TRUE(Server().Table().Empty());
  // The LAN address itself is the driver's host too.
  EXPECT_EQ(Request(PapFrame("02-00-00-00-00-01", "alice", "pw"), Ip(Lan())).size(), 1u);

  // A portal that does not answer: nothing is sent, no session, and the client holds no address.
  portalSim_.SetFault("/checkuser.php", portalsim::FaultMode::EarlyClose);
  EXPECT_TRUE(Request(PapFrame("02-00-00-00-00-02", "alice", "pw")).empty());
  EXPECT_EQ(Server().Table().FindMac("02-00-00-00-00-02"), 0u);
  EXPECT_EQ(view_->Table().RecordOf(Ip(At(11))), nullptr);
  portalSim_.SetFault("/checkuser.php", portalsim::FaultMode::Stall);
  clock_.Advance(1);  // past the brake of the unanswered request
  EXPECT_TRUE(Request(PapFrame("02-00-00-00-00-02", "alice", "pw")).empty());
  EXPECT_EQ(Server().Table().Size(), 1u);
  EXPECT_EQ(LoginRows(At(11)), 0);
}

TEST_F(PppoeDecisions, JunkRequestsTakeNoAddressNorRow) {
  Account("alice", "u-alice");
  // A pool of three addresses, far fewer than the flood.
  Server().Settings().rangeStart = Ip(At(10));
  Server().Settings().rangeEnd = Ip(At(12));
  for (const test::JunkPapRequest& junk : test::JunkPapRequests(240, '-', "alice")) {
    SCOPED_TRACE(junk.mac + " " + junk.peerId);
    const auto sent = Request(PapFrame(junk.mac, junk.peerId, junk.password));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes.substr(0, 4), std::string(4, '\0'));
    EXPECT_EQ(sent[0].bytes[26], '\x03');
  }
  EXPECT_TRUE(Server().Table().Empty());

  const auto sent = Request(PapFrame("02-00-00-00-00-01", "alice", "pw"));
  ASSERT_EQ(sent.size(), 1u);
  const std::uint32_t first = Ip(At(10));
  EXPECT_EQ(sent[0].bytes.substr(0, 4), std::string(reinterpret_cast<const char*>(&first), 4));
  EXPECT_EQ(sent[0].bytes[26], '\x02');
  EXPECT_NE(view_->Table().RecordOf(first), nullptr);
}

// Each Nak, and the portal's silence, brakes the client's MAC for a second: its flood costs the
// database and the portal one request a second, and another client is answered meanwhile.
TEST_F(PppoeDecisions, RefusalsBrakeTheirClientForASecond) {
  Account("alice", "u-alice");
  Account("bob", "u-bob");
  portalsim::PortalAccount refused;
  refused.userId = "u-bob";
  refused.pass = "false";
  portalSim_.SetAccount(refused);
  auto checks = [&] {
    unsigned n = 0;
    for (const auto& r : portalSim_.Requests()) n += r.raw.find("/checkuser.php") != std::string::npos ? 1 : 0;
    return n;
  };
  struct Case {
    int line;
    std::string mac;
    std::string peerId;
    std::string password;
    bool silent;
    unsigned replies;  // of each second
    unsigned checks;   // portal checks of each second
  } cases[] = {
      {__LINE__, "02-00-00-00-00-01", "alice", "guess", false, 1, 0},
      {__LINE__, "02-00-00-00-00-02", "nobody", "pw", false, 1, 0},
      {__LINE__, "02-00-00-00-00-03", "bob", "pw", false, 1, 1},
      {__LINE__, "02-00-00-00-00-04", "alice", "pw", true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    portalSim_.SetFault("/checkuser.php", c.silent ? portalsim::FaultMode::EarlyClose : portalsim::FaultMode::None);
    for (int second = 0; second < 2; ++second) {
      const unsigned before = checks();
      unsigned replies = 0;
      for (int k = 0; k < 50; ++k) replies += Request(PapFrame(c.mac, c.peerId, c.password)).size();
      EXPECT_EQ(replies, c.replies);
      EXPECT_EQ(checks() - before, c.checks);
      // Another client meanwhile.
      const auto other = Request(PapFrame("02-00-00-00-00-1" + std::to_string(second), "nobody", "pw"));
      ASSERT_EQ(other.size(), 1u);
      EXPECT_EQ(other[0].bytes.substr(31), PAP_NO_ACCOUNT);
      clock_.Advance(1);
    }
  }
  // Past the brake, the right password logs the guessing client in.
  portalSim_.SetFault("/checkuser.php", portalsim::FaultMode::None);
  const auto sent = Request(PapFrame("02-00-00-00-00-01", "alice", "pw"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes[26], '\x02');
  ExpectConsistent();
}

// PAP requests relayed from 65,536 made-up MACs at 50,000 a second, so that no brake holds them, of an
// account the portal refuses, its answers trickling out over about a second: each request worked
// holds the thread that long, and the kernel's queue fills meanwhile. The driver's keep-alives of the
// online clients and its notices that they hung up, each sent once half a second into such an
// exchange, are all handled: each session ends, billed once.
TEST_F(PppoeDecisions, AFloodFromManyMacsLosesNoEndedNotice) {
  using std::chrono::milliseconds;
  Account("bob", "u-bob");
  portalsim::PortalAccount refused;
  refused.userId = "u-bob";
  refused.pass = "false";
  portalSim_.SetAccount(refused);
  std::vector<std::uint32_t> online;
  for (int k = 0; k < 3; ++k) {
    const std::string name = "alice" + std::to_string(k);
    Account(name, "u-" + name);
    const auto ack = Request(PapFrame("02-00-00-00-00-0" + std::to_string(k), name, "pw"));
    ASSERT_EQ(ack.size(), 1u);
    ASSERT_EQ(ack[0].bytes[26], '\x02');
    online.push_back(Ip(At(10 + k)));
    ASSERT_NE(view_->Table().RecordOf(online.back()), nullptr);
  }
  // About 114 bytes of reply, one each 9 ms.
  portalSim_.SetFault("/checkuser.php", portalsim::FaultMode::Trickle, 9);
  const unsigned checksBefore = PortalChecks();
  // Sends each client's address from fd once, half a second after the next portal check began.
  auto whileHeld = [this, &online](int fd) {
    return std::jthread([this, &online, fd] {
      const unsigned checks = portalSim_.Count("/checkuser.php");
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (portalSim_.Count("/checkuser.php") == checks && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
      }
      std::this_thread::sleep_for(milliseconds(500));
      for (const std::uint32_t address : online) ToService(fd, &address, 4);
    });
  };

  std::atomic<long> sent{0};
  std::jthread flood = MacFlood([](const std::string& mac, std::uint32_t) { return PapFrame(mac, "bob", "pw"); }, sent);
  clock_.Advance(1);
  const auto now = static_cast<std::uint32_t>(clock_.monotonicMs);
  const int keepAlive = RelaySocket(PPPOE_PORT_KEEPALIVE);
  {
    const std::jthread sender = whileHeld(keepAlive);
    EXPECT_TRUE(ServeUntil(
        [&] {
          for (const std::uint32_t address : online) {
            const std::size_t row = Server().FindSession(address);
            if (row == 0 || Server().Table().At(row - 1).lastSeen != now) return false;
          }
          return true;
        },
        milliseconds(8000)))
        << "a keep-alive was lost";
  }
  const int notice = RelaySocket(PPPOE_PORT_ENDED);
  {
    const std::jthread sender = whileHeld(notice);
    EXPECT_TRUE(ServeUntil([&] { return view_->Table().onlineCount == 0; }, milliseconds(8000)))
        << "an ended notice was lost";
  }
  ::close(keepAlive);
  ::close(notice);
  flood.request_stop();
  flood.join();
  EXPECT_GT(sent, 25000) << "not a real flood";
  EXPECT_GT(PortalChecks(), checksBefore) << "the flood's requests were never worked";
  for (const std::uint32_t address : online) EXPECT_EQ(HistoryRows(AddressText(address)), 1);
}

// Refused PAP requests from 65,536 made-up MACs at 25,000 a second, none sent twice by a MAC: unknown
// accounts, and accounts the portal refuses. The database and the portal are asked about the
// share a second (not once per MAC), and the refused requests take nothing of a pool of four
// addresses; an honest client dialling meanwhile gets its Ack with the pool's first address within
// two of its requests (it is answered with a brake's wait at most), and its hang-up ends its session.
TEST_F(PppoeDecisions, AFloodFromManyMacsCostsTheShareAndLetsAClientIn) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  Account("alice", "u-alice");
  for (int k = 0; k < 10; ++k) {
    Account("bob" + std::to_string(k), "u-bob" + std::to_string(k));
    portalsim::PortalAccount refused;
    refused.userId = "u-bob" + std::to_string(k);
    refused.pass = "false";
    portalSim_.SetAccount(refused);
  }
  Server().Settings().rangeStart = Ip(At(10));
  Server().Settings().rangeEnd = Ip(At(13));

  std::atomic<long> sent{0};
  std::jthread flood = MacFlood(
      [](const std::string& mac, std::uint32_t i) {
        // A MAC's next request (65,536 later) is another: no flooding MAC sends a request again.
        return i % 2 == 0 ? PapFrame(mac, "nobody" + std::to_string(i % 1000), "pw")
                          : PapFrame(mac, "bob" + std::to_string(i / 65536 % 10), "pw");
      },
      sent, 250);
  ServeUntil([] { return false; }, milliseconds(500), true);
  const long questionsBefore = Questions();
  const unsigned checksBefore = PortalChecks();
  const auto measured = Clock::now();

  // The honest client, as the driver relays it: its request, and the same again after 1.5 s without
  // an answer (a PAP client waits about 3 s).
  const std::string honestMac = "02-00-00-00-00-01";
  const std::string request = PapFrame(honestMac, "alice", "pw");
  const int relay = RelaySocket(0);
  auto acked = [&] {
    for (const Sent& s : sent_) {
      if (s.port == PPPOE_PORT_REPLY && s.bytes.size() > 27 && s.bytes.substr(4, 6) == request.substr(6, 6)) {
        return s.bytes[26] == '\x02';
      }
    }
    return false;
  };
  sent_.clear();
  int sends = 0;
  bool answered = false;
  while (!answered && sends < 2) {
    ++sends;
    ASSERT_TRUE(ToService(relay, request.data(), request.size()));
    answered = ServeUntil(acked, milliseconds(1500), true);
  }
  ::close(relay);
  EXPECT_TRUE(answered) << "no Ack within two requests";
  const std::uint32_t first = Ip(At(10));
  for (const Sent& s : sent_) {
    if (s.port == PPPOE_PORT_REPLY && s.bytes.substr(4, 6) == request.substr(6, 6) && s.bytes[26] == '\x02') {
      EXPECT_EQ(s.bytes.substr(0, 4), std::string(reinterpret_cast<const char*>(&first), 4));
    }
  }
  ServeUntil([&] { return Clock::now() - measured >= milliseconds(3000); }, milliseconds(3000), true);
  const double seconds = std::chrono::duration<double>(Clock::now() - measured).count();
  const long questions = Questions() - questionsBefore;
  const unsigned checks = PortalChecks() - checksBefore;

  // The refused requests hold no address: the honest client's row is the only one.
  EXPECT_EQ(Server().Table().Size(), 1u);
  // The hang-up, once.
  const std::size_t row = Server().Table().FindMac(honestMac);
  ASSERT_NE(row, 0u);
  const std::uint32_t address = Server().Table().At(row - 1).address;
  ASSERT_NE(view_->Table().RecordOf(address), nullptr);
  const int notice = RelaySocket(PPPOE_PORT_ENDED);
  ASSERT_TRUE(ToService(notice, &address, sizeof address));
  EXPECT_TRUE(ServeUntil([&] { return view_->Table().RecordOf(address) == nullptr; }, milliseconds(1000), true))
      << "the hang-up was lost";
  ::close(notice);
  flood.request_stop();
  flood.join();

  EXPECT_GT(sent, 10000 * 3) << "not a real flood";
  // The share: 20 a second, 25 at once; a refused request asks the database at most twice (the
  // account, a card of its name), the honest one's admission a few times more, and each reading of
  // the count is a statement of its own.
  const double share = CRefusalBudget::SHARE_PER_SECOND + CRefusalBudget::RESEND_RESERVE +
                       (CRefusalBudget::SHARE_PER_SECOND + 1) * seconds;
  EXPECT_LE(questions, static_cast<long>(2 * share) + 20) << "over " << seconds << " s";
  EXPECT_LE(checks, static_cast<unsigned>(share) + 1) << "over " << seconds << " s";
  EXPECT_GE(checks, 1u) << "the flood's requests were never worked";
  EXPECT_EQ(HistoryRows(AddressText(address)), 1);
}

TEST_F(PppoeDecisions, DialingAgainEndsTheOldSessionOnlyOnAPass) {
  Account("alice", "u-alice");
  Account("bob", "u-bob");
  const std::string mac = "02-00-00-00-00-01";
  ASSERT_EQ(Request(PapFrame(mac, "alice", "pw")).size(), 1u);
  const std::string address = At(10);
  const CSessionRecord* online = view_->Table().RecordOf(Ip(address));
  ASSERT_NE(online, nullptr);
  const std::int64_t loginTime = online->loginTime;
  const std::uint32_t lastSeen = Server().Table().At(0).lastSeen;
  clock_.Advance(30);

  // Re-dials that do not pass change nothing of the online session and do not keep it alive.
  enum Portal { ANSWERS, REFUSES, SILENT };
  struct Case {
    int line;
    std::string peerId;
    std::string password;
    Portal portal;
    bool reply;
    std::string address;  // of the Nak
    std::string message;
  } cases[] = {
      {__LINE__, "alice", "guess", ANSWERS, true, "0.0.0.0", PAP_WRONG_PASSWORD},
      {__LINE__, "bob", "guess", ANSWERS, true, "0.0.0.0", PAP_WRONG_PASSWORD},
      {__LINE__, "nobody", "pw", ANSWERS, true, "0.0.0.0", PAP_NO_ACCOUNT},
      {__LINE__, "alice", "", ANSWERS, true, "0.0.0.0", PAP_BAD_CREDENTIALS},
      {__LINE__, "alice", "pw", REFUSES, true, address, "账户已欠费"},
      {__LINE__, "alice", "pw", SILENT, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    portalsim::PortalAccount refusal;
    refusal.userId = "u-alice";
    refusal.pass = "false";
    refusal.info = "账户已欠费";
    if (c.portal == REFUSES) portalSim_.SetAccount(refusal);
    if (c.portal == SILENT) portalSim_.SetFault("/checkuser.php", portalsim::FaultMode::EarlyClose);

    const auto sent = Request(PapFrame(mac, c.peerId, c.password));

    portalsim::PortalAccount pass;
    pass.userId = "u-alice";
    pass.remaintime = "3600";
    portalSim_.SetAccount(pass);
    portalSim_.SetFault("/checkuser.php", portalsim::FaultMode::None);
    ASSERT_EQ(sent.size(), c.reply ? 1u : 0u);
    if (c.reply) {
      std::uint32_t a = 0;
      std::memcpy(&a, sent[0].bytes.data(), 4);
      EXPECT_EQ(AddressText(a), c.address);
      EXPECT_EQ(sent[0].bytes[26], '\x03');
      EXPECT_EQ(sent[0].bytes.substr(31), GbkFromUtf8(c.message));
    }
    EXPECT_EQ(view_->Table().RecordOf(Ip(address)), online);
    EXPECT_EQ(online->loginTime, loginTime);
    EXPECT_EQ(HistoryRows(address), 0);
    EXPECT_EQ(LoginRows(address), 1);
    EXPECT_TRUE(SimAdmitted(address));
    ASSERT_EQ(Server().Table().Size(), 1u);
    EXPECT_EQ(Server().Table().At(0).lastSeen, lastSeen);
    clock_.Advance(1);  // past the brake of this refusal
  }

  // The right password: the old session ends with its history, as by the driver's notice (no
  // terminate, which could end the new one), and the new one is admitted at the same address.
  auto sent = Request(PapFrame(mac, "alice", "pw"));
  ASSERT_EQ(sent.size(), 1u);
  const std::uint32_t same = Ip(address);
  EXPECT_EQ(sent[0].bytes.substr(0, 4), std::string(reinterpret_cast<const char*>(&same), 4));
  EXPECT_EQ(sent[0].bytes[26], '\x02');
  EXPECT_EQ(sent[0].bytes.substr(31), PAP_WELCOME);
  EXPECT_EQ(HistoryRows(address), 1);
  EXPECT_EQ(Scalar("select userid from history where ipaddr='" + address + "'"), "u-alice");
  const CSessionRecord* again = view_->Table().RecordOf(same);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->pppoe, 1u);
  EXPECT_EQ(again->loginTime, loginTime + 30 + 6);
  EXPECT_EQ(view_->Table().onlineCount, 1);
  EXPECT_EQ(LoginRows(address), 1);
  EXPECT_TRUE(SimAdmitted(address));
  ASSERT_EQ(Server().Table().Size(), 1u);
  EXPECT_EQ(Server().Table().At(0).lastSeen, lastSeen + 36000);

  // The same client dialing as another account: alice's session ends, bob's begins.
  sent = Request(PapFrame(mac, "bob", "pw"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes[26], '\x02');
  EXPECT_EQ(HistoryRows(address), 2);
  ASSERT_NE(view_->Table().RecordOf(same), nullptr);
  EXPECT_EQ(view_->Table().RecordOf(same)->userId, "u-bob");
  EXPECT_TRUE(Addresses(PPPOE_PORT_ENDED).empty());
  ExpectConsistent();
}

// An account limited to one login: its own session, re-dialed from the same client, is replaced; the
// limit still holds for another client and for another account dialing from that client.
TEST_F(PppoeDecisions, DialingAgainAtTheLoginLimitReplacesTheOwnSessionOnly) {
  Account("alice", "u-alice");
  Account("bob", "u-bob");
  Exec("update users set onlines=1");
  const std::string mac = "02-00-00-00-00-01";
  auto sent = Request(PapFrame(mac, "alice", "pw"));
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].bytes[26], '\x02');
  const std::string address = At(10);
  ASSERT_EQ(LoginRows(address), 1);
  clock_.Advance(30);

  sent = Request(PapFrame("02-00-00-00-00-02", "alice", "pw"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes[26], '\x03');
  EXPECT_EQ(sent[0].bytes.substr(31), PAP_LOGIN_LIMIT);
  EXPECT_EQ(Server().Table().Size(), 1u);

  sent = Request(PapFrame(mac, "alice", "pw"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes[26], '\x02');
  EXPECT_EQ(sent[0].bytes.substr(31), PAP_WELCOME);
  EXPECT_EQ(HistoryRows(address), 1);
  EXPECT_EQ(LoginRows(address), 1);
  ASSERT_NE(view_->Table().RecordOf(Ip(address)), nullptr);
  EXPECT_EQ(view_->Table().onlineCount, 1);

  // bob at his limit (a login row of his elsewhere) may not take alice's client over.
  Exec("insert into login(userid,ipaddr) values('u-bob','10.99.0.1')");
  sent = Request(PapFrame(mac, "bob", "pw"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes[26], '\x03');
  EXPECT_EQ(sent[0].bytes.substr(31), PAP_LOGIN_LIMIT);
  EXPECT_EQ(view_->Table().RecordOf(Ip(address))->userId, "u-alice");
  ExpectConsistent();
}

TEST_F(PppoeSweep, ProbesKeepAlivesSilenceAndEnds) {
  for (const char* name : {"a", "b", "c", "d"}) Account(name, std::string("u-") + name);
  // Addresses whose keys order them otherwise than their text: .200 sorts after .10 to .13.
  Server().Settings().rangeStart = Ip(At(200));
  Server().Settings().rangeEnd = Ip(At(200));
  ASSERT_EQ(Request(PapFrame("02-00-00-00-00-0d", "d", "pw")).size(), 1u);
  Server().Settings().rangeStart = Ip(At(10));
  Server().Settings().rangeEnd = Ip(At(250));
  for (const char* mac : {"02-00-00-00-00-0a", "02-00-00-00-00-0b", "02-00-00-00-00-0c"}) {
    const std::string name(1, static_cast<char>('a' + (mac[16] - 'a')));
    ASSERT_EQ(Request(PapFrame(mac, name, "pw")).size(), 1u);
  }
  ASSERT_EQ(view_->Table().onlineCount, 4);
  EXPECT_EQ(Server().SweepTimer().interval(), 20000);
  EXPECT_EQ(Server().ProbeTimer().interval(), 20);

  // One probe cycle: row 0 on timer 1, the next row on each tick of timer 2, in key order.
  sent_.clear();
  Server().OnTimer(1);
  EXPECT_EQ(Addresses(PPPOE_PORT_PROBE), (std::vector<std::string>{At(10)}));
  for (int i = 0; i < 5; ++i) Server().OnTimer(2);
  EXPECT_EQ(Addresses(PPPOE_PORT_PROBE),
            (std::vector<std::string>{At(10), At(11), At(12), At(200)}));
  EXPECT_FALSE(Server().ProbeCycleRunning());

  // A keep-alive for an unknown address, or of the wrong length, changes nothing.
  clock_.Advance(40);
  Notice(PPPOE_PORT_KEEPALIVE, Ip(At(99)));
  std::uint8_t five[5] = {127, 0, 16, 10, 0};
  Server().HandleDatagram(five, htonl(INADDR_LOOPBACK), PPPOE_PORT_KEEPALIVE);
  // a (.10) answers; from another sender the keep-alive of b (.11) does not count.
  Notice(PPPOE_PORT_KEEPALIVE, Ip(At(10)));
  Notice(PPPOE_PORT_KEEPALIVE, Ip(At(11)), Ip("127.0.0.2"));
  clock_.Advance(30);
  sent_.clear();
  Server().OnTimer(1);
  // b, c and d fell silent: each logged off with its history row and exactly one terminate.
  EXPECT_EQ(Addresses(PPPOE_PORT_ENDED), (std::vector<std::string>{At(11), At(12), At(200)}));
  for (const std::string& gone : {At(11), At(12), At(200)}) {
    EXPECT_EQ(view_->Table().RecordOf(Ip(gone)), nullptr) << gone;
    EXPECT_EQ(HistoryRows(gone), 1) << gone;
    EXPECT_FALSE(SimAdmitted(gone)) << gone;
  }
  ASSERT_NE(view_->Table().RecordOf(Ip(At(10))), nullptr);
  EXPECT_EQ(Server().Table().Size(), 1u);

  // The driver ended a's session: logged off, nothing sent back; the notice again finds nothing.
  sent_.clear();
  Notice(PPPOE_PORT_ENDED, Ip(At(10)), Ip("127.0.0.2"));
  EXPECT_NE(view_->Table().RecordOf(Ip(At(10))), nullptr) << "a forged notice";
  Notice(PPPOE_PORT_ENDED, Ip(At(10)));
  Notice(PPPOE_PORT_ENDED, Ip(At(10)));
  EXPECT_EQ(view_->Table().RecordOf(Ip(At(10))), nullptr);
  EXPECT_EQ(HistoryRows(At(10)), 1);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(Server().Table().Empty());
}

TEST_F(PppoeSweep, EndsByTheOperatorAndTheBillingStopTerminateOnce) {
  for (const char* name : {"a", "b", "c"}) Account(name, std::string("u-") + name);
  for (const char* mac : {"02-00-00-00-00-0a", "02-00-00-00-00-0b", "02-00-00-00-00-0c"}) {
    const std::string name(1, static_cast<char>('a' + (mac[16] - 'a')));
    ASSERT_EQ(Request(PapFrame(mac, name, "pw")).size(), 1u);
  }
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip("10.7.0.1"), "a", "u-a", "计时", 0, 0, ""), 0);
  sent_.clear();
  const CSessionRecord* b = view_->Table().RecordOf(Ip(At(11)));
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(view_->CanEndSelectedSession(b->listRow));
  view_->EndSelectedSession(b->listRow);
  EXPECT_EQ(Addresses(PPPOE_PORT_ENDED), (std::vector<std::string>{At(11)}));
  EXPECT_EQ(Server().FindSession(Ip(At(11))), 0u);

  sent_.clear();
  view_->EndAllSessions();
  EXPECT_EQ(Addresses(PPPOE_PORT_ENDED), (std::vector<std::string>{At(10), At(12)}));
  EXPECT_EQ(view_->Table().onlineCount, 0);
  EXPECT_TRUE(Server().Table().Empty());
}

TEST_F(PppoeSweep, NoticesAndTheSweepEndOnlyItsOwnSessions) {
  for (const char* name : {"a", "b", "c", "w1"}) Account(name, std::string("u-") + name);
  // The portal refuses a and b after the database passed them: they keep no address, and c is
  // admitted at the pool's first, .10.
  for (const char* userId : {"u-a", "u-b"}) {
    portalsim::PortalAccount refusal;
    refusal.userId = userId;
    refusal.pass = "false";
    portalSim_.SetAccount(refusal);
  }
  for (const char* mac : {"02-00-00-00-00-0a", "02-00-00-00-00-0b", "02-00-00-00-00-0c"}) {
    const std::string name(1, static_cast<char>('a' + (mac[16] - 'a')));
    ASSERT_EQ(Request(PapFrame(mac, name, "pw")).size(), 1u);
  }
  ASSERT_EQ(Server().Table().Size(), 1u);
  ASSERT_EQ(Server().FindSession(Ip(At(10))), 1u);
  ASSERT_EQ(view_->Table().onlineCount, 1);
  // Then web sessions come online at the next addresses of the pool, .11 (the portal's login queue)
  // and .12 (its login command).
  Portal("insert into login(ipaddr,userid,type,remaintime,remaindata) values('" + At(11) + "','u-w1','计时',3600,0)");
  view_->ProcessPortalLoginQueue();
  view_->AdmitSessionFromManageClient(At(12), "w2", "u-w2", "计时", 3600, 0, "");
  for (const std::string& web : {At(11), At(12)}) {
    ASSERT_NE(view_->Table().RecordOf(Ip(web)), nullptr) << web;
    ASSERT_EQ(view_->Table().RecordOf(Ip(web))->pppoe, 0u) << web;
  }

  // The driver's ended notice for .11 ends nothing.
  sent_.clear();
  Notice(PPPOE_PORT_ENDED, Ip(At(11)));
  EXPECT_NE(view_->Table().RecordOf(Ip(At(11))), nullptr);
  EXPECT_TRUE(sent_.empty());

  // c falls silent: its session ends with its terminate; the web sessions stay.
  clock_.Advance(61);
  sent_.clear();
  Server().OnTimer(1);
  EXPECT_EQ(Addresses(PPPOE_PORT_ENDED), (std::vector<std::string>{At(10)}));
  EXPECT_TRUE(Server().Table().Empty());
  EXPECT_EQ(view_->Table().RecordOf(Ip(At(10))), nullptr);
  EXPECT_EQ(HistoryRows(At(10)), 1);
  for (const std::string& web : {At(11), At(12)}) {
    EXPECT_NE(view_->Table().RecordOf(Ip(web)), nullptr) << web;
    EXPECT_TRUE(SimAdmitted(web)) << web;
    EXPECT_TRUE(Listed(web)) << web;
    EXPECT_EQ(HistoryRows(web), 0) << web;
  }
  EXPECT_EQ(LoginRows(At(11)), 1);
  EXPECT_EQ(view_->Table().onlineCount, 2);
  ExpectConsistent();
}

}  // namespace
}  // namespace qor
