// The driver channel after a fault: late and malformed answers, a driver loaded afresh, removals the
// driver does not confirm and billing's stop. After each fault, within a few ticks, the driver admits
// exactly the console's sessions, and logins work without restarting the console. Billing runs as the
// console starts it, over qorfiltersim in-process with a 300 ms answer time-out, and a fresh qordb.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "console/engine/driver_api.h"
#include "tests/engine/admission_fixture.h"
#include "tests/engine/refresh_fixture.h"

namespace qor::test {
namespace {

// The library's answer time-out in these tests; a delayed answer waits longer.
constexpr int ANSWER_TIMEOUT_MS = 300;
constexpr const char* LATE = "1000";

class DriverLinkTest : public AdmissionTest {
 protected:
  // The time-out the test's driver library is given.
  virtual int AnswerTimeoutMs() const { return ANSWER_TIMEOUT_MS; }
  // Settings of a derived fixture, made before billing starts.
  virtual void BeforeBillingStart() {}

  void SetUp() override {
    ::setenv("QOR_DRIVER_TIMEOUT_MS", std::to_string(AnswerTimeoutMs()).c_str(), 1);
    AdmissionTest::SetUp();
    if (HasFatalFailure()) return;
    DatabaseConfig& d = view_->Database();
    d.host = db_->Env().host;
    d.port = std::to_string(db_->Env().port);
    d.user = "root";
    d.password = "";
    d.database = db_->Name();
    net_.adapters = std::vector<AdapterInfo>{Adapter("lan0", "127.0.0.1"), Adapter("wan0", "10.0.0.2", "10.0.0.1")};
    net_.macs[Ip("127.0.0.1")] = {0x02, 0, 0, 0, 0, 0x01};
    net_.macs[Ip("10.0.0.1")] = {0x02, 0, 0, 0, 0, 0xfe};
    view_->SetHostNetwork(&net_);
    home_.Write("wanif.txt", "wan0->uplink\r\n");
    BeforeBillingStart();
    view_->StartStopBilling(1);
    ASSERT_TRUE(view_->BillingRunning()) << (notifier_.messages.empty() ? "" : notifier_.messages.back());
    notifier_.messages.clear();
  }
  void TearDown() override {
    ::unsetenv("QOR_DRIVER_TIMEOUT_MS");
    AdmissionTest::TearDown();
  }

  int Login(const std::string& address, const std::string& user) {
    return view_->AdmitSessionFromClientLogin(Ip(address), user, user, "计时", 0, 0, "");
  }
  void Tick() {
    clock_.Advance(3);
    view_->OnTimer(TIMER_REFRESH);
  }
  // The addresses the driver admits, and those the console bills.
  std::set<std::string> DriverAdmits() {
    std::set<std::string> out;
    for (const QJsonValue v : sim_.Dump().value("clients").toArray()) {
      if (v.toObject().value("admitted").toBool()) out.insert(v.toObject().value("address").toString().toStdString());
    }
    return out;
  }
  std::set<std::string> Sessions() const {
    std::set<std::string> out;
    for (const auto& r : view_->Table().records) {
      if (r != nullptr) out.insert(r->addressText);
    }
    return out;
  }
  void Traffic(const std::string& address, std::uint32_t bytes) {
    ASSERT_TRUE(sim_.Control(R"({"cmd":"traffic","address":")" + address + R"(","down":)" +
                             std::to_string(bytes) + "}")
                    .value("ok")
                    .toBool());
  }
  void Sim(const std::string& json) { ASSERT_TRUE(sim_.Control(json).value("ok").toBool()) << json; }
  int Count(const std::string& text) const {
    return static_cast<int>(std::count(notifier_.messages.begin(), notifier_.messages.end(), text));
  }
  std::string History(const std::string& address) {
    return Scalar("select concat(count(*),':',coalesce(sum(datalength),0)) from history where ipaddr='" + address + "'");
  }

  PreparedNetwork net_;
};

// Every kind of request whose answer comes late or malformed, once or twice in a row, with the action
// that meets it: afterwards the driver and the console agree and a new guest gets online.
TEST_F(DriverLinkTest, EveryLostAnswerHealsWithinAFewTicks) {
  // LOGIN_AGAIN: the login's own answer is malformed; it is asked again on a fresh connection.
  enum Action { LOGIN, LOGIN_AGAIN, END, TICK };
  struct Case {
    int line;
    std::vector<std::string> faults;  // fields of "fail" commands, each for one request, in turn
    Action action;
  };
  const std::string late = std::string(R"("mode":"delay","ms":)") + LATE;
  const Case cases[] = {
      {__LINE__, {R"("control":1,)" + late}, LOGIN},
      {__LINE__, {R"("control":1,"mode":"garbage")"}, LOGIN_AGAIN},
      {__LINE__, {R"("control":1,)" + late, R"("control":2,)" + late}, LOGIN},
      {__LINE__, {R"("control":2,)" + late}, END},
      {__LINE__, {R"("control":3,)" + late}, END},
      {__LINE__, {R"("control":2,"mode":"garbage")", R"("group":2,)" + late}, END},
      {__LINE__, {R"("group":2,)" + late}, TICK},
      {__LINE__, {R"("group":2,"mode":"garbage")", R"("group":2,)" + late}, TICK},
      {__LINE__, {R"("control":9,)" + late}, TICK},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string guest = "10.36.1." + std::to_string(++n);
    const std::string next = "10.36.2." + std::to_string(n);
    if (c.action != LOGIN && c.action != LOGIN_AGAIN) {
      ASSERT_EQ(Login(guest, "g" + std::to_string(n)), 0);
      Tick();
    }
    for (const std::string& fault : c.faults) Sim(R"({"cmd":"fail",)" + fault + R"(,"count":1})");
    if (c.action == LOGIN) {
      // Logins arriving during the fault are refused, never left online unbilled.
      EXPECT_NE(Login(guest, "g" + std::to_string(n)), 0);
    } else if (c.action == LOGIN_AGAIN) {
      EXPECT_EQ(Login(guest, "g" + std::to_string(n)), 0);
    } else if (c.action == END) {
      view_->EndSession(Ip(guest));
    }
    for (int i = 0; i < 4; ++i) Tick();
    EXPECT_EQ(DriverAdmits(), Sessions());
    EXPECT_TRUE(view_->PendingDriverRemovals().empty());
    EXPECT_FALSE(view_->IsOnline(Ip(guest)) && c.action != TICK && c.action != LOGIN_AGAIN);
    EXPECT_EQ(Login(next, "n" + std::to_string(n)), 0) << "a later login works";
    EXPECT_TRUE(SimAdmitted(next));
    Sim(R"({"cmd":"clear-faults"})");
  }
  EXPECT_TRUE(view_->BillingRunning());
  EXPECT_EQ(Scalar("select count(*) from login where ipaddr like '10.36.1.%'"), "4")
      << "the three ticked guests and the one admitted again";
}

// A driver killed and started again, with its tables forgotten or kept: the operator is told once each
// way, the guests pass again and go on from the console's figures, and a new login works.
TEST_F(DriverLinkTest, ARestartedDriverTakesItsGuestsBack) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept its table" : "forgot its table");
    const std::string a = keep ? "10.36.3.1" : "10.36.4.1";
    const std::string b = keep ? "10.36.3.2" : "10.36.4.2";
    ASSERT_EQ(Login(a, "alice"), 0);
    ASSERT_EQ(Login(b, "bob"), 0);
    Traffic(a, 10 * 1024);
    Tick();
    notifier_.messages.clear();
    const int admissions = sim_.Dump().value("calls").toObject().value("c1").toInt();

    sim_.Restart(keep);
    for (int i = 0; i < 3; ++i) Tick();
    EXPECT_EQ(Count(TABLE_READ_FAILURE_TEXT), 1);
    EXPECT_EQ(Count(DRIVER_BACK_TEXT), 1);
    EXPECT_TRUE(view_->DriverAnswering());
    EXPECT_EQ(DriverAdmits(), Sessions());
    EXPECT_TRUE(view_->IsOnline(Ip(a)) && view_->IsOnline(Ip(b)));
    const QJsonObject dump = sim_.Dump();
    EXPECT_TRUE(dump.value("running").toBool()) << "filtering again";
    EXPECT_EQ(dump.value("calls").toObject().value("c1").toInt() - (keep ? admissions : 0), keep ? 0 : 2);
    EXPECT_GE(home_.Read("drivererror.txt").size(), 2u);

    Traffic(a, 20 * 1024);
    Tick();
    view_->EndSession(Ip(a));
    view_->EndSession(Ip(b));
    EXPECT_EQ(History(a), "1:30") << "the traffic before and after the restart";
    EXPECT_EQ(Login(keep ? "10.36.3.3" : "10.36.4.3", "carol"), 0);
    EXPECT_EQ(DriverAdmits(), Sessions());
    view_->EndSession(Ip(keep ? "10.36.3.3" : "10.36.4.3"));
  }
}

// Billing with plug-and-play on.
class PlugPlayDriverLinkTest : public DriverLinkTest {
 protected:
  void BeforeBillingStart() override { view_->Basic().plugPlay = 1; }
  // A notice of a foreign host, settled by timer 4 once its gateway has had its 2 s.
  void NoticeAndSettle(const std::string& host, const std::string& gateway) {
    view_->HandlePlugPlayNotice(Ip(host), Ip(gateway), {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01});
    clock_.Advance(2);
    view_->OnTimer(TIMER_PLUGPLAY_SETTLE);
  }
  std::set<std::string> Translations() {
    std::set<std::string> out;
    for (const QJsonValue t : sim_.Dump().value("translations").toArray()) {
      out.insert(t.toObject().value("address").toString().toStdString());
    }
    return out;
  }
};

// A foreign-address host translated before the driver restarts: a driver loaded afresh has forgotten
// the translation, so the console forgets the host too and its next notice installs the translation
// again; a driver that kept its tables keeps the host. Either way timer 3, stopped by a failed list
// read during the outage, runs again.
TEST_F(PlugPlayDriverLinkTest, AForeignHostIsTranslatedAgainAfterADriverRestart) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept its tables" : "forgot its tables");
    const std::string host = keep ? "10.2.2.3" : "10.1.2.3";
    const std::string gateway = keep ? "10.2.0.1" : "10.1.0.1";
    NoticeAndSettle(host, gateway);
    ASSERT_EQ(Translations().count(host), 1u);
    ASSERT_NE(view_->PlugPlayLists().FindHost(Ip(host)), nullptr);
    Sim(R"({"cmd":"fail","group":17,"direction":0,"mode":"status0","count":1})");
    view_->OnTimer(TIMER_PLUGPLAY);
    ASSERT_FALSE(view_->TimerActive(TIMER_PLUGPLAY));
    notifier_.messages.clear();
    const std::size_t hosts = view_->PlugPlayLists().HostCount();

    sim_.Restart(keep);
    for (int i = 0; i < 3; ++i) Tick();
    EXPECT_EQ(Count(DRIVER_BACK_TEXT), 1);
    EXPECT_TRUE(view_->TimerActive(TIMER_PLUGPLAY));
    EXPECT_EQ(view_->PlugPlayLists().FindHost(Ip(host)) != nullptr, keep);
    EXPECT_EQ(view_->PlugPlayLists().HostCount(), keep ? hosts : 0u) << "no row without its translation";
    NoticeAndSettle(host, gateway);
    EXPECT_EQ(Translations().count(host), 1u);
    EXPECT_NE(view_->PlugPlayLists().FindHost(Ip(host)), nullptr);
    // The idle sweep reads the driver's list again.
    const int reads = sim_.Dump().value("calls").toObject().value("g17/d0").toInt();
    view_->OnTimer(TIMER_PLUGPLAY);
    EXPECT_EQ(sim_.Dump().value("calls").toObject().value("g17/d0").toInt(), reads + 1);
    EXPECT_TRUE(view_->TimerActive(TIMER_PLUGPLAY));
  }
}

// A driver answering just inside the time-out: with a longer time-out, the answer's 10 % margin is
// wide enough that a loaded machine holding the driver's thread up a few tens of milliseconds does not
// turn an answer in time into a late one.
class SlowDriverLinkTest : public DriverLinkTest {
 protected:
  int AnswerTimeoutMs() const override { return 1000; }
};

// A driver answering every request at 0.5, 0.9 and 1.1 times the time-out, loaded afresh without its
// table while 20 guests are online: no tick holds the console much more than one time-out (before, a
// tick admitted every guest again in one stretch), a new guest's login is answered meanwhile, the
// sessions are kept, and once the driver is quick again every guest passes again.
TEST_F(SlowDriverLinkTest, ASlowRestartedDriverHoldsEachTickAboutOneTimeOut) {
  constexpr int GUESTS = 20;
  using Clock = std::chrono::steady_clock;
  auto heldMs = [](auto&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  const struct {
    int percent;
    bool admitsMeanwhile;  // a driver that answers in time admits the new guest, and takes its set-up
  } cases[] = {{50, true}, {90, true}, {110, false}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    const std::string net = "10.37." + std::to_string(++round) + ".";
    for (int i = 1; i <= GUESTS; ++i) ASSERT_EQ(Login(net + std::to_string(i), "g" + std::to_string(i)), 0);
    Tick();
    Sim(R"({"cmd":"fail","mode":"delay","ms":)" + std::to_string(AnswerTimeoutMs() * c.percent / 100) + "}");
    sim_.Restart(false);

    std::int64_t longest = 0;
    for (int i = 0; i < 8; ++i) longest = std::max(longest, heldMs([&] { Tick(); }));
    // About one time-out of driver work and the tick's own work (measured: 1.0 s a tick at each
    // speed), with room for a loaded machine; before, one tick admitted every guest again, 20
    // exchanges.
    EXPECT_LT(longest, 5 * AnswerTimeoutMs() / 2);
    RecordProperty("longest_tick_ms_" + std::to_string(c.percent), static_cast<int>(longest));
    EXPECT_EQ(sim_.Dump().value("running").toBool(), c.admitsMeanwhile) << "the set-up is given back meanwhile";
    int answer = -1;
    const std::int64_t login = heldMs([&] { answer = Login(net + "100", "newcomer"); });
    EXPECT_EQ(answer == 0, c.admitsMeanwhile);
    EXPECT_LT(login, 3 * AnswerTimeoutMs());
    EXPECT_EQ(static_cast<int>(Sessions().size()), GUESTS + (c.admitsMeanwhile ? 1 : 0)) << "sessions kept";

    Sim(R"({"cmd":"clear-faults"})");
    for (int i = 0; i < 4 && DriverAdmits() != Sessions(); ++i) Tick();
    EXPECT_EQ(DriverAdmits(), Sessions());
    EXPECT_TRUE(view_->PendingDriverRemovals().empty());
    EXPECT_TRUE(sim_.Dump().value("running").toBool());
    for (int i = 1; i <= GUESTS; ++i) view_->EndSession(Ip(net + std::to_string(i)));
    view_->EndSession(Ip(net + "100"));
  }
}

// Guests taken back by a slow driver loaded afresh, which passed nothing meanwhile: a timed guest is
// charged only for the ticks the driver passed it since (a tick whose host table the budget left
// unread charges its time to the next read, but not for a guest the driver was not passing then), and
// a portal guest's idleness counts from then too, however long it waited for its turn.
TEST_F(SlowDriverLinkTest, AGuestAdmittedAgainIsChargedAndIdleOnlyFromItsAdmission) {
  const std::string guest = "10.37.8.1";
  const std::string portalGuest = "10.37.8.2";
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip(guest), "timed", "timed", "计时", 3600, 0, ""), 0);
  view_->AdmitSessionFromManageClient(portalGuest, "web", "web", "计时", 3600, 0, "");
  ASSERT_NE(view_->Table().RecordOf(Ip(portalGuest)), nullptr);
  Traffic(portalGuest, 1024);
  Tick();
  view_->Basic().idleTimeout = 30;
  Sim(R"({"cmd":"fail","mode":"delay","ms":)" + std::to_string(AnswerTimeoutMs() * 9 / 10) + "}");
  sim_.Restart(false);
  for (int i = 0; i < 80 && !SimAdmitted(guest); ++i) Tick();
  ASSERT_TRUE(SimAdmitted(guest));
  const CSessionRecord* r = view_->Table().RecordOf(Ip(guest));
  ASSERT_NE(r, nullptr);
  const std::uint32_t base = r->secondsUsed;
  for (int m = 1; m <= 3; ++m) {
    Tick();
    EXPECT_LE(r->secondsUsed - base, static_cast<std::uint32_t>(3 * m)) << "after " << m << " ticks of passing";
  }
  EXPECT_GT(r->secondsUsed, base) << "charged at all";

  for (int i = 0; i < 20 && !SimAdmitted(portalGuest); ++i) Tick();
  EXPECT_TRUE(SimAdmitted(portalGuest));
  Tick();
  EXPECT_NE(view_->Table().RecordOf(Ip(portalGuest)), nullptr) << "ended as idle for the time it was not passed";
  EXPECT_EQ(History(portalGuest), "0:0");
  Sim(R"({"cmd":"clear-faults"})");
  view_->EndSession(Ip(guest));
  view_->EndSession(Ip(portalGuest));
}

// Ten guests (login client and web portal) while the driver is loaded afresh without its table and
// answers their admissions at 0.9 times its time-out, so that it takes them back one or so a tick:
// each history row bills its session less the time from the console's first sight of the fresh
// driver (the tick that opens its channel afresh and reads its empty table) to the guest's admission
// again, whether the row is saved meanwhile by the half-hour save, the guest logs out still waiting,
// or the driver is loaded afresh a second time.
// Traffic is billed as the driver counted it, before and after, never while it passed nothing.
TEST_F(SlowDriverLinkTest, GuestsAreNotBilledWhileWaitingToBeAdmittedAgain) {
  constexpr int GUESTS = 10;
  constexpr int SLOW_ADMISSIONS = 5;
  auto guest = [](int i) { return "10.37.13." + std::to_string(i); };
  for (int i = 1; i <= GUESTS; ++i) {
    const std::string name = "g" + std::to_string(i);
    if (i % 2 != 0) {
      ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip(guest(i)), name, name, "计时", 3600, 0, ""), 0);
    } else {
      view_->AdmitSessionFromManageClient(guest(i), name, name, "计时", 3600, 0, "");
      ASSERT_TRUE(view_->IsOnline(Ip(guest(i))));
    }
    Traffic(guest(i), 10 * 1024);
  }
  clock_.Advance(600);  // online long enough for the half-hour save
  Tick();

  // Seconds each guest waited, as the console can know it: from the tick that found the driver loaded
  // afresh to the tick at which the driver admits it again, or to its logout.
  std::map<std::string, std::int64_t> waited;
  std::set<std::string> left;
  // The row's billed seconds against its span less the guest's wait (a tick either way).
  auto expectBilledLessTheWait = [&](const std::string& g, std::int64_t wait) {
    SCOPED_TRACE(g);
    const std::string row = Scalar("select concat(usetime,' ',timestampdiff(second,starttime,endtime)) from history "
                                   "where ipaddr='" + g + "'");
    const auto blank = row.find(' ');
    ASSERT_NE(blank, std::string::npos) << "a row: " << row;
    const std::int64_t billed = std::stoll(row.substr(0, blank));
    const std::int64_t span = std::stoll(row.substr(blank + 1));
    EXPECT_NEAR(billed, span - wait, 3) << "waited " << wait << " s of a " << span << "-s session";
  };
  auto restartAndWait = [&](int slowAdmissions) {
    std::int64_t known = 0;
    const int backTexts = Count(DRIVER_BACK_TEXT);
    std::map<std::string, std::int64_t> back;
    if (slowAdmissions > 0) {
      Sim(R"({"cmd":"fail","control":1,"mode":"delay","count":)" + std::to_string(slowAdmissions) + R"(,"ms":)" +
          std::to_string(AnswerTimeoutMs() * 9 / 10) + "}");
    }
    sim_.Restart(false);
    for (int t = 1; t <= 40 && back.size() + left.size() < GUESTS; ++t) {
      Tick();
      if (known == 0 && Count(DRIVER_BACK_TEXT) > backTexts) known = clock_.now;
      for (int i = 1; i <= GUESTS; ++i) {
        if (left.count(guest(i)) == 0 && back.count(guest(i)) == 0 && SimAdmitted(guest(i))) {
          back[guest(i)] = clock_.now;
        }
      }
      if (t == 2 && slowAdmissions > 0) {
        ASSERT_NE(known, 0) << "the console found the fresh driver";
        // The half-hour save while most still wait, then two of them log out before their turn.
        view_->FlushIpLog();
        for (int i = 1; i <= GUESTS; ++i) {
          const auto b = back.find(guest(i));
          expectBilledLessTheWait(guest(i), (b != back.end() ? b->second : clock_.now) - known);
        }
        for (int i = GUESTS; i >= 1 && left.size() < 2; --i) {
          if (back.count(guest(i)) != 0) continue;
          Traffic(guest(i), 50 * 1024);  // sent while not passed: never counted
          EXPECT_EQ(view_->LogoffByIp(Ip(guest(i)), 0), 1);
          waited[guest(i)] += clock_.now - known;
          left.insert(guest(i));
        }
        ASSERT_EQ(left.size(), 2u) << "two guests still waiting";
      }
    }
    ASSERT_EQ(back.size() + left.size(), static_cast<std::size_t>(GUESTS)) << "every guest online is taken back";
    ASSERT_NE(known, 0) << "the console found the fresh driver";
    for (const auto& [g, at] : back) waited[g] += at - known;
  };

  restartAndWait(SLOW_ADMISSIONS);
  std::set<std::int64_t> waits;
  for (const auto& [g, w] : waited) waits.insert(w);
  EXPECT_GE(waits.size(), 3u) << "the guests were taken back over several ticks";
  for (int i = 1; i <= GUESTS; ++i) {
    if (left.count(guest(i)) == 0) Traffic(guest(i), 20 * 1024);
  }
  Tick();
  restartAndWait(0);
  Tick();
  for (int i = 1; i <= GUESTS; ++i) {
    if (left.count(guest(i)) != 0) continue;
    Tick();
    view_->EndSession(Ip(guest(i)));
  }
  for (int i = 1; i <= GUESTS; ++i) {
    SCOPED_TRACE(guest(i));
    expectBilledLessTheWait(guest(i), waited[guest(i)]);
    EXPECT_EQ(History(guest(i)), left.count(guest(i)) != 0 ? "1:10" : "1:30") << "rows: kilobytes";
  }
  EXPECT_TRUE(Sessions().empty());
}

// Ten guests passing traffic while the driver answers at 1.1 times its time-out for 18 s, then is
// loaded afresh without its table and quick again but for its first admissions: the late stretch is
// billed (the old driver may have passed the guests all along; before, it was left out of every bill,
// counted from the last tick that listed them), and only the time from the console's first sight of
// the fresh driver to each guest's admission again is not, within a tick.
TEST_F(DriverLinkTest, ALateDriverIsBilledUntilTheConsoleCanKnowItLostItsTable) {
  constexpr int GUESTS = 10;
  auto guest = [](int i) { return "10.37.14." + std::to_string(i); };
  for (int i = 1; i <= GUESTS; ++i) {
    const std::string name = "s" + std::to_string(i);
    if (i % 2 != 0) {
      ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip(guest(i)), name, name, "计时", 3600, 0, ""), 0);
    } else {
      view_->AdmitSessionFromManageClient(guest(i), name, name, "计时", 3600, 0, "");
      ASSERT_TRUE(view_->IsOnline(Ip(guest(i))));
    }
  }
  for (int t = 0; t < 3; ++t) {
    for (int i = 1; i <= GUESTS; ++i) Traffic(guest(i), 1024 * (t + 1));
    Tick();
  }
  Sim(R"({"cmd":"fail","mode":"delay","ms":)" + std::to_string(AnswerTimeoutMs() * 11 / 10) + "}");
  for (int t = 0; t < 6; ++t) Tick();
  Sim(R"({"cmd":"clear-faults"})");
  // Its first admissions come late, so that the guests are taken back over several ticks.
  Sim(R"({"cmd":"fail","control":1,"mode":"delay","count":4,"ms":)" + std::to_string(AnswerTimeoutMs() * 9 / 10) +
      "}");
  const int backTexts = Count(DRIVER_BACK_TEXT);
  sim_.Restart(false);
  std::int64_t known = 0;
  std::map<std::string, std::int64_t> back;
  for (int t = 0; t < 20 && back.size() < GUESTS; ++t) {
    Tick();
    if (known == 0 && Count(DRIVER_BACK_TEXT) > backTexts) known = clock_.now;
    for (int i = 1; i <= GUESTS; ++i) {
      if (back.count(guest(i)) == 0 && SimAdmitted(guest(i))) back[guest(i)] = clock_.now;
    }
  }
  ASSERT_NE(known, 0) << "the console found the fresh driver";
  ASSERT_EQ(back.size(), static_cast<std::size_t>(GUESTS)) << "every guest taken back";
  std::set<std::int64_t> waits;
  for (const auto& [g, at] : back) waits.insert(at - known);
  EXPECT_GE(waits.size(), 2u) << "the guests were taken back over several ticks";
  Tick();
  for (int i = 1; i <= GUESTS; ++i) view_->EndSession(Ip(guest(i)));
  for (int i = 1; i <= GUESTS; ++i) {
    SCOPED_TRACE(guest(i));
    const std::string row = Scalar("select concat(usetime,' ',timestampdiff(second,starttime,endtime)) from history "
                                   "where ipaddr='" + guest(i) + "'");
    const auto blank = row.find(' ');
    ASSERT_NE(blank, std::string::npos) << "a row: " << row;
    const std::int64_t billed = std::stoll(row.substr(0, blank));
    const std::int64_t span = std::stoll(row.substr(blank + 1));
    const std::int64_t wait = back[guest(i)] - known;
    EXPECT_NEAR(billed, span - wait, 3) << "waited " << wait << " s of a " << span << "-s session";
  }
}

// A driver that lets every answer pass the time-out while guests log out one after another: each
// logout ends its session and history at once, and together they wait for the driver about one
// time-out, not two for each guest; the removals are sent once it answers again.
TEST_F(DriverLinkTest, LogoutsFromASilentDriverDoNotEachWaitForIt) {
  constexpr int GUESTS = 8;
  for (int i = 1; i <= GUESTS; ++i) ASSERT_EQ(Login("10.37.7." + std::to_string(i), "s" + std::to_string(i)), 0);
  Tick();
  Sim(R"({"cmd":"fail","mode":"delay","ms":)" + std::to_string(ANSWER_TIMEOUT_MS * 11 / 10) + "}");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= GUESTS; ++i) view_->EndSession(Ip("10.37.7." + std::to_string(i)));
  const auto held =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(held, 3 * ANSWER_TIMEOUT_MS);
  EXPECT_TRUE(Sessions().empty());
  for (int i = 1; i <= GUESTS; ++i) EXPECT_EQ(History("10.37.7." + std::to_string(i)), "1:0");
  Sim(R"({"cmd":"clear-faults"})");
  for (int i = 0; i < 4 && !DriverAdmits().empty(); ++i) Tick();
  EXPECT_TRUE(DriverAdmits().empty());
  EXPECT_TRUE(view_->PendingDriverRemovals().empty());
}

// A driver that lets its answers pass the time-out for a while, with a removal waiting: the ticks of
// the outage charge a timed guest nothing, whether their host table failed or the waiting removal
// took their budget; once the driver answers, billing goes on from there.
TEST_F(DriverLinkTest, TicksOfASilentDriverChargeNothingWhenItAnswersAgain) {
  const std::string guest = "10.37.10.1";
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip(guest), "timed", "timed", "计时", 3600, 0, ""), 0);
  ASSERT_EQ(Login("10.37.10.2", "leaver"), 0);
  Tick();
  const CSessionRecord* r = view_->Table().RecordOf(Ip(guest));
  ASSERT_NE(r, nullptr);
  const std::uint32_t base = r->secondsUsed;
  Sim(R"({"cmd":"fail","mode":"delay","ms":)" + std::to_string(ANSWER_TIMEOUT_MS * 11 / 10) + "}");
  view_->EndSession(Ip("10.37.10.2"));  // its removal waits for the driver
  for (int i = 0; i < 8; ++i) Tick();
  Sim(R"({"cmd":"clear-faults"})");
  Tick();
  // At most the tick that read the table again and the one just before it, which the budget may
  // have left unread.
  EXPECT_LE(r->secondsUsed - base, 2u * 3u) << "charged for the outage";
  EXPECT_GT(r->secondsUsed, base);
  for (int i = 0; i < 4 && DriverAdmits() != Sessions(); ++i) Tick();
  EXPECT_EQ(DriverAdmits(), Sessions());
  view_->EndSession(Ip(guest));
}

// A driver that answers every request at half the time-out, so that the host table and the counters
// fill each tick's budget: the portal's queued login and its top-up still take effect within two ticks.
// (At half, not nine tenths, so that no answer passes the time-out on a loaded machine.)
TEST_F(DriverLinkTest, ThePortalsQueuesGoOnUnderASteadilySlowDriver) {
  const std::string timed = "10.37.11.1";
  ASSERT_EQ(view_->AdmitSessionFromClientLogin(Ip(timed), "alice", "u-alice", "计时", 600, 0, ""), 0);
  Tick();
  // Twice: the second round comes after a tick that took the queues late.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const std::string guest = "10.37.11." + std::to_string(10 + round);
    const std::string userId = "u-web" + std::to_string(round);
    AddUser("web" + std::to_string(round), userId);
    Sim(R"({"cmd":"fail","mode":"delay","ms":)" + std::to_string(ANSWER_TIMEOUT_MS / 2) + "}");
    Tick();
    const std::uint32_t allowance = view_->Table().RecordOf(Ip(timed))->timeAllowance;
    Portal("insert into login(ipaddr,userid,type,remaintime,remaindata) values('" + guest + "','" + userId +
           "','计时',0,0)");
    Portal("insert into addusertime(userid,addtime,adddata) values('u-alice',60,0)");
    Portal("insert into refresh(flag) values(1)");
    for (int i = 0; i < 2; ++i) Tick();
    EXPECT_NE(view_->Table().RecordOf(Ip(guest)), nullptr) << "the queued login waits";
    EXPECT_TRUE(SimAdmitted(guest));
    EXPECT_EQ(view_->Table().RecordOf(Ip(timed))->timeAllowance, allowance + 60) << "the top-up waits";
    Sim(R"({"cmd":"clear-faults"})");
  }
}

// After an answer past the time-out, the next login asks the driver on a fresh connection at once
// rather than being refused until the next tick.
TEST_F(DriverLinkTest, ALoginAfterALateAnswerAsksTheDriverAgain) {
  ASSERT_EQ(Login("10.37.9.1", "alice"), 0);
  for (const std::string fault : {R"("group":2)", R"("control":9)", R"("control":1)"}) {
    SCOPED_TRACE(fault);
    Sim(R"({"cmd":"fail",)" + fault + R"(,"mode":"delay","count":1,"ms":)" + LATE + "}");
    if (fault.find("control\":1") == std::string::npos) {
      Tick();
    } else {
      EXPECT_NE(Login("10.37.9.2", "bob"), 0) << "its own answer was lost";
    }
    EXPECT_EQ(Login("10.37.9.2", "bob"), 0);
    EXPECT_TRUE(SimAdmitted("10.37.9.2"));
    view_->EndSession(Ip("10.37.9.2"));
  }
  for (int i = 0; i < 2; ++i) Tick();
  EXPECT_EQ(DriverAdmits(), Sessions());
}

// A late answer between ticks met first by the idle round's read, which opens the device afresh and
// is answered; then another late answer: the login after it, too, asks the driver on a fresh
// connection rather than being refused until the tick.
TEST_F(DriverLinkTest, ALateAnswerAfterTheIdleRoundsReopeningLetsTheNextLoginReopen) {
  ASSERT_EQ(Login("10.37.12.1", "alice"), 0);
  Tick();
  const std::string late = std::string(R"({"cmd":"fail","control":1,"mode":"delay","count":1,"ms":)") + LATE + "}";
  Sim(late);
  EXPECT_NE(Login("10.37.12.2", "lost1"), 0) << "its own answer was lost";
  view_->OnTimer(TIMER_IDLE);  // the idle round reads on a fresh connection
  Sim(late);
  EXPECT_NE(Login("10.37.12.3", "lost2"), 0) << "its own answer was lost";
  EXPECT_EQ(Login("10.37.12.4", "next"), 0);
  EXPECT_TRUE(SimAdmitted("10.37.12.4"));
  for (int i = 0; i < 2; ++i) Tick();
  EXPECT_EQ(DriverAdmits(), Sessions());
}

// A session ended while the driver refuses its removal and its count: the guest is taken off once the
// driver answers, and the history holds the traffic of the last refresh.
TEST_F(DriverLinkTest, AnEndedGuestLeavesTheDriverOnceItAnswers) {
  ASSERT_EQ(Login("10.36.5.1", "alice"), 0);
  Traffic("10.36.5.1", 50 * 1024);
  Tick();
  Sim(R"({"cmd":"fail","control":2,"mode":"error"})");
  Sim(R"({"cmd":"fail","control":3,"mode":"error"})");
  view_->EndSession(Ip("10.36.5.1"));
  EXPECT_EQ(History("10.36.5.1"), "1:50");
  EXPECT_EQ(LoginRows("10.36.5.1"), 0);
  for (int i = 0; i < 2; ++i) Tick();
  EXPECT_TRUE(SimAdmitted("10.36.5.1")) << "the driver still refuses";
  EXPECT_FALSE(view_->IsOnline(Ip("10.36.5.1"))) << "and no host session was made of it";
  EXPECT_EQ(view_->PendingDriverRemovals().count(Ip("10.36.5.1")), 1u);
  Sim(R"({"cmd":"clear-faults"})");
  Tick();
  EXPECT_FALSE(SimAdmitted("10.36.5.1"));
  EXPECT_TRUE(view_->PendingDriverRemovals().empty());
  EXPECT_EQ(History("10.36.5.1"), "1:50") << "written once";
}

// Stopping billing while a stop's answer is late, and with a driver that is gone; a later start
// begins clean.
TEST_F(DriverLinkTest, BillingStopsDuringAndAfterAFault) {
  ASSERT_EQ(Login("10.36.6.1", "alice"), 0);
  Sim(std::string(R"({"cmd":"fail","control":7,"mode":"delay","count":1,"ms":)") + LATE + "}");
  view_->StartStopBilling(0);
  EXPECT_FALSE(view_->BillingRunning()) << "the stop went through on a fresh connection";
  EXPECT_FALSE(sim_.Dump().value("running").toBool());
  EXPECT_EQ(Count(DRIVER_GONE_AT_STOP_TEXT), 0);
  EXPECT_EQ(History("10.36.6.1"), "1:0");

  view_->StartStopBilling(1);
  ASSERT_TRUE(view_->BillingRunning());
  ASSERT_EQ(Login("10.36.6.2", "alice"), 0);
  ASSERT_EQ(Login("10.36.6.3", "bob"), 0);
  sim_.Stop();
  view_->StartStopBilling(0);
  EXPECT_FALSE(view_->BillingRunning()) << "a driver that is gone does not hold billing";
  EXPECT_EQ(Count(DRIVER_GONE_AT_STOP_TEXT), 1);
  EXPECT_EQ(Count(FILTER_STOP_FAILURE_TEXT), 0);
  EXPECT_EQ(Scalar("select count(*) from history where ipaddr in ('10.36.6.2','10.36.6.3')"), "2");
  EXPECT_EQ(LoginRows("10.36.6.2") + LoginRows("10.36.6.3"), 0);

  sim_.Restart(true);  // it comes back holding its old clients
  view_->StartStopBilling(1);
  ASSERT_TRUE(view_->BillingRunning());
  EXPECT_TRUE(DriverAdmits().empty()) << "the start cleared the driver's clients";
  EXPECT_TRUE(view_->PendingDriverRemovals().empty());
  EXPECT_EQ(Login("10.36.6.4", "carol"), 0);
  EXPECT_EQ(DriverAdmits(), Sessions());
  view_->StartStopBilling(0);
}

}  // namespace
}  // namespace qor::test
