#pragma once
// Restarting the machine, for the settings that take effect only at the next boot. Only a program's
// start-up code constructs the real one; tests record the request instead.

namespace qor {

class ISystemRestarter {
 public:
  virtual ~ISystemRestarter() = default;
  // Asks the system to reboot. True only when the request was accepted.
  virtual bool Restart() = 0;
};

// Runs `systemctl reboot` without a shell and waits for it: true only for exit status 0. A command
// that cannot be started, or any other outcome, is no restart.
class CSystemRestarter final : public ISystemRestarter {
 public:
  bool Restart() override;
};

}  // namespace qor
