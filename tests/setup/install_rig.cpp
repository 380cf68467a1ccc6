#include "tests/setup/install_rig.h"

#include <filesystem>

#include "console/database/pinned_session.h"
#include "platform/auto_start_entry.h"
#include "setup/engine/adapter_writers.h"
#include "setup/engine/install_manifest.h"
#include "setup/engine/program_group.h"
#include "setup/engine/web_services.h"

namespace qor::setup::test {

namespace fs = std::filesystem;

bool RecordingServiceControl::Run(const std::string& verb, const std::vector<std::string>& units) {
  std::string call = verb;
  for (const auto& u : units) call += " " + u;
  calls.push_back(call);
  const bool ours = !units.empty() && (units[0] == FILTER_UNIT_NAME || units[0] == CONSOLE_UNIT_NAME);
  if ((verb == "enable" || verb == "disable") && ours) return real_.Run(verb, units);
  return true;
}

std::string PayloadDir() { return std::string(QOR_TEST_PAYLOAD_DIR) + "/"; }

void InstallRig::SetUp() {
  std::string why;
  if (!qor::test::LoadTestDbEnv(env_, why)) GTEST_SKIP() << why;
  payload_ = PayloadDir();
  ASSERT_TRUE(Exists(payload_ + "app/QorMonitor")) << "build the target setup_payload first: " << payload_;
  root_ = std::make_unique<TempRoot>();
  const std::string& r = root_->Path();
  // What Debian with apache2, libapache2-mod-php, php-mysql and systemd has, as far as setup looks.
  for (const char* folder : {"etc/apache2/sites-available", "etc/apache2/sites-enabled", "etc/php/8.2/apache2/conf.d",
                             "etc/php/8.2/mods-available", "etc/systemd/system",
                             "lib/systemd/system", "opt", "var/lib", "usr/share/applications",
                             "usr/share/desktop-directories", "etc/xdg/menus/applications-merged",
                             "etc/xdg/autostart", "etc/network"}) {
    fs::create_directories(r + folder);
  }
  PutFile(r + "etc/php/8.2/mods-available/mysqli.ini", "extension=mysqli.so\n");
  PutFile(r + "etc/php/8.2/apache2/php.ini", "[PHP]\n");
  for (const auto& e : fs::directory_iterator("/lib/systemd/system")) {
    if (e.path().extension() == ".target" && !e.is_symlink()) {
      fs::copy_file(e.path(), r + "lib/systemd/system/" + e.path().filename().string());
    }
  }
  services_ = std::make_unique<RecordingServiceControl>(r);
  driver_ = std::make_unique<SimulatorDriverSetup>(r, *services_);
  std::string error;
  admin_ = OpenPinnedSession({env_.host, std::to_string(env_.port), env_.user, env_.password, ""}, error);
  ASSERT_NE(admin_, nullptr) << error;
  DropInstalledDatabase();
  before_ = ListTree(r);
}

void InstallRig::TearDown() {
  if (admin_) {
    DropInstalledDatabase();
    mysql_close(admin_);
  }
}

void InstallRig::DropInstalledDatabase() {
  for (const char* sql : {"drop database if exists qordb", "drop user if exists 'qormonitor'@'localhost'",
                          "drop user if exists 'qormonitor'@'127.0.0.1'"}) {
    std::string error;
    EXPECT_TRUE(Admin(sql, &error)) << error;
  }
}

bool InstallRig::Admin(const std::string& sql, std::string* error) {
  if (mysql_real_query(admin_, sql.data(), sql.size()) != 0) {
    if (error) *error = mysql_error(admin_);
    return false;
  }
  if (MYSQL_RES* res = mysql_store_result(admin_)) mysql_free_result(res);
  return true;
}

std::vector<std::string> InstallRig::AdminRows(const std::string& sql) {
  std::vector<std::string> rows;
  if (mysql_real_query(admin_, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << sql << ": " << mysql_error(admin_);
    return rows;
  }
  MYSQL_RES* res = mysql_store_result(admin_);
  if (!res) return rows;
  const unsigned n = mysql_num_fields(res);
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    std::string line;
    for (unsigned i = 0; i < n; ++i) {
      if (i) line += "\t";
      line += row[i] ? row[i] : "NULL";
    }
    rows.push_back(line);
  }
  mysql_free_result(res);
  return rows;
}

std::string InstallRig::AdminScalar(const std::string& sql) {
  const auto rows = AdminRows(sql);
  return rows.empty() ? std::string() : rows[0].substr(0, rows[0].find('\t'));
}

InstallRequest InstallRig::Request(InstallMode mode) const {
  InstallRequest r;
  r.sysroot = root_->Path();
  r.payload = payload_;
  r.mode = mode;
  r.edition = 0;
  r.programFolder = programFolder_;
  r.webFolder = webFolder_;
  r.admin = {env_.host, std::to_string(env_.port), env_.user, env_.password};
  return r;
}

InstallOutcome InstallRig::Install(InstallMode mode) {
  InstallDevices devices{*services_, *driver_, sleeper_, prompts_};
  return RunInstallation(Request(mode), devices);
}

void InstallRig::FinishPages() {
  AdapterChoice choice;
  choice.lanAddress = "192.168.0.1";
  choice.wanRowText = "eth1->e1000e";
  std::string failed;
  ASSERT_TRUE(WriteAdapterFiles(Prog(), webFolder_, choice, true, true, failed)) << failed;
  ProgramGroupInput group;
  group.sysroot = root_->Path();
  group.programFolder = programFolder_;
  group.webFolder = webFolder_;
  group.groupName = DEFAULT_GROUP_NAME;
  group.autoStart = true;
  ASSERT_TRUE(WriteProgramGroup(group, failed)) << failed;
  ASSERT_TRUE(PatchWebFiles(root_->Path() + SITE_AVAILABLE,
                            root_->Path() + "etc/php/8.2/apache2/conf.d/90-qormonitor.ini", "192.168.0.1", failed))
      << failed;
  ASSERT_TRUE(MarkManifestComplete(root_->Path()));
}

UninstallOutcome InstallRig::Uninstall(bool dropDatabase) {
  UninstallRequest r;
  r.sysroot = root_->Path();
  r.dropDatabase = dropDatabase;
  r.admin = {env_.host, std::to_string(env_.port), env_.user, env_.password};
  UninstallDevices devices{*services_, *driver_, prompts_};
  return RunUninstall(r, devices);
}

}  // namespace qor::setup::test
