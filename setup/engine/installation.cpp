#include "setup/engine/installation.h"

#include <QSettings>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/common/basic_config.h"
#include "console/common/write_file_whole.h"
#include "setup/engine/adapter_writers.h"
#include "setup/engine/folder_tree.h"
#include "setup/engine/install_manifest.h"

namespace qor::setup {
namespace {

// The settings files whose attributes the installer clears before the console writes them again.
constexpr const char* WRITABLE_ALWAYS[] = {"firewall.txt", "logext.txt"};
constexpr const char* WRITABLE_NEW[] = {"config.txt", "dbconfig.txt"};

void MakeOwnerWritable(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

// Removes the site, drop-in and units an earlier incomplete installation of this system left.
void RemoveLeftovers(const std::string& sysroot, IDriverSetup& driver) {
  std::vector<std::string> stayed;
  RemoveWebSite(sysroot, stayed);
  driver.RemoveDriverComponent(DRIVER_COMPONENT_ID);
  ::unlink((sysroot + UNIT_FOLDER + CONSOLE_UNIT_NAME).c_str());
}

bool WriteConsoleUnit(const std::string& sysroot, const std::string& programFolder, StepFailure& failure) {
  const std::string unit = RenderConsoleUnit(programFolder);
  const std::string path = sysroot + UNIT_FOLDER + CONSOLE_UNIT_NAME;
  std::string error;
  if (unit.empty()) {
    failure = {"fail to install driver", "the program folder cannot be written into a unit"};
    return false;
  }
  if (!MakeFolderTree(sysroot + UNIT_FOLDER, error)) {
    failure = {"fail to install driver", error};
    return false;
  }
  if (!WriteFileWhole(path, unit, 0644)) {
    failure = {"fail to install driver", path + ": " + std::strerror(errno ? errno : EIO)};
    return false;
  }
  return true;
}

class Steps {
 public:
  Steps(const InstallRequest& r, const InstallDevices& d, const std::function<void(int)>& p)
      : r_(r), d_(d), progress_(p), prog_(UnderRoot(r.sysroot, r.programFolder)),
        web_(UnderRoot(r.sysroot, r.webFolder)), upgrade_(r.mode == InstallMode::Upgrade) {}

  bool Run();
  StepFailure failure;

 private:
  void Progress(int value) {
    if (progress_) progress_(value);
  }
  bool Fail(const std::string& step, const std::string& detail) {
    failure = {step, detail};
    return false;
  }
  bool Copy(const std::string& from, const std::string& to, bool keepSettings, const char* step,
            std::vector<std::string> leave = {}) {
    std::string error;
    CopyRules rules;
    rules.keepSettings = keepSettings;
    rules.leaveTopLevel = std::move(leave);
    return CopyFolderTree(from, to, rules, error) || Fail(step, error);
  }
  bool ProgramFolderStep();
  bool UpgradeFolders(const std::optional<InstallManifest>& installed, const std::string& program,
                      const std::string& web);
  bool RepatchPortalPages();
  bool EditionStep();
  bool DriverStep();

  const InstallRequest& r_;
  const InstallDevices& d_;
  const std::function<void(int)>& progress_;
  std::string prog_;
  std::string web_;
  bool upgrade_;
};

bool Steps::ProgramFolderStep() {
  std::string error;
  const std::string program = NormalizeTargetPath(r_.programFolder);
  const std::string web = NormalizeTargetPath(r_.webFolder);
  if (program.empty() || IsProtectedFolder(program, r_.sysroot)) {
    return Fail("fail to create program folder", r_.programFolder);
  }
  if (web.empty() || IsProtectedFolder(web, r_.sysroot)) return Fail("fail to create web folder", r_.webFolder);
  const auto previous = ReadManifest(r_.sysroot);
  if (upgrade_) return UpgradeFolders(previous, program, web);
  // How the folders are found, before anything is made, decides what uninstall may remove later.
  // A folder holding anything else is someone's data, which the uninstaller would later delete.
  constexpr const char* USED = ": neither new, nor empty, nor an installation of this system";
  const auto programOrigin = NewInstallFolderOrigin(r_.sysroot, program, previous);
  if (!programOrigin) return Fail("fail to create program folder", prog_ + USED);
  const auto webOrigin = NewInstallFolderOrigin(r_.sysroot, web, previous);
  if (!webOrigin) return Fail("fail to create web folder", web_ + USED);
  if (!MakeFolderTree(prog_, error)) return Fail("fail to create program folder", error);
  InstallManifest manifest;
  manifest.programFolder = program;
  manifest.programOrigin = *programOrigin;
  manifest.webFolder = web;
  manifest.webOrigin = *webOrigin;
  manifest.edition = r_.edition;
  manifest.uninstallString = program + "/uninstall";
  manifest.complete = false;
  if (!WriteManifest(r_.sysroot, manifest, error)) return Fail("fail to write the install manifest", error);
  if (previous && !previous->complete) RemoveLeftovers(r_.sysroot, d_.driver);
  return true;
}

// An upgrade goes into the installation it upgrades, whose record stays as it is (the edition apart).
bool Steps::UpgradeFolders(const std::optional<InstallManifest>& installed, const std::string& program,
                           const std::string& web) {
  const std::string path = ManifestPath(r_.sysroot);
  if (!installed) return Fail("fail to read the install manifest", path + ": missing");
  if (!installed->damage.empty()) return Fail("fail to read the install manifest", path + ": " + installed->damage);
  if (program != installed->programFolder || web != installed->webFolder) {
    return Fail("fail to create program folder", "the installation is in " + installed->programFolder + " and " +
                                                     installed->webFolder + ", not in " + program + " and " + web);
  }
  std::string error;
  if (!MakeFolderTree(prog_, error)) return Fail("fail to create program folder", error);
  if (installed->edition == r_.edition) return true;
  InstallManifest manifest = *installed;
  manifest.edition = r_.edition;
  return WriteManifest(r_.sysroot, manifest, error) || Fail("fail to write the install manifest", error);
}

// The payload's portal pages hold "localhost" and the old web folder: the copy leaves them, and each
// replaces the installed page whole with this installation's LAN address (config.txt, kept by the
// upgrade) and web folder, so a failure (a full disk) keeps the old page, which points at the LAN. A
// missing config.txt leaves "localhost" for the adapter page, which writes config.txt then.
bool Steps::RepatchPortalPages() {
  BasicConfig config;
  std::string lan = LoadBasicConfig(prog_, config) ? config.lanAddress : std::string();
  if (!IsDottedAddress(lan)) lan.clear();
  std::string failed;
  errno = 0;
  if (!WritePortalPages(r_.payload + "app/", prog_, lan, NormalizeTargetPath(r_.webFolder), failed)) {
    return Fail("fail to copy program files", failed + ": " + std::strerror(errno ? errno : EIO));
  }
  return true;
}

bool Steps::EditionStep() {
  const std::string edition = EditionFolder(r_.edition);
  if (edition.empty()) return Fail("fail to copy edition files", "unknown edition " + std::to_string(r_.edition));
  const std::string from = r_.payload + edition + "/";
  std::string error;
  const std::string manual = EditionManual(r_.edition);
  if (!CopyOneFile(from + manual, prog_ + manual, error)) return Fail("fail to copy edition files", error);
  // The backup tool's table list joins the payload with that tool; until then there is none.
  struct stat st{};
  if (::lstat((from + "qorbackup.sql").c_str(), &st) == 0 &&
      !CopyOneFile(from + "qorbackup.sql", prog_ + "qorbackup.sql", error)) {
    return Fail("fail to copy edition files", error);
  }
  if (!Copy(from + "client/", web_ + "htdocs/", false, "fail to copy edition files")) return false;
  if (!MakeFolderTree(web_ + "htdocs/manage/", error)) return Fail("fail to copy edition files", error);
  return Copy(from + "manage/", web_ + "htdocs/manage/", false, "fail to copy edition files");
}

bool Steps::DriverStep() {
  if (!WriteConsoleUnit(r_.sysroot, NormalizeTargetPath(r_.programFolder), failure)) return false;
  if (upgrade_) {
    if (!d_.driver.UpdateDriverComponent(DRIVER_COMPONENT_ID, NormalizeTargetPath(r_.programFolder))) {
      return Fail("fail to update driver", d_.driver.Error());
    }
    return true;
  }
  if (!d_.driver.InstallDriverComponent(DRIVER_COMPONENT_ID, 2, NormalizeTargetPath(r_.programFolder))) {
    return Fail("fail to install driver", d_.driver.Error());
  }
  d_.sleeper.Sleep(3000);
  return true;
}

bool Steps::Run() {
  // 1: the program folder and the manifest; 2: an earlier incomplete installation's own leftovers.
  Progress(0);
  if (!ProgramFolderStep()) return false;
  // 3
  d_.sleeper.Sleep(1000);
  Progress(10);
  // 4: the programs; an upgrade keeps the console's settings files.
  const std::vector<std::string> pages(std::begin(PORTAL_PAGES), std::end(PORTAL_PAGES));
  if (!Copy(r_.payload + "app/", prog_, upgrade_, "fail to copy program files",
            upgrade_ ? pages : std::vector<std::string>{})) {
    return false;
  }
  if (upgrade_ && !RepatchPortalPages()) return false;
  // 7: the settings files the console writes stay writable; a new install makes the web folder.
  for (const char* name : WRITABLE_ALWAYS) MakeOwnerWritable(prog_ + name);
  if (!upgrade_) {
    for (const char* name : WRITABLE_NEW) MakeOwnerWritable(prog_ + name);
    std::string error;
    if (!MakeFolderTree(web_, error)) return Fail("fail to create web folder", error);
  }
  Progress(20);
  Progress(30);
  // 9: the edition's manual and portal pages, in both modes.
  if (!EditionStep()) return false;
  Progress(50);
  // 10: the portal's site on Debian's web services.
  if (!upgrade_) {
    WebServicesInput web{r_.sysroot, r_.payload, NormalizeTargetPath(r_.webFolder)};
    if (!ConfigureWebServices(web, d_.services, d_.sleeper, failure)) return false;
    bool mysqli = false;
    const std::string php = PhpDropInTarget(FindPhpVersion(r_.sysroot, &mysqli));
    std::string error;
    if (!RecordWebFiles(prog_, std::string("/") + SITE_AVAILABLE, php, &error)) {
      return Fail("fail to write qormonitor.ini", error);
    }
  }
  // 11
  SystemDatabaseInput db{r_.sysroot, r_.payload, NormalizeTargetPath(r_.programFolder),
                         NormalizeTargetPath(r_.webFolder), r_.edition, upgrade_, r_.admin};
  if (!CreateSystemDatabase(db, d_.prompts, failure)) return false;
  Progress(70);
  // 12
  if (!DriverStep()) return false;
  Progress(100);
  return true;
}

}  // namespace

std::string InstallOutcome::Message() const {
  if (ok) return {};
  std::string text = INSTALL_FAILED_TEXT;
  text += "\r\n" + failure.step;
  if (!failure.detail.empty()) text += "\r\n" + failure.detail;
  return text;
}

std::string UnderRoot(const std::string& sysroot, const std::string& targetFolder) {
  const std::string target = NormalizeTargetPath(targetFolder);
  if (target.empty()) return {};
  return target == "/" ? sysroot : sysroot + target.substr(1) + "/";
}

bool RecordWebFiles(const std::string& programFolderFull, const std::string& httpdConf, const std::string& phpIni,
                    std::string* error) {
  const std::string path = programFolderFull + "qormonitor.ini";
  auto fail = [&](const char* fallback) {
    if (error) *error = path + ": " + (errno ? std::strerror(errno) : fallback);
    return false;
  };
  // Other keys of the file are the console's own (the lock digest): the file stays the owner's.
  errno = 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("cannot be opened");
  ::close(fd);
  {
    QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
    ini.setValue("HttpdConf", QString::fromStdString(httpdConf));
    ini.setValue("PhpIni", QString::fromStdString(phpIni));
    errno = 0;
    ini.sync();
    // The settings class keeps no reason of its own; the failed system call's is still in errno.
    if (ini.status() != QSettings::NoError) return fail("cannot be written");
  }
  errno = 0;
  return ::chmod(path.c_str(), 0600) == 0 || fail("cannot be made private");
}

InstallOutcome RunInstallation(const InstallRequest& request, const InstallDevices& devices,
                               const std::function<void(int)>& progress) {
  Steps steps(request, devices, progress);
  InstallOutcome outcome;
  outcome.ok = steps.Run();
  if (!outcome.ok) outcome.failure = steps.failure;
  return outcome;
}

}  // namespace qor::setup
