// dhcp_host --lan ADDR
// Holds the DHCP server on the interface of ADDR on a Qt loop, as the console does while billing runs
// with client isolation on: a temporary program folder with 200 fixed MACs (02:00:00:00:00:00 up to
// 02:00:00:00:00:c7), segment LAN + 1, range 10-254, 12 h external leases and one DNS server. Prints
// "ready" once bound; ends on SIGINT or SIGTERM. Needs root (port 67, the device binding).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "console/common/clock.h"
#include "console/common/net_text.h"
#include "console/dhcp/dhcp_files.h"
#include "console/dhcp/dhcp_server.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  (void)!::write(g_signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--lan") != 0) {
    std::fprintf(stderr, "usage: dhcp_host --lan ADDR\n");
    return 2;
  }
  const auto lan = qor::ParseAddress(argv[2]);
  if (!lan) {
    std::fprintf(stderr, "dhcp_host: --lan %s is not an IPv4 address\n", argv[2]);
    return 2;
  }
  char folderTemplate[] = "/tmp/dhcp_host.XXXXXX";
  if (::mkdtemp(folderTemplate) == nullptr) return 1;
  const std::string folder = std::string(folderTemplate) + "/";
  const unsigned segment = ((qor::NetToHost32(*lan) >> 8) & 0xFFu) == 253 ? 252 : ((qor::NetToHost32(*lan) >> 8) & 0xFFu) + 1;
  qor::WriteDhcpConfig(folder + qor::DHCP_CONFIG_FILE, {segment, 10, 254, 12, {*lan}});
  std::vector<qor::DhcpFixedClient> fixed;
  for (int i = 0; i < 200; ++i) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "02-00-00-00-%02X-%02X", i >> 8, i & 0xFF);
    fixed.push_back({"pc" + std::to_string(i), mac, 0});
  }
  qor::WriteDhcpFixedClients(folder + qor::DHCP_FIXED_FILE, fixed);

  QCoreApplication app(argc, argv);
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  QSocketNotifier stopRequest(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&stopRequest, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  qor::RealClock clock;
  qor::CDhcpServerWnd server(clock, [](const std::string& text) { std::fprintf(stderr, "dhcp_host: %s\n", text.c_str()); });
  server.Create(*lan, "", folder);
  if (server.Start(*lan, "") != 1) return 1;
  std::printf("dhcp_host: ready on %s, segment %u, folder %s\n", argv[2], segment, folder.c_str());
  std::fflush(stdout);
  const int rc = app.exec();
  server.Destroy();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return rc;
}
