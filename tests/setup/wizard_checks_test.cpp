// The wizard's page loop and the checks of its pages: port 80 held by a real listener, the adapter
// count, the console's lock and the driver marker, and the folder guard.
#include "setup/engine/setup_checks.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/single_instance_lock.h"
#include "setup/engine/install_manifest.h"
#include "setup/engine/wizard_flow.h"
#include "tests/setup/setup_test_util.h"
#include "tests/support/process_runner.h"

namespace qor::setup {
namespace {

using test::PutFile;
using test::TempRoot;

TEST(WizardFlow, FollowsThePageTable) {
  using R = PageResult;
  struct Case {
    int line;
    int mode;
    std::vector<R> results;
    std::vector<int> pages;  // the page after each result
  } cases[] = {
      {__LINE__, 0, {R::Ok, R::Ok, R::Ok, R::Ok, R::Ok, R::Ok, R::Ok, R::Ok, R::Ok}, {2, 3, 4, 5, 6, 7, 8, 9, 0}},
      {__LINE__, 1, {R::Ok, R::Ok, R::Ok, R::Ok, R::Ok, R::Ok, R::Ok, R::Ok}, {2, 3, 4, 5, 6, 7, 9, 0}},
      {__LINE__, 0, {R::Ok, R::Back}, {2, 1}},
      {__LINE__, 0, {R::Ok, R::Ok, R::Ok, R::Ok, R::Back, R::Ok}, {2, 3, 4, 5, 4, 5}},
      {__LINE__, 0, {R::Back}, {0}},                                           // page 1 has no back
      {__LINE__, 0, {R::Ok, R::Ok, R::Ok, R::Ok, R::Ok, R::Cancel}, {2, 3, 4, 5, 6, 0}},  // failed install
      {__LINE__, 0, {R::Ok, R::Ok, R::Ok, R::Ok, R::Ok, R::Ok, R::Cancel}, {2, 3, 4, 5, 6, 7, 0}},
      {__LINE__, 0, {R::Ok, R::Ok, R::Ok, R::Ok, R::Ok, R::Ok, R::Ok, R::Cancel}, {2, 3, 4, 5, 6, 7, 8, 0}},
      {__LINE__, 0, {R::Ok, R::Ok, R::Ok, R::Ok, R::Ok, R::Ok, R::Back}, {2, 3, 4, 5, 6, 7, 0}},
      {__LINE__, 0, {R::Ok, R::Cancel, R::Ok}, {2, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WizardFlow flow;
    flow.mode = c.mode;
    ASSERT_EQ(flow.Page(), 1);
    std::vector<int> pages;
    for (const auto r : c.results) {
      if (flow.Page() == 4) flow.programFolder = "/srv/chosen";
      flow.Finish(r);
      pages.push_back(flow.Page());
    }
    EXPECT_EQ(pages, c.pages);
  }
  // Back from 5 to 4 keeps the folder chosen on 4.
  WizardFlow flow;
  for (int i = 0; i < 3; ++i) flow.Finish(PageResult::Ok);
  flow.programFolder = "/srv/qor";
  flow.Finish(PageResult::Ok);
  flow.Finish(PageResult::Back);
  EXPECT_EQ(flow.Page(), 4);
  EXPECT_EQ(flow.programFolder, "/srv/qor");
}

unsigned short FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool WaitListening(unsigned short port) {
  for (int i = 0; i < 100; ++i) {
    if (!test::RunCapture("ss -Htln 'sport = :" + std::to_string(port) + "'").empty()) return true;
    ::usleep(50000);
  }
  return false;
}

TEST(PortCheck, WarnsForAnyHolderButApache) {
  if (test::RunCapture("command -v socat").empty()) GTEST_SKIP() << "socat is not installed";
  const std::string socat = test::RunCapture("command -v socat");
  TempRoot links;
  const std::string apache = links.Path() + "apache2";
  ASSERT_EQ(::symlink(socat.substr(0, socat.find('\n')).c_str(), apache.c_str()), 0);
  struct Case {
    int line;
    std::string program;
    bool warns;
  } cases[] = {
      {__LINE__, socat.substr(0, socat.find('\n')), true},
      {__LINE__, apache, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const unsigned short port = FreePort();
    EXPECT_FALSE(IsPortInUse(port));
    qor::test::ChildProcess listener;
    ASSERT_TRUE(listener.Start(c.program, {c.program, "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr", "-"}));
    ASSERT_TRUE(WaitListening(port));
    EXPECT_EQ(IsPortInUse(port), c.warns);
    listener.Signal(SIGTERM);
    listener.Wait(5000);
  }
}

AdapterInfo Adapter(const char* name, unsigned type) {
  AdapterInfo a;
  a.name = name;
  a.type = type;
  a.loopback = type == ADAPTER_TYPE_LOOPBACK;
  return a;
}

TEST(AdapterCount, CountsOnlyEthernetLikeAdapters) {
  std::vector<AdapterInfo> one = {Adapter("lo", ADAPTER_TYPE_LOOPBACK), Adapter("eth0", ADAPTER_TYPE_ETHERNET),
                                  Adapter("ppp0", ADAPTER_TYPE_PPP)};
  std::vector<AdapterInfo> two = one;
  two.push_back(Adapter("eth1", ADAPTER_TYPE_ETHERNET));
  EXPECT_EQ(CountNetworkAdapters(one), 1);
  EXPECT_EQ(CountNetworkAdapters(two), 2);
}

struct Services final : IServiceControl {
  bool Run(const std::string&, const std::vector<std::string>&) override { return true; }
};

TEST(InstallModeCheck, ConsoleLockDriverMarkerAndManifest) {
  enum class Manifest { None, Incomplete, Damaged };
  struct Case {
    int line;
    bool lockHeld, driver;
    Manifest manifest;
    std::string newInstall, upgrade;
  } cases[] = {
      {__LINE__, false, false, Manifest::None, "", NOTHING_TO_UPGRADE_TEXT},
      {__LINE__, true, false, Manifest::None, CONSOLE_RUNNING_TEXT, CONSOLE_RUNNING_TEXT},
      {__LINE__, false, true, Manifest::None, ALREADY_INSTALLED_TEXT, NO_MANIFEST_TEXT},
      {__LINE__, true, true, Manifest::None, CONSOLE_RUNNING_TEXT, CONSOLE_RUNNING_TEXT},
      {__LINE__, false, false, Manifest::Incomplete, "", NOTHING_TO_UPGRADE_TEXT},
      {__LINE__, true, false, Manifest::Incomplete, CONSOLE_RUNNING_TEXT, CONSOLE_RUNNING_TEXT},
      {__LINE__, false, true, Manifest::Incomplete, ALREADY_INSTALLED_TEXT, ""},
      {__LINE__, false, true, Manifest::Damaged, ALREADY_INSTALLED_TEXT, DAMAGED_MANIFEST_TEXT},
      {__LINE__, true, true, Manifest::Damaged, CONSOLE_RUNNING_TEXT, CONSOLE_RUNNING_TEXT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempRoot root;
    Services services;
    SimulatorDriverSetup driver(root.Path(), services);
    std::string folder = "/opt/qormonitor";
    if (c.manifest == Manifest::Incomplete) {
      folder = "/srv/qor 计费";  // the lock is looked for in the recorded folder
      InstallManifest m;
      m.programFolder = folder;
      m.webFolder = "/srv/qorweb";
      std::string error;
      ASSERT_TRUE(WriteManifest(root.Path(), m, error)) << error;
    } else if (c.manifest == Manifest::Damaged) {
      // A damaged manifest names no folder to trust: the lock is looked for in the default one.
      PutFile(ManifestPath(root.Path()), "[General]\nProgramFolder=/usr/bin\nWebFolder=/srv/qorweb\n");
    }
    std::filesystem::create_directories(root.Path() + folder.substr(1));
    SingleInstanceLock lock;
    if (c.lockHeld) {
      ASSERT_EQ(lock.Acquire(root.Path() + folder.substr(1) + "/qormonitor.pid"), SingleInstanceLock::Result::Acquired);
    }
    if (c.driver) PutFile(driver.MarkerPath(), "[General]\ninstalled=1\n");
    EXPECT_EQ(CheckInstallMode(root.Path(), 0, driver), c.newInstall);
    // The manifest refusals name the manifest, and what is wrong with a damaged one.
    const std::string upgrade = CheckInstallMode(root.Path(), 1, driver);
    EXPECT_EQ(upgrade.substr(0, c.upgrade.size()), c.upgrade);
    if (c.upgrade == NO_MANIFEST_TEXT || c.upgrade == DAMAGED_MANIFEST_TEXT) {
      EXPECT_NE(upgrade.find(ManifestPath(root.Path())), std::string::npos) << upgrade;
    } else {
      EXPECT_EQ(upgrade, c.upgrade);
    }
    if (c.upgrade == DAMAGED_MANIFEST_TEXT) {
      EXPECT_NE(upgrade.find("ProgramFolder=/usr/bin"), std::string::npos);
    }
  }
}

TEST(FolderCheck, ANewInstallTakesOnlyNewEmptyOrItsOwnFoldersAndAnUpgradeOnlyItsOwn) {
  TempRoot root;
  PutFile(root.Path() + "srv/used/file", "x");
  PutFile(root.Path() + "srv/afile", "x");
  std::filesystem::create_directories(root.Path() + "srv/empty");
  std::filesystem::create_directories(root.Path() + "usr/local/qor");
  PutFile(root.Path() + "srv/half/QorMonitor", "x");
  PutFile(root.Path() + "srv/qorweb/htdocs/index.html", "x");
  ASSERT_EQ(::symlink((root.Path() + "srv/empty").c_str(), (root.Path() + "srv/link").c_str()), 0);
  InstallManifest m;
  m.programFolder = "/srv/half";
  m.webFolder = "/srv/qorweb";
  std::string error;
  ASSERT_TRUE(WriteManifest(root.Path(), m, error));
  const char* home = std::getenv("HOME");
  struct Case {
    int line;
    std::string folder;
    bool newOk, upgradeOk;
  } cases[] = {
      {__LINE__, "/", false, false},          {__LINE__, "/usr", false, false},
      {__LINE__, "/etc", false, false},       {__LINE__, "/tmp", false, false},
      {__LINE__, "/var/", false, false},      {__LINE__, home && *home ? home : "/root", false, false},
      {__LINE__, "/usr/local/qor", false, false},                     {__LINE__, "/var/lib/mysql", false, false},
      {__LINE__, "/srv/new", true, false},    {__LINE__, "/srv/empty", true, false},
      {__LINE__, "/srv/used", false, false},  {__LINE__, "/srv/half", true, true},
      {__LINE__, "/srv/qorweb/", true, true}, {__LINE__, "/srv/link", false, false},
      {__LINE__, "/srv/afile", false, false}, {__LINE__, "/srv/a\"b", false, false},
      {__LINE__, "/opt/Qor 计费 50%", true, false}, {__LINE__, "relative", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CheckFolder(root.Path(), c.folder, 0).empty(), c.newOk);
    EXPECT_EQ(CheckFolder(root.Path(), c.folder, 1).empty(), c.upgradeOk);
    if (!c.newOk) {
      EXPECT_EQ(CheckFolder(root.Path(), c.folder, 0), FOLDER_REFUSED_TEXT);
    }
  }
  // A complete installation's folders are still its own (a reinstall after an uninstall that left
  // something); a damaged manifest's are nobody's.
  ASSERT_TRUE(MarkManifestComplete(root.Path()));
  EXPECT_EQ(CheckFolder(root.Path(), "/srv/half", 0), "");
  PutFile(ManifestPath(root.Path()), "[General]\nProgramFolder=/srv/half\nWebFolder=/etc\n");
  EXPECT_EQ(CheckFolder(root.Path(), "/srv/half", 0), FOLDER_REFUSED_TEXT);
  EXPECT_EQ(CheckFolder(root.Path(), "/srv/half", 1), FOLDER_REFUSED_TEXT);
}

TEST(FinishTips, NameTheLanAddress) {
  EXPECT_NE(FinishTips("10.0.0.1").find("2、请浏览http://10.0.0.1/manage/，进入系统管理主菜单！\r\n3、请在内部电脑上浏览Internet上任意"
                                       "一个网站，或者直接浏览http://10.0.0.1/，进行上网登录测试！\r\n"),
            std::string::npos);
  EXPECT_NE(FinishTips("").find("任意一个网站，进行上网登录测试！"), std::string::npos);
}

}  // namespace
}  // namespace qor::setup
