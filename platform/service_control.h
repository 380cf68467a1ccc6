#pragma once
// The units this system and Debian's web stack run as, reached through systemctl. With a system root
// other than "/" (an image or a package being built) only enable and disable run, offline through
// "systemctl --root"; the verbs that need the running system are skipped and listed, since nothing
// can start, stop or restart a unit of a root that is not running, and no test touches the
// machine's services.

#include <string>
#include <vector>

namespace qor {

class IServiceControl {
 public:
  virtual ~IServiceControl() = default;
  // "systemctl <verb> <units>": enable, disable, start, stop, try-restart, try-reload-or-restart or
  // daemon-reload (no units). True on exit 0; false for a refused verb, a failed spawn or any other
  // exit.
  virtual bool Run(const std::string& verb, const std::vector<std::string>& units) = 0;
  // The calls that succeeded without running because they need the running system, each as
  // "systemctl <verb> <units>", in order.
  virtual std::vector<std::string> Skipped() const { return {}; }
};

class SystemctlServiceControl final : public IServiceControl {
 public:
  // sysroot: "/" in the programs, a temporary folder in tests; ends in "/".
  explicit SystemctlServiceControl(std::string sysroot);
  // Off "/", start, stop, try-restart, try-reload-or-restart and daemon-reload are not run: they
  // return true and are listed by Skipped().
  bool Run(const std::string& verb, const std::vector<std::string>& units) override;
  std::vector<std::string> Skipped() const override { return skipped_; }

 private:
  std::string sysroot_;
  std::vector<std::string> skipped_;
};

// True for a systemd unit name of letters, digits and ":-_.\\@" that does not begin with "-".
bool IsSafeUnitName(const std::string& name);

// Spawns argv (argv[0] found on PATH) without a shell, standard input and output on /dev/null, and
// waits for it. The exit code, or -1 when the spawn failed or the program did not exit normally.
int RunProgramQuietly(const std::vector<std::string>& argv);

}  // namespace qor
