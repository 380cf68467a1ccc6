// qorportalsim: the web portal stand-in for tests and the local demo.
//   qorportalsim --listen ADDR:PORT [--control SOCKET] [--db USER@HOST:PORT/DATABASE] [--account USERID]...
// The database password, when there is one, comes from $QORPORTALSIM_DB_PASSWORD. Runs until SIGTERM,
// SIGINT or SIGHUP.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "simulator/portal/portal_sim.h"

namespace {

using qor::portalsim::CPortalSim;

int Usage(const char* why) {
  std::fprintf(stderr,
               "qorportalsim: %s\nusage: qorportalsim --listen ADDR:PORT [--control SOCKET] "
               "[--db USER@HOST:PORT/DATABASE] [--account USERID]...\n",
               why);
  return 2;
}

bool ParseListen(const std::string& text, CPortalSim::Options& options) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long value = std::stoul(port);
  if (value > 65535) return false;
  options.listenAddress = text.substr(0, colon);
  options.port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CPortalSim::Options options;
  std::string dbUrl;
  std::vector<std::string> accounts;
  bool haveListen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage(("missing value after " + arg).c_str());
    const std::string value = argv[++i];
    if (arg == "--listen") {
      if (!ParseListen(value, options)) return Usage("--listen wants ADDR:PORT");
      haveListen = true;
    } else if (arg == "--control") {
      options.controlPath = value;
    } else if (arg == "--db") {
      dbUrl = value;
    } else if (arg == "--account") {
      accounts.push_back(value);
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }
  if (!haveListen) return Usage("--listen is required");

  // The signals are taken by sigwait below; block them before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  CPortalSim sim;
  std::string error;
  if (!dbUrl.empty()) {
    auto config = qor::portalsim::ParseDbUrl(dbUrl);
    if (!config) return Usage("--db wants USER@HOST:PORT/DATABASE");
    if (const char* password = std::getenv("QORPORTALSIM_DB_PASSWORD")) config->password = password;
    // The pages work without the database; only card activation in qordb and the queue rows need it.
    if (!sim.ConnectDatabase(*config, &error)) {
      std::fprintf(stderr, "qorportalsim: %s; running without a database\n", error.c_str());
    }
  }
  for (const auto& userId : accounts) {
    qor::portalsim::PortalAccount account;
    account.userId = userId;
    account.remaintime = "86400";
    account.remaindata = "10485760";
    sim.SetAccount(account);
  }
  if (!sim.Start(options, &error)) {
    std::fprintf(stderr, "qorportalsim: %s\n", error.c_str());
    return 1;
  }
  std::printf("qorportalsim: listening on %s:%u\n", options.listenAddress.c_str(), static_cast<unsigned>(sim.Port()));
  std::fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  sim.Stop();
  return 0;
}
