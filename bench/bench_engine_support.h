#pragma once
// What the engine benchmarks share: a frame and notifier that keep quiet, a sleeper that does not
// sleep, the scripts/testdb.sh server's env file and a temporary folder.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "console/common/clock.h"
#include "console/engine/console_interfaces.h"

namespace qor::bench {

struct QuietFrame final : IConsoleFrame {
  void ShowRunningControls(int) override {}
  void SetStatusText(const std::string&) override {}
  void SetCountText(const std::string&) override {}
};
struct QuietNotifier final : IOperatorNotifier {
  void Notify(const std::string& text) override { std::fprintf(stderr, "notice: %s\n", text.c_str()); }
  int Ask(const std::string&, int) override { return AnswerYes; }
};
struct NoSleep final : ISleeper {
  void Sleep(unsigned) override {}
};

// The NAME=value lines of dir/env, as scripts/testdb.sh writes them.
inline std::map<std::string, std::string> ReadEnv(const std::string& dir) {
  std::map<std::string, std::string> env;
  std::ifstream in(dir + "/env");
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

inline std::string MakeTempDir(const char* prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace qor::bench
