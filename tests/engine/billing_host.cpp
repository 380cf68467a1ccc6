// The session engine alone on a Qt loop, for tests that run it inside a network namespace (ip netns
// exec). It starts as the console does (program folder $QOR_HOME, driver in $QOR_DEVICE_DIR) and then
// takes one command per line from the FIFO named by its argument, answering each on standard output:
//   start | stop | shutdown          billing, or the shut-down's stop and the view's destroy
//   admit ADDRESS USERID             a login-client session
//   change                           lines 2, 5 and 8 of config.txt changed in memory (and 1 and 4)
//   end ADDRESS                      ends the address's session (EndSession)
//   pppoe-tick 1|2                   a tick of the PPPoE service's timer 1 or 2
//   advance-ms MS                    the console's monotonic clock jumps MS ahead (silence checks)
//   portal-queue                     the portal's queued logins are read now
//   remote-start                     the remote-management service (port and proof of remote.txt)
//   quit
// Words after a command are ignored. Notices print as "notice TEXT"; each command ends with
// "done LINE running=0|1 sessions=N".
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <sstream>
#include <string>

#include "console/common/clock.h"
#include "console/common/net_text.h"
#include "console/engine/qor_monitor_view.h"

namespace {

using namespace qor;

class PrintingNotifier final : public IOperatorNotifier {
 public:
  void Notify(const std::string& text) override { std::printf("notice %s\n", text.c_str()); }
  int Ask(const std::string& text, int) override {
    std::printf("question %s\n", text.c_str());
    return AnswerYes;
  }
};

class PrintingFrame final : public IConsoleFrame {
 public:
  void ShowRunningControls(int running) override { std::printf("controls %d\n", running); }
  void SetStatusText(const std::string&) override {}
  void SetCountText(const std::string&) override {}
};

// The real clock, whose monotonic milliseconds a test can move ahead: a minute of a client's silence
// takes no minute of the test.
class ShiftedClock final : public IClock {
 public:
  std::int64_t Now() const override { return real_.Now(); }
  LocalTimeFields Local(std::int64_t seconds) const override { return real_.Local(seconds); }
  std::uint64_t MonotonicMs() const override { return real_.MonotonicMs() + shiftMs; }
  std::uint32_t SecondsSinceBoot() const override { return real_.SecondsSinceBoot(); }
  std::uint64_t UptimeSeconds() const override { return real_.UptimeSeconds(); }
  std::uint64_t shiftMs = 0;

 private:
  RealClock real_;
};

// The waits of billing's start and stop pass at once.
class NoWaitSleeper final : public ISleeper {
 public:
  void Sleep(unsigned) override {}
};

void Run(CQorMonitorView& view, ShiftedClock& clock, const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "start") {
    view.StartStopBilling(1);
  } else if (command == "stop") {
    view.StartStopBilling(0);
  } else if (command == "shutdown") {
    view.OnDestroy();
  } else if (command == "admit") {
    std::string address;
    std::string user;
    in >> address >> user;
    std::printf("admitted %d\n", view.AdmitSessionFromClientLogin(ParseAddress(address).value_or(0), user, user,
                                                                   "计时", 0, 0, ""));
  } else if (command == "change") {
    BasicConfig& b = view.Basic();
    b.webLogin = b.webLogin != 0 ? 0 : 1;
    b.arpProbing = b.arpProbing != 0 ? 0 : 1;
    b.clientAntiProxy = b.clientAntiProxy != 0 ? 0 : 1;
    b.lanAddress.clear();
    b.refreshInterval = 0;
  } else if (command == "end") {
    std::string address;
    in >> address;
    view.EndSession(ParseAddress(address).value_or(0));
  } else if (command == "pppoe-tick") {
    int id = 0;
    in >> id;
    view.PppoeServer().OnTimer(id);
  } else if (command == "advance-ms") {
    std::uint64_t ms = 0;
    in >> ms;
    clock.shiftMs += ms;
  } else if (command == "portal-queue") {
    view.ProcessPortalLoginQueue();
  } else if (command == "remote-start") {
    view.RemoteServerStart();
    std::printf("remote=%d\n", view.RemoteServerRunning() ? 1 : 0);
  } else if (command == "quit") {
    QCoreApplication::quit();
  } else {
    std::printf("unknown %s\n", command.c_str());
  }
  std::printf("done %s running=%d sessions=%d\n", line.c_str(), view.BillingRunning() ? 1 : 0,
              view.Table().onlineCount);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: billing_host FIFO\n");
    return 2;
  }
  // Read and write: the FIFO never reports an end while the test has not opened it yet.
  const int fd = ::open(argv[1], O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::perror("billing_host: open");
    return 2;
  }
  CConsoleAppState state;
  PrintingNotifier notifier;
  PrintingFrame frame;
  ShiftedClock clock;
  NoWaitSleeper sleeper;
  CQorMonitorView view(state, frame, notifier, clock, sleeper);
  view.OnInitialUpdate();
  std::printf("ready driver=%d\n", view.DriverOpen() ? 1 : 0);
  std::fflush(stdout);

  std::string pending;
  QSocketNotifier reader(fd, QSocketNotifier::Read);
  QObject::connect(&reader, &QSocketNotifier::activated, [&] {
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      Run(view, clock, line);
    }
  });
  const int rc = app.exec();
  view.OnDestroy();
  ::close(fd);
  return rc;
}
