#pragma once
// A Debian-like temporary root, the test build's payload, the private MariaDB as the administrator's
// endpoint, and recording stand-ins for systemd, the sleeper and the operator's answers: the
// installer runs whole without touching the machine.

#include <gtest/gtest.h>

#include <mysql.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/driver_setup.h"
#include "platform/service_control.h"
#include "setup/engine/installation.h"
#include "setup/engine/uninstaller.h"
#include "tests/setup/setup_test_util.h"
#include "tests/support/fake_clock.h"
#include "tests/support/testdb.h"

namespace qor::setup::test {

// Passes enable and disable of this system's own units to systemctl --root, records every call, and
// answers the others (which would touch the machine's services) with success.
class RecordingServiceControl final : public IServiceControl {
 public:
  explicit RecordingServiceControl(const std::string& sysroot) : real_(sysroot) {}
  bool Run(const std::string& verb, const std::vector<std::string>& units) override;
  std::vector<std::string> calls;

 private:
  SystemctlServiceControl real_;
};

class ScriptedPrompts final : public IInstallPrompts {
 public:
  std::optional<std::string> AdminPassword() override {
    ++passwordAsked;
    return adminPassword;
  }
  bool KeepExistingDatabase() override {
    ++keepAsked;
    return keep;
  }
  std::optional<std::string> adminPassword;
  bool keep = true;
  int passwordAsked = 0;
  int keepAsked = 0;
};

// The payload of this build (setup-payload/ beside bin/).
std::string PayloadDir();

class InstallRig : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Drops qordb and the two accounts: the names are fixed on the shared private server.
  void DropInstalledDatabase();
  // One statement as the administrator; false with the server's error in *error.
  bool Admin(const std::string& sql, std::string* error = nullptr);
  // The first column of the first row, empty when none.
  std::string AdminScalar(const std::string& sql);
  // Every row of a query, columns joined by "\t".
  std::vector<std::string> AdminRows(const std::string& sql);

  InstallRequest Request(InstallMode mode = InstallMode::New) const;
  InstallOutcome Install(InstallMode mode = InstallMode::New);
  // What the wizard's pages 7 to 9 write after a successful new install (gateway mode).
  void FinishPages();
  UninstallOutcome Uninstall(bool dropDatabase);
  // The folders Request and FinishPages install into (target paths) and their full paths.
  std::string programFolder_ = "/opt/qormonitor";
  std::string webFolder_ = "/opt/qorweb";
  std::string Prog() const { return root_->Path() + programFolder_.substr(1) + "/"; }
  std::string Web() const { return root_->Path() + webFolder_.substr(1) + "/"; }

  std::unique_ptr<TempRoot> root_;
  std::string payload_;
  qor::test::TestDbEnv env_;
  std::unique_ptr<RecordingServiceControl> services_;
  std::unique_ptr<SimulatorDriverSetup> driver_;
  qor::test::RecordingSleeper sleeper_;
  ScriptedPrompts prompts_;
  std::vector<std::string> before_;  // the root's listing before setup
  MYSQL* admin_ = nullptr;
};

}  // namespace qor::setup::test
