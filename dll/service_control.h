#pragma once
// Starting and stopping the driver's service through systemctl, with the runner and the waits
// replaceable so tests can play systemd's part.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::dll {

// What a program run gave back: its exit code (-1 when it could not run) and its standard output.
struct ProgramResult {
  int exitCode = -1;
  std::string output;
};

// Runs argv (argv[0] looked up in PATH) without a shell and waits for it.
using ProgramRunner = std::function<ProgramResult(const std::vector<std::string>& argv)>;
// Blocks for the given milliseconds.
using Sleeper = std::function<void(int ms)>;

// The real runner: posix_spawnp with standard input and error on /dev/null, standard output captured
// (the first 4,096 bytes kept).
ProgramResult RunProgram(const std::vector<std::string>& argv);

// Replaces the runner, the sleeper and the poll interval (2,000 ms); empty functions restore the real
// ones. For tests; not thread-safe against a running start.
void SetServiceControl(ProgramRunner runner, Sleeper sleeper, int pollIntervalMs);

// A systemd unit name we pass on: 1 to 255 characters of letters, digits and ":-_.\@", not starting
// with "-" (it would read as an option).
bool IsValidUnitName(std::string_view name);

// systemctl start, then systemctl is-active every poll interval while it answers "activating", for
// at most 60 s of waiting. 1 only when the unit was seen active; 0 otherwise.
unsigned StartService(const std::string& unit);

// systemctl stop --no-block; 1 when systemctl accepted the request.
unsigned StopService(const std::string& unit);

}  // namespace qor::dll
