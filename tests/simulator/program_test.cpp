// The programs: qorfiltersim in a temporary folder with its ctl form, and the console QorMonitor with
// and without it.

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "console/engine/qor_monitor_view.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

const char* kStopped = "监视计费器状态：停止";

struct CtlResult {
  int exitCode;
  std::string output;
};

CtlResult Ctl(const std::string& dir, const std::string& json) {
  const std::string exe = test::BinDir() + "qorfiltersim";
  test::ChildProcess ctl;
  if (!ctl.Start(exe, {exe, "ctl", "--dir", dir, json})) return {-1, ""};
  const int rc = ctl.Wait(20000);
  return {rc, ctl.Output()};
}

QJsonObject Dump(const std::string& dir) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(Ctl(dir, R"({"cmd":"dump"})").output)).object();
}

// Open device connections seen by the simulator, waiting up to 10 s for `expected`.
int Connections(const std::string& dir, int expected) {
  int seen = -1;
  for (int i = 0; i < 100; ++i) {
    seen = Dump(dir).value("connections").toInt(-1);
    if (seen == expected) break;
    ::usleep(100000);
  }
  return seen;
}

TEST(Program, SimulatorServesControlAndCleansUp) {
  test::TempHome home;
  const std::string dir = home.Path() + "dev";
  const std::string exe = test::BinDir() + "qorfiltersim";
  // A socket file left by a simulator that was killed is replaced.
  std::filesystem::create_directories(dir);
  {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, (dir + "/QorMonitor").c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  test::ChildProcess sim;
  ASSERT_TRUE(sim.Start(exe, {exe}, {"QOR_DEVICE_DIR=" + dir}));
  ASSERT_TRUE(sim.WaitForOutput("serving", 20000)) << sim.Output();

  const CtlResult dump = Ctl(dir, R"({"cmd":"dump"})");
  EXPECT_EQ(dump.exitCode, 0) << dump.output;
  EXPECT_NE(dump.output.find("\"running\": false"), std::string::npos) << dump.output;
  const CtlResult bad = Ctl(dir, "{bad json");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.output.find("\"ok\": false"), std::string::npos) << bad.output;
  EXPECT_EQ(Ctl(dir, R"({"cmd":"host","address":"10.0.0.7","mac":"00-0a-0b-0c-0d-0e"})").exitCode, 0);

  test::ChildProcess second;
  ASSERT_TRUE(second.Start(exe, {exe, "--dir", dir}));
  EXPECT_EQ(second.Wait(20000), 1);
  EXPECT_NE(second.Output().find("another simulator answers"), std::string::npos) << second.Output();
  EXPECT_EQ(Dump(dir).value("hosts").toArray().size(), 1) << "the first one still serves";

  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(20000), 0) << sim.Output();
  EXPECT_FALSE(std::filesystem::exists(dir + "/QorMonitor"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/QorMonitor.ctl"));
  EXPECT_EQ(Ctl(dir, R"({"cmd":"dump"})").exitCode, 2);

  test::ChildProcess usage;
  ASSERT_TRUE(usage.Start(exe, {exe, "--bogus"}));
  EXPECT_EQ(usage.Wait(20000), 2);
}

TEST(Program, ConsoleOpensTheDriverOfTheSimulator) {
  test::TempHome home;
  const std::string dir = home.Path() + "run";
  const std::string simExe = test::BinDir() + "qorfiltersim";
  const std::string consoleExe = test::BinDir() + "QorMonitor";
  test::ChildProcess sim;
  ASSERT_TRUE(sim.Start(simExe, {simExe, "--dir", dir}));
  ASSERT_TRUE(sim.WaitForOutput("serving", 20000)) << sim.Output();

  test::ChildProcess console;
  ASSERT_TRUE(console.Start(consoleExe, {consoleExe},
                            {"QOR_HOME=" + home.Path(), "QOR_DEVICE_DIR=" + dir, "QT_QPA_PLATFORM=offscreen"}));
  ASSERT_TRUE(console.WaitForOutput(kStopped, 20000)) << console.Output();
  EXPECT_EQ(console.Output().find(DRIVER_OPEN_FAILURE_TEXT), std::string::npos) << console.Output();
  EXPECT_EQ(Connections(dir, 1), 1);
  console.Signal(SIGTERM);
  EXPECT_EQ(console.Wait(20000), 0) << console.Output();
  EXPECT_EQ(Connections(dir, 0), 0) << "the console closed its device at shut-down";
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(20000), 0);
}

TEST(Program, ConsoleRunsOnWithoutTheDriver) {
  test::TempHome home;
  const std::string consoleExe = test::BinDir() + "QorMonitor";
  test::ChildProcess console;
  ASSERT_TRUE(console.Start(consoleExe, {consoleExe},
                            {"QOR_HOME=" + home.Path(), "QOR_DEVICE_DIR=" + home.Path() + "nothing-here",
                             "QT_QPA_PLATFORM=offscreen"}));
  ASSERT_TRUE(console.WaitForOutput(kStopped, 20000)) << console.Output();
  EXPECT_NE(console.Output().find(DRIVER_OPEN_FAILURE_TEXT), std::string::npos) << console.Output();
  // Still running: it ends on request like any console.
  console.Signal(SIGTERM);
  EXPECT_EQ(console.Wait(20000), 0) << console.Output();
}

}  // namespace
}  // namespace qor
