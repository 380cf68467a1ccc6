// The installer and uninstaller end to end on a temporary root against the private MariaDB: a new
// install, an uninstall keeping qordb, a reinstall into it, a final uninstall dropping it; every
// failing step; and an upgrade over older schemas and edited settings.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "console/common/basic_config.h"
#include "console/common/database_config.h"
#include "console/common/gbk.h"
#include "console/database/edition_script.h"
#include "console/database/mysql_store.h"
#include "setup/engine/adapter_writers.h"
#include "setup/engine/install_manifest.h"
#include "setup/engine/web_services.h"
#include "tests/database/store_fixture.h"
#include "tests/setup/install_rig.h"
#include "tests/support/small_disk.h"

namespace qor::setup::test {
namespace {

namespace fs = std::filesystem;

class InstallTest : public InstallRig {};

// Every regular file under root that holds needle, relative to root.
std::vector<std::string> FilesHolding(const std::string& root, const std::string& needle) {
  std::vector<std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file() && !it->is_symlink() &&
        ReadAll(it->path().string()).find(needle) != std::string::npos) {
      found.push_back(it->path().string().substr(root.size()));
    }
  }
  return found;
}

// The store connects with the installed dbconfig.txt and finds the current schema.
void ExpectStoreConnects(const std::string& prog) {
  DatabaseConfig db;
  ASSERT_TRUE(LoadDatabaseConfig(prog, db));
  EXPECT_EQ(db.user, "qormonitor");
  EXPECT_EQ(db.database, "qordb");
  qor::test::FakeClock clock;
  qor::test::RecordingSleeper sleeper;
  qor::test::TempHome home;
  CMySqlStore store(clock, sleeper);
  store.SetDirectory(home.Path());
  store.SetConnection(db.host, db.port, db.user, db.password, db.database, 1, 1, 1, 1);
  ASSERT_EQ(store.Connect(), 1) << home.Read("dberror.txt");
  const SchemaCaps& caps = store.Caps();
  EXPECT_EQ(caps.historyHasMac, 1u);
  EXPECT_EQ(caps.historyHasFlag, 1u);
  EXPECT_EQ(caps.loginHasMac, 1u);
  EXPECT_EQ(caps.refreshTableExists, 1u);
  EXPECT_EQ(caps.usersocketHasLoginName, 1u);
  EXPECT_EQ(caps.logoutHasFlag, 1u);
  store.Close();
}

TEST_F(InstallTest, InstallUninstallKeepingQordbReinstallAndDropIt) {
  const auto rootAuthBefore = AdminRows("select user, host, priv from mysql.global_priv where user='root'");
  const InstallOutcome outcome = Install();
  ASSERT_TRUE(outcome.ok) << outcome.Message();
  FinishPages();

  // The trees and the manifest.
  for (const char* file : {"QorMonitor", "qorfiltersim", "libqormonitor32.so", "client.html", "manage.html",
                           "help/index.html", "config.txt", "wanif.txt", "dbconfig.txt", "qorsecret.key",
                           "qormonitor.ini", "uninstall.txt", "Qor酒店上网计费系统说明.txt"}) {
    EXPECT_TRUE(Exists(Prog() + file)) << file;
  }
  for (const char* file : {"htdocs/index.html", "htdocs/manage/index.html", "conf/qordb.ini"}) {
    EXPECT_TRUE(Exists(Web() + file)) << file;
  }
  EXPECT_FALSE(Exists(Prog() + "mysql_new.sql"));
  const auto manifest = ReadManifest(root_->Path());
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->complete);
  EXPECT_EQ(manifest->programFolder, "/opt/qormonitor");
  EXPECT_EQ(manifest->webFolder, "/opt/qorweb");
  EXPECT_EQ(ReadAll(root_->Path() + SITE_AVAILABLE).find("C:/apache/"), std::string::npos);
  EXPECT_NE(ReadAll(root_->Path() + SITE_AVAILABLE).find("DocumentRoot \"/opt/qorweb/htdocs\""), std::string::npos);
  EXPECT_NE(ReadAll(root_->Path() + SITE_AVAILABLE).find("ServerName 192.168.0.1"), std::string::npos);
  EXPECT_TRUE(IsLink(root_->Path() + SITE_ENABLED));
  EXPECT_EQ(fs::read_symlink(root_->Path() + SITE_ENABLED).string(), "../sites-available/qormonitor.conf");
  EXPECT_NE(ReadAll(root_->Path() + "etc/php/8.2/apache2/conf.d/90-qormonitor.ini").find("\"192.168.0.1\""),
            std::string::npos);

  // The generated password is only in the portal's copy, readable by root and the web server.
  DatabaseConfig db;
  ASSERT_TRUE(LoadDatabaseConfig(Prog(), db));
  ASSERT_EQ(db.password.size(), 32u);
  EXPECT_EQ(FilesHolding(root_->Path(), db.password), (std::vector<std::string>{"opt/qorweb/conf/qordb.ini"}));
  struct stat st{};
  ASSERT_EQ(::stat((Web() + "conf/qordb.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ExpectStoreConnects(Prog());

  // The account has rights on qordb alone, and root is as it was.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    for (const auto& grant : AdminRows(std::string("show grants for 'qormonitor'@'") + host + "'")) {
      SCOPED_TRACE(grant);
      const bool usage = grant.rfind("GRANT USAGE ON *.*", 0) == 0;
      EXPECT_TRUE(usage || grant.rfind("GRANT SELECT, INSERT, UPDATE, DELETE, LOCK TABLES ON `qordb`.*", 0) == 0);
    }
  }
  EXPECT_EQ(AdminRows("select user, host, priv from mysql.global_priv where user='root'"), rootAuthBefore);

  // The service calls, in order: Debian's services used, never stopped; the driver unit enabled.
  EXPECT_EQ(services_->calls,
            (std::vector<std::string>{"enable mariadb apache2", "start mariadb", "try-reload-or-restart apache2",
                                      "enable qorfiltersim.service", "start qorfiltersim.service"}));
  EXPECT_TRUE(IsLink(root_->Path() + "etc/systemd/system/multi-user.target.wants/qorfiltersim.service"));
  EXPECT_EQ(sleeper_.waits, (std::vector<unsigned>{1000, 3000, 3000}));
  EXPECT_EQ(prompts_.keepAsked, 0);
  EXPECT_EQ(prompts_.passwordAsked, 0);

  // Uninstall keeping qordb: the root lists as before setup, and the rows stay.
  ASSERT_TRUE(Admin("insert into qordb.users(userid,loginname) values('u1','guest')"));
  ASSERT_EQ(CheckUninstall(root_->Path(), *driver_), UninstallCheck::Ready);
  services_->calls.clear();
  const UninstallOutcome removed = Uninstall(false);
  EXPECT_TRUE(removed.Complete()) << testing::PrintToString(removed.stayed);
  EXPECT_EQ(ListTree(root_->Path()), before_);
  EXPECT_EQ(AdminScalar("select loginname from qordb.users"), "guest");
  EXPECT_EQ(services_->calls,
            (std::vector<std::string>{"stop qorfiltersim.service", "disable qorfiltersim.service",
                                      "try-reload-or-restart apache2", "stop qormonitor.service",
                                      "disable qormonitor.service", "daemon-reload"}));
  EXPECT_EQ(CheckUninstall(root_->Path(), *driver_), UninstallCheck::NothingInstalled);

  // A reinstall asks about the kept qordb and keeps its rows.
  const InstallOutcome again = Install();
  ASSERT_TRUE(again.ok) << again.Message();
  EXPECT_EQ(prompts_.keepAsked, 1);
  EXPECT_EQ(AdminScalar("select loginname from qordb.users"), "guest");
  ExpectStoreConnects(Prog());

  // The last uninstall drops qordb and both accounts.
  const UninstallOutcome dropped = Uninstall(true);
  EXPECT_TRUE(dropped.Complete()) << testing::PrintToString(dropped.stayed);
  EXPECT_EQ(ListTree(root_->Path()), before_);
  EXPECT_EQ(AdminScalar("select count(*) from information_schema.schemata where schema_name='qordb'"), "0");
  EXPECT_EQ(AdminScalar("select count(*) from mysql.user where user='qormonitor'"), "0");
}

TEST_F(InstallTest, NoKeepingMeansNoInstallAndNothingDropped) {
  ASSERT_TRUE(Admin("create database qordb default character set gb2312"));
  ASSERT_TRUE(Admin("create table qordb.mine (x int)"));
  prompts_.keep = false;
  const InstallOutcome outcome = Install();
  ASSERT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.failure.step, "fail to create qordb");
  EXPECT_EQ(AdminScalar("select count(*) from information_schema.tables where table_schema='qordb'"), "1");
}

TEST_F(InstallTest, EveryFailingStepEndsTheInstallationAndUninstallRemovesTheRest) {
  enum class Fault { ClosedPort, BrokenThirdStatement, ProgramFolderIsFile, UsedWebFolder, UnitFolderIsFile, NoPhp };
  struct Case {
    int line;
    Fault fault;
    std::string step;
    std::string detailHolds;
    std::string lastCall;  // the last service call made, empty for none
  } cases[] = {
      {__LINE__, Fault::ClosedPort, "fail to connect mysql", "", "try-reload-or-restart apache2"},
      {__LINE__, Fault::BrokenThirdStatement, "fail to run mysql_new.sql", "statement 3: ",
       "try-reload-or-restart apache2"},
      {__LINE__, Fault::ProgramFolderIsFile, "fail to create program folder", "opt/qormonitor", ""},
      {__LINE__, Fault::UsedWebFolder, "fail to create web folder", "opt/qorweb", ""},
      {__LINE__, Fault::UnitFolderIsFile, "fail to install driver", "etc/systemd/system", "try-reload-or-restart apache2"},
      {__LINE__, Fault::NoPhp, "fail to configure php", "apt-get install libapache2-mod-php", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TearDown();
    SetUp();
    InstallRequest request = Request();
    TempRoot brokenPayload;
    switch (c.fault) {
      case Fault::ClosedPort: {
        request.admin.port = "1";
        break;
      }
      case Fault::BrokenThirdStatement: {
        fs::copy(payload_, brokenPayload.Path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::string script = ReadAll(payload_ + "hotel/mysql_new.sql");
        auto statements = SplitEditionScript(script);
        ASSERT_GE(statements.size(), 3u);
        const auto at = script.find(statements[2].substr(0, 20));
        script.insert(at + 6, " garbage");
        PutFile(brokenPayload.Path() + "hotel/mysql_new.sql", script);
        request.payload = brokenPayload.Path();
        break;
      }
      case Fault::ProgramFolderIsFile:
        PutFile(root_->Path() + "opt/qormonitor", "a file");
        break;
      case Fault::UsedWebFolder:
        PutFile(root_->Path() + "opt/qorweb/ibdata1", "someone else's data");
        break;
      case Fault::UnitFolderIsFile:
        fs::remove_all(root_->Path() + "etc/systemd/system");
        PutFile(root_->Path() + "etc/systemd/system", "a file");
        break;
      case Fault::NoPhp:
        fs::remove_all(root_->Path() + "etc/php");
        break;
    }
    const auto sabotaged = ListTree(root_->Path());
    InstallDevices devices{*services_, *driver_, sleeper_, prompts_};
    const InstallOutcome outcome = RunInstallation(request, devices);
    ASSERT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.failure.step, c.step);
    EXPECT_NE(outcome.failure.detail.find(c.detailHolds), std::string::npos) << outcome.failure.detail;
    EXPECT_EQ(outcome.Message().rfind(std::string(INSTALL_FAILED_TEXT) + "\r\n" + c.step, 0), 0u);
    DatabaseConfig made;
    if (LoadDatabaseConfig(Prog(), made)) {
      EXPECT_EQ(outcome.Message().find(made.password), std::string::npos);
    }
    EXPECT_EQ(services_->calls.empty() ? "" : services_->calls.back(), c.lastCall);
    const auto manifest = ReadManifest(root_->Path());
    if (c.fault == Fault::ProgramFolderIsFile || c.fault == Fault::UsedWebFolder) {
      EXPECT_FALSE(manifest);  // it failed before anything was made
      EXPECT_EQ(ListTree(root_->Path()), sabotaged);
      continue;
    }
    ASSERT_TRUE(manifest);
    EXPECT_FALSE(manifest->complete);

    // uninstall runs without a driver and removes the leftovers.
    ASSERT_EQ(CheckUninstall(root_->Path(), *driver_), UninstallCheck::Ready);
    const UninstallOutcome removed = Uninstall(false);
    if (c.fault != Fault::UnitFolderIsFile) {
      EXPECT_TRUE(removed.Complete()) << testing::PrintToString(removed.stayed);
    }
    EXPECT_EQ(ListTree(root_->Path()), sabotaged);
  }
}

TEST_F(InstallTest, UninstallRefusesADamagedManifestAndDeletesNothing) {
  ASSERT_TRUE(Install().ok);
  FinishPages();
  const std::string written = ReadAll(ManifestPath(root_->Path()));
  PutFile(root_->Path() + "usr/bin/ls", "a system program", 0755);
  PutFile(root_->Path() + "etc/ssh/sshd_config", "Port 22\n");
  struct Case {
    int line;
    std::string manifest;
    std::string named;  // what the refusal names
  } cases[] = {
      {__LINE__, "[General]\nProgramFolder=/usr/bin\nWebFolder=/opt/qorweb\nState=complete\n",
       "ProgramFolder=/usr/bin"},
      {__LINE__, "[General]\nProgramFolder=/opt/qormonitor\nWebFolder=/etc/ssh\n", "WebFolder=/etc/ssh"},
      {__LINE__, "[General]\nProgramFolder=/opt/qormonitor/../../usr\nWebFolder=/opt/qorweb\n",
       "ProgramFolder=/opt/qormonitor/../../usr"},
      {__LINE__, "[General]\nProgramFolder=/opt/qormonitor\n", "WebFolder: missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    PutFile(ManifestPath(root_->Path()), c.manifest);
    const auto tree = ListTree(root_->Path());
    EXPECT_EQ(CheckUninstall(root_->Path(), *driver_), UninstallCheck::DamagedManifest);
    services_->calls.clear();
    for (int run = 0; run < 2; ++run) {
      const UninstallOutcome refused = Uninstall(true);
      EXPECT_FALSE(refused.Complete());
      EXPECT_EQ(refused.Message().rfind(UNINSTALL_DAMAGED_TEXT, 0), 0u) << refused.Message();
      EXPECT_NE(refused.Message().find(c.named), std::string::npos) << refused.Message();
      EXPECT_NE(refused.Message().find(ManifestPath(root_->Path())), std::string::npos);
    }
    EXPECT_EQ(ListTree(root_->Path()), tree);
    EXPECT_TRUE(services_->calls.empty());
    EXPECT_EQ(AdminScalar("select count(*) from information_schema.schemata where schema_name='qordb'"), "1");
  }
  // Folders that do not exist are nothing to delete: the rest of the installation goes, its folders
  // stay, and with the manifest as setup wrote it a second run removes them.
  PutFile(ManifestPath(root_->Path()), "[General]\nProgramFolder=/srv/gone\nWebFolder=/srv/gone too\n");
  const UninstallOutcome elsewhere = Uninstall(false);
  EXPECT_TRUE(elsewhere.Complete()) << testing::PrintToString(elsewhere.stayed);
  EXPECT_TRUE(Exists(Prog() + "QorMonitor"));
  EXPECT_TRUE(Exists(Web() + "conf/qordb.ini"));
  PutFile(ManifestPath(root_->Path()), written);
  const UninstallOutcome removed = Uninstall(false);
  EXPECT_TRUE(removed.Complete()) << testing::PrintToString(removed.stayed);
  EXPECT_EQ(removed.Message(), UNINSTALL_DONE_TEXT);
  EXPECT_EQ(ReadAll(root_->Path() + "usr/bin/ls"), "a system program");
  EXPECT_EQ(ReadAll(root_->Path() + "etc/ssh/sshd_config"), "Port 22\n");
  EXPECT_FALSE(Exists(Prog()));
}

TEST_F(InstallTest, UninstallRemovesTheFoldersSetupMadeAndEmptiesTheOnesItFound) {
  struct Case {
    int line;
    std::string program, web;
    bool programThere, webThere;  // the folder exists, empty, before setup
    std::vector<std::string> kept;
  } cases[] = {
      {__LINE__, "/srv/qor", "/srv/qorweb", false, false, {}},
      {__LINE__, "/srv/qor", "/srv/qorweb", true, true, {"srv/qorweb", "srv/qor"}},
      {__LINE__, "/srv/qor", "/srv/qorweb", false, true, {"srv/qorweb"}},
      {__LINE__, "/srv/qor", "/srv/qor", false, false, {}},  // one folder for both
      {__LINE__, "/srv/qor", "/srv/qor", true, true, {"srv/qor"}},
      {__LINE__, "/srv/qor", "/srv/qor/web", true, false, {"srv/qor"}},
      {__LINE__, "/srv/web/qor", "/srv/web", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TearDown();
    SetUp();
    programFolder_ = c.program;
    webFolder_ = c.web;
    fs::create_directories(root_->Path() + "srv");
    if (c.programThere) fs::create_directories(Prog());
    if (c.webThere) fs::create_directories(Web());
    const auto tree = ListTree(root_->Path());
    const InstallOutcome installed = Install();
    ASSERT_TRUE(installed.ok) << installed.Message();
    FinishPages();
    const auto manifest = ReadManifest(root_->Path());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->programOrigin, c.programThere ? FolderOrigin::FoundEmpty : FolderOrigin::Created);
    EXPECT_EQ(manifest->webOrigin, c.webThere ? FolderOrigin::FoundEmpty : FolderOrigin::Created);

    const UninstallOutcome removed = Uninstall(false);
    EXPECT_TRUE(removed.Complete()) << testing::PrintToString(removed.stayed);
    std::vector<std::string> kept;
    std::string message = c.kept.empty() ? UNINSTALL_DONE_TEXT : UNINSTALL_KEPT_TEXT;
    for (const auto& k : c.kept) {
      kept.push_back(root_->Path() + k);
      message += "\n" + root_->Path() + k;
    }
    EXPECT_EQ(removed.kept, kept);
    EXPECT_EQ(removed.Message(), message);
    EXPECT_EQ(ListTree(root_->Path()), tree);
    // A second run finds nothing left to remove.
    EXPECT_EQ(CheckUninstall(root_->Path(), *driver_), UninstallCheck::NothingInstalled);
  }
}

TEST_F(InstallTest, AnUpgradeGoesOnlyIntoTheInstallationItUpgrades) {
  programFolder_ = "/srv/qor";
  webFolder_ = "/srv/qorweb";
  ASSERT_TRUE(Install().ok);
  FinishPages();
  const std::string manifest = ReadAll(ManifestPath(root_->Path()));
  const std::string key = ReadAll(Prog() + "qorsecret.key");
  const auto tree = ListTree(root_->Path());
  InstallDevices devices{*services_, *driver_, sleeper_, prompts_};

  // Into other folders (the defaults): refused before anything is made.
  InstallRequest elsewhere = Request(InstallMode::Upgrade);
  elsewhere.programFolder = "/opt/qormonitor";
  elsewhere.webFolder = "/opt/qorweb";
  const InstallOutcome refused = RunInstallation(elsewhere, devices);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.failure.step, "fail to create program folder");
  EXPECT_NE(refused.failure.detail.find("/srv/qor"), std::string::npos) << refused.failure.detail;
  EXPECT_EQ(ListTree(root_->Path()), tree);

  // Into its own folders, twice: the record stays as setup wrote it.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const InstallOutcome upgraded = RunInstallation(Request(InstallMode::Upgrade), devices);
    ASSERT_TRUE(upgraded.ok) << upgraded.Message();
    ASSERT_TRUE(MarkManifestComplete(root_->Path()));
    EXPECT_EQ(ReadAll(ManifestPath(root_->Path())), manifest);
    EXPECT_EQ(ReadAll(Prog() + "qorsecret.key"), key);
    EXPECT_TRUE(ListTree(root_->Path() + "opt/").empty());
  }

  // Without its manifest an upgrade does not know where the installation is.
  const std::string path = ManifestPath(root_->Path());
  ASSERT_EQ(::rename(path.c_str(), (path + ".away").c_str()), 0);
  const InstallOutcome lost = RunInstallation(Request(InstallMode::Upgrade), devices);
  ASSERT_FALSE(lost.ok);
  EXPECT_EQ(lost.failure.step, "fail to read the install manifest");
  ASSERT_EQ(::rename((path + ".away").c_str(), path.c_str()), 0);
  EXPECT_TRUE(Uninstall(true).Complete());
}

TEST_F(InstallTest, SettingsFilesThatCannotBeWrittenAreNamedWithTheReason) {
  struct Case {
    int line;
    std::string blocker;  // made a folder in the program folder, so the file cannot be written
    std::string step;
  } cases[] = {
      {__LINE__, "qormonitor.ini", "fail to write qormonitor.ini"},
      {__LINE__, "dbconfig.txt", "fail to write dbconfig.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TearDown();
    SetUp();
    // The folder holds an earlier installation of this system (its manifest names it), so a new
    // install may take it and reaches the settings step.
    PutFile(Prog() + c.blocker + "/kept", "x");
    InstallManifest earlier;
    earlier.programFolder = programFolder_;
    earlier.webFolder = webFolder_;
    earlier.complete = true;
    std::string error;
    ASSERT_TRUE(WriteManifest(root_->Path(), earlier, error)) << error;
    const InstallOutcome outcome = Install();
    ASSERT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.failure.step, c.step);
    EXPECT_EQ(outcome.failure.detail, Prog() + c.blocker + ": " + std::strerror(EISDIR));
  }
}

// An upgrade that runs out of disk where it writes the portal pages keeps the installation's old
// pages, which point at the LAN, and says which page failed and why.
TEST_F(InstallTest, AnUpgradeOnAFullDiskKeepsThePortalPagesOnTheLan) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_TRUE(Install().ok);
  FinishPages();
  const std::string client = ReadAll(Prog() + "client.html");
  const std::string manage = ReadAll(Prog() + "manage.html");
  const std::string config = ReadAll(Prog() + "config.txt");
  ASSERT_NE(client.find("http://192.168.0.1/"), std::string::npos) << client;
  ASSERT_EQ(manage.find("localhost"), std::string::npos) << manage;

  // The next version: a small program and client page, and a manage page larger than the room the
  // disk has left.
  TempRoot newPayload;
  fs::copy(payload_, newPayload.Path(), fs::copy_options::recursive);
  fs::remove_all(newPayload.Path() + "app");
  PutFile(newPayload.Path() + "app/QorMonitor", "#!/bin/sh\n# the next version\n", 0755);
  PutFile(newPayload.Path() + "app/client.html", ReadAll(payload_ + "app/client.html"));
  PutFile(newPayload.Path() + "app/manage.html", ReadAll(payload_ + "app/manage.html") + std::string(64 * 1024, ' '));
  // The program folder on a small disk with what the upgrade reads and replaces, and 32 KiB free.
  qor::test::SmallDisk disk(Prog());
  ASSERT_TRUE(disk.Mounted());
  PutFile(Prog() + "config.txt", config);
  PutFile(Prog() + "client.html", client);
  PutFile(Prog() + "manage.html", manage);
  PutFile(Prog() + "room", std::string(32 * 1024, 'r'));
  disk.Fill();
  fs::remove(Prog() + "room");

  InstallRequest request = Request(InstallMode::Upgrade);
  request.payload = newPayload.Path();
  InstallDevices devices{*services_, *driver_, sleeper_, prompts_};
  const InstallOutcome outcome = RunInstallation(request, devices);
  ASSERT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.failure.step, "fail to copy program files");
  EXPECT_EQ(outcome.failure.detail, Prog() + "manage.html: " + std::strerror(ENOSPC));
  EXPECT_EQ(ReadAll(Prog() + "QorMonitor"), "#!/bin/sh\n# the next version\n") << "the programs were copied";
  // The client page is the new one, patched; the manage page the old one.
  const std::string written = ReadAll(Prog() + "client.html");
  EXPECT_EQ(written.find("localhost"), std::string::npos) << written;
  EXPECT_NE(written.find("http://192.168.0.1/"), std::string::npos) << written;
  EXPECT_EQ(ReadAll(Prog() + "manage.html"), manage);

  // With room again the upgrade's pages point at the LAN too.
  disk.Free();
  std::string failed;
  ASSERT_TRUE(WritePortalPages(newPayload.Path() + "app/", Prog(), "192.168.0.1", webFolder_, failed)) << failed;
  EXPECT_EQ(ReadAll(Prog() + "client.html").find("localhost"), std::string::npos);
  EXPECT_NE(ReadAll(Prog() + "client.html").find("http://192.168.0.1/"), std::string::npos);
  EXPECT_EQ(ReadAll(Prog() + "manage.html").find("localhost"), std::string::npos);
}

TEST_F(InstallTest, UpgradeKeepsSettingsAndRowsAndBringsOldSchemasUpToDate) {
  ASSERT_TRUE(Install().ok);
  FinishPages();
  // The reference: a fresh qordb's columns and keys.
  const std::string columns =
      "select table_name, column_name, ordinal_position, column_default, is_nullable, column_type, collation_name "
      "from information_schema.columns where table_schema='qordb' order by table_name, ordinal_position";
  const std::string keys =
      "select table_name, index_name, seq_in_index, column_name, non_unique from information_schema.statistics "
      "where table_schema='qordb' order by table_name, index_name, seq_in_index";
  const auto freshColumns = AdminRows(columns);
  const auto freshKeys = AdminRows(keys);
  ASSERT_FALSE(freshColumns.empty());

  // Settings the operator changed since.
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"config.txt", ReadAll(Prog() + "config.txt") + "edited\r\n"},
      {"wanif.txt", "eth9->igb,adsl\r\n"},
      {"usermac.txt", "00-11-22-33-44-55 guest\r\n"},
      {"radius.txt", "secret\r\n"},
      {"firewall.txt", "1\r\n"},
      {"qormonitor.ini", ReadAll(Prog() + "qormonitor.ini") + "CurrentMask=1234\n"},
      {"remote.txt", "digest\r\n"},
  };
  for (const auto& [name, bytes] : settings) PutFile(Prog() + name, bytes, 0600);
  const std::string dbconfig = ReadAll(Prog() + "dbconfig.txt");
  const std::string key = ReadAll(Prog() + "qorsecret.key");
  // The old installer's lists.
  PutFile(Prog() + "passmac.txt", "boss,00-11-22-33-44-55 66-77-88-99-AA-BB 00-00-00-00-00-01");
  PutFile(Prog() + "forbidmac.txt", GbkFromUtf8("张三,AA-BB-CC-DD-EE-FF 'q\\"));
  PutFile(Prog() + "freeclient.txt", "manageband=true 256 1,192.168.0.8(boss) 2,192.168.0.9");

  // A different build of the programs.
  TempRoot newPayload;
  fs::copy(payload_, newPayload.Path(), fs::copy_options::recursive);
  PutFile(newPayload.Path() + "app/QorMonitor", "#!/bin/sh\n# the next version\n", 0755);
  PutFile(newPayload.Path() + "app/config.txt", "payload settings\r\n");

  int round = 0;
  for (const auto& older : qor::test::OlderSchemas()) {
    SCOPED_TRACE(older.line);
    ASSERT_TRUE(Admin("insert into qordb.users(userid,loginname,password) values('u" + std::to_string(round) +
                      "','guest','pw')"));
    for (const auto& statement : older.alter) ASSERT_TRUE(Admin("use qordb") && Admin(statement));
    services_->calls.clear();
    InstallRequest request = Request(InstallMode::Upgrade);
    request.payload = newPayload.Path();
    InstallDevices devices{*services_, *driver_, sleeper_, prompts_};
    const InstallOutcome outcome = RunInstallation(request, devices);
    ASSERT_TRUE(outcome.ok) << outcome.Message();
    ++round;

    for (const auto& [name, bytes] : settings) EXPECT_EQ(ReadAll(Prog() + name), bytes) << name;
    EXPECT_EQ(ReadAll(Prog() + "dbconfig.txt"), dbconfig);
    EXPECT_EQ(ReadAll(Prog() + "qorsecret.key"), key);
    EXPECT_EQ(ReadAll(Prog() + "QorMonitor"), "#!/bin/sh\n# the next version\n");
    // The copied portal pages carry this installation's address and web folder again.
    const std::string client = ReadAll(Prog() + "client.html");
    EXPECT_EQ(client.find("localhost"), std::string::npos) << client;
    EXPECT_EQ(client.find("c:\\apache"), std::string::npos) << client;
    EXPECT_NE(client.find("http://192.168.0.1/"), std::string::npos) << client;
    EXPECT_NE(client.find("/opt/qorweb"), std::string::npos) << client;
    EXPECT_EQ(ReadAll(Prog() + "manage.html").find("localhost"), std::string::npos);
    EXPECT_EQ(AdminScalar("select count(*) from qordb.users"), std::to_string(round));
    EXPECT_EQ(AdminRows(columns), freshColumns);
    EXPECT_EQ(AdminRows(keys), freshKeys);
    ExpectStoreConnects(Prog());
    // The web services are left as they run; the driver unit is rewritten and restarted.
    EXPECT_EQ(services_->calls, (std::vector<std::string>{"daemon-reload", "try-restart qorfiltersim.service"}));

    // Every round imports the same lists again: each row is there once.
    EXPECT_EQ(AdminRows("select mac, name from qordb.freemac order by mac"),
              (std::vector<std::string>{"00-00-00-00-00-01\tunknow2", "00-11-22-33-44-55\tboss",
                                        "66-77-88-99-AA-BB\tunknow1"}));
    EXPECT_EQ(AdminRows("select hex(mac), hex(name) from qordb.forbidmac order by mac"),
              (std::vector<std::string>{"27715C\t756E6B6E6F7731",
                                        "41412D42422D43432D44442D45452D4646\tD5C5C8FD"}));
    EXPECT_EQ(AdminRows("select ipaddr, name, banddown from qordb.freeip order by ipaddr"),
              (std::vector<std::string>{"192.168.0.8\tboss\t3", "192.168.0.9\tunknow1\t0"}));
  }

  // mysql_update.sql runs again on a current schema.
  std::string error;
  ASSERT_TRUE(Admin("use qordb"));
  for (const auto& statement : SplitEditionScript(ReadAll(payload_ + "hotel/mysql_update.sql"))) {
    EXPECT_TRUE(Admin(statement, &error)) << error;
  }
  EXPECT_EQ(AdminRows(columns), freshColumns);
}

}  // namespace
}  // namespace qor::setup::test
