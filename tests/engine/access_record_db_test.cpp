// History rows, the periodic save and the visit log of ended sessions, against the test server.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "console/common/gbk.h"
#include "tests/engine/engine_db_fixture.h"

namespace qor {
namespace {

using test::EngineDbTest;

std::string Local(const test::FakeClock& clock, std::int64_t t) { return FormatLocalTime(clock.Local(t)); }

// A step of the console's loop, timed: how long it held the loop, and how many of the store's
// statements in it waited out another session's lock. Such a statement takes at least the store's
// lock time-out (1 s, on the server's clock); the console's own work between two statements takes a
// small part of that even on a slow machine, so a slow machine does not count as a second wait.
struct HeldLoop {
  double seconds = 0;
  int lockWaits = 0;
};
template <typename Step>
HeldLoop Held(CMySqlStore& store, Step&& step) {
  using Clock = std::chrono::steady_clock;
  constexpr double LOCK_WAIT = 0.9;  // below the 1-s time-out, far above a statement that is not held
  HeldLoop held;
  const auto started = Clock::now();
  auto last = started;
  // A gap between two statements' starts holds the first one's wait; the work before the first
  // statement holds none, and on a loaded machine it alone can come near a second.
  bool any = false;
  auto count = [&](Clock::time_point now) {
    if (any && std::chrono::duration<double>(now - last).count() >= LOCK_WAIT) ++held.lockWaits;
    any = true;
    last = now;
  };
  store.SetStatementHook([&](std::string_view) { count(Clock::now()); });
  step();
  store.SetStatementHook(nullptr);
  const auto ended = Clock::now();
  count(ended);
  held.seconds = std::chrono::duration<double>(ended - started).count();
  return held;
}

TEST_F(EngineDbTest, HistoryRowsOfEndedSessions) {
  ConnectView(0);
  const std::int64_t now = clock_.now;
  struct Case {
    int line;
    std::int64_t loginAgo;  // seconds before now
    bool minusOneMinute;
    int idleExpired, fixedHost;
    std::int64_t lastActivityAgo;
    std::uint32_t usetime;
    std::int64_t end;
  } const cases[] = {
      {__LINE__, 150, true, 0, 0, 0, 90, now},
      {__LINE__, 100, true, 0, 0, 0, 100, now},
      {__LINE__, 150, false, 0, 0, 0, 150, now},
      {__LINE__, 1000, false, 1, 0, 400, 600, now - 400},  // idle-expired: ends at its last activity
      {__LINE__, 1000, false, 0, 1, 300, 700, now - 300},  // a fixed host too
      {__LINE__, -500, false, 0, 0, 0, 0, now},            // a start after the end: nothing billed
  };
  std::uint32_t host = 0x0A000010;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    view_->Basic().minusOneMinute = c.minusOneMinute ? 1 : 0;
    ++host;
    CSessionRecord* r = Admit(host, "u" + std::to_string(host & 0xFF), now - c.loginAgo);
    ASSERT_NE(r, nullptr);
    r->idleExpired = static_cast<std::uint32_t>(c.idleExpired);
    r->fixedHost = static_cast<std::uint32_t>(c.fixedHost);
    r->lastActivity = now - c.lastActivityAgo;
    r->lastActivityMonotonicMs = clock_.monotonicMs - static_cast<std::uint64_t>(c.lastActivityAgo * 1000);
    r->kilobytes = 7;
    r->bytes = 3000;
    const std::string address = r->addressText;
    view_->EndSession(r->address);
    EXPECT_EQ(Rows("select usetime, datalength, starttime, endtime from history where ipaddr='" + address + "'"),
              std::to_string(c.usetime) + "\t9\t" + Local(clock_, now - c.loginAgo) + "\t" + Local(clock_, c.end));
    EXPECT_EQ(Rows("select count(*) from login where ipaddr='" + address + "'"), "0");
    ExpectConsistent();
  }
  EXPECT_EQ(frame_.countTexts.back(), "0");
}

TEST_F(EngineDbTest, PeriodicSaveThenEndKeepsOneRow) {
  ConnectView(0);
  const std::int64_t now = clock_.now;
  CSessionRecord* young = Admit(0x0A000001, "young", now - 599);
  CSessionRecord* old = Admit(0x0A000002, "old", now - 600);
  ASSERT_TRUE(young && old);
  old->bytes = 4096;
  view_->FlushIpLog();
  EXPECT_EQ(Rows("select ipaddr, usetime, datalength, endtime from history"),
            "10.0.0.2\t600\t4\t" + Local(clock_, now));
  EXPECT_EQ(old->historyWritten, 1u);
  EXPECT_EQ(young->historyWritten, 0u);

  clock_.Advance(100);
  view_->Basic().minusOneMinute = 1;
  old->bytes = 8192;
  view_->EndSession(old->address);
  EXPECT_EQ(Rows("select ipaddr, usetime, datalength, endtime from history"),
            "10.0.0.2\t640\t8\t" + Local(clock_, clock_.now));

  // Without a connected database nothing is saved.
  view_->SetDatabaseConnected(false);
  clock_.Advance(1000);
  view_->FlushIpLog();
  EXPECT_EQ(Rows("select count(*) from history"), "1");
}

TEST_F(EngineDbTest, DiscountedSessionSavedEveryHalfHourIsChargedAtItsDiscount) {
  // 23:00 for two hours at half price; a session from 23:20 to 00:50, saved at 23:50 and 00:20.
  ASSERT_TRUE(db_->Exec("insert into specialtime values(23,0,2,50,'3')"));
  view_->Store().SetConnection(db_->Env().host, std::to_string(db_->Env().port), "root", "", db_->Name(), 0, 0, 1,
                               0);
  ASSERT_EQ(view_->Store().Connect(), 1) << home_.Read("dberror.txt");
  view_->SetDatabaseConnected(true);
  struct tm tm {};
  tm.tm_year = 123;
  tm.tm_mon = 10;
  tm.tm_mday = 15;
  tm.tm_hour = 23;
  tm.tm_min = 20;
  tm.tm_isdst = -1;
  const std::int64_t login = ::mktime(&tm);
  clock_.now = login;
  CSessionRecord* r = Admit(0x0A000004, "night", login);
  ASSERT_NE(r, nullptr);
  r->kilobytes = 1000;
  for (int save = 0; save < 2; ++save) {
    clock_.Advance(1800);
    view_->FlushIpLog();
    EXPECT_EQ(Rows("select concat_ws('|',usetime,facttime,discount,flag) from history"),
              std::to_string(1800 * (save + 1)) + "|" + std::to_string(900 * (save + 1)) + "|50|3");
  }
  clock_.Advance(1800);
  view_->EndSession(r->address);
  EXPECT_EQ(Rows("select concat_ws('|',usetime,datalength,facttime,factdata,discount,flag) from history"),
            "5400|1000|2700|500|50|3");
}

// The wall clock stepped under online sessions (an operator or NTP correcting it) while the monotonic
// clock runs on: each row bills the session's length, its minute off and its discount go by that
// length, and the half-hour save too; starttime and endtime name the moments as the wall clock read
// them. Before, a step forward was billed and one back billed nothing. A night rule of 23:00 for two
// hours at half price; every session starts at 23:20.
TEST_F(EngineDbTest, AStepOfTheWallClockIsNotBilled) {
  constexpr std::int64_t H3 = 3 * 3600;
  ASSERT_TRUE(db_->Exec("insert into specialtime values(23,0,2,50,'3')"));
  view_->Store().SetConnection(db_->Env().host, std::to_string(db_->Env().port), "root", "", db_->Name(), 0, 0, 1,
                               0);
  ASSERT_EQ(view_->Store().Connect(), 1) << home_.Read("dberror.txt");
  view_->SetDatabaseConnected(true);
  struct tm tm {};
  tm.tm_year = 123;
  tm.tm_mon = 10;
  tm.tm_mday = 15;
  tm.tm_hour = 23;
  tm.tm_min = 20;
  tm.tm_isdst = -1;
  const std::int64_t night = ::mktime(&tm);
  struct Move {
    std::int64_t seconds;  // both clocks run on
    std::int64_t step;     // then the wall clock alone steps
  };
  struct Case {
    int line;
    std::vector<Move> moves;
    int minusOneMinute;
    std::string row;  // usetime|facttime|discount|flag
  } const cases[] = {
      {__LINE__, {{40, H3}, {39, 0}}, 0, "79|39|50|3"},
      {__LINE__, {{40, H3}, {50, H3}, {50, H3}, {50, -H3}}, 0, "190|95|50|3"},
      {__LINE__, {{40, H3}, {50, H3}, {50, H3}, {50, -H3}}, 1, "130|65|50|3"},
      {__LINE__, {{10, -H3}, {13, 0}}, 0, "23|11|50|3"},
      {__LINE__, {{10, 13 * 3600}, {60, 0}}, 0, "70|35|50|3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(db_->Exec("delete from history"));
    view_->Basic().minusOneMinute = c.minusOneMinute;
    clock_.now = night;
    CSessionRecord* r = Admit(0x0A000005, "stepped", night);
    ASSERT_NE(r, nullptr);
    for (const Move& m : c.moves) {
      clock_.Advance(m.seconds);
      clock_.now += m.step;
    }
    const std::int64_t endTime = clock_.now;
    view_->EndSession(r->address);
    EXPECT_EQ(Rows("select concat_ws('|',usetime,facttime,discount,flag) from history"), c.row);
    EXPECT_EQ(Rows("select concat(starttime,'|',endtime) from history"),
              Local(clock_, night) + "|" + Local(clock_, endTime));
  }

  // The half-hour save takes the session's length too: not yet 600 s online after a 3-h step, then
  // saved at 700 s, and ended 60 s on after a 3-h step back.
  ASSERT_TRUE(db_->Exec("delete from history"));
  view_->Basic().minusOneMinute = 0;
  clock_.now = night;
  CSessionRecord* r = Admit(0x0A000006, "saved", night);
  ASSERT_NE(r, nullptr);
  clock_.Advance(300);
  clock_.now += H3;
  view_->FlushIpLog();
  EXPECT_EQ(Rows("select count(*) from history"), "0");
  clock_.Advance(400);
  view_->FlushIpLog();
  EXPECT_EQ(Rows("select concat_ws('|',usetime,facttime) from history"), "700|350");
  clock_.Advance(60);
  clock_.now -= H3;
  view_->EndSession(r->address);
  EXPECT_EQ(Rows("select concat_ws('|',usetime,facttime) from history"), "760|380");
}

// Another client holds every row of history (a report with autocommit off) while ten sessions end
// and billing stops. The console's loop waits for that lock about once a tick (the store's lock
// time-out is 1 s), never once per record, and every row is written once the lock goes.
TEST_F(EngineDbTest, LockHeldOverHistoryHoldsTheLoopOneLockWaitATick) {
  constexpr double ONE_WAIT = 1.0;  // innodb_lock_wait_timeout of the store's session
  constexpr double BOUND = 2.5 * ONE_WAIT;  // one wait and the work around it, under load
  ConnectView(0);
  auto held = [&](auto&& step) { return Held(view_->Store(), step); };
  const std::int64_t login = clock_.now;
  std::vector<std::uint32_t> addresses;
  for (std::uint32_t i = 1; i <= 10; ++i) {
    CSessionRecord* r = Admit(0x0A000200 + i, "u" + std::to_string(i), login);
    ASSERT_NE(r, nullptr);
    addresses.push_back(r->address);
  }
  ASSERT_EQ(Rows("select count(*) from login"), "10");
  clock_.Advance(600);
  // The fixture's own connection is the report's.
  ASSERT_TRUE(db_->Exec("begin"));
  ASSERT_EQ(db_->Scalar("select count(*) from history for update"), "0") << db_->Error();

  // Five sessions end within one tick, then the tick, then billing stops with the other five.
  std::vector<HeldLoop> ticks;
  ticks.push_back(held([&] {
    for (int i = 0; i < 5; ++i) view_->EndSession(addresses[static_cast<std::size_t>(i)]);
  }));
  EXPECT_TRUE(view_->Store().JournalPending());
  view_->SetBillingRunningForTesting(true);
  ticks.push_back(held([&] { view_->OnTimer(TIMER_REFRESH); }));
  ticks.push_back(held([&] {
    view_->SetBillingRunningForTesting(false);
    view_->EndAllSessions();
    view_->Store().Close();
    view_->SetDatabaseConnected(false);
  }));
  // Stopped: the journal's timer tries once a tick (after the pause that follows a failed attempt).
  for (int tick = 0; tick < 2; ++tick) {
    clock_.Advance(60);
    ticks.push_back(held([&] { view_->WriteJournalAfterStop(); }));
  }
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_LE(ticks[i].lockWaits, 1) << "tick " << i << " held the loop " << ticks[i].seconds << " s";
    EXPECT_LT(ticks[i].seconds, BOUND) << "tick " << i;
  }
  EXPECT_EQ(view_->OnlineList().RowCount(), 0);
  EXPECT_EQ(Rows("select count(*) from history"), "0");
  ASSERT_TRUE(view_->Store().JournalPending());

  // The report ends: the next tick writes everything, once.
  ASSERT_TRUE(db_->Exec("rollback"));
  clock_.Advance(60);
  view_->WriteJournalAfterStop();
  EXPECT_FALSE(view_->Store().JournalPending()) << home_.Read("dberror.txt");
  EXPECT_EQ(Rows("select count(*), count(distinct ipaddr), min(usetime), max(usetime) from history"),
            "10\t10\t600\t600");
  EXPECT_EQ(Rows("select count(*) from login"), "0");
}

// The same over `login`, alone and with `history` (one report holding both), and a backup tool's
// read lock over every table of the database (as mysqldump takes by default; a global read lock would
// stop the other tests sharing the server): the ended sessions' records wait behind the first one, and the
// tick's try of the journal is its only wait, since taking the portal's queues (write locks on their
// tables) would wait for such a lock once more each.
TEST_F(EngineDbTest, LockHeldOverLoginHoldsEachTickOneLockWait) {
  constexpr double ONE_WAIT = 1.0;          // innodb_lock_wait_timeout and lock_wait_timeout of the store
  constexpr double BOUND = 2.5 * ONE_WAIT;  // one wait and the work around it, under load
  ConnectView(0);
  auto held = [&](auto&& step) { return Held(view_->Store(), step); };
  // The sessions end before the ticks, or by the portal's logout queue within the first tick, after
  // its read of the login queue met the lock (the journal still empty then).
  const std::string BEGIN = "begin";
  const std::string LOGIN = "select count(*) from login for update";
  const std::string HISTORY = "select count(*) from history for update";
  const struct {
    int line;
    std::vector<std::string> hold;  // what the other client runs, in its order
    std::string release;
    bool loggedOutByPortal;
  } cases[] = {{__LINE__, {BEGIN, LOGIN}, "rollback", false},
               {__LINE__, {BEGIN, HISTORY, LOGIN}, "rollback", false},
               {__LINE__, {BEGIN, LOGIN}, "rollback", true},
               {__LINE__, {BEGIN, HISTORY, LOGIN}, "rollback", true},
               {__LINE__,
                {"lock tables history read, login read, logout read, refresh read, addusertime read, users read"},
                "unlock tables",
                false}};
  std::uint32_t net = 0x0A000300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(db_->Exec("delete from history"));
    net += 0x100;
    std::vector<std::uint32_t> addresses;
    for (std::uint32_t i = 1; i <= 6; ++i) {
      CSessionRecord* r = Admit(net + i, "u" + std::to_string(i), clock_.now);
      ASSERT_NE(r, nullptr);
      addresses.push_back(r->address);
    }
    clock_.Advance(600);
    for (int i = 0; c.loggedOutByPortal && i < 5; ++i) {
      ASSERT_TRUE(db_->Exec("insert into logout(ipaddr,flag) values('" +
                            AddressText(addresses[static_cast<std::size_t>(i)]) + "',0)"));
    }
    for (const std::string& sql : c.hold) {
      if (sql.starts_with("select")) {
        ASSERT_FALSE(db_->Scalar(sql).empty()) << db_->Error();
      } else {
        ASSERT_TRUE(db_->Exec(sql)) << db_->Error();
      }
    }

    for (int i = 0; !c.loggedOutByPortal && i < 5; ++i) view_->EndSession(addresses[static_cast<std::size_t>(i)]);
    EXPECT_NE(view_->Store().JournalPending(), c.loggedOutByPortal);
    view_->SetBillingRunningForTesting(true);
    for (int tick = 0; tick < 2; ++tick) {
      clock_.Advance(3);
      const HeldLoop loop = held([&] { view_->OnTimer(TIMER_REFRESH); });
      EXPECT_LE(loop.lockWaits, 1) << "tick " << tick << " held the loop " << loop.seconds << " s";
      EXPECT_LT(loop.seconds, BOUND) << "tick " << tick;
    }
    EXPECT_TRUE(view_->Store().JournalPending());
    EXPECT_EQ(view_->OnlineList().RowCount(), 1);

    ASSERT_TRUE(db_->Exec(c.release));
    clock_.Advance(3);
    view_->OnTimer(TIMER_REFRESH);
    EXPECT_FALSE(view_->Store().JournalPending()) << home_.Read("dberror.txt");
    EXPECT_EQ(view_->OnlineList().RowCount(), 1);
    const std::string used = c.loggedOutByPortal ? "603" : "600";  // ended by the first tick, or before it
    EXPECT_EQ(Rows("select count(*), min(usetime), max(usetime) from history"), "5\t" + used + "\t" + used);
    EXPECT_EQ(Rows("select group_concat(userid) from login"), "u6");
    view_->SetBillingRunningForTesting(false);
    view_->EndSession(addresses.back());
  }
}

// Billing stops while another client holds a lock over the tables (a backup tool's read lock over
// every table, or a report's over `login` or `history` alone). The server answers all along: the
// stopped console asks again at a short steady pace, not with the doubling pause of an outage, so
// every record is written within a few seconds of the lock's end, each try waiting out the lock once.
TEST_F(EngineDbTest, AStopUnderALockWritesEveryRowWithinSecondsOfTheLocksEnd) {
  // How long the lock is held, in seconds of the journal's 1-s timer. Any length behaves alike (the
  // measured fault was a 30-s lock); each try under the lock costs one real lock wait.
  constexpr int LOCK_SECONDS = 7;
  constexpr int AFTER_THE_LOCK = 3;  // seconds within which every row follows the lock's end
  const std::string BEGIN = "begin";
  const struct {
    int line;
    std::vector<std::string> hold;
    std::string release;
  } cases[] = {
      {__LINE__,
       {"lock tables history read, login read, logout read, refresh read, addusertime read, users read"},
       "unlock tables"},
      {__LINE__, {BEGIN, "select count(*) from login for update"}, "rollback"},
      {__LINE__, {BEGIN, "select count(*) from history for update"}, "rollback"},
  };
  std::uint32_t net = 0x0A000400;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(db_->Exec("delete from history"));
    ConnectView(0);
    net += 0x100;
    for (std::uint32_t i = 1; i <= 5; ++i) ASSERT_NE(Admit(net + i, "u" + std::to_string(i), clock_.now), nullptr);
    clock_.Advance(600);
    for (const std::string& sql : c.hold) {
      if (sql.starts_with("select")) {
        ASSERT_FALSE(db_->Scalar(sql).empty()) << db_->Error();
      } else {
        ASSERT_TRUE(db_->Exec(sql)) << db_->Error();
      }
    }
    // Billing stops: every session ends, the database closes.
    view_->EndAllSessions();
    view_->Store().Close();
    view_->SetDatabaseConnected(false);
    ASSERT_TRUE(view_->Store().JournalPending());

    // The journal's timer, once a second: while the lock holds, nothing is written and no try waits
    // more than once.
    int second = 0;
    for (; second < LOCK_SECONDS; ++second) {
      clock_.Advance(1);
      const HeldLoop loop = Held(view_->Store(), [&] { view_->WriteJournalAfterStop(); });
      EXPECT_LE(loop.lockWaits, 1) << "second " << second << " held the loop " << loop.seconds << " s";
    }
    EXPECT_TRUE(view_->Store().JournalPending());
    ASSERT_TRUE(db_->Exec(c.release));
    int after = 0;
    for (; after < AFTER_THE_LOCK + 60 && view_->Store().JournalPending(); ++after) {
      clock_.Advance(1);
      view_->WriteJournalAfterStop();
    }
    EXPECT_LE(after, AFTER_THE_LOCK) << "the rows came " << after << " s after the lock went";
    EXPECT_FALSE(view_->Store().JournalPending()) << home_.Read("dberror.txt");
    EXPECT_EQ(Rows("select count(*), min(usetime), max(usetime) from history"), "5\t600\t600");
    EXPECT_EQ(Rows("select count(*) from login"), "0");
  }
}

TEST_F(EngineDbTest, WithoutDatabaseNoRecordAtAll) {
  view_->Basic().siteLogging = 1;
  CSessionRecord* r = Admit(0x0A000003, "u", clock_.now - 50);
  view_->Table().urlHistories[0]->addresses = {htonl(0x01020304)};
  view_->Table().urlHistories[0]->protocols = {1};
  view_->Table().urlHistories[0]->ports = {htons(80)};
  view_->EndSession(r->address);
  EXPECT_EQ(view_->OnlineList().RowCount(), 0);
  EXPECT_EQ(Rows("select count(*) from history"), "0");
  EXPECT_FALSE(home_.Exists("iplog.xls"));
}

}  // namespace
}  // namespace qor
