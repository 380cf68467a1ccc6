// Connecting: settings, retries with dberror.txt, the session the store pins, the queue clean-up and
// the schema probes over older edition schemas.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/database/store_fixture.h"

namespace qor::test {
namespace {

// A TCP port on 127.0.0.1 that nothing listens on.
unsigned ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

using StoreConnectTest = StoreTest;

TEST_F(StoreConnectTest, FailedAttemptsAreLoggedWithoutPasswordAndWaitThroughSleeper) {
  const std::string password = "Pw-4f9c'secret";
  struct Case {
    int line;
    std::string port;
    std::string user;
    std::string database;
  } cases[] = {
      {__LINE__, std::to_string(ClosedPort()), "root", db_->Name()},       // server down
      {__LINE__, std::to_string(db_->Env().port), "root", db_->Name()},    // wrong password
      {__LINE__, std::to_string(db_->Env().port), "nobody", db_->Name()},  // unknown account
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ::unlink(home_.File("dberror.txt").c_str());
    sleeper_.waits.clear();
    store_->SetConnection("127.0.0.1", c.port, c.user, password, c.database, 1, 1, 1, 1);
    EXPECT_EQ(store_->Connect(), 0);
    EXPECT_FALSE(store_->IsConnected());
    EXPECT_EQ(ErrorLines(), 3) << ErrorLog();
    EXPECT_EQ(ErrorLog().find("secret"), std::string::npos) << ErrorLog();
    EXPECT_EQ(sleeper_.waits, (std::vector<unsigned>{20000, 20000, 20000}));
  }
  // Operations on the unconnected store fail like failed statements.
  std::string a, b, c;
  ::unlink(home_.File("dberror.txt").c_str());
  EXPECT_EQ(store_->LookupUser("alice", a, b, c), 0);
  EXPECT_EQ(store_->DeleteLogin("10.0.0.1", "u1", "2024-03-04 09:00:00"), 0);
  EXPECT_EQ(ErrorLines(), 2);
  EXPECT_EQ(store_->Close(), 1);
}

TEST_F(StoreConnectTest, UnknownDatabaseFailsAndMissingLogFolderWritesNothing) {
  store_->SetDirectory(home_.Path() + "missing/");
  store_->SetConnection("127.0.0.1", std::to_string(db_->Env().port), "root", "", "no_such_db", 0, 0, 0, 0);
  EXPECT_EQ(store_->Connect(), 0);
  EXPECT_EQ(sleeper_.waits.size(), 3u);
  EXPECT_FALSE(home_.Exists("missing"));
}

TEST(StoreSettings, LocalhostWithDefaultPortUsesLibraryDefault) {
  struct Case {
    int line;
    std::string host;
    std::string port;
    std::string stored;
  } cases[] = {
      {__LINE__, "localhost", "3306", "0"},
      {__LINE__, "Localhost", "3306", "3306"},
      {__LINE__, "localhost", " 3306", " 3306"},
      {__LINE__, "localhost", "3307", "3307"},
      {__LINE__, "127.0.0.1", "3306", "3306"},
      {__LINE__, "localhost", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FakeClock clock;
    RecordingSleeper sleeper;
    CMySqlStore store(clock, sleeper);
    store.SetConnection(c.host, c.port, "root", "", "qordb", 0, 0, 0, 0);
    EXPECT_EQ(store.Port(), c.stored);
    EXPECT_EQ(store.Close(), 1);  // never connected: only the rule lists are emptied
  }
}

TEST_F(StoreConnectTest, SessionIsPinnedToGb2312StrictModeAndAutocommit) {
  ConnectStore();
  MYSQL* conn = store_->Connection();
  ASSERT_NE(conn, nullptr);
  auto scalar = [&](const char* sql) {
    std::string value;
    if (mysql_query(conn, sql) == 0) {
      if (MYSQL_RES* res = mysql_store_result(conn)) {
        if (MYSQL_ROW row = mysql_fetch_row(res); row != nullptr && row[0] != nullptr) value = row[0];
        mysql_free_result(res);
      }
    }
    return value;
  };
  EXPECT_EQ(scalar("select @@session.character_set_client"), "gb2312");
  EXPECT_EQ(scalar("select @@session.character_set_connection"), "gb2312");
  EXPECT_EQ(scalar("select @@session.sql_mode"),
            "STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION");
  EXPECT_EQ(scalar("select @@session.lock_wait_timeout"), "1");
  EXPECT_EQ(scalar("select @@session.innodb_lock_wait_timeout"), "1");
  EXPECT_EQ(scalar("select @@session.autocommit"), "1");
  EXPECT_EQ(ErrorLines(), 0) << ErrorLog();
  EXPECT_EQ(store_->Close(), 1);
  EXPECT_EQ(store_->Connection(), nullptr);
}

TEST_F(StoreConnectTest, ProbesFindOlderSchemasAndConnectEmptiesTheQueues) {
  for (const auto& s : OlderSchemas()) {
    SCOPED_TRACE(s.line);
    TestDatabase db("qordb");
    ASSERT_TRUE(db.Ok()) << db.Error();
    LoadEditionScript(db);
    for (const auto& statement : s.alter) ASSERT_TRUE(db.Exec(statement)) << db.Error();
    // The portal left rows in every queue while the console was not billing.
    std::string out;
    std::string fill =
        "insert into login(ipaddr,userid,processed) values('10.0.0.1','u1',null),('10.0.0.2','u2','y');"
        "insert into logout(ipaddr) values('10.0.0.1');"
        "insert into contact(ipaddr) values('10.0.0.3');"
        "insert into addusertime values('u1',60,10);";
    if (s.caps.refreshTableExists) fill += "insert into refresh(flag) values(1),(9);";
    ASSERT_TRUE(RunClient(db.Env(), db.Name(), fill, &out)) << out;

    CMySqlStore store(clock_, sleeper_);
    store.SetDirectory(home_.Path());
    store.SetConnection(db.Env().host, std::to_string(db.Env().port), "root", "", db.Name(), 1, 1, 1, 1);
    ASSERT_EQ(store.Connect(), 1) << ErrorLog();
    EXPECT_EQ(store.Caps().historyHasMac, s.caps.historyHasMac);
    EXPECT_EQ(store.Caps().historyHasFlag, s.caps.historyHasFlag);
    EXPECT_EQ(store.Caps().loginHasMac, s.caps.loginHasMac);
    EXPECT_EQ(store.Caps().refreshTableExists, s.caps.refreshTableExists);
    EXPECT_EQ(store.Caps().usersocketHasLoginName, s.caps.usersocketHasLoginName);
    EXPECT_EQ(store.Caps().logoutHasFlag, s.caps.logoutHasFlag);
    EXPECT_EQ(store.Caps().historyHasSessionKey, s.caps.historyHasSessionKey);
    EXPECT_EQ(store.DiscountsOn(), s.discountsOn);

    std::string counts = "select (select count(*) from login)+(select count(*) from logout)+"
                         "(select count(*) from contact)+(select count(*) from addusertime)";
    if (s.caps.refreshTableExists) counts += "+(select count(*) from refresh)";
    ASSERT_TRUE(RunClient(db.Env(), db.Name(), counts, &out)) << out;
    EXPECT_EQ(out, "0\n");
    EXPECT_EQ(ErrorLines(), 0) << ErrorLog();
  }
}

TEST_F(StoreConnectTest, FlagsAreDecidedAgainAtEachConnect) {
  ASSERT_TRUE(db_->Exec("alter table history drop column flag"));
  ConnectStore();
  EXPECT_EQ(store_->Caps().historyHasFlag, 0u);
  EXPECT_EQ(store_->DiscountsOn(), 0u);
  store_->Close();
  // The edition's update script ran meanwhile: the next connect finds the columns and the setting.
  ASSERT_TRUE(db_->Exec("alter table history add column flag varchar(4) default '0' after discount"));
  ASSERT_EQ(store_->Connect(), 1) << ErrorLog();
  EXPECT_EQ(store_->Caps().historyHasFlag, 1u);
  EXPECT_EQ(store_->Caps().historyHasMac, 1u);
  EXPECT_EQ(store_->DiscountsOn(), 1u);
}

TEST_F(StoreConnectTest, LocksOfOtherSessionsNeverClearAFlag) {
  Portal("insert into specialtime values(8,0,4,50,'3');"
         "insert into bandlist values(1,100);"
         "insert into history(ipaddr,userid,starttime,endtime,usetime,sessionkey) values"
         "('10.0.0.9','old','2024-03-04 08:00:00','2024-03-04 08:10:00',600,'!locked');"
         "insert into userlog(rid,starttime) values(41,'2024-03-04 08:00:00')");
  auto expectAllFlags = [&] {
    const SchemaCaps& caps = store_->Caps();
    EXPECT_EQ(caps.historyHasFlag + caps.historyHasMac + caps.loginHasMac + caps.refreshTableExists +
                  caps.usersocketHasLoginName + caps.logoutHasFlag + caps.historyHasSessionKey,
              7u);
    EXPECT_EQ(store_->DiscountsOn(), 1u);
    EXPECT_EQ(store_->SpecialTimes().timeOfDayRules.size(), 1u);
    EXPECT_EQ(store_->BandList(), std::vector<std::uint32_t>{100});
    EXPECT_EQ(store_->NextUserLogId(), 42u);
  };

  // The portal holds a row of history in an open transaction: the probes read no row, so they
  // neither wait for it nor take the wait for a missing column. (Its key sorts before every key the
  // console makes, so the gap the lock takes blocks none of the console's inserts.)
  ASSERT_TRUE(db_->Exec("begin"));
  ASSERT_TRUE(db_->Exec("select * from history force index(history_sessionkey) where sessionkey='!locked' for update"))
      << db_->Error();
  ConnectStore();
  expectAllFlags();
  EXPECT_TRUE(sleeper_.waits.empty());

  // A session ends meanwhile: charged what it used, at its discount.
  CSessionRecord session;
  session.userId = "u1";
  session.userType = "t";
  session.loginTime = 1709514000;  // 2024-03-04 09:00:00
  session.lastActivity = session.loginTime + 1800;
  session.idleExpired = 1;
  ASSERT_EQ(store_->InsertHistory("10.0.0.1", session, 1800, 400), 1) << ErrorLog();
  EXPECT_FALSE(store_->JournalPending()) << ErrorLog();
  EXPECT_EQ(PortalRead("select concat_ws('|',usetime,datalength,facttime,factdata,discount,flag) from history "
                       "where ipaddr='10.0.0.1'"),
            "1800|400|900|200|50|3");

  // The portal now holds this session's row too when it ends: the end waits in the journal and is
  // written once the lock is gone, and the link is not taken for stalled meanwhile.
  ASSERT_TRUE(db_->Exec("select * from history force index(history_sessionkey) where sessionkey='" +
                        session.historyKey + "' for update"));
  EXPECT_EQ(store_->UpdateHistory("10.0.0.1", session, session.loginTime + 3600, 3600, 800), 1);
  EXPECT_TRUE(store_->JournalPending());
  EXPECT_FALSE(store_->Unreachable());
  ASSERT_TRUE(db_->Exec("rollback"));
  store_->ReplayPending();
  EXPECT_FALSE(store_->JournalPending());
  EXPECT_EQ(PortalRead("select concat_ws('|',endtime,usetime,datalength,facttime,factdata,discount,flag) from "
                       "history where ipaddr='10.0.0.1'"),
            "2024-03-04 10:00:00|3600|800|1800|400|50|3");
  store_->Close();

  // A table lock held through the connect says nothing about the schema either: that attempt
  // fails (logged) and the next one, after the wait, finds every flag.
  ::unlink(home_.File("dberror.txt").c_str());
  ASSERT_TRUE(db_->Exec("lock tables history write")) << db_->Error();
  sleeper_.onSleep = [&](unsigned) { ASSERT_TRUE(db_->Exec("unlock tables")); };
  ASSERT_EQ(store_->Connect(), 1) << ErrorLog();
  EXPECT_EQ(sleeper_.waits, std::vector<unsigned>{20000});
  EXPECT_EQ(ErrorLines(), 1) << ErrorLog();
  expectAllFlags();
}

TEST_F(StoreConnectTest, ServerDroppingTheSessionIsReplacedAndNoWriteIsSentTwice) {
  ConnectStore();
  Portal("insert into users(userid,loginname,checked) values('u-a','alice','n')");
  auto killStoreSession = [&] {
    const std::string id = std::to_string(mysql_thread_id(store_->Connection()));
    ASSERT_TRUE(db_->Exec("kill connection " + id)) << db_->Error();
  };
  // A read is simply asked again on a new session, pinned like the first.
  killStoreSession();
  const unsigned long before = mysql_thread_id(store_->Connection());
  std::string userId, type;
  EXPECT_EQ(store_->GetUserIdAndType("alice", userId, type), 1) << ErrorLog();
  EXPECT_EQ(userId, "u-a");
  ASSERT_NE(store_->Connection(), nullptr);
  EXPECT_NE(mysql_thread_id(store_->Connection()), before);
  EXPECT_EQ(PortalRead("select count(*) from information_schema.processlist where id=" + std::to_string(before)),
            "0");
  MYSQL* conn = store_->Connection();
  ASSERT_EQ(mysql_query(conn, "select @@session.character_set_client,@@session.sql_mode,"
                              "@@session.lock_wait_timeout,@@session.autocommit"),
            0);
  MYSQL_RES* res = mysql_store_result(conn);
  ASSERT_NE(res, nullptr);
  MYSQL_ROW row = mysql_fetch_row(res);
  EXPECT_STREQ(row[0], "gb2312");
  EXPECT_STREQ(row[1], "STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION");
  EXPECT_STREQ(row[2], "1");
  EXPECT_STREQ(row[3], "1");
  mysql_free_result(res);

  // A write whose answer was lost may have been applied: it is not sent again, so the rows are exactly
  // the writes reported done.
  int reported = 0;
  for (int i = 0; i < 3; ++i) {
    killStoreSession();
    reported += store_->InsertLogin("10.0.0.1", "u1", "t", 1, 1, "2024-01-01 00:00:00");
    reported += store_->InsertLogin("10.0.0.1", "u1", "t", 1, 1, "2024-01-01 00:00:00");
  }
  EXPECT_GE(reported, 3);
  EXPECT_EQ(PortalRead("select count(*) from login"), std::to_string(reported));
  // Nothing of this made the store pause: the server answered every reconnect.
  EXPECT_FALSE(store_->Unreachable());
}

}  // namespace
}  // namespace qor::test
