// Account lookups and the console's own login, history and userlog rows with hostile texts: quotes,
// backslashes, a GBK character whose trail byte is 0x5C, NUL bytes, SQL fragments and 10 KB of text.
// The portal's client checks that only the intended row changed and that the stored bytes are right.
#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "tests/database/store_fixture.h"

namespace qor::test {
namespace {

struct Hostile {
  int line;
  std::string value;
  bool representable;  // GB2312 holds every character
  bool fits;           // short enough for a name or address column
};

const std::vector<Hostile>& HostileValues() {
  static const std::vector<Hostile> values = {
      {__LINE__, "o'ne", true, true},
      {__LINE__, "b\\s", true, true},
      {__LINE__, "x\\", true, true},
      {__LINE__, "嘰x", false, true},  // GBK 87 5C
      {__LINE__, std::string("n\0l", 3), true, true},
      {__LINE__, "zz' or 'a'='a", true, true},
      {__LINE__, "50%_", true, true},
      {__LINE__, "用户'\\", true, true},
      {__LINE__, std::string(10240, 'L'), true, false},
  };
  return values;
}

// A hex literal of the bytes a value is stored as.
std::string Literal(const std::string& utf8) { return "X'" + Hex(Gb2312FromUtf8(utf8)) + "'"; }

class StoreAccountsTest : public StoreTest {
 protected:
  // Statements the store's session has sent so far.
  long Questions() { return SessionQuestions(*store_); }
};

TEST_F(StoreAccountsTest, LookupsFindExactlyTheNamedAccount) {
  ConnectStore();
  // Decoys: accounts that a broken statement would find, including the "?" form of every value.
  std::string seed =
      "insert into users(userid,loginname,password,type,onlines,checked) values"
      "('decoy-a','a','pa','t',0,'n'),('decoy-q','?x','pq','t',0,'n'),('decoy-n','n','pn','t',0,'n');"
      "insert into batusers(loginname,password,active) values('a','card-a','n'),('?x','card-q','n');";
  for (std::size_t i = 0; i < HostileValues().size(); ++i) {
    const auto& h = HostileValues()[i];
    if (!h.representable || !h.fits || h.value.find(" or ") != std::string::npos) continue;
    const std::string id = "'id-" + std::to_string(i) + "'";
    seed += "insert into users(userid,loginname,password,type,onlines,checked) values(" + id + "," +
            Literal(h.value) + ",'pw" + std::to_string(i) + "','type" + std::to_string(i) + "',0,'n');";
    seed += "insert into batusers(loginname,password,active) values(" + Literal(h.value) + ",'card" +
            std::to_string(i) + "','n');";
  }
  Portal(seed);
  for (std::size_t i = 0; i < HostileValues().size(); ++i) {
    const auto& h = HostileValues()[i];
    SCOPED_TRACE(h.line);
    const bool seeded = h.representable && h.fits && h.value.find(" or ") == std::string::npos;
    const long before = Questions();
    std::string password, userId, type, loginName;
    EXPECT_EQ(store_->LookupUser(h.value, password, userId, type), seeded ? 1 : 0);
    if (seeded) {
      EXPECT_EQ(userId, "id-" + std::to_string(i));
      EXPECT_EQ(password, "pw" + std::to_string(i));
      EXPECT_EQ(type, "type" + std::to_string(i));
    }
    userId.clear();
    EXPECT_EQ(store_->GetUserIdAndType(h.value, userId, type), seeded ? 1 : 0);
    EXPECT_EQ(userId, seeded ? "id-" + std::to_string(i) : "");
    password.clear();
    EXPECT_EQ(store_->LookupBatchUser(h.value, password), seeded ? 1 : 0);
    EXPECT_EQ(password, seeded ? "card" + std::to_string(i) : "");
    if (!h.representable) {
      // The name cannot be stored, so nothing is asked of the server (and "?x" is not found).
      EXPECT_EQ(Questions() - before, 1);
    }
    EXPECT_EQ(store_->GetLoginNameByUserId(h.value, loginName), 0);
  }
  std::string loginName;
  EXPECT_EQ(store_->GetLoginNameByUserId("id-0", loginName), 1);
  EXPECT_EQ(loginName, "o'ne");
  EXPECT_EQ(ErrorLines(), 0) << ErrorLog();
}

TEST_F(StoreAccountsTest, LoginRowsStoreTheConvertedBytesAndDeleteOnlyTheirOwn) {
  ConnectStore();
  ASSERT_EQ(store_->InsertLogin("10.0.0.1", "decoy", "t", 1, 2, "2024-01-01 00:00:00"), 1);
  int expectedRows = 1;
  for (const auto& h : HostileValues()) {
    SCOPED_TRACE(h.line);
    const int result = store_->InsertLogin(h.value, h.value, h.value, -5, 2147483647, "2024-03-04 09:00:00");
    if (!h.fits) {
      // Strict mode: a value longer than the column fails the statement instead of being cut.
      EXPECT_EQ(result, 0);
      EXPECT_EQ(ErrorLines(), 1) << ErrorLog();
      continue;
    }
    EXPECT_EQ(result, 1);
    ++expectedRows;
    EXPECT_EQ(PortalRead("select concat(hex(userid),' ',hex(type),' ',remaintime,' ',remaindata,' ',processed,' ',"
                         "logintime,' [',maskword,']') from login where ipaddr=" + Literal(h.value)),
              Hex(Gb2312FromUtf8(h.value)) + " " + Hex(Gb2312FromUtf8(h.value)) +
                  " -5 2147483647 y 2024-03-04 09:00:00 []");
  }
  EXPECT_EQ(PortalRead("select count(*) from login"), std::to_string(expectedRows));

  clock_.now = 1709600000;  // 2024-03-05: the sessions logged in before they end
  for (const auto& h : HostileValues()) {
    SCOPED_TRACE(h.line);
    EXPECT_EQ(store_->DeleteLogin(h.value, h.value, "2024-03-04 09:00:00"), 1);
    if (h.fits) --expectedRows;
    EXPECT_EQ(PortalRead("select count(*) from login where ipaddr=" + Literal(h.value)), "0");
    EXPECT_EQ(PortalRead("select count(*) from login"), std::to_string(expectedRows));
  }
  EXPECT_EQ(PortalRead("select userid from login"), "decoy");
  EXPECT_EQ(store_->DeleteLogin("10.9.9.9", "u1", "2024-03-04 09:00:00"), 1);  // nothing to delete
  EXPECT_EQ(ErrorLines(), 1);
}

TEST_F(StoreAccountsTest, HistoryUpdateChangesOnlyTheRowOfItsAddressAndStart) {
  // Without the session key (a schema the update script has not reached) rows are found by address
  // and start.
  ASSERT_TRUE(db_->Exec("alter table history drop index history_sessionkey, drop column sessionkey"));
  ConnectStore();
  CSessionRecord session;
  session.loginTime = 1709514000;  // 2024-03-04 09:00:00 in the tests' zone
  std::string seed = "insert into history(ipaddr,starttime,endtime,usetime) values('10.0.0.1','2024-03-04 09:00:00',"
                     "'2024-03-04 09:00:00',1),('?x','2024-03-04 09:00:00','2024-03-04 09:00:00',1);";
  for (const auto& h : HostileValues()) {
    if (h.fits && h.representable) {
      seed += "insert into history(ipaddr,starttime,endtime,usetime) values(" + Literal(h.value) +
              ",'2024-03-04 09:00:00','2024-03-04 09:00:00',1);";
    }
  }
  Portal(seed);
  int refused = 0;
  for (const auto& h : HostileValues()) {
    SCOPED_TRACE(h.line);
    // An end is never dropped as written: an address too long for any row can get none, and that is
    // told.
    EXPECT_EQ(store_->UpdateHistory(h.value, session, session.loginTime + 3600, 3600, 77), h.fits ? 1 : 0);
    if (!h.fits) ++refused;
    const std::string changed = PortalRead("select count(*) from history where usetime=3600");
    if (!h.representable) {
      // The console writes such an address as "?x", so its update finds that row.
      EXPECT_EQ(PortalRead("select usetime from history where ipaddr='?x'"), "3600");
    } else if (h.fits) {
      EXPECT_EQ(PortalRead("select concat(endtime,' ',usetime,' ',datalength,' ',facttime,' ',factdata) from "
                           "history where ipaddr=" + Literal(h.value)),
                "2024-03-04 10:00:00 3600 77 3600 77");
    }
    Portal("update history set usetime=1");
    EXPECT_EQ(changed, (h.fits) ? "1" : "0");
  }
  EXPECT_EQ(PortalRead("select usetime from history where ipaddr='10.0.0.1'"), "1");
  EXPECT_EQ(ErrorLines(), refused) << ErrorLog();
  // Each refused end's line holds the record with its figures.
  ASSERT_GT(refused, 0);
  int told = 0;
  const std::string log = ErrorLog();
  for (std::size_t at = 0; (at = log.find("(not written: E\t", at)) != std::string::npos; ++at) {
    EXPECT_NE(log.find("\t2024-03-04 10:00:00\t3600\t77\t", at), std::string::npos);
    ++told;
  }
  EXPECT_EQ(told, refused) << log;
}

TEST_F(StoreAccountsTest, UserLogKeepsHostileSitesWhole) {
  Configure(1, 1, 1, 1);
  ASSERT_EQ(store_->Connect(), 1);
  std::vector<std::string> sites;
  for (const auto& h : HostileValues()) sites.push_back(h.value);
  std::string url = "http://example.com/?q=";
  while (url.size() < 32768) url += "a'b\\c%_\xe7\x94\xa8";  // up to 32 KB of URL with GB2312 text
  sites.push_back(url);
  std::uint32_t rid = store_->NextUserLogId();
  for (const auto& site : sites) {
    SCOPED_TRACE(site.substr(0, 20));
    ASSERT_EQ(store_->InsertUserLog("u1", "2024-03-04 09:00:00", "未知", "10.0.0.1", site, "", "http"), 1);
    EXPECT_EQ(PortalRead("select concat(hex(site),' ',hex(endtime),' [',port,']') from userlog where rid=" +
                         std::to_string(rid)),
              Hex(Gb2312FromUtf8(site)) + " " + Hex("\xce\xb4\xd6\xaa") + " []");
    ++rid;
  }
  EXPECT_EQ(store_->UrlLogToDatabase(), 1u);
  EXPECT_EQ(PortalRead("select count(*) from userlog"), std::to_string(sites.size()));
}

TEST_F(StoreAccountsTest, ConcurrentLoginLimitCountsTheUsersLoginRows) {
  struct Case {
    int line;
    std::string onlines;
    int loginRows;
    int result;
  } cases[] = {
      {__LINE__, "0", 5, 1},  {__LINE__, "-1", 5, 1}, {__LINE__, "2", 2, -1}, {__LINE__, "2", 1, 1},
      {__LINE__, "2", 3, -1}, {__LINE__, "1", 0, 1},  {__LINE__, "null", 4, 1},
  };
  ConnectStore();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string seed = "delete from users; delete from login;"
                       "insert into users(userid,loginname,password,type,onlines,checked) values('u7','bob','pw','t'," +
                       c.onlines + ",'n');";
    for (int i = 0; i < c.loginRows; ++i) {
      seed += "insert into login(ipaddr,userid,processed) values('10.0.0." + std::to_string(i + 1) + "','u7','y');";
    }
    seed += "insert into login(ipaddr,userid,processed) values('10.0.1.1','u8','y');";  // another user
    Portal(seed);
    std::string password, userId, type;
    std::int32_t allowed = 99;
    EXPECT_EQ(store_->LookupUser("bob", password, userId, type, &allowed), c.result);
    EXPECT_EQ(allowed, c.onlines == "null" ? 0 : std::stoi(c.onlines));
  }
}

TEST_F(StoreAccountsTest, NamesMatchAsTheSchemaDoesAndTwoAccountsNameNeither) {
  ConnectStore();
  Portal("insert into users(userid,loginname,password,type,onlines,checked) values"
         "('u-bob','bob','pb','t',0,'n'),('u-a1','Alice','p1','t',0,'n'),('u-a2','alice','p2','t',0,'n'),"
         "('u-c1','carol','pc','t',0,'n'),('u-c2','CAROL','pd','t',0,'y'),"  // the second one not usable
         "('u-d','dave ','pe','t',0,'n'),('U-E','erin','pf','t',0,'n'),('u-e','eve','pg','t',0,'n');"
         "insert into batusers(loginname,password,active) values('k1','c1','n'),('K1','c2','n'),('k2','c3','n');");
  struct Case {
    int line;
    std::string typed;
    int result;
    std::string stored;  // the account's name as stored; its user id follows
    std::string userId;
  } cases[] = {
      {__LINE__, "bob", 1, "bob", "u-bob"},     {__LINE__, "BOB", 1, "bob", "u-bob"},
      {__LINE__, "bob  ", 1, "bob", "u-bob"},   {__LINE__, " bob", 0, "", ""},
      {__LINE__, "ｂｏｂ", 0, "", ""},          {__LINE__, "bob\t", 0, "", ""},
      {__LINE__, "alice", 0, "", ""},           {__LINE__, "ALICE", 0, "", ""},
      {__LINE__, "Carol", 1, "carol", "u-c1"},  {__LINE__, "dave", 1, "dave ", "u-d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string password, userId, type, stored;
    EXPECT_EQ(store_->LookupUser(c.typed, password, userId, type, nullptr, &stored), c.result);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(userId, c.userId);
    userId.clear();
    EXPECT_EQ(store_->GetUserIdAndType(c.typed, userId, type), c.result);
    EXPECT_EQ(userId, c.userId);
  }
  // Cards and user ids alike: one match or none.
  std::string password;
  EXPECT_EQ(store_->LookupBatchUser("k1", password), 0);
  EXPECT_EQ(store_->LookupBatchUser("K2", password), 1);
  EXPECT_EQ(password, "c3");
  std::string loginName;
  EXPECT_EQ(store_->GetLoginNameByUserId("u-e", loginName), 0);
  EXPECT_EQ(store_->GetLoginNameByUserId("U-BOB", loginName), 1);
  EXPECT_EQ(loginName, "bob");
  // Each look-up of the name two accounts share (twice a case) is told, naming both accounts.
  EXPECT_EQ(ErrorLines(), 4) << ErrorLog();
  for (const std::string typed : {"alice", "alice", "ALICE", "ALICE"}) {
    EXPECT_NE(ErrorLog().find("login name \"" + typed + "\" refused: it names two accounts, \"u-a1\" (login name "
                              "\"Alice\") and \"u-a2\" (login name \"alice\")\r\n"),
              std::string::npos)
        << ErrorLog();
  }
}

TEST_F(StoreAccountsTest, OnlyUsableAccountsAndCardsAreFound) {
  ConnectStore();
  Portal("insert into users(userid,loginname,password,type,checked) values('u1','on','p','t','n'),"
         "('u2','off','p','t','y'),('u3','upper','p','t','N'),('u4','null',null,null,null);"
         "insert into batusers(loginname,password,active) values('c1','p1','n'),('c2','p2','y'),('c3',null,'n');");
  std::string password, userId, type;
  EXPECT_EQ(store_->LookupUser("on", password, userId, type), 1);
  EXPECT_EQ(store_->LookupUser("off", password, userId, type), 0);
  EXPECT_EQ(store_->LookupUser("upper", password, userId, type), 0);
  EXPECT_EQ(store_->LookupUser("null", password, userId, type), 0);
  EXPECT_EQ(store_->LookupUser("nobody", password, userId, type), 0);
  EXPECT_EQ(store_->LookupBatchUser("c1", password), 1);
  EXPECT_EQ(password, "p1");
  EXPECT_EQ(store_->LookupBatchUser("c2", password), 0);
  EXPECT_EQ(store_->LookupBatchUser("c3", password), 1);
  EXPECT_EQ(password, "");  // a NULL password reads as empty
  EXPECT_EQ(ErrorLines(), 0);
}

}  // namespace
}  // namespace qor::test
