// The portal's queues (login, logout, addusertime, refresh) as a live portal fills them: every row
// handed over exactly once, rows read under the lock consumed whole, failures consuming nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <numeric>
#include <set>
#include <thread>

#include <QProcess>
#include <QStringList>

#include "console/common/net_text.h"
#include "tests/database/store_fixture.h"

namespace qor::test {
namespace {

class StoreQueueTest : public StoreTest {
 protected:
  // Starts the portal's client on sql (read from a file, so nothing has to pump its input) without
  // waiting for it.
  std::unique_ptr<QProcess> StartPortal(const std::string& sql) {
    const std::string file = home_.File("portal" + std::to_string(++scripts_) + ".sql");
    home_.Write("portal" + std::to_string(scripts_) + ".sql", sql);
    auto client = std::make_unique<QProcess>();
    client->setStandardInputFile(QString::fromStdString(file));
    client->start("mariadb", {"--no-defaults", "-h", QString::fromStdString(db_->Env().host), "-P",
                              QString::number(db_->Env().port), "-u", "root", "--default-character-set=gb2312",
                              QString::fromStdString(db_->Name())});
    EXPECT_TRUE(client->waitForStarted(10000));
    return client;
  }
  // Waits until a statement starting with prefix waits for a table lock in this test's database.
  bool WaitUntilBlocked(const std::string& prefix) {
    for (int i = 0; i < 2000; ++i) {
      if (db_->Scalar("select count(*) from information_schema.processlist where db='" + db_->Name() +
                      "' and state like 'Waiting for table%' and info like '" + prefix + "%'") == "1") {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static void Finish(QProcess& client) {
    if (client.state() != QProcess::NotRunning) {
      EXPECT_TRUE(client.waitForFinished(120000));
    }
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
  }
  int scripts_ = 0;
};

TEST_F(StoreQueueTest, QueuedLoginRowsGiveRecordsOrAreDropped) {
  ConnectStore();
  Portal(
      "insert into users(userid,loginname,type,checked) values('u1','alice','t1','n'),('u2','bob','t2','y'),"
      "('u3','carol','t3','n'),('U3','dave','t3','n');"
      "insert into login(ipaddr,userid,type,remaintime,remaindata,processed,mac) values"
      "('192.168.1.10','u1','gold',3600,1024,null,null),"
      "('167880896','u1','t',1,2,'',null),"          // the stored value as a decimal number
      "('abc','u1','t',1,2,null,null),"
      "('0','u1','t',1,2,null,null),"
      "('1.2.3.999','u1','t',1,2,null,null),"
      "('4294967295','u1','t',1,2,null,null),"
      "('99999999999','u1','t',1,2,null,null),"
      "(' 10.0.0.10','u1','t',1,2,null,null),"
      "('10.0.0.6 ','u1','t',1,2,null,null),"      // the collation pads, the address must not
      "(null,'u1','t',1,2,null,null),"
      "('10.0.0.2','u1','t',-1,2147483647,'Y',null),"  // no credit (and only the exact y is processed)
      "('10.0.0.9','u1','t',3600,-100,null,null),"     // no credit either
      "('10.0.0.11','u1','t',2147483647,0,null,null),"
      "('10.0.0.3','u1','t',1,2,'y',null),"
      "('10.0.0.4','u1',null,null,null,'yes',null),"
      "('10.0.0.5','u1','t',1,2,null,'AA-BB-CC-DD-EE-0F'),"
      "('10.0.0.6','u1','t',1,2,null,''),"
      "('10.0.0.7','u2','t',1,2,null,null),"          // account not usable
      "('10.0.0.8','nobody','t',1,2,null,null),"
      "('10.0.0.9','u3','t',1,2,null,null);");         // a user id of two accounts: neither
  struct Expected {
    int line;
    std::string addressText;
    std::string address;
    std::string type;
    std::uint32_t time, data;
    std::string boundMac;
  } expected[] = {
      {__LINE__, "192.168.1.10", "192.168.1.10", "gold", 3600, 1024, ""},
      {__LINE__, "167880896", "192.168.1.10", "t", 1, 2, ""},
      {__LINE__, "10.0.0.11", "10.0.0.11", "t", 2147483647, 0, ""},
      {__LINE__, "10.0.0.4", "10.0.0.4", "", 0, 0, ""},
      {__LINE__, "10.0.0.5", "10.0.0.5", "t", 1, 2, "aa-bb-cc-dd-ee-0f"},
      {__LINE__, "10.0.0.6", "10.0.0.6", "t", 1, 2, ""},
  };
  std::vector<std::unique_ptr<CSessionRecord>> records;
  ASSERT_EQ(store_->FetchPendingLogins(records), 1) << ErrorLog();
  std::map<std::string, const CSessionRecord*> byText;
  for (const auto& r : records) byText[r->addressText] = r.get();
  ASSERT_EQ(byText.size(), std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE(e.line);
    ASSERT_TRUE(byText.count(e.addressText));
    const CSessionRecord& r = *byText[e.addressText];
    EXPECT_EQ(r.address, *ParseAddress(e.address));
    EXPECT_EQ(r.userId, "u1");
    EXPECT_EQ(r.loginName, "alice");
    EXPECT_EQ(r.userType, e.type);
    EXPECT_EQ(r.timeAtLogin, e.time);
    EXPECT_EQ(r.dataAtLogin, e.data);
    EXPECT_EQ(r.boundMac, e.boundMac);
    EXPECT_EQ(r.boundMacPending, e.boundMac.empty() ? 0u : 1u);
  }
  // Rows of unusable addresses, rows without a usable account (they would count against an
  // account's concurrent logins with no session) and logins without credit (a negative time or data
  // would read as unmetered or as 136 years) are gone; every other row is processed.
  EXPECT_EQ(PortalRead("select group_concat(ipaddr order by ipaddr) from login"),
            "10.0.0.11,10.0.0.3,10.0.0.4,10.0.0.5,10.0.0.6,167880896,192.168.1.10");
  EXPECT_EQ(PortalRead("select count(*) from login where processed<>'y' or processed is null"), "0");
  ASSERT_EQ(store_->FetchPendingLogins(records), 1);
  EXPECT_TRUE(records.empty());
  // Each login refused without credit left its line.
  EXPECT_EQ(ErrorLines(), 2) << ErrorLog();
  EXPECT_NE(ErrorLog().find("queued login refused without credit: ipaddr=\"10.0.0.9\" remaintime=\"3600\" "
                            "remaindata=\"-100\""),
            std::string::npos)
      << ErrorLog();
}

// A portal whose queue keeps its amounts as text (an older or hand-made schema): only an amount
// written as a whole number, blanks and line ends around it allowed, is one; anything else is no
// credit rather than 0 ("not metered") or a saturated 2147483647, and such rows go, the others stay
// processed. A remaining amount written with a minus sign, "-0" too, is no credit either. The same
// numbers for top-ups, where "-0" takes off nothing.
TEST_F(StoreQueueTest, AmountsThatAreNoNumbersGiveNoCredit) {
  ASSERT_TRUE(db_->Exec("alter table login modify remaintime varchar(40), modify remaindata varchar(40)"));
  ASSERT_TRUE(db_->Exec("alter table addusertime modify addtime varchar(40), modify adddata varchar(40)"));
  ConnectStore();
  Portal("insert into users(userid,loginname,checked) values('u1','alice','n');"
         "insert into login(ipaddr,userid,type,remaintime,remaindata) values"
         "('10.0.0.1','u1','t','3600','+5'),"
         "('10.0.0.2','u1','t',null,null),"  // not given: 0, as the portal means it
         "('10.0.0.3','u1','t','abc','0'),"
         "('10.0.0.4','u1','t','60',''),"
         "('10.0.0.5','u1','t','1e3','0'),"
         "('10.0.0.6','u1','t','0x10','0'),"
         "('10.0.0.7','u1','t',' 5','0'),"
         "('10.0.0.12','u1','t','-0','0'),"
         "('10.0.0.13','u1','t',concat(char(13),char(10),'3600',char(13),char(10)),' 7\t'),"
         "('10.0.0.14','u1','t','+0',' -0'),"
         "('10.0.0.15','u1','t','+0','+60'),"
         "('10.0.0.8','u1','t','--5','0'),"
         "('10.0.0.9','u1','t','60','99999999999999999999'),"
         "('10.0.0.10','u1','t','2147483648','0'),"
         "('10.0.0.11','u1','t',concat('5',char(13),char(10),'forged'),'0');"
         "insert into addusertime(userid,addtime,adddata) values('u1','60','-'),('u1','+30','7'),('u1','1 0','1'),"
         "('u1',concat('1',char(10),'forged'),'0'),('u1','-0',concat(' 5',char(13),char(10))),('u1',' -20','+0');");
  std::vector<std::unique_ptr<CSessionRecord>> records;
  ASSERT_EQ(store_->FetchPendingLogins(records), 1) << ErrorLog();
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> taken;
  for (const auto& r : records) taken[r->addressText] = {r->timeAtLogin, r->dataAtLogin};
  EXPECT_EQ(taken, (std::map<std::string, std::pair<std::uint32_t, std::uint32_t>>{{"10.0.0.1", {3600, 5}},
                                                                                     {"10.0.0.13", {3600, 7}},
                                                                                     {"10.0.0.15", {0, 60}},
                                                                                     {"10.0.0.2", {0, 0}},
                                                                                     {"10.0.0.7", {5, 0}}}));
  EXPECT_EQ(PortalRead("select group_concat(ipaddr order by ipaddr) from login"),
            "10.0.0.1,10.0.0.13,10.0.0.15,10.0.0.2,10.0.0.7");
  EXPECT_EQ(ErrorLines(), 10) << ErrorLog();

  std::vector<std::string> userIds;
  std::vector<std::int32_t> seconds;
  std::vector<std::int32_t> kilobytes;
  ASSERT_EQ(store_->FetchTopUps(userIds, seconds, kilobytes), 1) << ErrorLog();
  ASSERT_EQ(userIds.size(), 6u);
  EXPECT_EQ(seconds, (std::vector<std::int32_t>{0, 30, 0, 0, 0, -20}));
  EXPECT_EQ(kilobytes, (std::vector<std::int32_t>{0, 7, 0, 0, 5, 0}));
  // A value with line ends in it stays within its own line of the log.
  EXPECT_EQ(ErrorLines(), 13) << ErrorLog();
  EXPECT_EQ(ErrorLog().find("\nforged"), std::string::npos) << ErrorLog();
}

TEST_F(StoreQueueTest, QueuedLoginsOnSchemaWithoutMacHaveNoBinding) {
  ASSERT_TRUE(db_->Exec("alter table login drop column mac"));
  ConnectStore();
  Portal("insert into users(userid,loginname,checked) values('u1','alice','n');"
         "insert into login(ipaddr,userid) values('10.0.0.1','u1');");
  std::vector<std::unique_ptr<CSessionRecord>> records;
  ASSERT_EQ(store_->FetchPendingLogins(records), 1) << ErrorLog();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->boundMac, "");
  EXPECT_EQ(records[0]->loginName, "alice");
}

TEST_F(StoreQueueTest, LogoutTopUpAndRefreshQueuesAreTakenWhole) {
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "older schema" : "current schema");
    SetUp();
    if (older) {
      ASSERT_TRUE(db_->Exec("alter table logout drop column flag"));
      ASSERT_TRUE(db_->Exec("alter table addusertime drop column adddata"));
    }
    ConnectStore();
    Portal(std::string("insert into logout(ipaddr") + (older ? "" : ",flag") + ") values('10.0.0.1'" +
           (older ? "" : ",3") + "),('10.0.0.2'" + (older ? "" : ",null") + "),('x'" + (older ? "" : ",7") + ");" +
           "insert into addusertime(userid,addtime" + (older ? "" : ",adddata") + ") values('u1',60" +
           (older ? "" : ",10") + "),('u1',30" + (older ? "" : ",5") + "),(null,null" + (older ? "" : ",null") +
           "),('u2',-50" + (older ? "" : ",-7") + ");insert into refresh(flag) values(1),(9),(0),(-3),(11),(null);");
    std::vector<std::string> addresses;
    std::vector<std::uint32_t> flags;
    ASSERT_EQ(store_->FetchLogoutRequests(addresses, flags), 1);
    EXPECT_EQ(addresses, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "x"}));
    EXPECT_EQ(flags, older ? (std::vector<std::uint32_t>{0, 0, 0}) : (std::vector<std::uint32_t>{3, 0, 7}));

    std::vector<std::string> users;
    std::vector<std::int32_t> time, data;
    ASSERT_EQ(store_->FetchTopUps(users, time, data), 1);
    // Two rows of one user give two entries; a negative amount is a deduction, never 4 billion.
    EXPECT_EQ(users, (std::vector<std::string>{"u1", "u1", "", "u2"}));
    EXPECT_EQ(time, (std::vector<std::int32_t>{60, 30, 0, -50}));
    EXPECT_EQ(data, older ? (std::vector<std::int32_t>{0, 0, 0, 0}) : (std::vector<std::int32_t>{10, 5, 0, -7}));

    ASSERT_EQ(store_->FetchRefreshFlags(flags), 1);
    EXPECT_EQ(flags, (std::vector<std::uint32_t>{1, 9, 11}));
    EXPECT_EQ(PortalRead("select (select count(*) from logout)+(select count(*) from addusertime)+"
                         "(select count(*) from refresh)"),
              "0");
    // A refresh table holding only 0 is emptied and yields nothing.
    Portal("insert into refresh(flag) values(0)");
    ASSERT_EQ(store_->FetchRefreshFlags(flags), 1);
    EXPECT_TRUE(flags.empty());
    EXPECT_EQ(PortalRead("select count(*) from refresh"), "0");
    EXPECT_EQ(ErrorLines(), 0) << ErrorLog();
  }
}

TEST_F(StoreQueueTest, WithoutRefreshTableNoFlagsAreRead) {
  ASSERT_TRUE(db_->Exec("drop table refresh"));
  ConnectStore();
  std::vector<std::uint32_t> flags{5};
  EXPECT_EQ(store_->FetchRefreshFlags(flags), 1);
  EXPECT_TRUE(flags.empty());
  EXPECT_EQ(ErrorLines(), 0);
}

// One queue: a row the portal queued before, and the insert it sends while the store holds the lock.
struct QueueCase {
  int line;
  std::string table;
  std::string first;
  std::string second;
};

TEST_F(StoreQueueTest, RowInsertedWhileTheQueueIsReadComesWithTheNextFetch) {
  const QueueCase cases[] = {
      {__LINE__, "login", "insert into login(ipaddr,userid) values('10.0.0.1','u1')",
       "insert into login(ipaddr,userid) values('10.0.0.2','u1')"},
      {__LINE__, "logout", "insert into logout(ipaddr,flag) values('10.0.0.1',1)",
       "insert into logout(ipaddr,flag) values('10.0.0.2',2)"},
      {__LINE__, "addusertime", "insert into addusertime values('10.0.0.1',1,1)",
       "insert into addusertime values('10.0.0.2',2,2)"},
      {__LINE__, "refresh", "insert into refresh(flag) values(1)", "insert into refresh(flag) values(2)"},
  };
  ConnectStore();
  Portal("insert into users(userid,loginname,checked) values('u1','alice','n')");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Portal(c.first);
    std::unique_ptr<QProcess> late;
    bool blocked = false;
    store_->SetQueueReadHook([&](std::string_view table) {
      if (table != c.table || late) return;
      late = StartPortal(c.second + ";");
      blocked = WaitUntilBlocked(c.second.substr(0, 20));
    });
    // Each fetch hands over the rows it read as strings: addresses or flags.
    auto fetch = [&]() {
      std::vector<std::string> got;
      if (c.table == "login") {
        std::vector<std::unique_ptr<CSessionRecord>> records;
        EXPECT_EQ(store_->FetchPendingLogins(records), 1);
        for (const auto& r : records) got.push_back(r->addressText);
      } else if (c.table == "logout") {
        std::vector<std::uint32_t> flags;
        EXPECT_EQ(store_->FetchLogoutRequests(got, flags), 1);
      } else if (c.table == "addusertime") {
        std::vector<std::int32_t> time, data;
        EXPECT_EQ(store_->FetchTopUps(got, time, data), 1);
      } else {
        std::vector<std::uint32_t> flags;
        EXPECT_EQ(store_->FetchRefreshFlags(flags), 1);
        for (const auto f : flags) got.push_back("10.0.0." + std::to_string(f));
      }
      return got;
    };
    EXPECT_EQ(fetch(), std::vector<std::string>{"10.0.0.1"});
    ASSERT_TRUE(late);
    EXPECT_TRUE(blocked);
    Finish(*late);
    store_->SetQueueReadHook(nullptr);
    EXPECT_EQ(fetch(), std::vector<std::string>{"10.0.0.2"});
    EXPECT_EQ(fetch(), std::vector<std::string>{});
  }
  EXPECT_EQ(ErrorLines(), 0) << ErrorLog();
}

TEST_F(StoreQueueTest, LivePortalRowsAreHandedOverExactlyOnce) {
  constexpr int ROWS = 500;
  ConnectStore();
  Portal("insert into users(userid,loginname,checked) values('u1','alice','n')");
  std::string script;
  for (int i = 0; i < ROWS; ++i) {
    const std::string address = "10." + std::to_string(i / 250 + 1) + "." + std::to_string(i % 250) + ".1";
    const std::string n = std::to_string(i);
    script += "insert into login(ipaddr,userid,type,remaintime,remaindata) values('" + address + "','u1','t'," + n +
              ",1);insert into logout(ipaddr,flag) values('" + address + "'," + n +
              ");insert into addusertime values('u1'," + n + ",1);insert into refresh(flag) values(" +
              std::to_string(i + 1) + ");\n";
  }
  auto portal = StartPortal(script);
  std::multiset<std::string> logins, logouts;
  std::uint64_t remainSum = 0, flagSum = 0, topUpSum = 0, refreshSum = 0;
  std::size_t topUps = 0, refreshes = 0;
  auto round = [&]() {
    std::vector<std::unique_ptr<CSessionRecord>> records;
    ASSERT_EQ(store_->FetchPendingLogins(records), 1) << ErrorLog();
    for (const auto& r : records) {
      logins.insert(r->addressText);
      remainSum += r->timeAtLogin;
    }
    std::vector<std::string> addresses, users;
    std::vector<std::uint32_t> flags;
    std::vector<std::int32_t> time, data;
    ASSERT_EQ(store_->FetchLogoutRequests(addresses, flags), 1) << ErrorLog();
    logouts.insert(addresses.begin(), addresses.end());
    flagSum += std::accumulate(flags.begin(), flags.end(), std::uint64_t{0});
    ASSERT_EQ(store_->FetchTopUps(users, time, data), 1);
    topUps += users.size();
    topUpSum += static_cast<std::uint64_t>(std::accumulate(time.begin(), time.end(), std::int64_t{0}));
    ASSERT_EQ(store_->FetchRefreshFlags(flags), 1);
    refreshes += flags.size();
    refreshSum += std::accumulate(flags.begin(), flags.end(), std::uint64_t{0});
  };
  int rounds = 0;
  while (portal->state() != QProcess::NotRunning) {
    round();
    ++rounds;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    portal->waitForFinished(0);
  }
  Finish(*portal);
  round();
  EXPECT_GT(rounds, 1);
  const std::uint64_t sum = ROWS * (ROWS - 1) / 2;
  EXPECT_EQ(logins.size(), static_cast<std::size_t>(ROWS));
  EXPECT_EQ(std::set<std::string>(logins.begin(), logins.end()).size(), static_cast<std::size_t>(ROWS));
  EXPECT_EQ(logouts, logins);
  EXPECT_EQ(remainSum, sum);
  EXPECT_EQ(flagSum, sum);
  EXPECT_EQ(topUps, static_cast<std::size_t>(ROWS));
  EXPECT_EQ(topUpSum, sum);
  EXPECT_EQ(refreshes, static_cast<std::size_t>(ROWS));
  EXPECT_EQ(refreshSum, sum + ROWS);
  EXPECT_EQ(PortalRead("select count(*) from login where processed='y'"), std::to_string(ROWS));
  EXPECT_EQ(PortalRead("select (select count(*) from logout)+(select count(*) from addusertime)+"
                       "(select count(*) from refresh)"),
            "0");
}

// An account that lacks one privilege on one queue table, so that the consuming statement fails.
struct MissingGrant {
  int line;
  std::string table;
  std::string privilege;
};

TEST_F(StoreQueueTest, FailedConsumeHandsOverNothingAndKeepsEveryRow) {
  const MissingGrant cases[] = {
      {__LINE__, "login", "update"},
      {__LINE__, "logout", "delete"},
      {__LINE__, "addusertime", "delete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    const std::string user = "lim" + std::to_string(c.line) + "_" + db_->Name();
    const std::string db = "`" + db_->Name() + "`";
    ASSERT_TRUE(db_->Exec("create user '" + user + "'@'%'")) << db_->Error();
    ASSERT_TRUE(db_->Exec("grant select, insert, lock tables on " + db + ".* to '" + user + "'@'%'"));
    for (const char* table : {"login", "logout", "contact", "addusertime", "refresh", "history", "userlog"}) {
      std::string grant = "update, delete";
      if (c.table == table) grant = c.privilege == "update" ? "delete" : "update";
      ASSERT_TRUE(db_->Exec("grant " + grant + " on " + db + "." + table + " to '" + user + "'@'%'"));
    }
    Configure(1, 1, 1, 1, user);
    ASSERT_EQ(store_->Connect(), 1) << ErrorLog();
    Portal("insert into users(userid,loginname,checked) values('u1','alice','n');"
           "insert into login(ipaddr,userid) values('10.0.0.1','u1'),('bad','u1');"
           "insert into logout(ipaddr,flag) values('10.0.0.1',1),('10.0.0.2',2);"
           "insert into addusertime values('u1',60,10),('u2',30,5),('u1',1,1);");
    const std::string before = PortalRead("select concat((select count(*) from login where processed is null),' ',"
                                          "(select count(*) from logout),' ',(select count(*) from addusertime))");
    const int errors = ErrorLines();
    std::vector<std::string> texts{"stale"};
    std::vector<std::uint32_t> a{1};
    if (c.table == "login") {
      std::vector<std::unique_ptr<CSessionRecord>> records;
      EXPECT_EQ(store_->FetchPendingLogins(records), 0);
      EXPECT_TRUE(records.empty());
    } else if (c.table == "logout") {
      EXPECT_EQ(store_->FetchLogoutRequests(texts, a), 0);
      EXPECT_TRUE(texts.empty() && a.empty());
    } else {
      std::vector<std::int32_t> seconds{1}, kilobytes{2};
      EXPECT_EQ(store_->FetchTopUps(texts, seconds, kilobytes), 0);
      EXPECT_TRUE(texts.empty() && seconds.empty() && kilobytes.empty());
    }
    EXPECT_EQ(ErrorLines(), errors + 1) << ErrorLog();
    // Nothing was consumed, and the lock is gone: the portal writes at once.
    EXPECT_EQ(PortalRead("select concat((select count(*) from login where processed is null),' ',"
                         "(select count(*) from logout),' ',(select count(*) from addusertime))"),
              before);
    Portal("set session lock_wait_timeout=2; insert into " + c.table + "(" +
           (c.table == "addusertime" ? "userid" : "ipaddr") + ") values('10.0.0.9')");
    ASSERT_TRUE(db_->Exec("drop user '" + user + "'@'%'"));
  }
}

TEST_F(StoreQueueTest, QueueLockedByThePortalFailsWithinTheLockWait) {
  ConnectStore();
  Portal("insert into users(userid,loginname,checked) values('u1','alice','n');"
         "insert into login(ipaddr,userid) values('10.0.0.1','u1');");
  auto portal = StartPortal("lock tables login write; select sleep(7) from login limit 1; unlock tables;");
  bool locked = false;
  for (int i = 0; i < 1000 && !locked; ++i) {
    locked = db_->Scalar("select count(*) from information_schema.processlist where db='" + db_->Name() +
                         "' and info like 'select sleep%'") == "1";
    if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(locked);
  std::vector<std::unique_ptr<CSessionRecord>> records;
  EXPECT_EQ(store_->FetchPendingLogins(records), 0);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(ErrorLines(), 1) << ErrorLog();
  Finish(*portal);
  // The next tick, which starts with the journal's replay, takes the queue.
  store_->ReplayPending();
  ASSERT_EQ(store_->FetchPendingLogins(records), 1);
  EXPECT_EQ(records.size(), 1u);
}

}  // namespace
}  // namespace qor::test
