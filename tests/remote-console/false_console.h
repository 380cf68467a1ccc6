#pragma once
// A false console for the remote console: socat listens on a free port of 127.0.0.1 and runs
// peers/false_server.sh for each connection, with the scenario the test names. The script keeps what
// it received in a folder of its own, apart from the program folder.

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/remote/remote_fixture.h"
#include "tests/support/paths.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_home.h"

namespace qor::test {

class FalseConsole {
 public:
  // Starts the false console with scenario, its folder beside home's program folder, and points
  // home's remote.txt at it. False when socat did not come up.
  bool Start(const std::string& scenario, const TempHome& home) {
    dir_ = home.Path() + "peer";
    ::mkdir(dir_.c_str(), 0700);
    port_ = FreeTcpPort();
    if (!socat_.Start("/usr/bin/socat",
                      {"socat", "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,fork,reuseaddr",
                       "SYSTEM:sh " + SourceDir() + "/tests/remote-console/peers/false_server.sh"},
                      {"SCENARIO=" + scenario, "DIR=" + dir_})) {
      return false;
    }
    // socat listens once it has started; connects before that are refused.
    if (!WaitFor([&] { return Listening(); }, 5000)) return false;
    home.Write("remote.txt", std::to_string(port_) + "\r\n127.0.0.1\r\n");
    return true;
  }
  int Port() const { return port_; }
  // A file the script wrote into its folder; empty when none.
  std::string Read(const std::string& name) const { return ReadFileBytes(dir_ + "/" + name); }
  std::string Output() { return socat_.Output(); }

 private:
  // Whether the kernel's table has 127.0.0.1:port in the listening state. socat binds before it
  // listens, so a port that merely cannot be bound again may still refuse a connect.
  bool Listening() const {
    std::ifstream table("/proc/net/tcp");
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port_));
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, address, remote, state;
      if (fields >> slot >> address >> remote >> state && address == local && state == "0A") return true;
    }
    return false;
  }

  ChildProcess socat_;
  std::string dir_;
  int port_ = 0;
};

}  // namespace qor::test
