// Accounting while the database cannot answer, as a NAS meets it: its server killed and started
// again, and another client's write lock over `users`. A Start the console cannot record goes
// unanswered until a repeat (or the session's Stop) finds the database answering, and the session is
// billed from the first Start heard. The suite runs a MariaDB server of its own, so that no other test
// sees it killed.
#include <signal.h>

#include <gtest/gtest.h>

#include "console/radius/radius_config.h"
#include "console/radius/radius_server.h"
#include "tests/access/service_fixture.h"
#include "tests/engine/engine_db_fixture.h"
#include "tests/radius/radius_db_fixture.h"
#include "tests/radius/radius_test_util.h"
#include "tests/support/udp_peer.h"

namespace qor::test {
namespace {

constexpr const char* STATION = "02-00-00-00-00-31";

// Another client's connection holding a table lock until it is released.
class ClientLock {
 public:
  ClientLock(const TestDbEnv& env, const std::string& database, const std::string& lockStatement) {
    conn_ = mysql_init(nullptr);
    ok_ = mysql_real_connect(conn_, env.host.c_str(), env.user.c_str(), env.password.c_str(), database.c_str(),
                             env.port, nullptr, 0) != nullptr &&
          mysql_query(conn_, lockStatement.c_str()) == 0;
  }
  ~ClientLock() { Release(); }
  bool Ok() const { return ok_; }
  void Release() {
    if (conn_ != nullptr) mysql_close(conn_);  // the locks go with the connection
    conn_ = nullptr;
  }

 private:
  MYSQL* conn_ = nullptr;
  bool ok_ = false;
};

class RadiusOutageTest : public EngineDbTest {
 protected:
  static void SetUpTestSuite() { server_ = new TestDbServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    ASSERT_TRUE(server_->Ok()) << server_->Error();
    db_ = std::make_unique<TestDatabase>(server_->Env(), "qordb");
    ASSERT_TRUE(db_->Ok()) << db_->Error();
    LoadEditionScript(*db_);
    ASSERT_TRUE(db_->Exec("insert into users(userid,loginname,password,type,onlines,checked) "
                          "values('u-alice','alice','pw','1',0,'n')"));
    view_ = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
    view_->OnInitialUpdate();
    view_->ResetSessionTable();
    ConnectView(0);
    RadiusConfig config;
    config.authPort = authPort_ = FreeUdpPort(RADIUS_SERVER);
    config.accountingPort = accountingPort_ = FreeUdpPort(RADIUS_SERVER);
    RadiusNas nas;
    nas.name = "ap";
    nas.address = PAP_NAS;
    nas.secret = NAS_SECRET;
    nas.methodName = "PAP";
    config.nas.push_back(nas);
    ASSERT_TRUE(WriteRadiusConfig(home_.Path(), config));
    view_->RadiusServer().Start(Ipv4(RADIUS_SERVER), 0, view_->Store(), &view_->Portal());
    ASSERT_GE(view_->RadiusServer().AccountingSocket(), 0);
    ASSERT_TRUE(nas_.Ok());
  }
  void TearDown() override {
    if (view_) view_->RadiusServer().Stop(0);
    if (server_->Pid() == 0 || ::kill(server_->Pid(), 0) != 0) server_->Restart();
    EngineDbTest::TearDown();
  }

  // Sends a request from the NAS and serves it as the console's loop does: the reply, if any.
  std::optional<std::string> Exchange(const std::string& bytes, bool accounting = true) {
    CRadiusServerWnd& server = view_->RadiusServer();
    const int fd = accounting ? server.AccountingSocket() : server.AuthSocket();
    EXPECT_TRUE(nas_.SendTo(bytes, RADIUS_SERVER, accounting ? accountingPort_ : authPort_));
    EXPECT_TRUE(WaitReadable(fd, 2000));
    server.OnSocketReady(fd);
    auto reply = nas_.Receive(100);
    if (!reply) return std::nullopt;
    return reply->bytes;
  }
  static std::string Accounting(std::uint8_t id, std::uint32_t status, const std::string& sessionId,
                                const std::string& counters = "") {
    return AccountingRequest(id,
                             Attr(ATTR_USER_NAME, "alice") + Attr(ATTR_ACCT_SESSION_ID, sessionId) +
                                 Attr(ATTR_CALLING_STATION_ID, STATION) + IntAttr(ATTR_ACCT_STATUS_TYPE, status) +
                                 counters,
                             NAS_SECRET);
  }

  static TestDbServer* server_;
  UdpPeer nas_{PAP_NAS};
  std::uint16_t authPort_ = 0;
  std::uint16_t accountingPort_ = 0;
};

TestDbServer* RadiusOutageTest::server_ = nullptr;

// The NAS repeats its unanswered Start (the very same datagram, as a retransmission) and goes on
// with Interim-Updates; once the database answers, its repeat records the session, or, when it gave
// the Start up, its next Interim-Update or its Stop does. Each way one `history` row holds the whole
// session: from the first Start heard to the Stop, with the Stop's traffic (30 MiB in, 2 MiB out).
TEST_F(RadiusOutageTest, AStartTheDatabaseCannotRecordIsRepeatedAndTheSessionBilledWhole) {
  enum class Hold { Killed, UsersLocked };
  enum class After { StartRepeated, Interim, StopOnly };  // what the NAS sends once it is released
  const struct {
    int line;
    Hold hold;
    After after;
  } cases[] = {
      {__LINE__, Hold::UsersLocked, After::StartRepeated},
      {__LINE__, Hold::UsersLocked, After::Interim},
      {__LINE__, Hold::UsersLocked, After::StopOnly},
      {__LINE__, Hold::Killed, After::StartRepeated},
      {__LINE__, Hold::Killed, After::StopOnly},
  };
  const std::string counters = IntAttr(ATTR_ACCT_INPUT_OCTETS, 30u << 20) + IntAttr(ATTR_ACCT_OUTPUT_OCTETS, 2u << 20);
  std::uint8_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string sessionId = "S" + std::to_string(c.line);
    std::unique_ptr<ClientLock> lock;
    if (c.hold == Hold::Killed) {
      ASSERT_TRUE(server_->Kill()) << server_->Error();
    } else {
      lock = std::make_unique<ClientLock>(db_->Env(), db_->Name(), "lock tables users write");
      ASSERT_TRUE(lock->Ok());
    }
    const std::string heard = FormatLocalTime(clock_.Local(clock_.now));
    const std::string start = Accounting(++id, 1, sessionId);
    const std::string stop = Accounting(++id, 2, sessionId, counters);
    EXPECT_EQ(Exchange(start), std::nullopt);
    clock_.Advance(3);
    EXPECT_EQ(Exchange(start), std::nullopt);
    // An Interim-Update is answered; the session is not listed before it is recorded.
    const auto interim = Exchange(Accounting(++id, 3, sessionId));
    ASSERT_TRUE(interim);
    EXPECT_EQ((*interim)[0], RADIUS_ACCOUNTING_RESPONSE);
    EXPECT_EQ(view_->OnlineList().RowCount(), 0);
    clock_.Advance(3);
    if (c.after == After::StopOnly) EXPECT_EQ(Exchange(stop), std::nullopt);

    if (lock) {
      lock->Release();
    } else {
      ASSERT_TRUE(server_->Restart()) << server_->Error();
    }
    clock_.Advance(24);  // past the store's pause before it reconnects
    if (c.after != After::StopOnly) {
      const std::string next = c.after == After::Interim ? Accounting(++id, 3, sessionId) : start;
      const auto answer = Exchange(next);
      ASSERT_TRUE(answer) << home_.Read("dberror.txt");
      EXPECT_EQ((*answer)[0], RADIUS_ACCOUNTING_RESPONSE);
      EXPECT_TRUE(ResponseAuthenticatorOk(*answer, next, NAS_SECRET));
      ASSERT_EQ(view_->OnlineList().RowCount(), 1);
      EXPECT_EQ(Rows("select ipaddr, userid, logintime from login"), std::string(STATION) + "\tu-alice\t" + heard);
      // A repeat now finds it recorded: answered, nothing more.
      EXPECT_TRUE(Exchange(Accounting(++id, 1, sessionId)));
      EXPECT_EQ(view_->OnlineList().RowCount(), 1);
      clock_.Advance(60);
    }
    const auto stopped = Exchange(stop);
    ASSERT_TRUE(stopped) << home_.Read("dberror.txt");
    EXPECT_EQ((*stopped)[0], RADIUS_ACCOUNTING_RESPONSE);
    const int seconds = c.after == After::StopOnly ? 30 : 90;
    EXPECT_EQ(Rows("select ipaddr, userid, starttime, usetime, datalength from history"),
              std::string(STATION) + "\tu-alice\t" + heard + "\t" + std::to_string(seconds) + "\t32768");
    EXPECT_EQ(Rows("select count(*) from login"), "0");
    EXPECT_EQ(view_->OnlineList().RowCount(), 0);
    EXPECT_EQ(view_->RadiusServer().Sessions().Size(), 0u);
    EXPECT_EQ(view_->RadiusServer().UnrecordedStartCount(), 0u);
    // The Stop's repeat changes nothing.
    EXPECT_TRUE(Exchange(stop));
    EXPECT_EQ(Rows("select count(*) from history"), "1");
    ASSERT_TRUE(Rows("delete from history").empty());
  }
}

}  // namespace
}  // namespace qor::test
