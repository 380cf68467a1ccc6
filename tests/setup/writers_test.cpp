// What setup writes besides the trees: config.txt, wanif.txt and the portal pages of the adapter
// page, the finish page's patches, the units, the menu entries, the manifest and the old list files'
// rows. Every file is read back by its real reader (the console's, systemd's, the desktop tools').
#include "setup/engine/adapter_writers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "console/common/basic_config.h"
#include "console/common/gbk.h"
#include "console/common/network_settings_files.h"
#include "console/shell/console_settings.h"
#include "platform/driver_setup.h"
#include "setup/engine/install_manifest.h"
#include "setup/engine/installation.h"
#include "setup/engine/program_group.h"
#include "setup/engine/system_database.h"
#include "tests/setup/setup_test_util.h"

namespace qor::setup {
namespace {

using test::Exists;
using test::PutFile;
using test::ReadAll;
using test::RunCapture;
using test::ShellQuote;
using test::TempRoot;

TEST(SetupConfig, IsByteExactInBothModesAndReadsBackWithTheConsolesDefaults) {
  const std::string gateway = FormatSetupConfig("192.168.0.1", 0, "ignored");
  EXPECT_EQ(gateway,
            "192.168.0.1\r\n1\r\nhttp://192.168.0.1/\r\n3\r\n0\r\n3\r\n0\r\n0\r\n30\r\n0\r\n0\r\n0\r\naaaa\r\n"
            "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n0\r\n0\r\n0\r\n90\r\n");
  const std::string bridge = FormatSetupConfig("10.0.0.2", 1, "10.0.0.1");
  EXPECT_EQ(bridge,
            "10.0.0.2\r\n1\r\nhttp://10.0.0.2/\r\n3\r\n0\r\n3\r\n0\r\n0\r\n30\r\n0\r\n0\r\n1\r\n10.0.0.1\r\n"
            "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n0\r\n0\r\n0\r\n90\r\n");
  for (const auto* text : {&gateway, &bridge}) {
    BasicConfig read;
    ParseBasicConfig(*text, "/opt/qormonitor/", read);
    BasicConfig expected;
    const bool isBridge = text == &bridge;
    expected.lanAddress = isBridge ? "10.0.0.2" : "192.168.0.1";
    expected.webLogin = 1;
    expected.portalUrl = "http://" + expected.lanAddress + "/";
    expected.idleTimeout = 1800;
    expected.mode = isBridge ? 1 : 0;
    expected.routerAddress = isBridge ? "10.0.0.1" : "";  // "aaaa" is the empty text
    expected.visitLogPath = read.visitLogPath;
    expected.heartbeat = 0;
    // Lines 31 to 37 at the reader's defaults: NAT in gateway mode, and no WAN downstream figure
    // turns per-user bandwidth on.
    expected.nat = isBridge ? 0 : 1;
    expected.perUserBandwidth = 1;
    EXPECT_EQ(FormatBasicConfig(read), FormatBasicConfig(expected));
    EXPECT_EQ(read, expected) << *text;
  }
}

TEST(BridgeArithmetic, FollowsTheRoutersNetwork) {
  struct Case {
    int line;
    std::string lan, router, bridgedLan, wanNetwork;
  } cases[] = {
      {__LINE__, "10.0.0.1", "192.168.1.1", "192.168.1.2", "10.5.0"},
      {__LINE__, "10.0.0.1", "192.168.1.254", "192.168.1.253", "10.5.0"},
      {__LINE__, "192.168.1.77", "192.168.1.1", "192.168.1.77", "10.5.0"},  // same network: kept
      {__LINE__, "10.0.0.1", "172.16.0.1", "172.16.0.2", "192.168.10"},
      {__LINE__, "", "10.1.2.100", "10.1.2.101", "192.168.10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(BridgeLanAddress(c.lan, c.router), c.bridgedLan);
    EXPECT_EQ(WanVirtualNetwork(c.router), c.wanNetwork);
  }
}

TEST(AddressChecks, RouterNeedsAHostPartOfOneTo254) {
  struct Case {
    int line;
    std::string text;
    bool address, router;
  } cases[] = {
      {__LINE__, "192.168.1.1", true, true},     {__LINE__, "192.168.1.254", true, true},
      {__LINE__, "192.168.1.255", true, false},  {__LINE__, "192.168.1.0", true, false},
      {__LINE__, "255.255.255.255", false, false}, {__LINE__, "", false, false},
      {__LINE__, "192.168.1", false, false},     {__LINE__, "192.168.1.256", false, false},
      {__LINE__, "1.2.3.4 ", false, false},      {__LINE__, "a.b.c.d", false, false},
      {__LINE__, "1.2.3.4.5", false, false},     {__LINE__, "0001.2.3.4", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(IsDottedAddress(c.text), c.address);
    EXPECT_EQ(IsValidRouterAddress(c.text), c.router);
  }
}

TEST(AdapterFiles, WriteConfigWanListAndPortalPagesOnANewInstallOnly) {
  TempRoot root;
  const std::string prog = root.Path() + "opt/qormonitor/";
  const std::string client = "<a href=\"http://localhost/\">x</a> c:\\apache localhost c:\\apache";
  PutFile(prog + "client.html", client);
  PutFile(prog + "manage.html", "http://localhost/manage localhost");
  AdapterChoice choice;
  choice.lanAddress = "192.168.5.1";
  choice.wanRowText = "eth1->e1000e";
  for (const bool adsl : {true, false}) {
    SCOPED_TRACE(adsl);
    choice.adsl = adsl;
    std::string failed;
    ASSERT_TRUE(WriteAdapterFiles(prog, "/srv/qor web", choice, false, false, failed)) << failed;
    EXPECT_EQ(ReadAll(prog + "wanif.txt"), adsl ? "eth1->e1000e,adsl\r\n" : "eth1->e1000e\r\n");
    const auto wan = ReadWanConnection(prog);
    ASSERT_TRUE(wan);
    EXPECT_EQ(wan->name, "eth1");
    EXPECT_EQ(wan->adsl, adsl);
  }
  // The upgrade's call leaves config.txt and the pages alone.
  EXPECT_FALSE(Exists(prog + "config.txt"));
  EXPECT_EQ(ReadAll(prog + "client.html"), client);

  std::string failed;
  ASSERT_TRUE(WriteAdapterFiles(prog, "/srv/qor web", choice, true, true, failed)) << failed;
  EXPECT_EQ(ReadAll(prog + "config.txt"), FormatSetupConfig("192.168.5.1", 0, ""));
  EXPECT_EQ(ReadAll(prog + "client.html"),
            "<a href=\"http://192.168.5.1/\">x</a> /srv/qor web localhost c:\\apache");
  EXPECT_EQ(ReadAll(prog + "manage.html"), "http://192.168.5.1/manage localhost");

  // A file that cannot be written keeps the page open with its path.
  std::filesystem::remove(prog + "wanif.txt");
  std::filesystem::create_directory(prog + "wanif.txt");
  EXPECT_FALSE(WriteAdapterFiles(prog, "/srv/qorweb", choice, false, false, failed));
  EXPECT_EQ(failed, prog + "wanif.txt");
  // ... and puts back what it wrote before: config.txt and the pages are as they were.
  std::filesystem::remove(prog + "config.txt");
  PutFile(prog + "client.html", client);
  PutFile(prog + "manage.html", "http://localhost/manage localhost");
  const auto before = test::ListTree(prog);
  EXPECT_FALSE(WriteAdapterFiles(prog, "/srv/qorweb", choice, true, true, failed));
  EXPECT_EQ(failed, prog + "wanif.txt");
  EXPECT_EQ(test::ListTree(prog), before);
  EXPECT_EQ(ReadAll(prog + "client.html"), client);
  EXPECT_EQ(ReadAll(prog + "manage.html"), "http://localhost/manage localhost");
}

TEST(WebFiles, FinishPagePatchesEverySiteNameAndTheFirstPhpAddressAndTheConsoleFindsThem) {
  TempRoot root;
  const std::string site = root.Path() + "etc/apache2/sites-available/qormonitor.conf";
  const std::string php = root.Path() + "etc/php/8.2/apache2/conf.d/90-qormonitor.ini";
  PutFile(site, "ServerName cpname\nServerAlias cpname.lan cpname\n");
  PutFile(php, "qor.server_ip = \"192.168.0.1\"\n; 192.168.0.1\n");
  std::string failed;
  ASSERT_TRUE(PatchWebFiles(site, php, "10.9.8.7", failed)) << failed;
  EXPECT_EQ(ReadAll(site), "ServerName 10.9.8.7\nServerAlias 10.9.8.7.lan 10.9.8.7\n");
  EXPECT_EQ(ReadAll(php), "qor.server_ip = \"10.9.8.7\"\n; 192.168.0.1\n");
  EXPECT_FALSE(PatchWebFiles(site, root.Path() + "missing.ini", "10.9.8.7", failed));
  EXPECT_EQ(failed, root.Path() + "missing.ini");

  const std::string prog = root.Path() + "opt/qormonitor/";
  std::filesystem::create_directories(prog);
  ASSERT_TRUE(RecordWebFiles(prog, "/etc/apache2/sites-available/qormonitor.conf",
                             "/etc/php/8.2/apache2/conf.d/90-qormonitor.ini"));
  struct stat st{};
  ASSERT_EQ(::stat((prog + "qormonitor.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  CConsoleSettings settings(prog + "qormonitor.ini");
  EXPECT_EQ(settings.HttpdConf(), "/etc/apache2/sites-available/qormonitor.conf");
  EXPECT_EQ(settings.PhpIni(), "/etc/php/8.2/apache2/conf.d/90-qormonitor.ini");
  const auto files = settings.WebFiles(root.Path());
  EXPECT_EQ(files.httpdConf, site);
  EXPECT_EQ(files.phpIni, php);
}

// A root where systemd-analyze finds the targets the units name and the programs they run.
void PrepareUnitRoot(const std::string& root, const std::string& programFolder) {
  std::filesystem::create_directories(root + "lib/systemd/system");
  std::filesystem::create_directories(root + "etc/systemd/system");
  for (const auto& e : std::filesystem::directory_iterator("/lib/systemd/system")) {
    if (e.path().extension() == ".target" && !e.is_symlink()) {
      std::filesystem::copy_file(e.path(), root + "lib/systemd/system/" + e.path().filename().string());
    }
  }
  PutFile(root + programFolder.substr(1) + "/qorfiltersim", "#!/bin/sh\n", 0755);
  PutFile(root + programFolder.substr(1) + "/QorMonitor", "#!/bin/sh\n", 0755);
}

TEST(Units, PassSystemdVerifyAndEnableOfflineForFoldersWithBlanksPercentAndChinese) {
  if (RunCapture("command -v systemd-analyze").empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  for (const std::string folder : {"/opt/qormonitor", "/opt/Qor 计费 50% $HOME"}) {
    SCOPED_TRACE(folder);
    TempRoot root;
    PrepareUnitRoot(root.Path(), folder);
    SystemctlServiceControl services(root.Path());
    SimulatorDriverSetup driver(root.Path(), services);
    // Under a root that is not running the unit is written and enabled, and its start is skipped.
    EXPECT_TRUE(driver.InstallDriverComponent(DRIVER_COMPONENT_ID, 2, folder)) << driver.Error();
    EXPECT_EQ(services.Skipped(), (std::vector<std::string>{"systemctl start qorfiltersim.service"}));
    PutFile(root.Path() + UNIT_FOLDER + CONSOLE_UNIT_NAME, RenderConsoleUnit(folder));
    const std::string wants = root.Path() + "etc/systemd/system/multi-user.target.wants/qorfiltersim.service";
    EXPECT_TRUE(test::IsLink(wants));
    for (const char* unit : {FILTER_UNIT_NAME, CONSOLE_UNIT_NAME}) {
      int status = 0;
      const std::string out = RunCapture("systemd-analyze verify --root=" + ShellQuote(root.Path()) + " " +
                                             ShellQuote(root.Path() + UNIT_FOLDER + unit),
                                         &status);
      EXPECT_EQ(status, 0) << unit;
      EXPECT_EQ(out, "") << unit;
    }
    EXPECT_TRUE(services.Run("disable", {FILTER_UNIT_NAME}));
    EXPECT_FALSE(Exists(wants));
    // What needs the running system is skipped and listed, never run and never a failure; anything
    // else is refused as before.
    for (const char* verb : {"stop", "try-restart", "try-reload-or-restart"}) {
      EXPECT_TRUE(services.Run(verb, {"apache2"})) << verb;
    }
    EXPECT_TRUE(services.Run("daemon-reload", {}));
    EXPECT_EQ(services.Skipped(),
              (std::vector<std::string>{"systemctl start qorfiltersim.service", "systemctl stop apache2",
                                        "systemctl try-restart apache2", "systemctl try-reload-or-restart apache2",
                                        "systemctl daemon-reload"}));
    EXPECT_FALSE(services.Run("reboot", {}));
    EXPECT_FALSE(services.Run("start", {"--root=/"}));
    EXPECT_FALSE(services.Run("enable", {"--root=/"}));
    EXPECT_EQ(services.Skipped().size(), 5u);
  }
}

TEST(Units, QuoteFollowsSystemdsRules) {
  EXPECT_EQ(QuoteUnitPath("/opt/a b/x"), "\"/opt/a b/x\"");
  EXPECT_EQ(QuoteUnitPath("/opt/50%/$HOME/计费"), "\"/opt/50%%/$HOME/计费\"");
  for (const char* refused : {"/opt/a\nb", "/opt/\"q\"", "/opt/it's", "/opt/a\\b"}) {
    EXPECT_EQ(QuoteUnitPath(refused), "") << refused;
  }
  EXPECT_EQ(RenderFilterUnit("/opt/a\nb"), "");
}

TEST(DriverMarker, RecordsInstallAndBindingAndRemovesThem) {
  TempRoot root;
  std::filesystem::create_directories(root.Path() + "etc/systemd/system");
  struct AcceptAll : IServiceControl {
    std::vector<std::string> calls;
    bool Run(const std::string& verb, const std::vector<std::string>& units) override {
      std::string call = verb;
      for (const auto& u : units) call += " " + u;
      calls.push_back(call);
      return true;
    }
  } services;
  SimulatorDriverSetup driver(root.Path(), services);
  EXPECT_FALSE(driver.IsDriverComponentInstalled(DRIVER_COMPONENT_ID));
  ASSERT_TRUE(driver.InstallDriverComponent(DRIVER_COMPONENT_ID, 2, "/opt/qormonitor")) << driver.Error();
  EXPECT_TRUE(driver.IsDriverComponentInstalled(DRIVER_COMPONENT_ID));
  EXPECT_FALSE(driver.IsDriverComponentInstalled("other"));
  ASSERT_TRUE(driver.SetDriverAdapterBinding(DRIVER_COMPONENT_ID, "<eth0><eth1>"));
  EXPECT_NE(ReadAll(driver.MarkerPath()).find("binding=<eth0><eth1>\n"), std::string::npos);
  EXPECT_TRUE(driver.IsDriverComponentInstalled(DRIVER_COMPONENT_ID));
  EXPECT_FALSE(driver.SetDriverAdapterBinding(DRIVER_COMPONENT_ID, "<a>\ninstalled=0"));
  ASSERT_TRUE(driver.RemoveDriverComponent(DRIVER_COMPONENT_ID));
  EXPECT_FALSE(Exists(driver.MarkerPath()));
  EXPECT_FALSE(Exists(driver.UnitPath()));
  EXPECT_EQ(services.calls, (std::vector<std::string>{"enable qorfiltersim.service", "start qorfiltersim.service",
                                                      "stop qorfiltersim.service", "disable qorfiltersim.service"}));
  // An unreadable marker counts as not installed.
  PutFile(driver.MarkerPath(), "[General]\ninstalled=1\n", 0);
  if (::geteuid() != 0) {
    EXPECT_FALSE(driver.IsDriverComponentInstalled(DRIVER_COMPONENT_ID));
  }
}

TEST(ProgramGroup, EntriesPassDesktopFileValidateAndUninstallTxtReadsBack) {
  TempRoot root;
  ProgramGroupInput in;
  in.sysroot = root.Path();
  in.programFolder = "/opt/Qor 监视 50%";
  in.webFolder = "/srv/qor web";
  in.groupName = "Qor 上网 计费";
  in.autoStart = true;
  std::string failed;
  ASSERT_TRUE(WriteProgramGroup(in, failed)) << failed;
  const std::string folder = root.Path() + MENU_FOLDER + in.groupName + "/";
  const bool validator = !RunCapture("command -v desktop-file-validate").empty();
  std::vector<std::string> files;
  for (const auto& name : MenuEntryNames()) files.push_back(folder + name);
  files.push_back(root.Path() + MENU_DIRECTORY_FILE);
  files.push_back(root.Path() + "etc/xdg/autostart/qormonitor.desktop");
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    ASSERT_TRUE(Exists(f));
    if (!validator) continue;
    int status = 0;
    const std::string out = RunCapture("desktop-file-validate " + ShellQuote(f), &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "");
  }
  EXPECT_NE(ReadAll(folder + "卸载.desktop").find("Exec=\"/opt/Qor 监视 50%%/uninstall\""), std::string::npos);
  EXPECT_NE(ReadAll(folder + "产品介绍.desktop")
                .find("URL=file:///opt/Qor%20%E7%9B%91%E8%A7%86%2050%25/help/index.html"),
            std::string::npos);
  const std::string prog = root.Path() + "opt/Qor 监视 50%/";
  EXPECT_EQ(ReadAll(prog + "uninstall.txt"), GbkFromUtf8("Qor 上网 计费\r\n/srv/qor web\r\n"));
  EXPECT_EQ(ReadGroupName(prog), "Qor 上网 计费");

  std::vector<std::string> stayed;
  RemoveProgramGroup(root.Path(), in.groupName, stayed);
  EXPECT_TRUE(stayed.empty());
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(Exists(root.Path() + MENU_DIRECTORY_FILE));
  EXPECT_FALSE(Exists(root.Path() + MENU_MERGE_FILE));
}

TEST(ProgramGroup, NamesAndUninstallTxtFallBackToTheDefault) {
  struct Case {
    int line;
    std::string name;
    bool valid;
  } cases[] = {
      {__LINE__, "Qor上网计费系统", true}, {__LINE__, "two words", true}, {__LINE__, "", false},
      {__LINE__, ".", false}, {__LINE__, "..", false}, {__LINE__, "a/b", false},
      {__LINE__, std::string("a\0b", 3), false}, {__LINE__, "a\nb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(IsValidGroupName(c.name), c.valid);
  }
  // uninstall.txt keeps the name in GBK: a name it cannot hold is not written at all.
  struct GbkCase {
    int line;
    std::string name;
    bool gbk;
  } gbkCases[] = {
      {__LINE__, "Qor上网计费系统", true}, {__LINE__, "Qor?组 Ω", true}, {__LINE__, "Qor 😀", false},
      {__LINE__, "กลุ่ม", false},          {__LINE__, "bad \xff utf-8", false},
  };
  for (const auto& c : gbkCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(IsGbkGroupName(c.name), c.gbk);
    TempRoot root;
    ProgramGroupInput in;
    in.sysroot = root.Path();
    in.programFolder = "/opt/qormonitor";
    in.webFolder = "/opt/qorweb";
    in.groupName = c.name;
    std::string failed;
    EXPECT_EQ(WriteProgramGroup(in, failed), c.gbk) << failed;
    EXPECT_EQ(Exists(root.Path() + "opt/qormonitor/uninstall.txt"), c.gbk);
    if (!c.gbk) {
      EXPECT_EQ(failed, root.Path() + "opt/qormonitor/uninstall.txt");
    }
    if (c.gbk) {
      EXPECT_EQ(ReadGroupName(root.Path() + "opt/qormonitor/"), c.name);
    }
  }
  TempRoot root;
  EXPECT_EQ(ReadGroupName(root.Path()), DEFAULT_GROUP_NAME);  // no file
  PutFile(root.Path() + "uninstall.txt", "no line end");
  EXPECT_EQ(ReadGroupName(root.Path()), DEFAULT_GROUP_NAME);
  PutFile(root.Path() + "uninstall.txt", "../../etc\r\n/\r\n");
  EXPECT_EQ(ReadGroupName(root.Path()), DEFAULT_GROUP_NAME);
}

TEST(Manifest, RoundTripsAndMarksHandEditedFoldersDamaged) {
  TempRoot root;
  InstallManifest m;
  m.programFolder = "/opt/qor 计费";
  m.webFolder = "/srv/qorweb";
  m.uninstallString = "/opt/qor 计费/uninstall";
  m.webOrigin = FolderOrigin::FoundEmpty;
  m.edition = 2;
  std::string error;
  ASSERT_TRUE(WriteManifest(root.Path(), m, error)) << error;
  EXPECT_EQ(ReadManifest(root.Path()), m);
  ASSERT_TRUE(MarkManifestComplete(root.Path()));
  m.complete = true;
  EXPECT_EQ(ReadManifest(root.Path()), m);
  // Marking a complete manifest again leaves the file as it is.
  const std::string bytes = ReadAll(ManifestPath(root.Path()));
  PutFile(ManifestPath(root.Path()), bytes + "; the operator's note\n");
  ASSERT_TRUE(MarkManifestComplete(root.Path()));
  EXPECT_EQ(ReadAll(ManifestPath(root.Path())), bytes + "; the operator's note\n");

  struct Case {
    int line;
    std::string text;
    std::string damage;  // empty for a sound manifest
    FolderOrigin programOrigin;
  } cases[] = {
      // Written before origins were recorded: both folders count as made by setup.
      {__LINE__, "[General]\nProgramFolder=/opt/q\nWebFolder=/opt/w\nState=complete\n", "", FolderOrigin::Created},
      {__LINE__, "[General]\nProgramFolder=/opt/q\nProgramFolderOrigin=found-empty\nWebFolder=/opt/w\n", "",
       FolderOrigin::FoundEmpty},
      {__LINE__, "[General]\nProgramFolder=/opt/../etc\nWebFolder=relative\n",
       "ProgramFolder=/opt/../etc: not a plain absolute path\nWebFolder=relative: not a plain absolute path",
       FolderOrigin::Created},
      {__LINE__, "[General]\nProgramFolder=/usr/bin\nWebFolder=/etc/ssh\n",
       "ProgramFolder=/usr/bin: a system folder\nWebFolder=/etc/ssh: a system folder", FolderOrigin::Created},
      {__LINE__, "[General]\nProgramFolder=/opt/q\n", "WebFolder: missing", FolderOrigin::Created},
      {__LINE__, "", "ProgramFolder: missing\nWebFolder: missing", FolderOrigin::Created},
      {__LINE__, "[General]\nProgramFolder=/opt/q\nWebFolder=/opt/w\nWebFolderOrigin=moved\n",
       "WebFolderOrigin=moved: unknown", FolderOrigin::Created},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    PutFile(ManifestPath(root.Path()), c.text);
    const auto read = ReadManifest(root.Path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->damage, c.damage);
    EXPECT_EQ(read->programOrigin, c.programOrigin);
    if (c.damage.empty()) {
      EXPECT_EQ(read->programFolder, "/opt/q");
      EXPECT_EQ(read->webFolder, "/opt/w");
    } else {
      EXPECT_FALSE(MarkManifestComplete(root.Path()));
    }
    // A damaged folder line never yields a folder to act on.
    if (c.damage.find("ProgramFolder") != std::string::npos) {
      EXPECT_EQ(read->programFolder, "");
    }
    if (c.damage.find("WebFolder=") != std::string::npos || c.damage.find("WebFolder:") != std::string::npos) {
      EXPECT_EQ(read->webFolder, "");
    }
  }
  ::unlink(ManifestPath(root.Path()).c_str());
  EXPECT_FALSE(ReadManifest(root.Path()));
}

TEST(LegacyLists, TokensBecomeRowsAsTheOldInstallerImportedThem) {
  const auto macs = ParseMacList(GbkFromUtf8("boss,00-11-22-33-44-55 ,x 66-77-88-99-AA-BB\r\n张三,CC\t'q\"\\"));
  EXPECT_EQ(macs, (std::vector<LegacyListRow>{{"00-11-22-33-44-55", "boss", 0},
                                              {",x", "unknow1", 0},
                                              {"66-77-88-99-AA-BB", "unknow2", 0},
                                              {"CC", "张三", 0},
                                              {"'q\"\\", "unknow4", 0}}));
  struct Case {
    int line;
    std::string text;
    std::vector<LegacyListRow> rows;
  } cases[] = {
      {__LINE__, "manageband=true 256 1,192.168.0.8(boss) 2,192.168.0.9",
       {{"192.168.0.8", "boss", 3}, {"192.168.0.9", "unknow1", 0}}},
      {__LINE__, "manageband=true 64 1,10.0.0.1 3,10.0.0.2(x) (y)",
       {{"10.0.0.1", "unknow0", 1}, {"3,10.0.0.2", "x", 0}, {"(y)", "unknow2", 0}}},
      {__LINE__, "manageband=true 100 1,10.0.0.1", {{"10.0.0.1", "unknow0", 0}}},
      {__LINE__, "manageband=false 1,10.0.0.1(a)", {{"10.0.0.1", "a", 0}}},
      {__LINE__, "manageband 1024 1,10.0.0.1", {{"1024", "unknow0", 0}, {"10.0.0.1", "unknow1", 0}}},
      {__LINE__, "10.0.0.1(open 10.0.0.2()", {{"10.0.0.1", "open", 0}, {"10.0.0.2", "unknow1", 0}}},
      {__LINE__, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ParseFreeClientList(c.text), c.rows);
  }
}

}  // namespace
}  // namespace qor::setup
