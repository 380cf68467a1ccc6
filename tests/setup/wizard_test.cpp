// The real wizard and uninstall dialog, in-process and offscreen, driven page by page through a
// scripted ISetupUi against a temporary root and the private MariaDB. Each page is grabbed into
// build-test/test-artifacts/setup-page<N>.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QKeyEvent>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "console/common/basic_config.h"
#include "console/common/database_config.h"
#include "console/shell/ip_address_edit.h"
#include "setup/engine/adapter_writers.h"
#include "setup/engine/install_manifest.h"
#include "setup/engine/program_group.h"
#include "setup/engine/setup_checks.h"
#include "setup/uninstall/uninstall_dialog.h"
#include "setup/wizard/install_wizard.h"
#include "tests/setup/install_rig.h"
#include "tests/support/process_runner.h"

namespace qor::setup::test {
namespace {

namespace fs = std::filesystem;

class ScriptedUi final : public ISetupUi {
 public:
  int RunPage(QDialog& dialog) override {
    const std::string title = dialog.windowTitle().toStdString();
    titles.push_back(title);
    if (const auto page = pageNumbers.find(title); page != pageNumbers.end()) {
      int number = page->second;
      if (title == "目录选择" && seenFolderPage++ > 0) number = 5;
      dialog.adjustSize();
      QDir().mkpath(artifacts);
      dialog.grab().save(artifacts + QString("/setup-page%1.png").arg(number));
    }
    const auto it = scripts.find(title);
    if (it == scripts.end()) return QDialog::Rejected;
    it->second(dialog);
    return dialog.result();
  }
  // The warning boxes; the information boxes apart.
  void Notify(const std::string& text) override { notes.push_back(text); }
  void Inform(const std::string& text) override { informs.push_back(text); }
  bool Ask(const std::string& text) override {
    asks.push_back(text);
    if (onAsk) onAsk();
    return answer;
  }
  // The folder browser hands out folders (full paths) in order, then cancels.
  std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override {
    if (folders.empty()) return std::nullopt;
    std::string folder = folders.front();
    folders.erase(folders.begin());
    return folder;
  }
  void OpenHelp(const std::string& path) override { helps.push_back(path); }

  std::map<std::string, std::function<void(QDialog&)>> scripts;
  std::function<void()> onAsk;  // runs while a question waits for its answer
  std::vector<std::string> titles, notes, informs, asks, helps, folders;
  bool answer = true;
  QString artifacts = QString::fromUtf8(QOR_TEST_BIN_DIR) + "/../test-artifacts";
  std::map<std::string, int> pageNumbers = {{"欢迎", 1}, {"安装方式", 2}, {"安装选择", 3}, {"目录选择", 4},
                                            {"安装 ......", 6}, {"LAN口和WAN口设置", 7}, {"程序组创建", 8},
                                            {"完成", 9}};
  int seenFolderPage = 0;
};

struct RecordingRestarter final : ISystemRestarter {
  bool Restart() override {
    ++restarts;
    return true;
  }
  int restarts = 0;
};

template <typename T>
T* Named(const QDialog& d, const char* name) {
  T* w = d.findChild<T*>(QString::fromUtf8(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

void Press(const QDialog& d, const char* name) {
  if (auto* b = Named<QAbstractButton>(d, name)) b->click();
}

// The row of a list whose interface column names the interface; -1 when none.
int RowOf(QTableWidget* list, const char* name) {
  for (int r = 0; r < list->rowCount(); ++r) {
    if (list->item(r, 2) && list->item(r, 2)->text() == name) return r;
  }
  return -1;
}

AdapterInfo Adapter(const char* name, unsigned type, const char* address) {
  AdapterInfo a;
  a.name = name;
  a.type = type;
  a.loopback = type == ADAPTER_TYPE_LOOPBACK;
  a.address = address ? ::inet_addr(address) : 0;
  return a;
}

class WizardTest : public InstallRig {
 protected:
  WizardDevices Devices() {
    AdapterSource adapters;
    adapters.list = [] {
      return std::vector<AdapterInfo>{Adapter("lo", ADAPTER_TYPE_LOOPBACK, "127.0.0.1"),
                                      Adapter("eth0", ADAPTER_TYPE_ETHERNET, nullptr),
                                      Adapter("eth1", ADAPTER_TYPE_ETHERNET, "10.0.0.2"),
                                      Adapter("ppp0", ADAPTER_TYPE_PPP, "10.9.9.9")};
    };
    adapters.sysClassNet = root_->Path() + "sys/class/net";
    return WizardDevices{root_->Path(), payload_,  ui_, *services_, *driver_, sleeper_, restarter_, adapters,
                         {env_.host, std::to_string(env_.port), env_.user, env_.password}, 0};
  }
  void ScriptNewInstall() {
    for (const char* page : {"欢迎", "安装方式", "安装选择", "目录选择"}) {
      ui_.scripts[page] = [](QDialog& d) { Press(d, "ctl1"); };
    }
    ui_.scripts["安装 ......"] = [](QDialog& d) { d.exec(); };
    ui_.scripts["LAN口和WAN口设置"] = [](QDialog& d) {
      auto* lan = Named<QTableWidget>(d, "ctl1009");
      auto* wan = Named<QTableWidget>(d, "ctl1010");
      lan->item(RowOf(lan, "eth0"), 0)->setCheckState(Qt::Checked);
      wan->item(RowOf(wan, "eth1"), 0)->setCheckState(Qt::Checked);
      Press(d, "ctl1");
    };
    // The LAN adapter has no address: an invalid entry is refused, then a valid one is taken.
    lanEntries_ = 0;
    ui_.scripts["LAN口IP地址"] = [this](QDialog& d) {
      auto* edit = Named<CIpAddressEdit>(d, "ctl1024");
      edit->SetText(lanEntries_++ == 0 ? "192.168.0" : "192.168.50.1");
      Press(d, "ctl1");
    };
    ui_.scripts["程序组创建"] = [](QDialog& d) { Press(d, "ctl1"); };
    ui_.scripts["完成"] = [](QDialog& d) { Press(d, "ctl2"); };
  }

  ScriptedUi ui_;
  RecordingRestarter restarter_;
  int lanEntries_ = 0;
};

// The programs' own boxes: a refusal or a failure shows the warning icon, a notice the information
// icon.
TEST(SetupUi, RefusalsWarnAndNoticesInform) {
  CSetupUi ui;
  const struct {
    int line;
    std::function<void(const std::string&)> show;
    QMessageBox::Icon icon;
  } cases[] = {
      {__LINE__, [&ui](const std::string& text) { ui.Notify(text); }, QMessageBox::Warning},
      {__LINE__, [&ui](const std::string& text) { ui.Inform(text); }, QMessageBox::Information},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    QMessageBox::Icon shown = QMessageBox::NoIcon;
    std::string text;
    // The box runs its own loop: a timer inside it finds the box and closes it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        shown = box->icon();
        text = box->text().toStdString();
        box->done(QMessageBox::Ok);
      }
    });
    poll.start(5);
    c.show(INVALID_ADDRESS_TEXT);
    poll.stop();
    EXPECT_EQ(shown, c.icon);
    EXPECT_EQ(text, INVALID_ADDRESS_TEXT);
  }
}

TEST_F(WizardTest, InstallsThroughAllPagesThenUninstallsTwice) {
  ScriptNewInstall();
  const WizardFlow flow = RunInstallWizard(Devices());
  EXPECT_EQ(ui_.titles, (std::vector<std::string>{"欢迎", "安装方式", "安装选择", "目录选择", "目录选择", "安装 ......",
                                                  "LAN口和WAN口设置", "LAN口IP地址", "LAN口IP地址", "程序组创建",
                                                  "完成"}));
  // Port 0 is never in use; two Ethernet rows; one refused LAN address.
  EXPECT_EQ(ui_.notes, (std::vector<std::string>{"非合法IP地址!"}));
  EXPECT_TRUE(ui_.informs.empty()) << "a gateway install has no notice";
  EXPECT_EQ(flow.lanAddress, "192.168.50.1");
  const auto manifest = ReadManifest(root_->Path());
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->complete);
  BasicConfig config;
  ASSERT_TRUE(LoadBasicConfig(Prog(), config));
  EXPECT_EQ(config.lanAddress, "192.168.50.1");
  EXPECT_EQ(ReadAll(Prog() + "wanif.txt"), "eth1->eth1\r\n");
  EXPECT_NE(ReadAll(root_->Path() + "etc/apache2/sites-available/qormonitor.conf").find("ServerName 192.168.50.1"),
            std::string::npos);
  EXPECT_TRUE(Exists(root_->Path() + "usr/share/applications/Qor上网计费系统/卸载.desktop"));
  EXPECT_EQ(restarter_.restarts, 0);

  // uninstall, keeping qordb.
  UninstallDialogDevices devices{root_->Path(), ui_, *services_, *driver_, restarter_,
                                 {env_.host, std::to_string(env_.port), env_.user, env_.password}};
  std::string result;
  ui_.scripts["Qor上网计费系统卸载"] = [&result](QDialog& d) {
    EXPECT_FALSE(Named<QCheckBox>(d, "ctl1004")->isChecked());
    Press(d, "ctl1000");
    result = Named<QLabel>(d, "ctl1001")->text().toStdString();
    d.adjustSize();
    d.grab().save(QString::fromUtf8(QOR_TEST_BIN_DIR) + "/../test-artifacts/uninstall.png");
    Press(d, "ctl1002");
  };
  ui_.notes.clear();
  EXPECT_TRUE(RunUninstallDialog(devices));
  EXPECT_EQ(result, "卸载完成!");
  EXPECT_EQ(restarter_.restarts, 1);
  EXPECT_EQ(ListTree(root_->Path()), before_);
  EXPECT_EQ(AdminScalar("select count(*) from information_schema.schemata where schema_name='qordb'"), "1");

  // A second run finds nothing to remove.
  ui_.scripts["Qor上网计费系统卸载"] = [](QDialog& d) {
    Press(d, "ctl1000");
    d.reject();
  };
  EXPECT_FALSE(RunUninstallDialog(devices));
  EXPECT_EQ(ui_.notes, (std::vector<std::string>{"不存在Qor驱动程序，系统已经被卸载，不需要重复卸载！"}));

  // A reinstall asks about qordb; the final uninstall drops it after the confirmation.
  ui_.titles.clear();
  ui_.seenFolderPage = 0;
  RunInstallWizard(Devices());
  EXPECT_EQ(ui_.asks, (std::vector<std::string>{"数据库qordb已经存在，是否保留其中的数据并升级?"}));
  ui_.scripts["Qor上网计费系统卸载"] = [](QDialog& d) {
    Named<QCheckBox>(d, "ctl1004")->setChecked(true);
    Press(d, "ctl1000");
    d.reject();
  };
  EXPECT_TRUE(RunUninstallDialog(devices));
  EXPECT_EQ(ui_.asks.back(), "是否确定永久删除计费数据库qordb?");
  EXPECT_EQ(AdminScalar("select count(*) from information_schema.schemata where schema_name='qordb'"), "0");
  EXPECT_EQ(ListTree(root_->Path()), before_);
}

TEST_F(WizardTest, AnUpgradeWithThePagesDefaultsStaysInTheInstallationAndUninstallInIt) {
  fs::create_directories(root_->Path() + "srv");
  const auto tree = ListTree(root_->Path());
  // A new install into folders the operator browsed to.
  ScriptNewInstall();
  ui_.folders = {root_->Path() + "srv/qor", root_->Path() + "srv/qorweb"};
  ui_.scripts["目录选择"] = [](QDialog& d) {
    Press(d, "ctl1003");
    Press(d, "ctl1");
  };
  RunInstallWizard(Devices());
  programFolder_ = "/srv/qor";
  webFolder_ = "/srv/qorweb";
  const auto installed = ReadManifest(root_->Path());
  ASSERT_TRUE(installed);
  ASSERT_TRUE(installed->complete);
  EXPECT_EQ(installed->programFolder, "/srv/qor");
  EXPECT_EQ(installed->webFolder, "/srv/qorweb");
  const std::string manifest = ReadAll(ManifestPath(root_->Path()));
  const std::string dbconfig = ReadAll(Prog() + "dbconfig.txt");
  const std::string key = ReadAll(Prog() + "qorsecret.key");
  const std::string portalLogin = ReadAll(Web() + "conf/qordb.ini");
  ASSERT_FALSE(key.empty());

  // Upgrades, twice, each page taken as it opens: pages 4 and 5 show the installation's folders and
  // do not let them change; everything stays where it was installed.
  ui_.scripts["安装方式"] = [](QDialog& d) {
    Press(d, "ctl1018");
    Press(d, "ctl1");
  };
  std::vector<std::string> shown;
  ui_.scripts["目录选择"] = [&shown](QDialog& d) {
    shown.push_back(Named<QLineEdit>(d, "ctl1005")->text().toStdString());
    EXPECT_FALSE(Named<QPushButton>(d, "ctl1003")->isEnabled());
    EXPECT_EQ(Named<QLabel>(d, "ctlFixedFolder")->text().toStdString(), UPGRADE_FOLDER_NOTE_TEXT);
    Press(d, "ctl1");
  };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ui_.titles.clear();
    ui_.notes.clear();
    ui_.seenFolderPage = 0;
    shown.clear();
    RunInstallWizard(Devices());
    EXPECT_EQ(shown, (std::vector<std::string>{"/srv/qor", "/srv/qorweb"}));
    ASSERT_FALSE(ui_.titles.empty());
    EXPECT_EQ(ui_.titles.back(), "完成");
    EXPECT_EQ(std::count(ui_.titles.begin(), ui_.titles.end(), "程序组创建"), 0);
    EXPECT_EQ(ui_.notes, std::vector<std::string>{});
    EXPECT_EQ(ReadAll(ManifestPath(root_->Path())), manifest);
    EXPECT_TRUE(ListTree(root_->Path() + "opt/").empty()) << testing::PrintToString(ListTree(root_->Path() + "opt/"));
    EXPECT_EQ(ReadAll(Prog() + "dbconfig.txt"), dbconfig);
    EXPECT_EQ(ReadAll(Prog() + "qorsecret.key"), key);
    EXPECT_EQ(ReadAll(Web() + "conf/qordb.ini"), portalLogin);
    EXPECT_NE(ReadAll(root_->Path() + UNIT_FOLDER + CONSOLE_UNIT_NAME).find("/srv/qor/QorMonitor"), std::string::npos);
    EXPECT_NE(ReadAll(driver_->UnitPath()).find("/srv/qor"), std::string::npos);
  }

  // A manifest naming <root>/usr/bin: the dialog refuses, naming it, and deletes nothing.
  PutFile(root_->Path() + "usr/bin/ls", "a system program", 0755);
  PutFile(ManifestPath(root_->Path()), "[General]\nProgramFolder=/usr/bin\nWebFolder=/srv/qorweb\nState=complete\n");
  const auto damaged = ListTree(root_->Path());
  UninstallDialogDevices devices{root_->Path(), ui_, *services_, *driver_, restarter_,
                                 {env_.host, std::to_string(env_.port), env_.user, env_.password}};
  ui_.scripts["Qor上网计费系统卸载"] = [](QDialog& d) {
    Press(d, "ctl1000");
    EXPECT_TRUE(Named<QPushButton>(d, "ctl1000")->isVisibleTo(&d));  // still the question
    d.reject();
  };
  ui_.notes.clear();
  EXPECT_FALSE(RunUninstallDialog(devices));
  ASSERT_EQ(ui_.notes.size(), 1u);
  EXPECT_EQ(ui_.notes[0].rfind(UNINSTALL_DAMAGED_TEXT, 0), 0u) << ui_.notes[0];
  EXPECT_NE(ui_.notes[0].find("ProgramFolder=/usr/bin"), std::string::npos) << ui_.notes[0];
  EXPECT_EQ(ListTree(root_->Path()), damaged);

  // The manifest as setup wrote it: the uninstall removes the installation and says so.
  PutFile(ManifestPath(root_->Path()), manifest);
  std::string result;
  ui_.scripts["Qor上网计费系统卸载"] = [&result](QDialog& d) {
    Press(d, "ctl1000");
    result = Named<QLabel>(d, "ctl1001")->text().toStdString();
    d.reject();
  };
  EXPECT_TRUE(RunUninstallDialog(devices));
  EXPECT_EQ(result, UNINSTALL_DONE_TEXT);
  fs::remove_all(root_->Path() + "usr/bin");
  EXPECT_EQ(ListTree(root_->Path()), tree);
}

TEST_F(WizardTest, AdapterPageRefusesBadChoicesAndKeepsThePageOpen) {
  ScriptNewInstall();
  struct Case {
    int line;
    const char* lan;
    const char* wan;
    bool bridge;
    const char* router;
    std::string note;
  } cases[] = {
      {__LINE__, nullptr, "eth1", false, "", "必须选择LAN口网卡！"},
      {__LINE__, "eth0", nullptr, false, "", "必须选择WAN口网卡！"},
      {__LINE__, "eth1", "eth1", false, "", "LAN口网卡和WAN口网卡不能相同！"},
      {__LINE__, "eth1", "eth0", true, "", "网桥模式下，必须输入路由器的IP地址！"},
      {__LINE__, "eth1", "eth0", true, "192.168.1.255", "非合法IP地址!"},
  };
  int index = 0;
  ui_.scripts["LAN口和WAN口设置"] = [&](QDialog& d) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      auto* lan = Named<QTableWidget>(d, "ctl1009");
      auto* wan = Named<QTableWidget>(d, "ctl1010");
      for (auto* list : {lan, wan}) {
        for (int r = 0; r < list->rowCount(); ++r) list->item(r, 0)->setCheckState(Qt::Unchecked);
      }
      if (c.lan) lan->item(RowOf(lan, c.lan), 0)->setCheckState(Qt::Checked);
      if (c.wan) wan->item(RowOf(wan, c.wan), 0)->setCheckState(Qt::Checked);
      Press(d, c.bridge ? "ctl1018" : "ctl1017");
      EXPECT_EQ(Named<QLineEdit>(d, "ctl1013")->isEnabled(), c.bridge);
      Named<QLineEdit>(d, "ctl1013")->setText(c.router);
      ui_.notes.clear();
      Press(d, "ctl1");
      EXPECT_EQ(ui_.notes, (std::vector<std::string>{c.note}));
      EXPECT_NE(d.result(), QDialog::Accepted);
      ++index;
    }
    // Two checked rows: the upper one counts. ADSL clicked three times is on.
    auto* lan = Named<QTableWidget>(d, "ctl1009");
    lan->item(RowOf(lan, "eth1"), 0)->setCheckState(Qt::Unchecked);
    lan->item(RowOf(lan, "eth0"), 0)->setCheckState(Qt::Checked);
    auto* wan = Named<QTableWidget>(d, "ctl1010");
    for (int r = 0; r < wan->rowCount(); ++r) wan->item(r, 0)->setCheckState(Qt::Checked);
    const int wanRow = RowOf(wan, "eth1");
    ASSERT_LT(wanRow, RowOf(wan, "eth0"));  // rows go in at the top: eth1 is the upper one
    emit wan->cellClicked(wanRow, 3);
    emit wan->cellClicked(wanRow, 3);
    emit wan->cellClicked(wanRow, 3);
    Press(d, "ctl1017");
    ui_.notes.clear();
    Press(d, "ctl1");
  };
  ui_.scripts["程序组创建"] = [](QDialog& d) {
    Named<QLineEdit>(d, "ctl1005")->setText("a/b");
    Press(d, "ctl1");
    EXPECT_NE(d.result(), QDialog::Accepted);
    Named<QLineEdit>(d, "ctl1005")->setText("Qor 😀");  // uninstall.txt could not hold it
    Press(d, "ctl1");
    EXPECT_NE(d.result(), QDialog::Accepted);
    Named<QLineEdit>(d, "ctl1005")->setText("  Qor 计费  ");
    Press(d, "ctl1");
  };
  RunInstallWizard(Devices());
  EXPECT_EQ(index, 5);
  EXPECT_EQ(ReadAll(Prog() + "wanif.txt"), "eth1->eth1,adsl\r\n");
  EXPECT_EQ(ui_.notes, (std::vector<std::string>{"非合法IP地址!", "程序组名称无效！", GROUP_NOT_GBK_TEXT}));
  EXPECT_EQ(ReadAll(Prog() + "uninstall.txt"), "Qor \xbc\xc6\xb7\xd1\r\n/opt/qorweb\r\n");
  EXPECT_TRUE(ReadManifest(root_->Path())->complete);
  const UninstallOutcome removed = Uninstall(true);
  EXPECT_TRUE(removed.Complete()) << testing::PrintToString(removed.stayed);
}

TEST_F(WizardTest, CancellingOrAFailedInstallEndsTheWizardWithTheManifestIncomplete) {
  ScriptNewInstall();
  ui_.scripts.erase("LAN口和WAN口设置");  // cancelled on page 7
  const WizardFlow cancelled = RunInstallWizard(Devices());
  EXPECT_TRUE(cancelled.Ended());
  EXPECT_EQ(ui_.titles.back(), "LAN口和WAN口设置");
  ASSERT_TRUE(ReadManifest(root_->Path()));
  EXPECT_FALSE(ReadManifest(root_->Path())->complete);
  EXPECT_TRUE(Uninstall(true).Complete());

  // A failing database: the failure box, no page after 6, no "complete".
  ScriptNewInstall();
  ui_.titles.clear();
  ui_.seenFolderPage = 0;
  WizardDevices devices = Devices();
  devices.admin.port = "1";
  RunInstallWizard(devices);
  EXPECT_EQ(ui_.titles.back(), "安装 ......");
  ASSERT_FALSE(ui_.notes.empty());
  EXPECT_EQ(ui_.notes.back().rfind(std::string(INSTALL_FAILED_TEXT) + "\r\nfail to connect mysql", 0), 0u);
  EXPECT_FALSE(ReadManifest(root_->Path())->complete);
  EXPECT_TRUE(Uninstall(false).Complete());
  EXPECT_EQ(ListTree(root_->Path()), before_);
}

TEST_F(WizardTest, FirstPagesWarnAndRefuseAsTheServerIsFound) {
  // Page 1: a listener on the checked port warns, one Ethernet row warns; the page still goes on.
  if (!RunCapture("command -v socat").empty()) {
    const std::string socat = RunCapture("command -v socat").substr(0, RunCapture("command -v socat").find('\n'));
    qor::test::ChildProcess listener;
    ASSERT_TRUE(listener.Start(socat, {socat, "TCP-LISTEN:0,reuseaddr", "-"}));
    // The listener's port, from the kernel's table of its sockets.
    std::string port;
    for (int i = 0; i < 100 && port.empty(); ++i) {
      port = RunCapture("ss -Htlnp | grep 'pid=" + std::to_string(listener.Pid()) + ",' | awk '{print $4}' | sed 's/.*://'");
      while (!port.empty() && (port.back() == '\n' || port.back() == ' ')) port.pop_back();
      if (port.empty()) ::usleep(50000);
    }
    ASSERT_FALSE(port.empty());
    WizardDevices devices = Devices();
    devices.webPort = static_cast<unsigned short>(std::stoi(port));
    devices.adapters.list = [] {
      return std::vector<AdapterInfo>{Adapter("lo", ADAPTER_TYPE_LOOPBACK, "127.0.0.1"),
                                      Adapter("eth0", ADAPTER_TYPE_ETHERNET, "192.168.0.1"),
                                      Adapter("ppp0", ADAPTER_TYPE_PPP, "10.9.9.9")};
    };
    ui_.scripts["欢迎"] = [](QDialog& d) { Press(d, "ctl1"); };
    RunInstallWizard(devices);
    EXPECT_EQ(ui_.notes, (std::vector<std::string>{PORT_IN_USE_TEXT, TOO_FEW_ADAPTERS_TEXT}));
    EXPECT_EQ(ui_.titles, (std::vector<std::string>{"欢迎", "安装方式"}));
    listener.Signal(SIGTERM);
    listener.Wait(5000);
  }

  // Page 2: the driver marker refuses a new install and the missing one an upgrade; back goes to 1.
  struct Case {
    int line;
    bool driver;
    const char* radio;
    std::string note;
  } cases[] = {
      {__LINE__, true, "ctl1017", ALREADY_INSTALLED_TEXT},
      {__LINE__, false, "ctl1018", NOTHING_TO_UPGRADE_TEXT},
      // The driver is there but not the record of where it was installed.
      {__LINE__, true, "ctl1018", std::string(NO_MANIFEST_TEXT) + "\r\n" + ManifestPath(root_->Path())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.driver) PutFile(driver_->MarkerPath(), "[General]\ninstalled=1\n");
    else fs::remove(driver_->MarkerPath());
    ui_.notes.clear();
    ui_.titles.clear();
    int visits = 0;
    ui_.scripts["欢迎"] = [&visits](QDialog& d) {
      if (++visits == 1) Press(d, "ctl1");
    };
    ui_.scripts["安装方式"] = [&c](QDialog& d) {
      Press(d, c.radio);
      Press(d, "ctl1");
      EXPECT_NE(d.result(), QDialog::Accepted);
      Press(d, "ctl1000");
    };
    RunInstallWizard(Devices());
    EXPECT_EQ(ui_.notes, (std::vector<std::string>{c.note}));
    EXPECT_EQ(ui_.titles, (std::vector<std::string>{"欢迎", "安装方式", "欢迎"}));
  }
}

// Escape and the window's close on a dialog, as the operator gives them.
void Knock(QDialog& d) {
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&d, &escape);
  d.close();
}

// Ends the test binary when the wizard does not come back in time: a hang on the page cannot be
// caught from the thread that hangs.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
            std::fprintf(stderr, "the wizard did not come back within %lld s\n",
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

TEST_F(WizardTest, EscapeAndCloseOnTheProgressPageWaitForTheInstallationAndItsQuestion) {
  // A kept qordb makes the engine ask whether to keep it, from its thread, while the page is up.
  ASSERT_TRUE(Admin("create database qordb default character set gb2312"));
  ScriptNewInstall();
  QDialog* progress = nullptr;
  int knocks = 0, leftEarly = 0;
  ui_.scripts["安装 ......"] = [&](QDialog& d) {
    progress = &d;
    // Escape and close at every moment the page is up: it stays until the engine has ended.
    QTimer knocker;
    QObject::connect(&knocker, &QTimer::timeout, &d, [&] {
      Knock(d);
      ++knocks;
      if (!d.isVisible()) ++leftEarly;
    });
    QObject::connect(&d, &QDialog::finished, &knocker, &QTimer::stop);
    knocker.start(5);
    QTimer::singleShot(0, &d, [&] { Knock(d); });  // before the installation has begun
    d.exec();
    progress = nullptr;
  };
  int knockedWhileAsked = 0;
  ui_.onAsk = [&] {
    ASSERT_NE(progress, nullptr);
    Knock(*progress);
    QCoreApplication::processEvents();
    EXPECT_TRUE(progress->isVisible());
    ++knockedWhileAsked;
  };
  {
    Watchdog watchdog(std::chrono::seconds(240));
    RunInstallWizard(Devices());
  }
  EXPECT_EQ(ui_.asks, (std::vector<std::string>{"数据库qordb已经存在，是否保留其中的数据并升级?"}));
  EXPECT_EQ(knockedWhileAsked, 1);
  EXPECT_GT(knocks, 0);
  EXPECT_EQ(leftEarly, 0);
  // The page closed by itself and the wizard went on to its end.
  EXPECT_EQ(ui_.titles.back(), "完成") << testing::PrintToString(ui_.notes);
  ASSERT_TRUE(ReadManifest(root_->Path()));
  EXPECT_TRUE(ReadManifest(root_->Path())->complete);
  EXPECT_TRUE(Uninstall(true).Complete());
}

// setup and uninstall for a root that is not the running system (an image being built), with the
// real systemctl: the units are enabled and disabled offline, and what needs the running system is
// skipped and listed, never a failure.
class OfflineRoot : public WizardTest {};

TEST_F(OfflineRoot, SetupAndUninstallCompleteWithTheRealServiceControlAndListWhatWasSkipped) {
  if (::geteuid() != 0) GTEST_SKIP() << "builds a system root as root does";
  if (RunCapture("command -v systemctl").empty()) GTEST_SKIP() << "systemctl is not installed";
  // The units of Debian's packages in the image.
  for (const char* unit : {"mariadb.service", "apache2.service"}) {
    PutFile(root_->Path() + "lib/systemd/system/" + unit,
            "[Unit]\nDescription=" + std::string(unit) + "\n\n[Service]\nExecStart=/bin/true\n\n[Install]\n"
            "WantedBy=multi-user.target\n");
  }
  SystemctlServiceControl setupServices(root_->Path());
  SimulatorDriverSetup setupDriver(root_->Path(), setupServices);
  WizardDevices devices = Devices();
  WizardDevices real{devices.sysroot, devices.payload, devices.ui, setupServices, setupDriver, devices.sleeper,
                     devices.restarter, devices.adapters, devices.admin, devices.webPort};
  ScriptNewInstall();
  std::string done;
  ui_.scripts["完成"] = [&done](QDialog& d) {
    done = Named<QLabel>(d, "ctlDone")->text().toStdString();
    Press(d, "ctl2");
  };
  RunInstallWizard(real);
  EXPECT_EQ(ui_.titles.back(), "完成");
  EXPECT_EQ(ui_.notes, (std::vector<std::string>{"非合法IP地址!"})) << "no failure box";
  const std::vector<std::string> setupSkipped{"systemctl start mariadb", "systemctl try-reload-or-restart apache2",
                                              "systemctl start qorfiltersim.service"};
  EXPECT_EQ(setupServices.Skipped(), setupSkipped);
  EXPECT_EQ(done.rfind("软件安装完毕！", 0), 0u) << done;
  for (const auto& call : setupSkipped) EXPECT_NE(done.find("\n" + call), std::string::npos) << done;
  const std::string wants = root_->Path() + "etc/systemd/system/multi-user.target.wants/";
  for (const char* unit : {"mariadb.service", "apache2.service", "qorfiltersim.service"}) {
    EXPECT_TRUE(IsLink(wants + unit)) << unit;
  }
  ASSERT_TRUE(ReadManifest(root_->Path()));
  EXPECT_TRUE(ReadManifest(root_->Path())->complete);

  SystemctlServiceControl uninstallServices(root_->Path());
  SimulatorDriverSetup uninstallDriver(root_->Path(), uninstallServices);
  UninstallDialogDevices dialog{root_->Path(), ui_, uninstallServices, uninstallDriver, restarter_,
                                {env_.host, std::to_string(env_.port), env_.user, env_.password}};
  std::string result;
  ui_.scripts["Qor上网计费系统卸载"] = [&result](QDialog& d) {
    Named<QCheckBox>(d, "ctl1004")->setChecked(true);
    Press(d, "ctl1000");
    result = Named<QLabel>(d, "ctl1001")->text().toStdString();
    d.reject();
  };
  EXPECT_TRUE(RunUninstallDialog(dialog));
  const std::vector<std::string> uninstallSkipped{"systemctl stop qorfiltersim.service",
                                                  "systemctl try-reload-or-restart apache2",
                                                  "systemctl stop qormonitor.service", "systemctl daemon-reload"};
  EXPECT_EQ(uninstallServices.Skipped(), uninstallSkipped);
  EXPECT_EQ(result.find("未能删除"), std::string::npos) << result;
  for (const auto& call : uninstallSkipped) EXPECT_NE(result.find("\n" + call), std::string::npos) << result;
  // Complete: the manifest is gone, and so are this system's units and their links.
  EXPECT_FALSE(ReadManifest(root_->Path()));
  EXPECT_FALSE(Exists(wants + "qorfiltersim.service"));
  EXPECT_FALSE(Exists(root_->Path() + UNIT_FOLDER + FILTER_UNIT_NAME));
  EXPECT_FALSE(Exists(root_->Path() + UNIT_FOLDER + CONSOLE_UNIT_NAME));
}

}  // namespace
}  // namespace qor::setup::test
