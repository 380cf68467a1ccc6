#include "dll/service_control.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qor::dll {
namespace {

// Waiting for a unit that keeps "activating" ends after this much time.
constexpr int START_WAIT_LIMIT_MS = 60000;

struct Hooks {
  ProgramRunner runner;
  Sleeper sleeper;
  int pollIntervalMs = 2000;
};

std::mutex g_hooksLock;

// The replaceable hooks, made on first use: the library runs no code when it is loaded.
Hooks& InstalledHooks() {
  static Hooks hooks;
  return hooks;
}

Hooks CurrentHooks() {
  std::lock_guard<std::mutex> hold(g_hooksLock);
  Hooks h = InstalledHooks();
  if (!h.runner) h.runner = RunProgram;
  if (!h.sleeper) h.sleeper = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  return h;
}

std::string Trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv) {
  ProgramResult result;
  if (argv.empty()) return result;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return result;
  }
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (result.output.size() < 4096) result.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void SetServiceControl(ProgramRunner runner, Sleeper sleeper, int pollIntervalMs) {
  std::lock_guard<std::mutex> hold(g_hooksLock);
  Hooks& h = InstalledHooks();
  h.runner = std::move(runner);
  h.sleeper = std::move(sleeper);
  h.pollIntervalMs = pollIntervalMs > 0 ? pollIntervalMs : 2000;
}

bool IsValidUnitName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '-') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                    c == '-' || c == '_' || c == '.' || c == '\\' || c == '@';
    if (!ok) return false;
  }
  return true;
}

unsigned StartService(const std::string& unit) {
  if (!IsValidUnitName(unit)) return 0;
  const Hooks hooks = CurrentHooks();
  // "--" ends the options, so the unit name can never be read as one.
  if (hooks.runner({"systemctl", "start", "--", unit}).exitCode != 0) return 0;
  int waited = 0;
  for (;;) {
    const std::string state = Trimmed(hooks.runner({"systemctl", "is-active", "--", unit}).output);
    if (state == "active") return 1;
    // A unit that never leaves "activating" must not hold the caller for ever.
    if (state != "activating" || waited >= START_WAIT_LIMIT_MS) return 0;
    hooks.sleeper(hooks.pollIntervalMs);
    waited += hooks.pollIntervalMs;
  }
}

unsigned StopService(const std::string& unit) {
  if (!IsValidUnitName(unit)) return 0;
  const Hooks hooks = CurrentHooks();
  return hooks.runner({"systemctl", "stop", "--no-block", "--", unit}).exitCode == 0 ? 1 : 0;
}

}  // namespace qor::dll
