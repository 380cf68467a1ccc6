#include "platform/service_control.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace qor {
namespace {

bool IsOfflineVerb(const std::string& verb) { return verb == "enable" || verb == "disable"; }

bool IsKnownVerb(const std::string& verb) {
  return IsOfflineVerb(verb) || verb == "start" || verb == "stop" || verb == "try-restart" ||
         verb == "try-reload-or-restart" || verb == "daemon-reload";
}

}  // namespace

bool IsSafeUnitName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name.front() == '-') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                    c == '-' || c == '_' || c == '.' || c == '\\' || c == '@';
    if (!ok) return false;
  }
  return true;
}

int RunProgramQuietly(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SystemctlServiceControl::SystemctlServiceControl(std::string sysroot) : sysroot_(std::move(sysroot)) {}

bool SystemctlServiceControl::Run(const std::string& verb, const std::vector<std::string>& units) {
  if (!IsKnownVerb(verb)) return false;
  for (const auto& u : units) {
    if (!IsSafeUnitName(u)) return false;
  }
  std::vector<std::string> argv{"systemctl"};
  if (sysroot_ != "/") {
    // A root that is not running has no systemd to start or stop anything: such a verb is left for
    // the system's first boot, which starts the enabled units anyway, and is not a failure.
    if (!IsOfflineVerb(verb)) {
      std::string call = "systemctl " + verb;
      for (const auto& u : units) call += " " + u;
      skipped_.push_back(call);
      return true;
    }
    argv.push_back("--root=" + sysroot_);
  }
  argv.push_back(verb);
  if (!units.empty()) {
    // "--" ends the options, so a unit name can never be read as one.
    argv.push_back("--");
    argv.insert(argv.end(), units.begin(), units.end());
  }
  return RunProgramQuietly(argv) == 0;
}

}  // namespace qor
