// upnp_host --lan ADDR [--wan ADDR] [--allow ADDR]...
// A headless console view (program folder $QOR_HOME, which holds igd.xml and conn.xml; driver in
// $QOR_DEVICE_DIR) whose UPnP gateway device runs on ADDR as billing starts it, with the --allow
// addresses admitted, on a Qt loop. For upnp_bench.sh and by hand. Ends on SIGINT or SIGTERM, taking
// its mappings back from the driver as the console's shut-down does.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "console/common/clock.h"
#include "console/common/net_text.h"
#include "console/engine/qor_monitor_view.h"
#include "console/upnp/upnp_gateway.h"

namespace {

using namespace qor;

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  (void)!::write(g_signalPipe[1], &byte, 1);
}

class PrintingNotifier final : public IOperatorNotifier {
 public:
  void Notify(const std::string& text) override { std::fprintf(stderr, "upnp_host: %s\n", text.c_str()); }
  int Ask(const std::string&, int) override { return AnswerOk; }
};

class QuietFrame final : public IConsoleFrame {
 public:
  void ShowRunningControls(int) override {}
  void SetStatusText(const std::string&) override {}
  void SetCountText(const std::string&) override {}
};

class NoWaitSleeper final : public ISleeper {
 public:
  void Sleep(unsigned) override {}
};

int Usage() {
  std::fprintf(stderr, "usage: upnp_host --lan ADDR [--wan ADDR] [--allow ADDR]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string lan, wan;
  std::vector<std::uint32_t> allowed;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--lan") == 0) {
      lan = argv[i + 1];
    } else if (std::strcmp(argv[i], "--wan") == 0) {
      wan = argv[i + 1];
    } else if (std::strcmp(argv[i], "--allow") == 0) {
      const auto a = ParseAddress(argv[i + 1]);
      if (!a) return Usage();
      allowed.push_back(*a);
    } else {
      return Usage();
    }
  }
  if (argc % 2 == 0 || !ParseAddress(lan)) return Usage();

  QCoreApplication app(argc, argv);
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  QSocketNotifier stopRequest(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&stopRequest, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  CConsoleAppState state;
  PrintingNotifier notifier;
  QuietFrame frame;
  RealClock clock;
  NoWaitSleeper sleeper;
  CQorMonitorView view(state, frame, notifier, clock, sleeper);
  view.OnInitialUpdate();
  view.Basic().lanAddress = lan;
  CUpnpGatewayWnd& device = view.UpnpGateway();
  device.Start(view.ProgramFolderPath(), lan, wan);
  for (const std::uint32_t a : allowed) device.AllowClient(a);
  if (!device.Listening()) {
    std::fprintf(stderr, "upnp_host: cannot listen on %s:1900\n", lan.c_str());
    return 1;
  }
  std::printf("upnp_host: ready: %s:1900 driver=%d ssdp=%d\n", lan.c_str(), view.DriverOpen() ? 1 : 0,
              device.SsdpSocket() >= 0 ? 1 : 0);
  std::fflush(stdout);
  const int rc = app.exec();
  view.OnDestroy();
  return rc;
}
