#pragma once
// A false console for the remote console: socat listens on a free port of 127.0.0.1 and runs
// peers/false_server.sh for each connection, with the scenario the test names. The script keeps what
// it received in a folder of its own, apart from the program folder.

#include <sys/stat.h>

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
  bool Listening() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool inUse = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(fd);
    return inUse;
  }

  ChildProcess socat_;
  std::string dir_;
  int port_ = 0;
};

}  // namespace qor::test
