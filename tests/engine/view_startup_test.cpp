#include "console/engine/qor_monitor_view.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "console/common/database_config.h"

#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

struct StartupCase {
  int line;
  std::optional<std::string> logintype;  // nothing: no file
  int expectedLoginType;
};

TEST(ViewStartup, SkeletonAndLoginTypes) {
  const StartupCase cases[] = {
      {__LINE__, "0", 0},       {__LINE__, "0\r\n", 0},    {__LINE__, " 0", 0},
      {__LINE__, "1", 1},       {__LINE__, "2", 1},        {__LINE__, "abc", 1},
      {__LINE__, "", 1},        {__LINE__, std::nullopt, 1}, {__LINE__, "99999999999", 1},
  };
  test::SimulatorFixture driver;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    test::TempHome home;
    if (c.logintype) home.Write("logintype.txt", *c.logintype);
    CConsoleAppState app;
    test::RecordingFrame frame;
    test::RecordingNotifier notifier;
    test::FakeClock clock;
    test::RecordingSleeper sleeper;
    CQorMonitorView view(app, frame, notifier, clock, sleeper);
    view.OnInitialUpdate();
    view.OnInitialUpdate();  // once only
    EXPECT_EQ(app.loginType, c.expectedLoginType);
    EXPECT_EQ(frame.runningCalls, std::vector<int>{0});
    EXPECT_EQ(app.view, &view);
    EXPECT_EQ(view.ProgramFolderPath(), home.Path());
    EXPECT_EQ(view.Basic().visitLogPath, home.Path() + "iplog.xls");
    EXPECT_TRUE(sleeper.waits.empty()) << "no automatic start without the -1 switch";
    EXPECT_TRUE(notifier.messages.empty());
    EXPECT_TRUE(view.DriverOpen());
  }
}

TEST(ViewStartup, DriverOpenAndClose) {
  test::TempHome home;
  CConsoleAppState app;
  test::RecordingFrame frame;
  test::RecordingNotifier notifier;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  {
    // No driver: the operator is told and start-up goes on.
    test::SimulatorFixture elsewhere;
    elsewhere.Stop();
    CQorMonitorView view(app, frame, notifier, clock, sleeper);
    view.OnInitialUpdate();
    EXPECT_FALSE(view.DriverOpen());
    EXPECT_EQ(view.DriverHandle(), nullptr);
    EXPECT_EQ(notifier.messages, std::vector<std::string>{DRIVER_OPEN_FAILURE_TEXT});
    EXPECT_EQ(app.view, &view) << "start-up went on";
    EXPECT_EQ(frame.runningCalls, std::vector<int>{0});
    view.OnDestroy();
  }
  notifier.messages.clear();
  test::SimulatorFixture driver;
  CQorMonitorView view(app, frame, notifier, clock, sleeper);
  view.OnInitialUpdate();
  ASSERT_TRUE(view.DriverOpen());
  EXPECT_NE(view.DriverHandle(), nullptr);
  EXPECT_TRUE(notifier.messages.empty());
  EXPECT_EQ(driver.WaitForConnections(1), 1);
  view.OnDestroy();
  EXPECT_FALSE(view.DriverOpen());
  EXPECT_EQ(view.DriverHandle(), nullptr);
  EXPECT_EQ(driver.WaitForConnections(0), 0) << "the view's device connection is closed";
}

TEST(ViewStartup, DefaultsOfTheSettings) {
  CConsoleAppState app;
  test::RecordingFrame frame;
  test::RecordingNotifier notifier;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  CQorMonitorView view(app, frame, notifier, clock, sleeper);
  EXPECT_EQ(view.Database().host, "localhost");
  EXPECT_EQ(view.Database().port, "3306");
  EXPECT_EQ(view.Database().user, "root");
  EXPECT_EQ(view.Database().password, "");
  EXPECT_EQ(view.Database().database, "qordb");
  EXPECT_EQ(view.Basic().idleTimeout, 900);
  EXPECT_EQ(view.Basic().refreshInterval, 3);
  EXPECT_EQ(view.Basic().halfHourSave, 1);
  EXPECT_EQ(view.Basic().heartbeat, 1);
  EXPECT_EQ(view.Basic().daysToKeep, 90);
  EXPECT_FALSE(view.BillingRunning());
  EXPECT_FALSE(view.DriverOpen());
  EXPECT_EQ(view.OnlineList().columnCount(), 8);
  EXPECT_EQ(view.OnlineList().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), "IP地址");
  EXPECT_EQ(view.OnlineList().headerData(7, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(),
            "上行速率(M,K)");
}

TEST(ViewStartup, ReadsTheSettingsFilesAndTellsAFailedSave) {
  test::TempHome home;
  BasicConfig basic;
  basic.lanAddress = "10.1.2.3";
  basic.siteLogging = 1;
  basic.visitLogPath = home.Path() + "visits.xls";
  basic.idleTimeout = 600;
  ASSERT_TRUE(SaveBasicConfig(home.Path(), basic));
  DatabaseConfig database;
  database.host = "127.0.0.1";
  database.password = "pw";
  ASSERT_TRUE(SaveDatabaseConfig(home.Path(), database));

  test::SimulatorFixture driver;  // so that start-up opens a driver and shows no notice of its own
  CConsoleAppState app;
  test::RecordingFrame frame;
  test::RecordingNotifier notifier;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  CQorMonitorView view(app, frame, notifier, clock, sleeper);
  view.OnInitialUpdate();
  EXPECT_EQ(view.Basic().lanAddress, "10.1.2.3");
  EXPECT_EQ(view.Basic().visitLogPath, home.Path() + "visits.xls") << "the file's path replaces iplog.xls";
  EXPECT_EQ(view.Basic().idleTimeout, 600);
  EXPECT_EQ(view.Database(), database);

  view.Basic().refreshInterval = 7;
  EXPECT_TRUE(view.SaveBasicConfig());
  EXPECT_TRUE(view.SaveDatabaseConfig());
  EXPECT_TRUE(notifier.messages.empty());
  // A folder in config.txt's place: the write fails, the operator is told once, the value stays.
  ASSERT_EQ(::remove(home.File("config.txt").c_str()), 0);
  ASSERT_EQ(::mkdir(home.File("config.txt").c_str(), 0755), 0);
  EXPECT_FALSE(view.SaveBasicConfig());
  EXPECT_EQ(notifier.messages.size(), 1u);
  EXPECT_EQ(view.Basic().refreshInterval, 7);
}

TEST(ViewStartup, AHandEditedConfigIsReadAsMeantAndItsDamageToldOnce) {
  test::TempHome home;
  BasicConfig basic;
  basic.lanAddress = "10.1.2.3";
  basic.idleTimeout = 600;
  basic.daysToKeep = 30;
  std::string bytes = FormatBasicConfig(basic);
  // A byte-order mark, LF line ends, a blank line before the idle time-out and a damaged refresh
  // interval.
  std::erase(bytes, '\r');
  bytes.replace(bytes.find("\n3\n"), 3, "\nthree\n");
  bytes.insert(bytes.find("\n10\n"), "\n");
  home.Write("config.txt", "\xEF\xBB\xBF" + bytes);

  test::SimulatorFixture driver;
  CConsoleAppState app;
  test::RecordingFrame frame;
  test::RecordingNotifier notifier;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  CQorMonitorView view(app, frame, notifier, clock, sleeper);
  view.OnInitialUpdate();
  EXPECT_EQ(view.Basic().lanAddress, "10.1.2.3");
  EXPECT_EQ(view.Basic().refreshInterval, 3) << "the default";
  EXPECT_EQ(view.Basic().idleTimeout, 600);
  EXPECT_EQ(view.Basic().daysToKeep, 30);
  EXPECT_EQ(view.Basic().nat, 0);
  ASSERT_EQ(notifier.messages.size(), 1u);
  EXPECT_NE(notifier.messages[0].find("第4行 连接状态刷新周期"), std::string::npos) << notifier.messages[0];
}

}  // namespace
}  // namespace qor
