#pragma once
// Runs one of the project's programs as a child process and reads its standard output.

#include <string>
#include <vector>

namespace qor::test {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program with args (argv[0] is program) and extra environment "NAME=value" entries.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {});
  // Waits until the output so far holds text; false after timeoutMs.
  bool WaitForOutput(const std::string& text, int timeoutMs);
  // Waits for the end; the exit code, or -1 after timeoutMs (the child is then killed).
  int Wait(int timeoutMs);
  void Signal(int sig);
  int Pid() const { return pid_; }
  const std::string& Output() const { return output_; }

 private:
  void Pump(int timeoutMs);
  int pid_ = -1;
  int outFd_ = -1;
  std::string output_;
  int exitCode_ = -2;
};

// The build's bin folder ($QOR_BIN_DIR), with a trailing "/".
std::string BinDir();

}  // namespace qor::test
