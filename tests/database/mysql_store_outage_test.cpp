// The store through outages of its server: killed and started again, stalled (SIGSTOP), and a replay
// of the journal cut short by a kill. Each suite runs a MariaDB server of its own, so that the other
// tests never see these outages.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/database/store_fixture.h"

namespace qor::test {
namespace {

class StoreOutageTest : public ::testing::Test {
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
    Sql("insert into users(userid,loginname,password,checked) values('u-a','alice','pw','n')");
    store_ = NewStore(clock_, sleeper_);
    store_->SetLinkObserver([this](bool up) { notices_.push_back(up); });
    ASSERT_EQ(store_->Connect(), 1) << home_.Read("dberror.txt");
  }
  void TearDown() override {
    if (server_->Pid() == 0 || ::kill(server_->Pid(), 0) != 0) server_->Restart();
    server_->Resume();
  }

  std::unique_ptr<CMySqlStore> NewStore(FakeClock& clock, RecordingSleeper& sleeper) {
    auto store = std::make_unique<CMySqlStore>(clock, sleeper);
    store->SetDirectory(home_.Path());
    store->SetConnection(db_->Env().host, std::to_string(db_->Env().port), "root", "", db_->Name(), 0, 0, 1, 0);
    return store;
  }
  void Sql(const std::string& sql) {
    std::string out;
    ASSERT_TRUE(RunClient(db_->Env(), db_->Name(), sql, &out)) << sql << "\n" << out;
  }
  std::string Read(const std::string& sql) {
    std::string out;
    EXPECT_TRUE(RunClient(db_->Env(), db_->Name(), sql, &out)) << sql << "\n" << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  static std::unique_ptr<CSessionRecord> Session(const std::string& userId, std::int64_t loginTime) {
    auto r = std::make_unique<CSessionRecord>();
    r->userId = userId;
    r->userType = "1";
    r->loginTime = loginTime;
    return r;
  }
  bool Lookup(CMySqlStore& store) {
    std::string password, userId, type;
    return store.LookupUser("alice", password, userId, type) == 1;
  }

  static TestDbServer* server_;
  TempHome home_;
  FakeClock clock_;
  RecordingSleeper sleeper_;
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<CMySqlStore> store_;
  std::vector<bool> notices_;
};

TestDbServer* StoreOutageTest::server_ = nullptr;

TEST_F(StoreOutageTest, KilledServerLosesNoBillingRecordAndIsReconnectedWithoutARestart) {
  // Three sessions online; the third one's row was already written by the periodic save.
  const std::int64_t t0 = clock_.now;
  for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
    ASSERT_EQ(store_->InsertLogin(address, "u-a", "1", 0, 0, "2023-11-15 06:13:20"), 1);
  }
  auto third = Session("u-c", t0);
  ASSERT_EQ(store_->InsertHistory("10.0.0.3", *third, 60, 6), 1);
  // A second session at the third address (one station on two NAS): only its own row goes.
  ASSERT_EQ(store_->InsertLogin("10.0.0.3", "u-r", "1", 0, 0, "2023-11-15 06:13:20"), 1);

  ASSERT_TRUE(server_->Kill()) << server_->Error();
  clock_.Advance(600);
  EXPECT_EQ(store_->DeleteLoginRow("10.0.0.3", "u-r", "2023-11-15 06:13:20"), 1);
  // Two sessions end and the third is saved again: nothing reaches the server, nothing is lost.
  EXPECT_EQ(store_->InsertHistory("10.0.0.1", *Session("u-a", t0), 600, 10), 1);
  EXPECT_EQ(store_->DeleteLogin("10.0.0.1", "u-a", "2023-11-15 06:13:20"), 1);
  EXPECT_EQ(store_->InsertHistory("10.0.0.2", *Session("u-b", t0), 600, 20), 1);
  EXPECT_EQ(store_->DeleteLogin("10.0.0.2", "u-a", "2023-11-15 06:13:20"), 1);
  EXPECT_EQ(store_->UpdateHistory("10.0.0.3", *third, t0 + 600, 600, 30), 1);
  EXPECT_TRUE(store_->JournalPending());
  EXPECT_TRUE(store_->Unreachable());
  struct stat st {};
  ASSERT_EQ(::stat((home_.Path() + "pending.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A login meanwhile is refused as an unknown account, the way every database failure is.
  EXPECT_FALSE(Lookup(*store_));
  EXPECT_EQ(notices_, std::vector<bool>{false});
  EXPECT_FALSE(home_.Read("dberror.txt").empty());

  ASSERT_TRUE(server_->Restart()) << server_->Error();
  // Within the pause nothing is tried; after it, the next tick reconnects and replays in order.
  store_->ReplayPending();
  EXPECT_TRUE(store_->Unreachable());
  clock_.Advance(60);
  store_->ReplayPending();
  EXPECT_FALSE(store_->Unreachable());
  EXPECT_FALSE(store_->JournalPending());
  EXPECT_EQ(notices_, (std::vector<bool>{false, true}));
  store_->ReplayPending();
  EXPECT_EQ(Read("select concat(ipaddr,' ',userid,' ',starttime,' ',endtime,' ',usetime,' ',datalength) from history "
                 "order by ipaddr"),
            "10.0.0.1 u-a 2023-11-15 06:13:20 2023-11-15 06:23:20 600 10\n"
            "10.0.0.2 u-b 2023-11-15 06:13:20 2023-11-15 06:23:20 600 20\n"
            "10.0.0.3 u-c 2023-11-15 06:13:20 2023-11-15 06:23:20 600 30");
  EXPECT_EQ(Read("select group_concat(ipaddr) from login"), "10.0.0.3");
  EXPECT_TRUE(Lookup(*store_));
  EXPECT_EQ(notices_, (std::vector<bool>{false, true}));
}

// Billing stopped while the server was away: the ended sessions' records reach it as soon as it
// answers again, without waiting for the next start of billing.
TEST_F(StoreOutageTest, JournalLeftByAStopIsWrittenOnceTheServerAnswers) {
  const std::int64_t t0 = clock_.now;
  ASSERT_EQ(store_->InsertLogin("10.0.2.1", "u-a", "1", 0, 0, "2023-11-15 06:13:20"), 1);
  ASSERT_TRUE(server_->Kill()) << server_->Error();
  clock_.Advance(600);
  EXPECT_EQ(store_->InsertHistory("10.0.2.1", *Session("u-a", t0), 600, 10), 1);
  EXPECT_EQ(store_->DeleteLogin("10.0.2.1", "u-a", "2023-11-15 06:13:20"), 1);
  ASSERT_TRUE(store_->JournalPending());
  store_->Close();

  // The server is still away: one attempt, then nothing until the pause is over.
  EXPECT_EQ(store_->WriteJournalWhileClosed(), 0);
  const std::string errors = home_.Read("dberror.txt");
  EXPECT_EQ(store_->WriteJournalWhileClosed(), 0);
  EXPECT_EQ(home_.Read("dberror.txt"), errors) << "no attempt within the pause";
  ASSERT_TRUE(server_->Restart()) << server_->Error();
  clock_.Advance(60);
  EXPECT_EQ(store_->WriteJournalWhileClosed(), 1) << home_.Read("dberror.txt");
  EXPECT_FALSE(store_->JournalPending());
  EXPECT_FALSE(store_->IsConnected()) << "billing is still stopped";
  EXPECT_EQ(Read("select concat(ipaddr,' ',usetime,' ',datalength) from history"), "10.0.2.1 600 10");
  EXPECT_EQ(Read("select count(*) from login"), "0");
  EXPECT_EQ(notices_, std::vector<bool>{false}) << "the outage was told while billing ran; nothing after";
  EXPECT_EQ(store_->WriteJournalWhileClosed(), 1);
}

TEST_F(StoreOutageTest, ReplayKilledAfterItsFirstRecordWritesEachRecordOnce) {
  const std::int64_t t0 = clock_.now;
  ASSERT_TRUE(server_->Kill()) << server_->Error();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(store_->InsertHistory("10.0.1." + std::to_string(i), *Session("u-a", t0), 100u * i, 1), 1);
  }
  ASSERT_TRUE(server_->Restart()) << server_->Error();

  // A second console process replays at its billing start and is killed right after the first
  // record's commit.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FakeClock clock;
    RecordingSleeper sleeper;
    auto store = NewStore(clock, sleeper);
    store->SetReplayHook([](std::size_t) { ::raise(SIGKILL); });
    store->Connect();
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(Read("select count(*) from history"), "1");

  // Started again: the record applied before the kill is not applied a second time.
  FakeClock clock;
  RecordingSleeper sleeper;
  auto restarted = NewStore(clock, sleeper);
  ASSERT_EQ(restarted->Connect(), 1);
  EXPECT_FALSE(restarted->JournalPending());
  EXPECT_EQ(Read("select group_concat(concat(ipaddr,'=',usetime) order by ipaddr) from history"),
            "10.0.1.1=100,10.0.1.2=200,10.0.1.3=300");
}

// Guests let in while the server is away: their `login` rows follow once it answers, in order with
// the removals journaled beside them. A guest who left meanwhile leaves no row, one who came back to
// the same address keeps the new one, two NAS reporting one station keep the row of the session still
// online; a replay cut short before the journal was rewritten adds nothing twice; and a row an earlier
// run of billing journaled is not written by the next start (its session is gone).
TEST_F(StoreOutageTest, LoginRowsOfAnOutageFollowInOrderOnlyForGuestsStillOnline) {
  auto at = [&](std::int64_t t) { return FormatLocalTime(clock_.Local(t)); };
  const std::string login0 = at(clock_.now);
  ASSERT_TRUE(server_->Kill()) << server_->Error();
  EXPECT_EQ(store_->InsertLogin("10.0.8.1", "u-a", "1", 3600, 0, login0), 1);  // stays online
  EXPECT_EQ(store_->InsertLogin("10.0.8.2", "u-a", "1", 3600, 0, login0), 1);  // leaves, comes back
  EXPECT_EQ(store_->InsertLogin("10.0.8.3", "u-r", "1", 0, 0, login0), 1);     // two NAS, one station
  EXPECT_EQ(store_->InsertLogin("10.0.8.3", "u-r", "1", 0, 0, login0, 1), 1);
  clock_.Advance(60);
  EXPECT_EQ(store_->DeleteLogin("10.0.8.2", "u-a", login0), 1);
  EXPECT_EQ(store_->DeleteLoginRow("10.0.8.3", "u-r", login0, 1), 1);  // one NAS's session ends
  const std::string login1 = at(clock_.now);
  EXPECT_EQ(store_->InsertLogin("10.0.8.2", "u-a", "1", 3600, 0, login1), 1);
  ASSERT_TRUE(store_->JournalPending());
  ASSERT_TRUE(server_->Restart()) << server_->Error();
  clock_.Advance(60);

  // A replay killed after its last record was applied, before the journal was rewritten.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    store_->SetReplayHook([](std::size_t index) {
      if (index == 6) ::raise(SIGKILL);
    });
    store_->ReplayPending();
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::string rows = "10.0.8.1 u-a " + login0 + "\n10.0.8.2 u-a " + login1 + "\n10.0.8.3 u-r " + login0;
  const std::string select = "select concat_ws(' ',ipaddr,userid,logintime) from login order by ipaddr";
  EXPECT_EQ(Read(select), rows);
  ASSERT_TRUE(store_->JournalPending());
  store_->ReplayPending();
  EXPECT_FALSE(store_->JournalPending()) << home_.Read("dberror.txt");
  EXPECT_EQ(Read(select), rows);

  // The server goes again, a guest is let in, and billing stops and starts before it is back.
  ASSERT_TRUE(server_->Kill()) << server_->Error();
  EXPECT_EQ(store_->InsertLogin("10.0.8.4", "u-a", "1", 3600, 0, login1), 1);
  ASSERT_TRUE(store_->JournalPending());
  store_->Close();
  ASSERT_TRUE(server_->Restart()) << server_->Error();
  ASSERT_EQ(store_->Connect(), 1) << home_.Read("dberror.txt");
  EXPECT_FALSE(store_->JournalPending());
  EXPECT_EQ(Read("select count(*) from login"), "0");
}

// The console is killed while another client's lock holds its journal (a guest logged out, a guest
// of a one-login account logged in, a RADIUS session ended; another guest is still online), and
// billing starts again while a lock still holds: over every table, or over `history` alone. The
// start's replay stops at the first record. The one-login account logs in again at once, and once
// the lock goes its new session's row is the account's only one: no row of the killed run is written
// or stays, and the rows of sessions online now stay.
TEST_F(StoreOutageTest, LoginRowsOfAKilledRunAreNeverWrittenWhateverTheStartsReplayReaches) {
  auto at = [&](std::int64_t t) { return FormatLocalTime(clock_.Local(t)); };
  const std::string READ_LOCK = "lock tables history read, login read, logout read, refresh read, "
                                "contact read, addusertime read, users read";
  const struct {
    int line;
    bool historyAloneAtStart;  // else the read lock over every table holds through the start
  } cases[] = {
      {__LINE__, false},
      {__LINE__, true},
  };
  Sql("insert into users(userid,loginname,password,onlines,checked) values('u-one','one','pw',1,'n')");
  auto lookUpOne = [](CMySqlStore& store) {
    std::string password, userId, type;
    return store.LookupUser("one", password, userId, type);
  };
  auto rows = [&] { return Read("select concat_ws(' ',ipaddr,userid) from login order by ipaddr"); };
  auto kinds = [&] {
    CPendingJournal journal;
    journal.SetPath(home_.Path() + "pending.txt");
    std::string text;
    for (const auto& record : journal.Load()) text += record.kind;
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    if (store_ == nullptr) {
      store_ = NewStore(clock_, sleeper_);
      ASSERT_EQ(store_->Connect(), 1) << home_.Read("dberror.txt");
    }
    const std::string login0 = at(clock_.now);
    for (const char* address : {"10.0.9.1", "10.0.9.4"}) {
      ASSERT_EQ(store_->InsertLogin(address, "u-a", "1", 0, 0, login0), 1);
    }
    ASSERT_EQ(store_->InsertLogin("radius-station", "u-r", "1", 0, 0, login0), 1);
    ASSERT_TRUE(db_->Exec(READ_LOCK)) << db_->Error();
    clock_.Advance(60);
    EXPECT_EQ(store_->InsertHistory("10.0.9.1", *Session("u-a", clock_.now - 60), 60, 1), 1);
    EXPECT_EQ(store_->DeleteLogin("10.0.9.1", "u-a", login0), 1);
    EXPECT_EQ(store_->InsertLogin("10.0.9.2", "u-one", "1", 0, 0, at(clock_.now)), 1);
    EXPECT_EQ(store_->DeleteLoginRow("radius-station", "u-r", login0, 0), 1);
    ASSERT_EQ(kinds(), "HLIR");
    store_.reset();  // killed: nothing more reaches the server or the journal

    if (c.historyAloneAtStart) {
      ASSERT_TRUE(db_->Exec("unlock tables")) << db_->Error();
      ASSERT_TRUE(db_->Exec("begin")) << db_->Error();
      ASSERT_EQ(db_->Scalar("select count(*) from history for update"), "0") << db_->Error();
    }
    clock_.Advance(60);
    store_ = NewStore(clock_, sleeper_);
    const std::string login1 = at(clock_.now);
    bool oneOnline = false;
    store_->SetLoginRowHolders([&](const std::string& address, const std::string& userId, const std::string* time) {
      const bool holds = address == "10.0.9.3" && userId == "u-one" && (time == nullptr || *time == login1);
      return oneOnline && holds ? 1u : 0u;
    });
    ASSERT_EQ(store_->Connect(), 1) << home_.Read("dberror.txt");
    ASSERT_TRUE(store_->JournalPending());
    // The start could not empty `login` under the lock over every table: its rows wait too.
    EXPECT_EQ(kinds(), c.historyAloneAtStart ? "HLIR" : "HLIRC");
    ASSERT_EQ(lookUpOne(*store_), 1);
    ASSERT_EQ(store_->InsertLogin("10.0.9.3", "u-one", "1", 0, 0, login1), 1);
    oneOnline = true;
    ASSERT_TRUE(db_->Exec(c.historyAloneAtStart ? "rollback" : "unlock tables")) << db_->Error();
    clock_.Advance(3);
    store_->ReplayPending();
    EXPECT_FALSE(store_->JournalPending()) << home_.Read("dberror.txt");
    EXPECT_EQ(rows(), "10.0.9.3 u-one");
    EXPECT_EQ(lookUpOne(*store_), -1) << "the account's one session counts";
    EXPECT_EQ(Read("select count(*) from history where ipaddr='10.0.9.1'"), "1");
    store_->Close();
    store_.reset();
    Sql("delete from login");
    Sql("delete from history");
  }
}

// One station reported by three NAS in one second: the first session's row is written, the other
// two are journaled through an outage. A replay writes them and is killed before the journal is
// rewritten; the first session ends and its row goes meanwhile. Replayed again, each journaled row
// counts as its own only the equal rows no session online holds: it is not added a second time.
TEST_F(StoreOutageTest, ALoginRowReplayedTwiceAfterAnEqualRowWentIsWrittenOnce) {
  const std::string login0 = FormatLocalTime(clock_.Local(clock_.now));
  int online = 0;  // the sessions online at the station, all of one user and second
  store_->SetLoginRowHolders([&](const std::string& address, const std::string& userId, const std::string* time) {
    const bool same = address == "station-7" && userId == "u-r" && (time == nullptr || *time == login0);
    return static_cast<std::uint32_t>(same ? online : 0);
  });
  ASSERT_EQ(store_->InsertLogin("station-7", "u-r", "1", 0, 0, login0), 1);
  ++online;
  ASSERT_TRUE(server_->Kill()) << server_->Error();
  for (std::uint32_t others = 1; others <= 2; ++others) {
    EXPECT_EQ(store_->InsertLogin("station-7", "u-r", "1", 0, 0, login0, others), 1);
    ++online;
  }
  ASSERT_TRUE(server_->Restart()) << server_->Error();
  clock_.Advance(60);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    store_->SetReplayHook([](std::size_t index) {
      if (index == 1) ::raise(SIGKILL);
    });
    store_->ReplayPending();
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::string count = "select count(*) from login where ipaddr='station-7'";
  ASSERT_EQ(Read(count), "3");
  // The first NAS's session ends; its row goes before the replay runs again.
  --online;
  Sql("delete from login where ipaddr='station-7' limit 1");
  ASSERT_TRUE(store_->JournalPending());
  store_->ReplayPending();
  EXPECT_FALSE(store_->JournalPending()) << home_.Read("dberror.txt");
  EXPECT_EQ(Read(count), "2") << "one row for each session online";
}

TEST_F(StoreOutageTest, StalledServerCostsOneBoundedWaitThenFailsAtOnceUntilThePauseEnds) {
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
  ASSERT_TRUE(server_->Pause()) << server_->Error();
  auto started = Clock::now();
  EXPECT_FALSE(Lookup(*store_));
  EXPECT_LT(seconds(started), 4.0) << "the first stalled statement waits for the read time-out only";
  EXPECT_EQ(notices_, std::vector<bool>{false});
  started = Clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(Lookup(*store_));
  EXPECT_EQ(store_->InsertHistory("10.0.2.1", *Session("u-a", clock_.now), 5, 5), 1);  // journaled
  EXPECT_LT(seconds(started), 0.5) << "within the pause nothing touches the network";

  // Still stalled when the pause ends: one more bounded wait, then a longer pause.
  clock_.Advance(5);
  started = Clock::now();
  EXPECT_FALSE(Lookup(*store_));
  EXPECT_LT(seconds(started), 4.0);
  clock_.Advance(5);
  started = Clock::now();
  EXPECT_FALSE(Lookup(*store_));
  EXPECT_LT(seconds(started), 0.5) << "the second pause is 10 s";

  ASSERT_TRUE(server_->Resume());
  clock_.Advance(5);
  EXPECT_TRUE(Lookup(*store_));
  store_->ReplayPending();
  EXPECT_EQ(Read("select count(*) from history"), "1");
  EXPECT_EQ(notices_, (std::vector<bool>{false, true}));
}

TEST_F(StoreOutageTest, TopUpWhoseConsumeWasCutOffIsGivenExactlyOnce) {
  // The server stops or dies between the read of the queue and its consume.
  const bool stall[] = {true, false};
  for (const bool paused : stall) {
    SCOPED_TRACE(paused ? "stalled" : "killed");
    Sql("insert into addusertime values('u-a',60,10)");
    store_->SetQueueReadHook([&](std::string_view) {
      if (paused) {
        server_->Pause();
      } else {
        server_->Kill();
      }
    });
    std::vector<std::string> users, given;
    std::vector<std::int32_t> time, data;
    store_->FetchTopUps(users, time, data);
    given.insert(given.end(), users.begin(), users.end());
    store_->SetQueueReadHook(nullptr);
    ASSERT_TRUE(paused ? server_->Resume() : server_->Restart());
    for (int tick = 0; tick < 4; ++tick) {
      clock_.Advance(60);
      ASSERT_EQ(store_->FetchTopUps(users, time, data), 1) << home_.Read("dberror.txt");
      given.insert(given.end(), users.begin(), users.end());
    }
    EXPECT_EQ(given, std::vector<std::string>{"u-a"});
    EXPECT_EQ(Read("select count(*) from addusertime"), "0");
  }
}

TEST_F(StoreOutageTest, ServerStallingMidConnectFailsTheAttemptNotAFlag) {
  store_->Close();
  // The server stops answering at the first schema probe and is back after the retry's wait.
  bool stalled = false;
  store_->SetStatementHook([&](std::string_view sql) {
    if (!stalled && sql.find("from history limit 0") != std::string_view::npos) {
      stalled = true;
      server_->Pause();
    }
  });
  sleeper_.onSleep = [&](unsigned) { server_->Resume(); };
  ASSERT_EQ(store_->Connect(), 1) << home_.Read("dberror.txt");
  store_->SetStatementHook(nullptr);
  EXPECT_TRUE(stalled);
  EXPECT_EQ(sleeper_.waits, std::vector<unsigned>{20000});
  EXPECT_NE(home_.Read("dberror.txt").find("Lost connection"), std::string::npos) << home_.Read("dberror.txt");
  const SchemaCaps& caps = store_->Caps();
  EXPECT_EQ(caps.historyHasFlag + caps.historyHasMac + caps.loginHasMac + caps.refreshTableExists +
                caps.usersocketHasLoginName + caps.logoutHasFlag + caps.historyHasSessionKey,
            7u);
  EXPECT_EQ(store_->DiscountsOn(), 1u);
  EXPECT_TRUE(Lookup(*store_));
}

TEST_F(StoreOutageTest, SessionsOfOneAddressAndSecondKeepTheirRowsThroughTheJournal) {
  const std::int64_t t0 = clock_.now;
  auto first = Session("u-a", t0);
  auto other = Session("u-b", t0);
  clock_.Advance(1800);
  ASSERT_EQ(store_->InsertHistory("10.0.3.1", *first, 1800, 100), 1);  // the periodic save, written

  ASSERT_TRUE(server_->Kill()) << server_->Error();
  // The other session ends at once, the first one later: both journaled.
  EXPECT_EQ(store_->InsertHistory("10.0.3.1", *other, 0, 0), 1);
  clock_.Advance(1800);
  EXPECT_EQ(store_->UpdateHistory("10.0.3.1", *first, clock_.now, 3600, 300), 1);
  EXPECT_TRUE(store_->JournalPending());

  ASSERT_TRUE(server_->Restart()) << server_->Error();
  clock_.Advance(60);
  store_->ReplayPending();
  EXPECT_FALSE(store_->JournalPending());
  EXPECT_EQ(Read("select concat_ws('|',userid,usetime,datalength,facttime) from history order by userid"),
            "u-a|3600|300|3600\nu-b|0|0|0");
}

// Sessions end during an outage and their removals are journaled; when the server is back, their
// addresses log in again (through the login server, and through the portal's queue) before the
// replay. The replay takes only the ended sessions' rows, and replaying the same journal again (a
// rewrite that failed) takes nothing more.
TEST_F(StoreOutageTest, JournaledRemovalsTakeOnlyTheirOwnRowsAndTakeNothingMoreTwice) {
  auto at = [&](std::int64_t t) { return FormatLocalTime(clock_.Local(t)); };
  const std::int64_t t0 = clock_.now;
  const std::string login0 = at(t0);
  auto rows = [&] {
    return Read("select concat_ws(' ',ipaddr,userid,ifnull(processed,'-'),logintime) from login "
                "order by ipaddr,userid,processed,logintime");
  };
  Sql("insert into users(userid,loginname,password,checked) values('u-q','quinn','pw','n'),('u-b','bob','pw','n')");
  // 10.0.5.1 and .2: one session each. 10.0.5.3: one station on two NAS (equal rows). 10.0.5.4: a
  // session, and a queued login of the same account for its address, taken and then discarded.
  for (const char* address : {"10.0.5.1", "10.0.5.2"}) ASSERT_EQ(store_->InsertLogin(address, "u-a", "1", 0, 0, login0), 1);
  for (int nas = 0; nas < 2; ++nas) ASSERT_EQ(store_->InsertLogin("10.0.5.3", "u-r", "1", 0, 0, login0), 1);
  ASSERT_EQ(store_->InsertLogin("10.0.5.4", "u-q", "1", 0, 0, login0), 1);
  clock_.Advance(30);
  Sql("insert into login(ipaddr,userid,type,remaintime,remaindata,logintime) values('10.0.5.4','u-q','1',0,0,'" +
      at(clock_.now) + "')");
  std::vector<std::unique_ptr<CSessionRecord>> taken;
  ASSERT_EQ(store_->FetchPendingLogins(taken), 1);
  ASSERT_EQ(taken.size(), 1u);

  ASSERT_TRUE(server_->Kill()) << server_->Error();
  clock_.Advance(600);
  EXPECT_EQ(store_->DeleteQueuedLogin("10.0.5.4", "u-q", 1), 1);  // the session online there keeps its row
  for (const char* address : {"10.0.5.1", "10.0.5.2"}) {
    EXPECT_EQ(store_->InsertHistory(address, *Session("u-a", t0), 630, 10), 1);
    EXPECT_EQ(store_->DeleteLogin(address, "u-a", login0), 1);
  }
  EXPECT_EQ(store_->DeleteLoginRow("10.0.5.3", "u-r", login0, 1), 1);  // the other NAS's session stays
  ASSERT_TRUE(store_->JournalPending());
  const std::string journal = home_.Read("pending.txt");

  ASSERT_TRUE(server_->Restart()) << server_->Error();
  clock_.Advance(60);
  // Before the next tick: 10.0.5.1 logs in again through the login server, and the portal queues a
  // login for it and one for 10.0.5.2, which the console takes at once.
  const std::string login1 = at(clock_.now);
  ASSERT_EQ(store_->InsertLogin("10.0.5.1", "u-a", "1", 0, 0, login1), 1) << home_.Read("dberror.txt");
  Sql("insert into login(ipaddr,userid,type,remaintime,remaindata,logintime) values"
      "('10.0.5.2','u-a','1',0,0,'" + login1 + "')");
  ASSERT_EQ(store_->FetchPendingLogins(taken), 1);
  ASSERT_EQ(taken.size(), 1u);
  Sql("insert into login(ipaddr,userid,type,remaintime,remaindata,logintime) values"
      "('10.0.5.1','u-b','1',0,0,'" + login1 + "')");
  ASSERT_TRUE(store_->JournalPending());

  const std::string expected = "10.0.5.1 u-a y " + login1 + "\n10.0.5.1 u-b - " + login1 + "\n10.0.5.2 u-a y " +
                               login1 + "\n10.0.5.3 u-r y " + login0 + "\n10.0.5.4 u-q y " + login0;
  store_->ReplayPending();
  EXPECT_FALSE(store_->JournalPending());
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(Read("select concat(ipaddr,' ',usetime) from history order by ipaddr"), "10.0.5.1 630\n10.0.5.2 630");

  // The rewrite after the replay failed: the same records are replayed a second time.
  home_.Write("pending.txt", journal);
  store_->SetDirectory(home_.Path());
  ASSERT_TRUE(store_->JournalPending());
  store_->ReplayPending();
  EXPECT_FALSE(store_->JournalPending());
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(Read("select concat(ipaddr,' ',usetime) from history order by ipaddr"), "10.0.5.1 630\n10.0.5.2 630");
  EXPECT_EQ(home_.Read("dberror.txt").find("dropped"), std::string::npos) << home_.Read("dberror.txt");
}

// Removals an earlier version journaled name less: an address alone takes only the rows of that
// address that logged in before this program started; the two-field queued-login and three-field
// row removals take one row, as they did.
TEST_F(StoreOutageTest, EarlierVersionsRemovalsTakeNoRowOfASessionOfThisRun) {
  auto at = [&](std::int64_t t) { return FormatLocalTime(clock_.Local(t)); };
  const std::string before = at(clock_.now - 60);
  ASSERT_EQ(store_->InsertLogin("10.0.6.1", "u-a", "1", 0, 0, before), 1);
  ASSERT_EQ(store_->InsertLogin("10.0.6.2", "u-q", "1", 0, 0, before), 1);
  ASSERT_EQ(store_->InsertLogin("10.0.6.2", "u-q", "1", 0, 0, before), 1);
  ASSERT_EQ(store_->InsertLogin("10.0.6.3", "u-r", "1", 0, 0, before), 1);
  ASSERT_EQ(store_->InsertLogin("10.0.6.3", "u-r", "1", 0, 0, before), 1);
  clock_.Advance(5);
  const std::string later = at(clock_.now);
  ASSERT_EQ(store_->InsertLogin("10.0.6.1", "u-b", "1", 0, 0, later), 1);  // a session of this run
  Sql("insert into login(ipaddr,userid,type,logintime) values('10.0.6.1','u-c','1','" + before + "')");  // queued
  CPendingJournal old;
  old.SetPath(home_.Path() + "pending.txt");
  ASSERT_TRUE(old.Append({'L', {"10.0.6.1"}}));
  ASSERT_TRUE(old.Append({'Q', {"10.0.6.2", "u-q"}}));
  ASSERT_TRUE(old.Append({'R', {"10.0.6.3", "u-r", before}}));
  // Two lines damaged on disk: told in dberror.txt, never applied.
  home_.Write("pending.txt", home_.Read("pending.txt") + "L\t10.0.6\nQ\t10.0.6.2\t%zz\n");
  store_->SetDirectory(home_.Path());
  store_->ReplayPending();
  EXPECT_FALSE(store_->JournalPending());
  EXPECT_NE(home_.Read("dberror.txt").find("damaged line dropped from the journal (a login removal whose address is none): "
                            "L\t10.0.6\r\n"),
            std::string::npos)
      << home_.Read("dberror.txt");
  EXPECT_NE(home_.Read("dberror.txt").find("damaged line dropped from the journal (not a record): Q\t10.0.6.2\t%zz\r\n"),
            std::string::npos)
      << home_.Read("dberror.txt");
  EXPECT_EQ(Read("select concat_ws(' ',ipaddr,userid,ifnull(processed,'-')) from login order by ipaddr,userid"),
            "10.0.6.1 u-b y\n10.0.6.1 u-c -\n10.0.6.2 u-q y\n10.0.6.3 u-r y");
}

// The portal writes the login time of its rows by its own clock and in its own form. A removal
// written at once (no later session of the address can have logged in yet) takes the address's rows
// the console took over whatever their time says; only a journaled one needs the times to tell a
// later session's row, and a session that logs in again within the second its predecessor ended in
// keeps its row through the replay.
TEST_F(StoreOutageTest, RemovalsWrittenAtOnceIgnoreThePortalsClockAndTheReplaySparesTheSameSecond) {
  auto at = [&](std::int64_t t) { return FormatLocalTime(clock_.Local(t)); };
  auto rows = [&] {
    return Read("select concat_ws(' ',ipaddr,userid,ifnull(processed,'-')) from login order by ipaddr,userid");
  };
  const std::string start = at(clock_.now);
  struct Case {
    const char* address;
    std::string portalTime;  // the logintime the portal wrote
  };
  const Case cases[] = {
      {"10.0.7.1", at(clock_.now + 120)},    // the portal's clock two minutes ahead
      {"10.0.7.2", "2026/12/18 23:59:59"},  // the portal's own form of a time
  };
  for (const Case& c : cases) {
    Sql(std::string("insert into login(ipaddr,userid,type,remaintime,remaindata,logintime) values('") + c.address +
        "','u-a','1',0,0,'" + c.portalTime + "'),('" + c.address + "','u-q','1',0,0,'" + c.portalTime + "')");
  }
  Sql("insert into users(userid,loginname,password,checked) values('u-q','quinn','pw','n')");
  std::vector<std::unique_ptr<CSessionRecord>> taken;
  ASSERT_EQ(store_->FetchPendingLogins(taken), 1);
  ASSERT_EQ(taken.size(), 4u);
  // A login queued meanwhile, not taken yet, stays whatever happens to the address's sessions.
  Sql("insert into login(ipaddr,userid,type,logintime) values('10.0.7.1','u-c','1','" + start + "')");
  clock_.Advance(30);
  for (const Case& c : cases) {
    EXPECT_EQ(store_->DeleteQueuedLogin(c.address, "u-q", 0), 1);  // the discarded queued login
    EXPECT_EQ(store_->DeleteLogin(c.address, "u-a", start), 1);     // the ended session
  }
  EXPECT_FALSE(store_->JournalPending());
  EXPECT_EQ(rows(), "10.0.7.1 u-c -");

  // An outage: the session of 10.0.7.3 ends, and the address logs in again within the same second
  // once the server is back, before the replay.
  ASSERT_EQ(store_->InsertLogin("10.0.7.3", "u-a", "1", 0, 0, start), 1);
  ASSERT_TRUE(server_->Kill()) << server_->Error();
  EXPECT_EQ(store_->DeleteLogin("10.0.7.3", "u-a", start), 1);
  ASSERT_TRUE(store_->JournalPending());
  ASSERT_TRUE(server_->Restart()) << server_->Error();
  Sql("insert into login(ipaddr,userid,type,processed,logintime) values('10.0.7.3','u-b','1','y','" +
      at(clock_.now) + "')");
  clock_.Advance(60);
  store_->ReplayPending();
  EXPECT_FALSE(store_->JournalPending());
  EXPECT_EQ(rows(), "10.0.7.1 u-c -\n10.0.7.3 u-b y");
}

TEST(PendingJournal, RecordsSurviveTheirLinesWhateverTheyHold) {
  const PendingRecord records[] = {
      {'H', {"10.0.0.1", "张三", "a\tb", "line\r\nbreak", "100%", ""}},
      {'L', {"10.0.0.2"}},
      {'U', {}},
  };
  for (const auto& r : records) {
    const std::string line = CPendingJournal::Encode(r);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    PendingRecord back;
    ASSERT_TRUE(CPendingJournal::Decode(line.substr(0, line.size() - 1), back)) << line;
    EXPECT_EQ(back, r);
  }
  PendingRecord ignored;
  for (const char* bad : {"", "\tx", "H\tbad%4", "H\t%zz"}) EXPECT_FALSE(CPendingJournal::Decode(bad, ignored)) << bad;

  // A line cut short (no end) is no record.
  TempHome home;
  home.Write("pending.txt", CPendingJournal::Encode(records[1]) + "H\t10.0.0.9");
  CPendingJournal journal;
  journal.SetPath(home.Path() + "pending.txt");
  EXPECT_FALSE(journal.Empty());
  EXPECT_EQ(journal.Load(), std::vector<PendingRecord>{records[1]});
  ASSERT_TRUE(journal.Append(records[0]));
  EXPECT_EQ(journal.Load(), (std::vector<PendingRecord>{records[1], records[0]}));
  ASSERT_TRUE(journal.Rewrite({}));
  EXPECT_TRUE(journal.Empty());
  EXPECT_TRUE(journal.Load().empty());
}

}  // namespace
}  // namespace qor::test
