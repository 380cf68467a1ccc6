// The driver event thread over qorfiltersim (its device and control sockets) and the view's handler of
// its batches.
#include "console/engine/driver_event_thread.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonObject>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "console/engine/driver_api.h"
#include "console/engine/qor_monitor_view.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

using Clock = std::chrono::steady_clock;

// Sends one command over the simulator's control socket, as an operator's tool would; the answer line.
std::string ControlSocket(const std::string& dir, const std::string& json) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = dir + "/QorMonitor.ctl";
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string line = json + "\n";
    if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      char ch = 0;
      while (::read(fd, &ch, 1) == 1 && ch != '\n') answer += ch;
    }
  }
  ::close(fd);
  return answer;
}

// Runs the loop until done() or the guard runs out (a hang guard, not a timing check).
template <typename Done>
bool ProcessUntil(Done done, std::chrono::milliseconds guard = std::chrono::seconds(10)) {
  const auto until = Clock::now() + guard;
  while (!done()) {
    if (Clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class EventThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    view_ = std::make_unique<CQorMonitorView>(app_, frame_, notifier_, clock_, sleeper_);
    view_->OnInitialUpdate();
    ASSERT_TRUE(view_->DriverOpen());
    view_->ResetSessionTable();
    view_->Basic().siteLogging = 1;
    view_->Basic().urlLogging = 1;
    view_->Basic().visitLogPath = home_.File("iplog.txt");
    eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(eventFd_, 0);
    ASSERT_NE(Dll().DLL_FUNC_14(view_->DriverHandle(), 1, eventFd_), 0u);
    auto r = std::make_unique<CSessionRecord>();
    r->address = htonl(0x0A000005);
    r->addressText = "10.0.0.5";
    r->userId = "u1";
    CSessionRecord* raw = r.get();
    ASSERT_GE(view_->AddSessionSlot(r), 0);
    view_->OnlineList().AppendRow({"10.0.0.5", "u1", "", "", "", "", "", ""}, raw);
    ASSERT_NE(Dll().DLL_FUNC_16(view_->DriverHandle(), raw->address, 0, 0, 0), 0u);
  }
  void TearDown() override {
    view_->EventThread().Stop();
    view_.reset();
    if (eventFd_ >= 0) ::close(eventFd_);
    // A worker left to finish on its own must be gone before the program ends.
    EXPECT_TRUE(ProcessUntil([] { return CDriverEventThread::DetachedWorkers() == 0; }));
  }
  qint64 Calls(const char* key) { return sim_.Dump().value("calls").toObject().value(key).toInteger(); }
  std::string VisitLog() { return home_.Read("iplog.txt"); }

  test::TempHome home_;
  test::SimulatorFixture sim_;
  CConsoleAppState app_;
  test::RecordingFrame frame_;
  test::RecordingNotifier notifier_;
  test::FakeClock clock_;
  test::RecordingSleeper sleeper_;
  std::unique_ptr<CQorMonitorView> view_;
  int eventFd_ = -1;
};

std::vector<std::uint8_t> Record(std::uint8_t type, std::uint32_t hostOrder) {
  const std::uint32_t a = htonl(hostOrder);
  std::vector<std::uint8_t> r(5);
  r[0] = type;
  std::memcpy(r.data() + 1, &a, 4);
  return r;
}

TEST_F(EventThreadTest, HandlerReadsOneUrlLogPerUrlEvent) {
  struct Case {
    int line;
    std::vector<std::uint8_t> batch;
    qint64 urlLogReads;
  };
  std::vector<std::uint8_t> twenty;
  for (const auto& r : {Record(5, 0x0A000005), Record(3, 0x0A000005), Record(7, 1), Record(0, 0)}) {
    twenty.insert(twenty.end(), r.begin(), r.end());
  }
  std::vector<std::uint8_t> seven = Record(5, 0x0A000005);
  seven.push_back(5);  // a fragment: type 5, address 0.0.0.0
  seven.push_back(9);
  std::vector<std::uint8_t> full;
  while (full.size() < 1024) full.push_back(full.size() % 5 == 0 ? 3 : 0);
  full[1020] = 5;  // the 205th record is a fragment of one byte: type 5, address 0
  std::vector<std::uint8_t> oversized(full);
  oversized.resize(1500, 5);  // beyond 1,024 bytes: clamped, so none of these count
  const Case cases[] = {
      {__LINE__, twenty, 1}, {__LINE__, seven, 2}, {__LINE__, full, 1}, {__LINE__, oversized, 1}, {__LINE__, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const qint64 before = Calls("g33/d0");
    view_->OnDriverEvents(QByteArray(reinterpret_cast<const char*>(c.batch.data()), static_cast<qsizetype>(c.batch.size())));
    EXPECT_EQ(Calls("g33/d0") - before, c.urlLogReads);
  }
}

TEST_F(EventThreadTest, UrlQueuedThroughTheControlSocketReachesTheVisitLog) {
  ASSERT_TRUE(view_->EventThread().Start(eventFd_));
  const std::string answer =
      ControlSocket(sim_.Dir(), R"({"cmd":"url","address":"10.0.0.5","url":"www.a.com/first","time":3500})");
  ASSERT_NE(answer.find("\"ok\":true"), std::string::npos) << answer;
  ASSERT_TRUE(ProcessUntil([&] { return VisitLog().find("www.a.com/first") != std::string::npos; }));
  EXPECT_EQ(VisitLog(), GbkFromUtf8("用户名：u1，使用IP地址：10.0.0.5，开始时间：2023-11-15 06:11:40，结束时间：未知。\r\n"
                                    "      访问过的网站URL：www.a.com/first。\r\n"));
  // A second URL after the first round: the worker was waiting again.
  ControlSocket(sim_.Dir(), R"({"cmd":"url","address":"10.0.0.5","url":"www.a.com/second","time":3501})");
  ASSERT_TRUE(ProcessUntil([&] { return VisitLog().find("www.a.com/second") != std::string::npos; }));

  // A stop while the worker waits: it ends, without a notice, and its device connection closes.
  view_->EventThread().Stop();
  EXPECT_FALSE(view_->EventThread().Running());
  EXPECT_TRUE(view_->EventThread().Ended());
  EXPECT_TRUE(notifier_.messages.empty());
  EXPECT_EQ(sim_.WaitForConnections(1), 1);  // the view's own
}

TEST_F(EventThreadTest, AnIdleSecondCostsAtMostTwoFetches) {
  const qint64 before = Calls("g15/d0");
  ASSERT_TRUE(view_->EventThread().Start(eventFd_));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LE(Calls("g15/d0") - before, 2);
  view_->EventThread().Stop();
}

TEST_F(EventThreadTest, WithoutADeviceTheWorkerEndsAtOnce) {
  const std::string empty = home_.File("nodevice");
  std::filesystem::create_directory(empty);
  ::setenv("QOR_DEVICE_DIR", empty.c_str(), 1);
  ASSERT_TRUE(view_->EventThread().Start(eventFd_));
  EXPECT_TRUE(ProcessUntil([&] { return view_->EventThread().Ended(); }));
  ::setenv("QOR_DEVICE_DIR", sim_.Dir().c_str(), 1);
  view_->EventThread().Stop();
  EXPECT_TRUE(notifier_.messages.empty());
  // A new run works again.
  ASSERT_TRUE(view_->EventThread().Start(eventFd_));
  ControlSocket(sim_.Dir(), R"({"cmd":"url","address":"10.0.0.5","url":"again","time":3500})");
  EXPECT_TRUE(ProcessUntil([&] { return VisitLog().find("again") != std::string::npos; }));
}

TEST_F(EventThreadTest, AWorkerStuckInARequestIsLeftAfterTheBound) {
  ASSERT_TRUE(view_->EventThread().Start(eventFd_));
  const QJsonObject fail = sim_.Control(QJsonObject{
      {"cmd", "fail"}, {"group", 15}, {"direction", 0}, {"mode", "delay"}, {"ms", 3000}, {"count", 1}});
  ASSERT_TRUE(fail.value("ok").toBool());
  sim_.Control(QJsonObject{{"cmd", "event"}, {"type", 5}, {"address", "10.0.0.5"}});
  // The worker sits in the delayed fetch once the simulator has counted it.
  ASSERT_TRUE(ProcessUntil([&] { return Calls("g15/d0") >= 1; }));
  view_->EventThread().Stop();
  EXPECT_FALSE(view_->EventThread().Running());
  ASSERT_EQ(notifier_.messages.size(), 1u);
  // The worker finishes on its own once the answer comes; TearDown waits for it.
}

// A driver loaded afresh closes the worker's connection; the next signal finds the worker opening the
// device again, and the view's own connection comes back with the refresh.
TEST_F(EventThreadTest, TheWorkerFetchesFromADriverThatCameBack) {
  ASSERT_TRUE(view_->EventThread().Start(eventFd_));
  ASSERT_EQ(sim_.WaitForConnections(2), 2);
  sim_.Restart(true);
  view_->Table().RecordOf(htonl(0x0A000005))->clientLogin = 1;  // never idle in the refresh
  view_->RefreshSessions();  // fails on the closed connection
  view_->RefreshSessions();  // on a fresh one
  ASSERT_TRUE(view_->DriverAnswering());
  ControlSocket(sim_.Dir(), R"({"cmd":"url","address":"10.0.0.5","url":"after-restart","time":3500})");
  EXPECT_TRUE(ProcessUntil([&] { return VisitLog().find("after-restart") != std::string::npos; }));
  EXPECT_EQ(sim_.WaitForConnections(2), 2);
}

TEST_F(EventThreadTest, ManyStartsAndStopsWithEventsFlowing) {
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(view_->EventThread().Start(eventFd_));
    sim_.Control(QJsonObject{{"cmd", "event"}, {"type", 5}, {"address", "10.0.0.5"}});
    if (i % 2 == 0) QCoreApplication::processEvents();
    view_->EventThread().Stop();
    ASSERT_TRUE(view_->EventThread().Ended());
  }
  QCoreApplication::processEvents();
  EXPECT_TRUE(notifier_.messages.empty());
  EXPECT_EQ(sim_.WaitForConnections(1), 1);
}

}  // namespace
}  // namespace qor
