// captive_host --lan ADDR --portal-url URL
// Holds the captive DNS responder (UDP 11112) and the HTTP redirect (TCP 11111) on ADDR on a Qt loop,
// as the console does while billing runs with web login and DNS takeover on. DNS answers carry the
// portal URL's host, derived as billing start derives it. Ends on SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "console/access/dns_packet.h"
#include "console/access/dns_responder.h"
#include "console/access/http_redirect.h"
#include "console/common/clock.h"
#include "console/common/net_text.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  (void)!::write(g_signalPipe[1], &byte, 1);
}

// The host billing start answers with: the lower-cased text after "http://" up to the next "/", cut
// at the first ":"; the LAN address text when there is no "http://" or no "/" after the host.
std::string PortalHost(const std::string& url, const std::string& lan) {
  std::string lower = url;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::size_t scheme = lower.find("http://");
  if (scheme == std::string::npos) return lan;
  const std::size_t start = scheme + 7;
  const std::size_t slash = lower.find('/', start);
  if (slash == std::string::npos) return lan;
  std::string host = lower.substr(start, slash - start);
  if (const std::size_t colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  return host;
}

int Usage() {
  std::fprintf(stderr, "usage: captive_host --lan ADDR --portal-url URL\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string lanText, portalUrl;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--lan") == 0) {
      lanText = argv[i + 1];
    } else if (std::strcmp(argv[i], "--portal-url") == 0) {
      portalUrl = argv[i + 1];
    } else {
      return Usage();
    }
  }
  if (argc % 2 == 0 || lanText.empty() || portalUrl.empty()) return Usage();
  const auto lan = qor::ParseAddress(lanText);
  if (!lan) {
    std::fprintf(stderr, "captive_host: --lan %s is not an IPv4 address\n", lanText.c_str());
    return 2;
  }
  const std::string hostText = PortalHost(portalUrl, lanText);
  const auto answer = qor::ParseAddress(hostText);
  if (!answer) {
    std::fprintf(stderr, "captive_host: the portal host %s is not an IPv4 address\n", hostText.c_str());
    return 2;
  }

  QCoreApplication app(argc, argv);
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  QSocketNotifier stopRequest(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&stopRequest, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  qor::RealClock clock;
  qor::HttpRedirectServer redirect(clock, [](const std::string& text) {
    std::fprintf(stderr, "captive_host: %s\n", text.c_str());
  });
  if (!redirect.RedirectServerStart(*lan, portalUrl)) return 1;
  qor::CDnsResponderWnd dns;
  dns.Create();
  if (!dns.Start(*lan, *answer)) {
    std::fprintf(stderr, "captive_host: cannot bind UDP %s:%u\n", lanText.c_str(), qor::DNS_REDIRECT_PORT);
    return 1;
  }
  // The console sweeps on timer 1, every refresh interval; the shortest interval is 1 s.
  QTimer timer1;
  QObject::connect(&timer1, &QTimer::timeout, &redirect, &qor::HttpRedirectServer::RedirectSweepIdle);
  timer1.start(1000);

  std::printf("captive_host: ready: DNS %s:%u answers %s, HTTP %s:%u redirects to %s\n", lanText.c_str(),
              qor::DNS_REDIRECT_PORT, hostText.c_str(), lanText.c_str(), qor::HTTP_REDIRECT_PORT,
              portalUrl.c_str());
  std::fflush(stdout);
  const int rc = app.exec();
  dns.Destroy();
  redirect.RedirectServerStop();
  return rc;
}
