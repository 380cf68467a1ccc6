// Timer 1's refresh and timer 2's idle rounds against qorfiltersim in-process, on a settable clock.
#include <QJsonObject>

#include "console/engine/driver_api.h"
#include "console/engine/refresh_texts.h"
#include "tests/engine/refresh_fixture.h"

namespace qor::test {
namespace {

using Col = COnlineListModel::Column;

TEST_F(RefreshTest, IdleTimeOutByKind) {
  struct Case {
    int line;
    Kind kind;
    int timeout;  // seconds
    int silent;   // seconds without traffic after an active tick
    bool ends;
  };
  const Case cases[] = {
      {__LINE__, WEB_PORTAL, 120, 119, false}, {__LINE__, WEB_PORTAL, 120, 120, true},
      {__LINE__, WEB_PORTAL, 900, 899, false}, {__LINE__, WEB_PORTAL, 900, 900, true},
      {__LINE__, FIXED_HOST, 900, 299, false}, {__LINE__, FIXED_HOST, 900, 300, true},
      {__LINE__, FIXED_HOST, 120, 119, false}, {__LINE__, FIXED_HOST, 120, 120, true},
      {__LINE__, CLIENT_LOGIN, 120, 100000, false}, {__LINE__, PPPOE, 900, 100000, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string address = "10.0.1." + std::to_string(++n);
    view_->Basic().idleTimeout = c.timeout;
    ASSERT_NE(Admit(c.kind, address), nullptr);
    Traffic(address, 100);
    Tick(3);
    EXPECT_EQ(Record(address)->active, 1u);
    Tick(c.silent);
    EXPECT_EQ(!Online(address), c.ends);
    // Taken off the fixed-pass list first, so that the next refresh does not admit it again.
    fixedHosts_.clear();
    Dll().DLL_FUNC_57(view_->DriverHandle(), nullptr, 0);
    view_->EndSession(Ip(address));
  }
}

// Idleness is measured on the monotonic clock: the wall clock stepped forward or back while guests
// are silent neither ends them as idle before their time-out nor keeps them past it.
TEST_F(RefreshTest, AWallClockStepNeitherEndsNorKeepsAnIdleGuest) {
  constexpr std::int64_t HOUR = 3600;
  struct Case {
    int line;
    Kind kind;
    int limit;                        // seconds of silence that end the guest
    std::vector<std::int64_t> steps;  // the wall clock's steps, one in each of the first silent minutes
  };
  const Case cases[] = {
      {__LINE__, WEB_PORTAL, 900, {HOUR, 5 * HOUR}}, {__LINE__, WEB_PORTAL, 900, {13 * HOUR}},
      {__LINE__, WEB_PORTAL, 900, {-3 * HOUR}},      {__LINE__, WEB_PORTAL, 900, {3 * HOUR, 3 * HOUR, -3 * HOUR}},
      {__LINE__, FIXED_HOST, 300, {13 * HOUR}},      {__LINE__, FIXED_HOST, 300, {-3 * HOUR}},
  };
  view_->Basic().idleTimeout = 900;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string address = "10.0.9." + std::to_string(++n);
    ASSERT_NE(Admit(c.kind, address), nullptr);
    Traffic(address, 100);
    Tick(3);
    ASSERT_EQ(Record(address)->active, 1u);
    int silent = 0;
    for (const std::int64_t step : c.steps) {
      clock_.now += step;
      Tick(30);
      silent += 30;
      EXPECT_TRUE(Online(address)) << "ended as idle after " << silent << " s of silence";
      Tick(30);
      silent += 30;
    }
    Tick(c.limit - 1 - silent);
    EXPECT_TRUE(Online(address)) << "ended as idle a second before its time-out";
    Tick(1);
    EXPECT_FALSE(Online(address)) << "kept past its time-out";
    fixedHosts_.clear();
    Dll().DLL_FUNC_57(view_->DriverHandle(), nullptr, 0);
    if (Online(address)) view_->EndSession(Ip(address));
  }
}

TEST_F(RefreshTest, IdleRefundOfADelayedTickNeverWraps) {
  // Two sessions of one time-metered account; the first goes silent and a tick comes late. Its refund
  // (interval - idle time) is far below 0: the group's seconds stop at 0 instead of wrapping to about
  // 4 billion, which would end the other session at once.
  view_->Basic().idleTimeout = 900;
  ASSERT_NE(Admit(WEB_PORTAL, "10.0.2.1", "acct", 3600), nullptr);
  ASSERT_NE(Admit(WEB_PORTAL, "10.0.2.2", "acct", 3600), nullptr);
  CSessionRecord* second = Record("10.0.2.2");
  ASSERT_EQ(second->groupHolder, Record("10.0.2.1"));
  Traffic("10.0.2.1", 10);
  Traffic("10.0.2.2", 10);
  Tick(3);
  EXPECT_EQ(Record("10.0.2.1")->secondsUsed, 6u) << "each active member charges the interval";
  Traffic("10.0.2.2", 10);
  Tick(1000);
  EXPECT_FALSE(Online("10.0.2.1"));
  ASSERT_TRUE(Online("10.0.2.2"));
  EXPECT_EQ(second->groupHolder, nullptr) << "the group was handed over";
  EXPECT_EQ(second->secondsUsed, 3u) << "6 + 3 for the active member, then 3 - 1000 for the idle one: 0 at most, "
                                        "then the member's own 3";
  Traffic("10.0.2.2", 10);
  Tick(3);
  EXPECT_TRUE(Online("10.0.2.2"));
}

TEST_F(RefreshTest, GroupTimeAllowanceEndsBothSessionsInOneTick) {
  ASSERT_NE(Admit(CLIENT_LOGIN, "10.0.3.1", "acct", 30), nullptr);
  ASSERT_NE(Admit(CLIENT_LOGIN, "10.0.3.2", "acct", 30), nullptr);
  for (int tick = 1; tick <= 4; ++tick) {
    Tick(3);
    ASSERT_TRUE(Online("10.0.3.1") && Online("10.0.3.2")) << "tick " << tick;
  }
  EXPECT_EQ(Record("10.0.3.1")->secondsUsed, 24u);
  Tick(3);
  EXPECT_FALSE(Online("10.0.3.1"));
  EXPECT_FALSE(Online("10.0.3.2"));
  EXPECT_EQ(view_->OnlineList().RowCount(), 0);
}

TEST_F(RefreshTest, CountersFoldNearTheLimitAndTheGroupEndsAtItsData) {
  // 3,145,728 KB fold out of 0xC0000100 bytes; the allowance is one kilobyte more.
  ASSERT_NE(Admit(CLIENT_LOGIN, "10.0.4.1", "acct", 0, 3145729), nullptr);
  ASSERT_NE(Admit(CLIENT_LOGIN, "10.0.4.2", "acct", 0, 3145729), nullptr);
  Traffic("10.0.4.1", 0xC0000000u, 0x100);
  Tick(3);
  CSessionRecord* holder = Record("10.0.4.1");
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->kilobytesUsed, 3145728u);
  EXPECT_EQ(holder->bytesUsed, 256u);
  EXPECT_EQ(holder->kilobytes, 3145728u) << "the driver's counter was folded";
  EXPECT_EQ(holder->bytes, 0u);
  EXPECT_EQ(Text("10.0.4.1", Col::ColTraffic), " 3,   0,   0");
  Traffic("10.0.4.2", 768);
  Tick(3);
  EXPECT_FALSE(Online("10.0.4.1"));
  EXPECT_FALSE(Online("10.0.4.2"));
}

TEST_F(RefreshTest, ARestartedCounterIsNotChargedFourGigabytes) {
  ASSERT_NE(Admit(CLIENT_LOGIN, "10.0.5.1", "acct", 0, 10000), nullptr);
  Traffic("10.0.5.1", 5000);
  Tick(3);
  // The driver's counter restarts behind the refresh's back.
  std::uint32_t value = 0;
  ASSERT_NE(Dll().DLL_FUNC_19(view_->DriverHandle(), Ip("10.0.5.1"), &value), 0u);
  Traffic("10.0.5.1", 100);
  Tick(3);
  ASSERT_TRUE(Online("10.0.5.1"));
  EXPECT_EQ(Record("10.0.5.1")->bytesUsed, 5100u);
  EXPECT_EQ(Text("10.0.5.1", Col::ColDownRate), "   0,   1") << "a counter that went down keeps its rate";
}

TEST_F(RefreshTest, MacChangesAndBoundMac) {
  view_->Basic().ipMacContinuity = 1;
  Host("10.0.6.1", "02-00-00-00-06-01");
  CSessionRecord* r = Admit(CLIENT_LOGIN, "10.0.6.1");
  ASSERT_NE(r, nullptr);
  Tick(3);
  ASSERT_EQ(r->macKnown, 1u);
  EXPECT_EQ(MacText(r->mac), "02-00-00-00-06-01");
  // The stored MAC now differs from the driver's: four rounds stay, a matching one resets the count.
  r->mac = {0x02, 0, 0, 0, 0x06, 0x99};
  for (int i = 0; i < 4; ++i) Tick(3);
  EXPECT_EQ(r->macChangeRounds, 4u);
  r->mac = {0x02, 0, 0, 0, 0x06, 0x01};
  Tick(3);
  EXPECT_EQ(r->macChangeRounds, 0u);
  r->mac = {0x02, 0, 0, 0, 0x06, 0x99};
  for (int i = 0; i < 4; ++i) Tick(3);
  ASSERT_TRUE(Online("10.0.6.1"));
  Tick(3);
  EXPECT_FALSE(Online("10.0.6.1"));
  const std::string log = home_.Read("异常ARP病毒日志.txt");
  EXPECT_NE(log.find("02-00-00-00-06-99"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "one line";

  // A bound MAC is checked once, at the first refresh that brings a MAC.
  Host("10.0.6.2", "02-00-00-00-06-02");
  CSessionRecord* bound = Admit(CLIENT_LOGIN, "10.0.6.2", "u2", 0, 0, "02-00-00-00-06-02");
  ASSERT_NE(bound, nullptr);
  Tick(3);
  ASSERT_TRUE(Online("10.0.6.2"));
  EXPECT_EQ(bound->boundMacPending, 0u);
  bound->boundMac = "02-00-00-00-06-77";
  Tick(3);
  EXPECT_TRUE(Online("10.0.6.2")) << "checked once only";
  Host("10.0.6.3", "02-00-00-00-06-03");
  ASSERT_NE(Admit(CLIENT_LOGIN, "10.0.6.3", "u3", 0, 0, "02-00-00-00-06-33"), nullptr);
  Tick(3);
  EXPECT_FALSE(Online("10.0.6.3")) << "another MAC than the bound one";
}

TEST_F(RefreshTest, ListTextsAndTotalRate) {
  ASSERT_NE(Admit(CLIENT_LOGIN, "10.0.7.1"), nullptr);
  view_->UpdateTotalRate();  // the total's starting point
  Traffic("10.0.7.1", 1500, 150);
  Tick(3);
  view_->UpdateTotalRate();
  EXPECT_EQ(Text("10.0.7.1", Col::ColDownRate), "    , 0.4");
  EXPECT_EQ(Text("10.0.7.1", Col::ColUpRate), "    ,    ");
  EXPECT_EQ(Text("10.0.7.1", Col::ColTraffic), " 0,   0,   1");
  EXPECT_EQ(Text("10.0.7.1", Col::ColElapsed), "   0: 0: 3");
  EXPECT_EQ(frame_.statusTexts.back(), "    M, 0.5K");
  EXPECT_EQ(view_->TotalRateText(), "    M, 0.5K");
  // The rates divide by the refresh interval, whatever time passed.
  Traffic("10.0.7.1", 9437184);
  Tick(3722);
  EXPECT_EQ(Text("10.0.7.1", Col::ColDownRate), "   3,   0");
  EXPECT_EQ(Text("10.0.7.1", Col::ColElapsed), "   1: 2: 5");
  // A refused total read empties the status text.
  Sim(R"({"cmd":"fail","control":9,"mode":"status0","count":1})");
  view_->UpdateTotalRate();
  EXPECT_EQ(frame_.statusTexts.back(), "");
}

TEST_F(RefreshTest, DestinationsAreCollectedOnceEach) {
  view_->Basic().siteLogging = 1;
  ASSERT_NE(Admit(CLIENT_LOGIN, "10.0.8.1"), nullptr);
  const int slot = view_->Table().SlotOf(Ip("10.0.8.1"));
  ASSERT_GE(slot, 0);
  ASSERT_NE(view_->Table().urlHistories[static_cast<std::size_t>(slot)], nullptr);
  Sim(R"({"cmd":"visit","address":"10.0.8.1","destination":"1.1.1.1","protocol":6,"port":80})");
  Sim(R"({"cmd":"visit","address":"10.0.8.1","destination":"1.1.1.1","protocol":17,"port":80})");
  Tick(3);
  Sim(R"({"cmd":"visit","address":"10.0.8.1","destination":"2.2.2.2","protocol":6,"port":443})");
  Tick(3);
  Tick(3);
  const UrlHistory& h = *view_->Table().urlHistories[static_cast<std::size_t>(slot)];
  ASSERT_EQ(h.addresses.size(), 3u) << "a triple differing in one part is another destination";
  EXPECT_EQ(h.addresses[2], Ip("2.2.2.2"));
  // The driver gives a slot's destinations most recent first.
  EXPECT_EQ(h.protocols[0], 17u);
  EXPECT_EQ(h.protocols[1], 6u);
}

// Ticks that see a slot's same destinations again skip its history; a new session in a freed slot still
// takes the destinations the driver shows for it, the same ones included.
TEST_F(RefreshTest, ANewSessionInAFreedSlotCollectsItsDestinations) {
  view_->Basic().siteLogging = 1;
  ASSERT_NE(Admit(CLIENT_LOGIN, "10.0.8.3"), nullptr);
  const int slot = view_->Table().SlotOf(Ip("10.0.8.3"));
  Sim(R"({"cmd":"visit","address":"10.0.8.3","destination":"1.1.1.1","protocol":6,"port":80})");
  Tick(3);
  Tick(3);
  ASSERT_EQ(view_->Table().urlHistories[static_cast<std::size_t>(slot)]->addresses.size(), 1u);
  view_->EndSession(Ip("10.0.8.3"));
  ASSERT_NE(Admit(CLIENT_LOGIN, "10.0.8.4"), nullptr);
  ASSERT_EQ(view_->Table().SlotOf(Ip("10.0.8.4")), slot);
  Sim(R"({"cmd":"visit","address":"10.0.8.4","destination":"1.1.1.1","protocol":6,"port":80})");
  Tick(3);
  const UrlHistory& h = *view_->Table().urlHistories[static_cast<std::size_t>(slot)];
  ASSERT_EQ(h.addresses.size(), 1u);
  EXPECT_EQ(h.addresses[0], Ip("1.1.1.1"));
  Sim(R"({"cmd":"visit","address":"10.0.8.4","destination":"2.2.2.2","protocol":6,"port":80})");
  Tick(3);
  EXPECT_EQ(h.addresses.size(), 2u);
}

TEST_F(RefreshTest, ThreeDriverRequestsPerTickWhateverTheSessions) {
  view_->Basic().siteLogging = 1;
  for (int i = 1; i <= 50; ++i) {
    const std::string address = "10.0.9." + std::to_string(i);
    ASSERT_NE(Admit(CLIENT_LOGIN, address), nullptr);
    Traffic(address, 1000);
  }
  auto requests = [this] {
    int n = 0;
    const QJsonObject calls = sim_.Dump().value("calls").toObject();
    for (auto it = calls.begin(); it != calls.end(); ++it) {
      if (it.key().startsWith('g')) n += it.value().toInt();
    }
    return n;
  };
  const int before = requests();
  Tick(3);
  view_->UpdateTotalRate();
  EXPECT_EQ(requests() - before, 3);
}

TEST_F(RefreshTest, RefusedHostTableIsToldOncePerStreak) {
  ASSERT_NE(Admit(CLIENT_LOGIN, "10.0.10.1"), nullptr);
  Traffic("10.0.10.1", 3000);
  Sim(R"({"cmd":"fail","group":2,"mode":"status0","count":3})");
  for (int i = 0; i < 3; ++i) Tick(3);
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{TABLE_READ_FAILURE_TEXT});
  EXPECT_EQ(Record("10.0.10.1")->bytes, 0u) << "nothing changed";
  EXPECT_EQ(Text("10.0.10.1", Col::ColElapsed), "") << "not even the elapsed time";
  Tick(3);
  EXPECT_EQ(Record("10.0.10.1")->bytes, 3000u);
  EXPECT_EQ(notifier_.messages, (std::vector<std::string>{TABLE_READ_FAILURE_TEXT, DRIVER_BACK_TEXT}))
      << "the end of the streak is told once";
  Sim(R"({"cmd":"fail","group":2,"mode":"error","count":1})");
  Tick(3);
  EXPECT_EQ(notifier_.messages.size(), 3u) << "a new streak is told again";
}

TEST_F(RefreshTest, IdleRoundsAndARefusedActivityRead) {
  ASSERT_NE(Admit(CLIENT_LOGIN, "10.0.11.1"), nullptr);
  ASSERT_NE(Admit(PPPOE, "10.0.11.2"), nullptr);
  ASSERT_NE(Admit(FIXED_HOST, "10.0.11.3"), nullptr);
  view_->SetViewTimer(TIMER_IDLE, 5000);
  view_->OnTimer(TIMER_IDLE);
  view_->OnTimer(TIMER_IDLE);
  EXPECT_EQ(Record("10.0.11.1")->idleRounds, 2u);
  EXPECT_EQ(Record("10.0.11.2")->idleRounds, 0u) << "PPPoE sessions are not counted";
  EXPECT_EQ(Record("10.0.11.3")->idleRounds, 0u) << "fixed hosts are not counted";
  Traffic("10.0.11.1", 10);
  view_->OnTimer(TIMER_IDLE);
  EXPECT_EQ(Record("10.0.11.1")->idleRounds, 0u);

  Sim(R"({"cmd":"fail","group":10,"mode":"status0"})");
  view_->OnTimer(TIMER_IDLE);
  EXPECT_FALSE(view_->TimerActive(TIMER_IDLE));
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{TABLE_READ_FAILURE_TEXT});
  EXPECT_EQ(Record("10.0.11.1")->idleRounds, 0u);

  // Without billing a tick does nothing at all.
  view_->SetBillingRunningForTesting(false);
  Traffic("10.0.11.1", 10);
  const std::uint32_t bytes = Record("10.0.11.1")->bytes;
  view_->OnTimer(TIMER_REFRESH);
  EXPECT_EQ(Record("10.0.11.1")->bytes, bytes);
  view_->SetBillingRunningForTesting(true);
}

}  // namespace
}  // namespace qor::test
