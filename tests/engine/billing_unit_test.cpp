// What billing does before it reaches the database: the precondition, the commands' rules and the
// automatic start.
#include <gtest/gtest.h>

#include "console/engine/qor_monitor_view.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/temp_home.h"

namespace qor::test {
namespace {

int Calls(SimulatorFixture& sim, const char* key) {
  return sim.Dump().value("calls").toObject().value(key).toInt();
}

TEST(BillingStart, NothingHappensWithoutItsPrecondition) {
  struct Case {
    int line;
    std::string lan;
    int refresh;
    std::string databaseHost;
    const char* message;  // what the operator is told; nullptr: nothing
  };
  // An unusable LAN address or refresh interval is told, naming the setting.
  const Case cases[] = {
      {__LINE__, "", 3, "127.0.0.1", LAN_ADDRESS_UNUSABLE_TEXT},
      {__LINE__, "\xEF\xBB\xBF" "127.0.0.1", 3, "127.0.0.1", LAN_ADDRESS_UNUSABLE_TEXT},  // a byte-order mark
      {__LINE__, "abc", 3, "127.0.0.1", LAN_ADDRESS_UNUSABLE_TEXT},
      {__LINE__, "0.0.0.0", 3, "127.0.0.1", LAN_ADDRESS_UNUSABLE_TEXT},
      {__LINE__, "127.0.0.1", 0, "127.0.0.1", REFRESH_INTERVAL_UNUSABLE_TEXT},
      {__LINE__, "127.0.0.1", -1, "127.0.0.1", REFRESH_INTERVAL_UNUSABLE_TEXT},
      {__LINE__, "", 0, "127.0.0.1", LAN_ADDRESS_UNUSABLE_TEXT},  // the first setting in the file's order
      {__LINE__, "127.0.0.1", 3, "", nullptr},  // no database host: nothing starts, silently
  };
  SimulatorFixture sim;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempHome home;
    CConsoleAppState app;
    RecordingFrame frame;
    RecordingNotifier notifier;
    FakeClock clock;
    RecordingSleeper sleeper;
    CQorMonitorView view(app, frame, notifier, clock, sleeper);
    view.OnInitialUpdate();
    view.Basic().lanAddress = c.lan;
    view.Basic().refreshInterval = c.refresh;
    view.Basic().webLogin = 1;
    view.Database().host = c.databaseHost;
    int changes = 0;
    QObject::connect(&view, &CQorMonitorView::StateChanged, [&changes] { ++changes; });
    const int clears = Calls(sim, "c5");
    view.StartStopBilling(1);
    EXPECT_FALSE(view.BillingRunning());
    EXPECT_EQ(view.BillingRun(), nullptr);
    EXPECT_EQ(Calls(sim, "c5"), clears) << "the driver was not touched";
    EXPECT_EQ(notifier.messages, c.message == nullptr ? std::vector<std::string>{}
                                                        : std::vector<std::string>{c.message});
    EXPECT_TRUE(sleeper.waits.empty());
    EXPECT_EQ(changes, 0);
    for (int id = 1; id <= TIMER_COUNT; ++id) EXPECT_FALSE(view.TimerActive(id));
    view.StartStopBilling(0);
    EXPECT_EQ(frame.runningCalls, std::vector<int>{0}) << "only start-up's";
  }
}

TEST(BillingStart, CommandRulesAndAutomaticStart) {
  TempHome home;
  CConsoleAppState app;
  app.autoStart = 1;
  RecordingFrame frame;
  RecordingNotifier notifier;
  FakeClock clock;
  RecordingSleeper sleeper;
  {
    // Without a driver there is no automatic start, and no start at all.
    SimulatorFixture elsewhere;
    elsewhere.Stop();
    CQorMonitorView view(app, frame, notifier, clock, sleeper);
    view.OnInitialUpdate();
    EXPECT_TRUE(sleeper.waits.empty());
    EXPECT_FALSE(view.CanStartBilling());
    EXPECT_FALSE(view.CanStopBilling());
  }
  SimulatorFixture sim;
  // The database host is empty: the automatic start waits 8 s and then starts nothing.
  home.Write("dbconfig.txt", "\r\n3306\r\nroot\r\n\r\nqordb\r\n");
  home.Write("config.txt", "127.0.0.1\r\n");
  CQorMonitorView view(app, frame, notifier, clock, sleeper);
  view.OnInitialUpdate();
  EXPECT_EQ(sleeper.waits, std::vector<unsigned>{8000});
  EXPECT_FALSE(view.BillingRunning());
  EXPECT_TRUE(view.CanStartBilling());
  view.SetConsoleLocked(true);
  EXPECT_FALSE(view.CanStartBilling());
  view.SetBillingRunningForTesting(true);
  EXPECT_FALSE(view.CanStopBilling());
  view.SetConsoleLocked(false);
  EXPECT_TRUE(view.CanStopBilling());
  EXPECT_FALSE(view.CanStartBilling());
  view.SetBillingRunningForTesting(false);
}

}  // namespace
}  // namespace qor::test
