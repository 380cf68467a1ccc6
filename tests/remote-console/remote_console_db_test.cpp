// End to end: the console's engine in billing_host (its own process and loop, the test's simulator
// and database) runs the remote-management service; the remote console's core runs in the test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/common/basic_config.h"
#include "console/common/database_config.h"
#include "remote-console/remote_monitor_view.h"
#include "tests/database/store_fixture.h"
#include "tests/remote-console/remote_console_fakes.h"
#include "tests/remote/remote_fixture.h"
#include "tests/support/process_runner.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/temp_home.h"
#include "tests/support/testdb.h"

namespace qor::remote_console {
namespace {

class RemoteConsoleEndToEnd : public ::testing::Test {
 protected:
  static constexpr const char* LAN = "127.0.14.2";

  void SetUp() override {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    db_ = std::make_unique<test::TestDatabase>("qordb");
    ASSERT_TRUE(db_->Ok()) << db_->Error();
    test::LoadEditionScript(*db_);
    BasicConfig b;
    b.lanAddress = LAN;
    b.nat = 1;
    b.refreshInterval = 1;
    ASSERT_TRUE(SaveBasicConfig(console_.Path(), b));
    DatabaseConfig d;
    d.host = db_->Env().host;
    d.port = std::to_string(db_->Env().port);
    d.database = db_->Name();
    ASSERT_TRUE(SaveDatabaseConfig(console_.Path(), d));
    console_.Write("wanif.txt", "wan0->uplink\r\n");
    console_.Write("qorport.txt", "18014\r\n");
    port_ = test::FreeTcpPort();
    // Only the port: the console accepts the default password.
    console_.Write("remote.txt", std::to_string(port_) + "\r\n");
    fifo_ = console_.File("commands");
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    ASSERT_TRUE(host_.Start(test::BinDir() + "billing_host", {"billing_host", fifo_},
                            {"QOR_HOME=" + console_.Path(), "QOR_DEVICE_DIR=" + sim_.Dir()}));
    ASSERT_TRUE(host_.WaitForOutput("ready driver=1", 20000)) << host_.Output();
    commands_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(commands_, 0);
    // The remote console's own program folder.
    remote_.Write("remote.txt", std::to_string(port_) + "\r\n127.0.0.1\r\n");
  }
  void TearDown() override {
    view_.DisconnectRemote();
    if (commands_ >= 0) {
      Send("quit");
      ::close(commands_);
    }
    if (host_.Pid() > 0) host_.Wait(10000);
  }
  std::string Send(const std::string& command) {
    const std::size_t from = host_.Output().size();
    const std::string numbered = command + " #" + std::to_string(++sent_);
    const std::string line = numbered + "\n";
    if (::write(commands_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    // The test's loop is not needed by the host; only its own.
    host_.WaitForOutput("done " + numbered + " ", 30000);
    return host_.Output().substr(from);
  }
  int Rows(const std::string& sql) { return std::stoi(db_->Scalar(sql)); }

  test::TempHome console_;
  test::TempHome remote_;  // QOR_HOME of the test process from here on
  test::SimulatorFixture sim_;
  std::unique_ptr<test::TestDatabase> db_;
  test::ChildProcess host_;
  std::string fifo_;
  int commands_ = -1;
  int sent_ = 0;
  int port_ = 0;
  test::RecordingRemoteFrame frame_;
  test::RecordingNotifierR notifier_;
  test::ScriptedRemoteDialogs dialogs_;
  CQorMonitorView view_{frame_, notifier_, dialogs_};
};

TEST_F(RemoteConsoleEndToEnd, WatchAndDisconnectAUser) {
  ASSERT_NE(Send("start").find("running=1"), std::string::npos) << host_.Output();
  for (const char* a : {"10.14.1.1 alice", "10.14.1.2 bob", "10.14.1.3 carol"}) {
    ASSERT_NE(Send(std::string("admit ") + a).find("admitted 0"), std::string::npos) << host_.Output();
  }
  ASSERT_NE(Send("remote-start").find("remote=1"), std::string::npos) << host_.Output();

  view_.OnInitialUpdate();
  EXPECT_EQ(view_.ServerAddress().port, port_);
  view_.OnConnectRemoteServer();
  ASSERT_TRUE(test::WaitFor([&] { return view_.LoggedIn(); }, 10000))
      << (notifier_.messages.empty() ? "" : notifier_.messages.back());
  EXPECT_EQ(view_.Status(), (RemoteStatus{1, 1, 0}));
  EXPECT_EQ(frame_.running.back(), 1);
  // The first push at the console's next refresh tick.
  ASSERT_TRUE(test::WaitFor([&] { return view_.Users().RowCount() == 3; }, 10000)) << host_.Output();
  std::vector<std::string> addresses;
  for (const auto& r : view_.Users().Rows()) addresses.push_back(r[0]);
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.14.1.1", "10.14.1.2", "10.14.1.3"}));
  EXPECT_EQ(view_.Users().Text(view_.Users().RowOf("10.14.1.2"), 1), "bob");

  const int row = view_.Users().RowOf("10.14.1.2");
  ASSERT_TRUE(view_.CanDisconnectRow(row));
  view_.OnDisconnectSelected(row);
  EXPECT_TRUE(notifier_.messages.empty()) << notifier_.messages.front();
  EXPECT_EQ(view_.Users().RowCount(), 2);
  EXPECT_EQ(view_.Users().RowOf("10.14.1.2"), -1);
  EXPECT_EQ(frame_.countTexts.back(), "2");
  EXPECT_EQ(Rows("select count(*) from history where ipaddr='10.14.1.2'"), 1);
  // The next push agrees.
  const std::size_t pushes = frame_.statusTexts.size();
  ASSERT_TRUE(test::WaitFor([&] { return frame_.statusTexts.size() > pushes; }, 10000));
  EXPECT_EQ(view_.Users().RowCount(), 2);
  EXPECT_EQ(view_.Users().RowOf("10.14.1.2"), -1);
  EXPECT_NE(host_.Output().find("sessions=3"), std::string::npos);
}

}  // namespace
}  // namespace qor::remote_console
