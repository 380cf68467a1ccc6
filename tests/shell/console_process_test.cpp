// The real QorMonitor, offscreen, in a fresh program folder.
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/process_runner.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

const char* kStopped = "监视计费器状态：停止";
const char* kAlreadyRunning = "Qor监视计费器程序已经在运行，不能重复运行!";

std::vector<std::string> Env(const test::TempHome& home) {
  return {"QOR_HOME=" + home.Path(), "QT_QPA_PLATFORM=offscreen", "QOR_DEVICE_DIR=" + home.Path()};
}

TEST(ConsoleProcess, SingleInstanceAndCleanShutDown) {
  test::TempHome home;
  const std::string exe = test::BinDir() + "QorMonitor";
  home.Write("qormonitor.pid", "1234567890\r\n");  // left by a killed console

  test::ChildProcess first;
  ASSERT_TRUE(first.Start(exe, {exe}, Env(home)));
  ASSERT_TRUE(first.WaitForOutput(kStopped, 20000)) << first.Output();
  const std::string pidText = std::to_string(first.Pid()) + "\r\n";
  EXPECT_EQ(home.Read("qormonitor.pid"), pidText);

  test::ChildProcess second;
  ASSERT_TRUE(second.Start(exe, {exe}, Env(home)));
  EXPECT_EQ(second.Wait(20000), 1);
  EXPECT_NE(second.Output().find(kAlreadyRunning), std::string::npos) << second.Output();
  EXPECT_EQ(home.Read("qormonitor.pid"), pidText) << "the running console's file is untouched";

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(20000), 0) << first.Output();
  EXPECT_FALSE(home.Exists("qormonitor.pid"));
}

TEST(ConsoleProcess, LockHeldByAnotherProcessRefusesStart) {
  test::TempHome home;
  const std::string exe = test::BinDir() + "QorMonitor";
  test::ChildProcess holder;
  // flock creates the file before it takes the lock: the holder says when it holds it.
  ASSERT_TRUE(holder.Start("/usr/bin/flock", {"flock", "-n", home.File("qormonitor.pid"), "sh", "-c",
                                              "echo locked; exec sleep 30"}));
  ASSERT_TRUE(holder.WaitForOutput("locked\n", 20000)) << holder.Output();
  test::ChildProcess console;
  ASSERT_TRUE(console.Start(exe, {exe}, Env(home)));
  EXPECT_EQ(console.Wait(20000), 1);
  EXPECT_NE(console.Output().find(kAlreadyRunning), std::string::npos) << console.Output();
  holder.Signal(SIGKILL);
}

TEST(ConsoleProcess, MissingProgramFolderIsReportedWithItsError) {
  const std::string exe = test::BinDir() + "QorMonitor";
  test::ChildProcess console;
  ASSERT_TRUE(console.Start(exe, {exe}, {"QOR_HOME=/nonexistent/qor/home", "QT_QPA_PLATFORM=offscreen"}));
  EXPECT_EQ(console.Wait(20000), 1);
  EXPECT_NE(console.Output().find("/nonexistent/qor/home/qormonitor.pid"), std::string::npos) << console.Output();
  EXPECT_NE(console.Output().find("No such file or directory"), std::string::npos);
  EXPECT_EQ(console.Output().find(kAlreadyRunning), std::string::npos);
}

// A second console on a desktop shows the refusal in a box and waits for the operator before it ends:
// a real X server (Xvfb), and the operator's Enter typed by xdotool.
TEST(ConsoleDesktop, SecondInstanceShowsTheRefusalAndWaitsForTheOperator) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/xdotool", X_OK) != 0) {
    GTEST_SKIP() << "needs Xvfb and xdotool";
  }
  test::ChildProcess x;
  ASSERT_TRUE(x.Start("/usr/bin/Xvfb", {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"}));
  ASSERT_TRUE(x.WaitForOutput("\n", 20000)) << x.Output();
  const std::string display = ":" + x.Output().substr(0, x.Output().find('\n'));

  test::TempHome home;
  const std::string exe = test::BinDir() + "QorMonitor";
  test::ChildProcess first;
  ASSERT_TRUE(first.Start(exe, {exe}, Env(home)));
  ASSERT_TRUE(first.WaitForOutput(kStopped, 20000)) << first.Output();

  test::ChildProcess second;
  ASSERT_TRUE(second.Start(exe, {exe},
                           {"QOR_HOME=" + home.Path(), "QOR_DEVICE_DIR=" + home.Path(), "QT_QPA_PLATFORM=xcb",
                            "DISPLAY=" + display}));
  ASSERT_TRUE(second.WaitForOutput(kAlreadyRunning, 20000)) << second.Output();
  // The box waits for the operator.
  ::usleep(1500 * 1000);
  int status = 0;
  EXPECT_EQ(::waitpid(second.Pid(), &status, WNOHANG), 0) << "the second console ended without waiting";

  // The operator presses Enter in the box.
  bool closed = false;
  for (int i = 0; i < 50 && !closed; ++i) {
    test::ChildProcess press;
    ASSERT_TRUE(press.Start("/usr/bin/xdotool",
                            {"xdotool", "search", "--name", "^QorMonitor$", "windowfocus", "--sync", "%1", "key",
                             "Return"},
                            {"DISPLAY=" + display}));
    press.Wait(10000);
    for (int j = 0; j < 10 && !closed; ++j) {
      ::usleep(100 * 1000);
      closed = ::kill(second.Pid(), 0) != 0 || ::waitpid(second.Pid(), &status, WNOHANG) == second.Pid();
    }
  }
  ASSERT_TRUE(closed) << second.Output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(home.Read("qormonitor.pid"), std::to_string(first.Pid()) + "\r\n");

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(20000), 0) << first.Output();
  x.Signal(SIGTERM);
  x.Wait(5000);
}

}  // namespace
}  // namespace qor
