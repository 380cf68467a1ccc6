// The real QorLogin, offscreen: one copy per user, and a clean end on SIGTERM and SIGHUP.
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "login-client/login_instance.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

std::vector<std::string> Env(const test::TempHome& home) {
  return {"QOR_HOME=" + home.Path(), "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + home.File("run"),
          "XDG_CONFIG_HOME=" + home.File("config"), "XDG_DATA_HOME=" + home.File("data")};
}

// Waits until the lock file names the child: it then holds the lock.
bool WaitForLock(const test::TempHome& home, int pid) {
  const std::string expected = std::to_string(pid) + "\r\n";
  for (int i = 0; i < 1000; ++i) {
    if (home.Read("run/QorLogin.lock") == expected) return true;
    ::usleep(20000);
  }
  return false;
}

TEST(QorLoginProcess, SecondCopyIsRefusedAndSignalsEndCleanly) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    test::TempHome home;
    std::filesystem::create_directories(home.File("run"));
    ::chmod(home.File("run").c_str(), 0700);
    const std::string exe = test::BinDir() + "QorLogin";

    test::ChildProcess first;
    ASSERT_TRUE(first.Start(exe, {exe}, Env(home)));
    ASSERT_TRUE(WaitForLock(home, first.Pid())) << first.Output();

    test::ChildProcess second;
    ASSERT_TRUE(second.Start(exe, {exe}, Env(home)));
    EXPECT_EQ(second.Wait(20000), 1);
    EXPECT_NE(second.Output().find(MSG_ONLY_ONE_CLIENT), std::string::npos) << second.Output();

    first.Signal(signal);
    EXPECT_EQ(first.Wait(20000), 0) << first.Output();
    EXPECT_FALSE(home.Exists("run/QorLogin.lock"));
  }
}

}  // namespace
}  // namespace qor
