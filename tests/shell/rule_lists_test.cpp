// The rule-list and firewall commands end to end: the dialogs' checks, the files, and the blocks the
// driver library hands qorfiltersim.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QTest>

#include <cstring>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "console/common/net_text.h"
#include "console/engine/qor_monitor_view.h"
#include "console/engine/rule_list_checks.h"
#include "console/shell/default_list_dlgs.h"
#include "console/shell/firewall_dlg.h"
#include "console/shell/ip_address_edit.h"
#include "console/shell/main_frame.h"
#include "console/shell/port_map_dlg.h"
#include "console/shell/user_bind_dlg.h"
#include "tests/shell/dialog_script.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

using test::Child;
using test::Fill;
using test::Press;

constexpr const char* SITES_TITLE = "QorMonitor 默认放开网站设置";
constexpr const char* PORTS_TITLE = "QorMonitor 默认放开通信端口设置";
constexpr const char* BIND_TITLE = "QorMonitor 用户ID-MAC地址-IP地址绑定";
constexpr const char* MAP_TITLE = "QorMonitor 服务端口映射设置";
constexpr const char* FIREWALL_TITLE = "QorMonitor 服务器防火墙保护设置";
constexpr const char* MAP_REMINDER = "注意：必须在上层管理系统中，把映射的内网真实服务器设置为固定通过客户机！";

void TypeAddress(const QObject& dialog, const char* text) {
  auto* edit = Child<CIpAddressEdit>(dialog, "ctl1023");
  edit->Clear();
  const QStringList parts = QString::fromUtf8(text).split('.');
  for (int i = 0; i < parts.size() && i < 4; ++i) QTest::keyClicks(edit->Field(i), parts[i]);
}

// A block as the driver library lays it out: little-endian words, addresses as their bytes.
struct Block {
  std::vector<std::uint8_t> bytes;
  Block(std::size_t size, std::uint8_t group, std::uint8_t direction) : bytes(size, 0) {
    bytes[0] = 0x99;
    bytes[1] = group;
    bytes[2] = direction;
  }
  void U32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void U16(std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<std::uint8_t>(v);
    bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  void Address(std::size_t at, const char* text) {
    const std::uint32_t a = *ParseAddress(text);
    std::memcpy(&bytes[at], &a, 4);
  }
  std::string Hex() const {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
      out += digits[b >> 4];
      out += digits[b & 0xF];
    }
    return out;
  }
};

TEST(RuleLists, DialogChecksRefuseEachBadEntry) {
  test::RecordingNotifier notifier;
  struct Case {
    int line;
    std::function<void()> act;
    std::string expected;  // empty: accepted without a word
  };
  CDefaultSitesDlg sites(notifier);
  std::vector<std::string> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back("10.0.0." + std::to_string(i));
  CDefaultPortsDlg ports(notifier);
  CDefaultPortsDlg fullPorts(notifier);
  CUserBindDlg binds(notifier);
  UserBindings alice;
  alice.userIds = {"alice"};
  alice.macs = {"00-1a-2b-3c-4d-5e"};
  alice.addresses = {""};
  std::uint32_t asked = 0;
  CPortMapDlg maps(notifier, [&asked](std::uint32_t address, MacAddress& mac) {
    asked = address;
    if (address != *ParseAddress("192.168.0.10")) return false;
    mac = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    return true;
  });
  auto mapEntry = [&](const char* name, const char* mapped, const char* address, const char* mac) {
    Fill(maps, "ctl1036", name);
    Fill(maps, "ctl1056", mapped);
    TypeAddress(maps, address);
    Fill(maps, "ctl1055", mac);
    Fill(maps, "ctl1053", "80");
    Press(maps, "ctl1015");
  };
  auto siteEntry = [&](const char* address) {
    TypeAddress(sites, address);
    Press(sites, "ctl1015");
  };
  auto portEntry = [&](CDefaultPortsDlg& dlg, const char* port) {
    Fill(dlg, "ctl1036", port);
    Press(dlg, "ctl1015");
  };
  auto bindEntry = [&](const char* user, const char* mac, const char* address) {
    Fill(binds, "ctl1036", user);
    Fill(binds, "ctl1056", mac);
    Fill(binds, "ctl1053", address);
    Press(binds, "ctl1076");
  };
  const Case cases[] = {
      {__LINE__, [&] { sites.SetSites(twenty); siteEntry("10.0.0.21"); }, SITES_FULL_TEXT},
      {__LINE__, [&] { sites.SetSites({}); siteEntry("10.0.0"); }, SITE_INVALID_TEXT},
      {__LINE__, [&] { siteEntry("255.255.255.255"); }, SITE_INVALID_TEXT},
      {__LINE__, [&] { siteEntry("10.0.0.5"); }, ""},
      {__LINE__, [&] { siteEntry("10.0.0.5"); }, SITE_PRESENT_TEXT},
      {__LINE__, [&] { ports.SetPorts({"080"}); portEntry(ports, "65535"); }, PORT_INVALID_TEXT},
      {__LINE__, [&] { portEntry(ports, "80"); }, ""},
      {__LINE__, [&] { portEntry(ports, "80"); }, PORT_PRESENT_TEXT},
      {__LINE__, [&] { fullPorts.SetPorts(twenty); portEntry(fullPorts, "443"); }, PORTS_FULL_TEXT},
      {__LINE__, [&] { binds.SetBindings(alice); bindEntry("ALICE", "", "10.0.0.1"); }, BINDING_PRESENT_TEXT},
      {__LINE__, [&] { bindEntry("bob", "00:1a:2b:3c:4d:5e", ""); }, MAC_INVALID_TEXT},
      {__LINE__, [&] { bindEntry("b ob", "", "10.0.0.1"); }, BINDING_WORD_TEXT},
      {__LINE__, [&] { bindEntry(" bob ", "00-1A-2B-3C-4D-5F", "10.0.0.1"); }, ""},
      {__LINE__, [&] { Press(binds, "ctl1077"); }, "没有选择列表项，不能修改！"},
      {__LINE__, [&] { mapEntry("web", "0", "192.168.0.10", ""); }, MAPPED_PORT_ZERO_TEXT},
      {__LINE__, [&] { mapEntry("web", "8080", "192.168.0.10", "00-11-22-33-44-zz"); }, MAC_INVALID_TEXT},
      {__LINE__, [&] { mapEntry("web", "8080", "192.168.0.11", ""); }, MAPPING_NO_MAC_TEXT},
      {__LINE__, [&] { mapEntry(" w e b ", "8080", "192.168.0.10", ""); }, ""},
      {__LINE__, [&] { mapEntry("   ", "8081", "192.168.0.10", ""); }, MAPPING_NO_NAME_TEXT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    notifier.messages.clear();
    c.act();
    if (c.expected.empty()) {
      EXPECT_TRUE(notifier.messages.empty()) << notifier.messages.front();
    } else {
      EXPECT_EQ(notifier.messages, std::vector<std::string>{c.expected});
    }
  }
  EXPECT_EQ(sites.Sites(), std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(ports.Ports(), (std::vector<std::string>{"080", "80"})) << "80 beside 080: two entries";
  const UserBindings b = binds.Bindings();
  EXPECT_EQ(b.userIds, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(b.macs[1], "00-1a-2b-3c-4d-5f") << "typed in capitals, stored in lower case";
  ASSERT_EQ(maps.Mappings().size(), 1u);
  EXPECT_EQ(maps.Mappings().front(), (PortMapping{"web", "8080", "192.168.0.10", "80", "00-11-22-33-44-55"}));
  EXPECT_EQ(asked, *ParseAddress("192.168.0.10")) << "an empty MAC field asks the server's MAC";
  // A port beyond 16 bits cannot be typed.
  auto* mapped = Child<QLineEdit>(maps, "ctl1056");
  mapped->clear();
  QTest::keyClicks(mapped, "70000");
  EXPECT_EQ(mapped->text().toStdString(), "7000");

  // An address part holds 0 to 255 only, and an address that still does not convert is refused with
  // its own message before the server's MAC is asked.
  auto* address = Child<CIpAddressEdit>(maps, "ctl1023");
  TypeAddress(maps, "300.256.1.1");
  EXPECT_EQ(address->Text(), "30.25.1.1");
  Fill(maps, "ctl1036", "ssh");
  Fill(maps, "ctl1056", "2222");
  Fill(maps, "ctl1055", "");
  address->Field(0)->setText("300");
  notifier.messages.clear();
  asked = 0;
  Press(maps, "ctl1015");
  EXPECT_EQ(notifier.messages, std::vector<std::string>{MAPPING_ADDRESS_TEXT});
  EXPECT_EQ(asked, 0u);
  EXPECT_EQ(maps.Mappings().size(), 1u);
}

// At their default size the two report lists show every header and a full MAC and address whole;
// the grabs land in build-test/test-artifacts/.
TEST(RuleLists, ReportColumnsShowHeadersAndFullTexts) {
  test::RecordingNotifier notifier;
  CPortMapDlg maps(notifier, nullptr);
  maps.SetMappings({{"webserver", "8080", "192.168.100.200", "80", "00-1a-2b-3c-4d-5e"}});
  CUserBindDlg binds(notifier);
  UserBindings b;
  b.userIds = {"alice"};
  b.macs = {"00-1a-2b-3c-4d-5e"};
  b.addresses = {"192.168.100.200"};
  binds.SetBindings(b);
  const QString folder = QString::fromUtf8(QOR_TEST_BIN_DIR) + "/../test-artifacts";
  QDir().mkpath(folder);
  for (QDialog* dialog : {static_cast<QDialog*>(&maps), static_cast<QDialog*>(&binds)}) {
    dialog->show();
    QApplication::processEvents();
    auto* list = Child<QTableWidget>(*dialog, "ctl1000");
    const QFontMetrics header = list->horizontalHeader()->fontMetrics();
    for (int c = 0; c < list->columnCount(); ++c) {
      SCOPED_TRACE(list->horizontalHeaderItem(c)->text().toStdString());
      EXPECT_GE(list->columnWidth(c), header.horizontalAdvance(list->horizontalHeaderItem(c)->text()) + 8);
      EXPECT_GE(list->columnWidth(c), list->fontMetrics().horizontalAdvance("00-1a-2b-3c-4d-5e") + 8);
    }
    dialog->grab().save(folder + (dialog == &maps ? "/port-map-dialog.png" : "/user-bind-dialog.png"));
    dialog->hide();
  }
}

TEST(RuleLists, FirewallDialogShowsTheFileAndGreysBySwitch) {
  test::TempHome home;
  test::RecordingNotifier notifier;
  home.Write("firewall.txt", "0 1 0 0 0 22,80 aaaa 10.0.0.9 1 0 0 0 0 0 0 aaaa aaaa aaaa");
  CFirewallDlg dlg(home.Path(), notifier);
  FirewallConfig shown = dlg.Config();
  EXPECT_EQ(shown.lanDropIcmp, 1);
  EXPECT_EQ(shown.lanPorts, "22,80");
  EXPECT_EQ(shown.lanPairs, "");
  EXPECT_EQ(shown.lanClients, "10.0.0.9");
  EXPECT_EQ(shown.wanOn, 1);
  auto enabled = [&](const char* name) { return Child<QWidget>(dlg, name)->isEnabled(); };
  const char* lanOptions[] = {"ctl1007", "ctl1008", "ctl1009", "ctl1010", "ctl1011", "ctl1012", "ctl1013", "ctl1014"};
  const char* lanLists[] = {"ctl1036", "ctl1056", "ctl1053"};
  const char* wanOptions[] = {"ctl1063", "ctl1064", "ctl1041", "ctl1042", "ctl1043", "ctl1051",
                              "ctl1052", "ctl1091", "ctl1092", "ctl1095", "ctl1096", "ctl1104"};
  const char* wanLists[] = {"ctl1055", "ctl1021", "ctl1022"};
  for (const char* name : lanOptions) EXPECT_TRUE(enabled(name)) << name << ": every control starts enabled";
  for (const char* name : lanLists) EXPECT_TRUE(enabled(name)) << name;

  Press(dlg, "ctl1004");
  for (const char* name : lanOptions) EXPECT_FALSE(enabled(name)) << name;
  for (const char* name : lanLists) EXPECT_FALSE(enabled(name)) << name;
  Press(dlg, "ctl1005");
  shown = dlg.Config();
  EXPECT_EQ(
      std::vector<int>({shown.lanOn, shown.lanDropIcmp, shown.lanDropUdp, shown.lanDropIgmp, shown.lanCheckPorts}),
      std::vector<int>({1, 1, 1, 1, 1}));
  for (const char* name : lanLists) EXPECT_TRUE(enabled(name)) << name;
  Press(dlg, "ctl1013");
  for (const char* name : lanLists) EXPECT_FALSE(enabled(name)) << name;
  EXPECT_TRUE(enabled("ctl1008"));
  Press(dlg, "ctl1014");
  for (const char* name : lanLists) EXPECT_TRUE(enabled(name)) << name;

  Press(dlg, "ctl1058");
  for (const char* name : wanOptions) EXPECT_FALSE(enabled(name)) << name;
  for (const char* name : wanLists) EXPECT_FALSE(enabled(name)) << name;
  Press(dlg, "ctl1059");
  shown = dlg.Config();
  EXPECT_EQ(std::vector<int>({shown.wanOn, shown.wanForbidAll, shown.wanDropIcmp, shown.wanDropUdp, shown.wanDropIgmp,
                              shown.wanDropTcp, shown.wanCheckPorts}),
            std::vector<int>({1, 1, 1, 1, 1, 1, 1}));
  for (const char* name : wanOptions) EXPECT_TRUE(enabled(name)) << name;
  Press(dlg, "ctl1096");
  for (const char* name : wanLists) EXPECT_FALSE(enabled(name)) << name;
  EXPECT_TRUE(notifier.messages.empty());
}

class RuleListsDriver : public ::testing::Test {
 protected:
  void Start(bool billing = true) {
    frame_ = std::make_unique<CMainFrame>(
        FrameSetup{false, false, home_.Path(), home_.Path() + "root/", "/opt/qor/QorMonitor"}, notifier_, script_);
    view_ = std::make_unique<CQorMonitorView>(app_, *frame_, notifier_, clock_, sleeper_);
    frame_->AttachView(view_.get());
    view_->OnInitialUpdate();
    ASSERT_TRUE(view_->DriverOpen()) << "the simulator does not answer";
    view_->SetBillingRunningForTesting(billing);
  }
  void TearDown() override {
    view_.reset();
    frame_.reset();
  }
  // Runs a command as the menu would: only while it is enabled.
  void Run(int id) {
    frame_->UpdateCommandStates();
    ASSERT_TRUE(frame_->Action(id)->isEnabled()) << id;
    frame_->Action(id)->trigger();
  }
  QJsonArray List(const char* name) { return sim_.Dump().value("lists").toObject().value(name).toArray(); }
  std::vector<std::string> Texts(const char* name) {
    std::vector<std::string> out;
    for (const QJsonValue v : List(name)) {
      out.push_back(v.isString() ? v.toString().toStdString() : std::to_string(v.toInt()));
    }
    return out;
  }
  int Calls(const char* key) { return sim_.Dump().value("calls").toObject().value(key).toInt(); }
  CSessionRecord* AddRow(const std::string& name, bool macKnown) {
    auto r = std::make_unique<CSessionRecord>();
    r->address = *ParseAddress("192.168.0." + std::to_string(records_.size() + 20));
    r->addressText = AddressText(r->address);
    r->loginName = name;
    r->mac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, static_cast<std::uint8_t>(0x50 + records_.size())};
    r->macKnown = macKnown ? 1 : 0;
    view_->OnlineList().AppendRow({r->addressText, name, "", "", "", "", "", ""}, r.get());
    view_->RenumberListRows();
    records_.push_back(std::move(r));
    return records_.back().get();
  }
  void Select(int row) {
    frame_->OnlineListView()->selectionModel()->select(view_->OnlineList().index(row, 0),
                                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }

  test::TempHome home_;
  test::SimulatorFixture sim_;
  test::RecordingNotifier notifier_;
  test::DialogScript script_;
  CConsoleAppState app_;
  test::FakeClock clock_;
  test::RecordingSleeper sleeper_;
  std::vector<std::unique_ptr<CSessionRecord>> records_;  // rows' records outlive the view
  std::unique_ptr<CMainFrame> frame_;
  std::unique_ptr<CQorMonitorView> view_;
};

TEST_F(RuleListsDriver, DefaultSitesReachTheDriverInItsOrder) {
  home_.Write("freeip.txt", "1.0.0.2\r\n2.0.0.1\r\n2.0.0.1\r\nbad\r\n");
  Start();
  EXPECT_EQ(view_->DefaultSites().size(), 4u) << "every word of the file is loaded";
  view_->Basic().defaultOpenSites = 1;
  script_.scripts[SITES_TITLE] = [](QDialog& d) { Press(d, "ctl1"); };
  Run(32824);
  EXPECT_EQ(Texts("defaultSites"), (std::vector<std::string>{"2.0.0.1", "1.0.0.2"}));
  EXPECT_EQ(home_.Read("freeip.txt"), "1.0.0.2\r\n2.0.0.1\r\n2.0.0.1\r\nbad\r\n") << "stored in the list's order";

  script_.scripts[SITES_TITLE] = [](QDialog& d) {
    Press(d, "ctl1060");
    TypeAddress(d, "10.0.0.9");
    Press(d, "ctl1015");
    Press(d, "ctl1");
  };
  Run(32824);
  EXPECT_EQ(Texts("defaultSites"), std::vector<std::string>{"10.0.0.9"});
  EXPECT_EQ(home_.Read("freeip.txt"), "10.0.0.9\r\n");
  EXPECT_TRUE(notifier_.messages.empty());

  // A folder in the file's place: the operator is told, and neither the list nor the driver changes.
  std::filesystem::remove(home_.File("freeip.txt"));
  std::filesystem::create_directory(home_.File("freeip.txt"));
  script_.scripts[SITES_TITLE] = [](QDialog& d) {
    TypeAddress(d, "10.0.0.10");
    Press(d, "ctl1015");
    Press(d, "ctl1");
  };
  const int calls = Calls("g18/d1");
  Run(32824);
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{"无法保存默认放开网站文件freeip.txt，修改没有保存，也没有生效!"});
  EXPECT_EQ(Calls("g18/d1"), calls);
  EXPECT_EQ(view_->DefaultSites(), std::vector<std::string>{"10.0.0.9"});
}

TEST_F(RuleListsDriver, DefaultPortsGoOutInNetworkOrder) {
  Start();
  script_.scripts[PORTS_TITLE] = [](QDialog& d) {
    Fill(d, "ctl1036", "80");
    Press(d, "ctl1015");
    Fill(d, "ctl1036", "65535");
    Press(d, "ctl1015");
    Press(d, "ctl1");
  };
  Run(32837);
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{PORT_INVALID_TEXT});
  EXPECT_EQ(Texts("defaultPorts"), std::vector<std::string>{"80"});
  const std::string hex = sim_.LastHex(40, 1);
  EXPECT_EQ(hex.substr(8, 4), "0050") << "port 80 as 00 50";
  EXPECT_EQ(hex.substr(88, 8), "01000000") << "the count";
  EXPECT_EQ(home_.Read("freeport.txt"), "80\r\n");

  // An empty list is sent as a count of 0.
  script_.scripts[PORTS_TITLE] = [](QDialog& d) {
    Press(d, "ctl1060");
    Press(d, "ctl1");
  };
  Run(32837);
  EXPECT_TRUE(Texts("defaultPorts").empty());
  EXPECT_EQ(sim_.LastHex(40, 1).substr(88, 8), "00000000");
}

TEST_F(RuleListsDriver, PortMappingsCarryLittleEndianPortsAndMacs) {
  std::string file;
  for (int i = 1; i <= 21; ++i) {
    file += "svc" + std::to_string(i) + "\r\n" + std::to_string(9000 + i) + "\r\n10.1.1." + std::to_string(i) +
            "\r\n" + std::to_string(i) + "\r\n00-00-00-00-00-" + (i < 16 ? "0" : "") + [&] {
              char b[3];
              std::snprintf(b, sizeof b, "%x", i);
              return std::string(b);
            }() + "\r\n";
  }
  home_.Write("mapservice.txt", file);
  Start();
  script_.scripts[MAP_TITLE] = [](QDialog& d) {
    EXPECT_EQ(Child<QTableWidget>(d, "ctl1000")->rowCount(), 21);
    Fill(d, "ctl1036", "web site");
    Fill(d, "ctl1056", "8080");
    TypeAddress(d, "192.168.0.10");
    Fill(d, "ctl1055", "00-1A-2B-3C-4D-5E");
    Fill(d, "ctl1053", "80");
    Press(d, "ctl1015");
    Press(d, "ctl1");
  };
  notifier_.messages.clear();
  Run(32830);
  EXPECT_EQ(notifier_.messages, (std::vector<std::string>{MAPPINGS_FULL_TEXT, MAP_REMINDER}));
  EXPECT_EQ(home_.Read("mapservice.txt"), file) << "the full list took nothing";
  ASSERT_EQ(List("portMappings").size(), 20) << "21 mappings, 20 sent";
  EXPECT_EQ(List("portMappings")[19].toObject().value("mappedPort").toInt(), 9020);

  script_.scripts[MAP_TITLE] = [](QDialog& d) {
    auto* list = Child<QTableWidget>(d, "ctl1000");
    for (int row : {20, 19}) {
      list->selectRow(row);
      Press(d, "ctl1016");
    }
    Fill(d, "ctl1036", "web site");
    Fill(d, "ctl1056", "8080");
    TypeAddress(d, "192.168.0.10");
    Fill(d, "ctl1055", "00-1A-2B-3C-4D-5E");
    Fill(d, "ctl1053", "80");
    Press(d, "ctl1015");
    Press(d, "ctl1");
  };
  Run(32830);
  const std::string stored = home_.Read("mapservice.txt");
  EXPECT_EQ(stored.substr(0, 52), "website\r\n8080\r\n192.168.0.10\r\n80\r\n00-1a-2b-3c-4d-5e\r\n") << stored;
  const QJsonArray m = List("portMappings");
  ASSERT_EQ(m.size(), 20);
  EXPECT_EQ(m[0].toObject().value("mappedPort").toInt(), 8080);
  EXPECT_EQ(m[0].toObject().value("serverMac").toString().toStdString(), "00-1a-2b-3c-4d-5e");
  EXPECT_EQ(m[1].toObject().value("serverAddress").toString().toStdString(), "10.1.1.1");
  const std::string hex = sim_.LastHex(31, 1);
  EXPECT_EQ(hex.substr(8, 8), "901f2923") << "mapped ports 8080 and 9001, little-endian";
  EXPECT_EQ(hex.substr(88, 8), "50000100") << "server ports 80 and 1";
  EXPECT_EQ(hex.substr(168, 8), "c0a8000a") << "the address in network order";
  EXPECT_EQ(hex.substr(328, 12), "001a2b3c4d5e");
  EXPECT_EQ(hex.substr(568, 8), "14000000");

  // None: a count of 0 empties the driver's table.
  script_.scripts[MAP_TITLE] = [](QDialog& d) {
    Press(d, "ctl1037");
    Press(d, "ctl1");
  };
  notifier_.messages.clear();
  Run(32830);
  EXPECT_TRUE(notifier_.messages.empty()) << "no reminder without a mapping";
  EXPECT_EQ(home_.Read("mapservice.txt"), "");
  EXPECT_TRUE(List("portMappings").isEmpty());
  EXPECT_EQ(sim_.LastHex(31, 1).substr(568, 8), "00000000");

  // A file that cannot be written: the operator is told and nothing is applied.
  const int calls = Calls("g31/d1");
  std::filesystem::remove(home_.File("mapservice.txt"));
  std::filesystem::create_directory(home_.File("mapservice.txt"));
  script_.scripts[MAP_TITLE] = [](QDialog& d) { Press(d, "ctl1"); };
  Run(32830);
  EXPECT_EQ(notifier_.messages,
            std::vector<std::string>{"无法保存服务映射端口文件mapservice.txt，修改没有保存，也没有生效!"});
  EXPECT_EQ(Calls("g31/d1"), calls);
}

TEST_F(RuleListsDriver, FirewallBlocksAreExactAndAnUnwritableFileSendsNothing) {
  Start(false);
  auto fill = [](QDialog& d) {
    Press(d, "ctl1005");  // LAN on: every LAN switch "是"
    Press(d, "ctl1009");  // but UDP passes
    Fill(d, "ctl1036", " 1433，443 ");
    Fill(d, "ctl1056", "192.168.0.5->1433, 192.168.0.6");
    Fill(d, "ctl1053", "192.168.0.21,192.168.0.32,192.168.0.50");
    Press(d, "ctl1059");  // WAN on: forbid-all and every drop switch "是"
    EXPECT_TRUE(Child<QAbstractButton>(d, "ctl1064")->isChecked());
    Press(d, "ctl1063");
    Press(d, "ctl1041");
    Press(d, "ctl1052");
    Fill(d, "ctl1055", "80,70000,8080");
    Fill(d, "ctl1021", "10.0.0.1->22");
    // Elements the driver would leave out are named, and nothing is stored until they are mended.
    Press(d, "ctl1");
    EXPECT_EQ(d.result(), QDialog::Rejected) << "still open after OK";
    Fill(d, "ctl1056", "192.168.0.5->1433");
    Fill(d, "ctl1055", "80,8080");
    Press(d, "ctl1");
  };
  script_.scripts[FIREWALL_TITLE] = fill;
  // Billing stopped: the file is written and nothing is sent.
  Run(32811);
  EXPECT_EQ(notifier_.messages,
            std::vector<std::string>{"LAN口允许访问的客户机以及允许访问的端口中有无效的内容：192.168.0.6\r\n"
                                     "WAN口允许访问的端口中有无效的内容：70000\r\n请改正后再确定！"});
  notifier_.messages.clear();
  EXPECT_EQ(Calls("g14/d0") + Calls("g30/d1"), 0);
  const std::string expectedFile =
      "1\r\n1\r\n0\r\n1\r\n1\r\n1433,443\r\n192.168.0.5->1433\r\n"
      "192.168.0.21,192.168.0.32,192.168.0.50\r\n1\r\n0\r\n0\r\n1\r\n0\r\n1\r\n1\r\n80,8080\r\n"
      "10.0.0.1->22\r\naaaa\r\n";
  EXPECT_EQ(home_.Read("firewall.txt"), expectedFile);

  view_->SetBillingRunningForTesting(true);
  script_.scripts[FIREWALL_TITLE] = [](QDialog& d) { Press(d, "ctl1"); };
  Run(32811);
  Block lan(160, 14, 0);
  const std::uint32_t lanSwitches[] = {1, 1, 0, 1, 1};
  for (std::size_t i = 0; i < 5; ++i) lan.U32(4 + 4 * i, lanSwitches[i]);
  lan.U16(24, 1433);
  lan.U16(26, 443);
  lan.U32(44, 2);
  lan.Address(48, "192.168.0.21");
  lan.Address(52, "192.168.0.32");
  lan.Address(56, "192.168.0.50");
  lan.U32(88, 3);
  lan.Address(92, "192.168.0.5");
  lan.U16(132, 1433);
  lan.U32(152, 1);
  EXPECT_EQ(sim_.LastHex(14, 0), lan.Hex());
  Block wan(168, 30, 1);
  // On, forbid-all, drop TCP, then ICMP, UDP, IGMP and the port check.
  const std::uint32_t wanSwitches[] = {1, 0, 1, 0, 1, 0, 1};
  for (std::size_t i = 0; i < 7; ++i) wan.U32(4 + 4 * i, wanSwitches[i]);
  wan.U16(32, 80);
  wan.U16(34, 8080);
  wan.U32(52, 2);
  wan.Address(100, "10.0.0.1");
  wan.U16(140, 22);
  wan.U32(160, 1);
  EXPECT_EQ(sim_.LastHex(30, 1), wan.Hex());

  // A folder in firewall.txt's place: a message, the dialog stays open, nothing is sent.
  const int calls = Calls("g14/d0") + Calls("g30/d1");
  std::filesystem::remove(home_.File("firewall.txt"));
  std::filesystem::create_directory(home_.File("firewall.txt"));
  int result = -1;
  script_.scripts[FIREWALL_TITLE] = [&result](QDialog& d) {
    Press(d, "ctl1");
    result = d.result();
  };
  Run(32811);
  EXPECT_EQ(result, QDialog::Rejected) << "still open after OK";
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{"无法保存防火墙设置文件firewall.txt，设置没有保存，也没有生效!"});
  EXPECT_EQ(Calls("g14/d0") + Calls("g30/d1"), calls);
}

// Lists pasted one element a line, or typed with blanks and tabs between the elements, reach
// firewall.txt and the driver element by element, each once, as the dialog shows them after OK.
TEST_F(RuleListsDriver, FirewallListsPastedByLinesOrBlanksKeepEveryElement) {
  Start();
  std::vector<std::string> shown;
  script_.scripts[FIREWALL_TITLE] = [&shown](QDialog& d) {
    Press(d, "ctl1005");
    Press(d, "ctl1059");
    Press(d, "ctl1063");  // WAN: no forbid-all, so its lists count
    auto paste = [&d](const char* name, const char* text) {
      auto* field = Child<QLineEdit>(d, name);
      field->clear();
      QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
      field->paste();
    };
    paste("ctl1036", "1433\r\n443\r\n");
    paste("ctl1056", "192.168.0.5->1433\n192.168.0.6 -> 1812\r");
    Fill(d, "ctl1053", "10.94.0.2 10.94.0.3\t10.94.0.4");
    paste("ctl1055", "80\r8080\r\n\r\n 8443 ");
    Fill(d, "ctl1021", "10.0.0.1->22，10.0.0.2->23");
    Fill(d, "ctl1022", "10.0.0.9　10.0.0.10");
    Press(d, "ctl1");
    for (const char* name : {"ctl1036", "ctl1056", "ctl1053", "ctl1055", "ctl1021", "ctl1022"}) {
      shown.push_back(Child<QLineEdit>(d, name)->text().toStdString());
    }
  };
  Run(32811);
  EXPECT_TRUE(notifier_.messages.empty());
  EXPECT_EQ(shown, (std::vector<std::string>{"1433,443", "192.168.0.5->1433,192.168.0.6->1812",
                                             "10.94.0.2,10.94.0.3,10.94.0.4", "80,8080,8443",
                                             "10.0.0.1->22,10.0.0.2->23", "10.0.0.9,10.0.0.10"}));
  EXPECT_EQ(home_.Read("firewall.txt"),
            "1\r\n1\r\n1\r\n1\r\n1\r\n1433,443\r\n192.168.0.5->1433,192.168.0.6->1812\r\n"
            "10.94.0.2,10.94.0.3,10.94.0.4\r\n1\r\n0\r\n1\r\n1\r\n1\r\n1\r\n1\r\n80,8080,8443\r\n"
            "10.0.0.1->22,10.0.0.2->23\r\n10.0.0.9,10.0.0.10\r\n");
  const QJsonObject lists = sim_.Dump().value("lists").toObject();
  const QJsonObject lan = lists.value("firewallLan").toObject();
  const QJsonObject wan = lists.value("firewallWan").toObject();
  auto numbers = [](const QJsonValue& v) {
    std::vector<int> out;
    for (const QJsonValue e : v.toArray()) out.push_back(e.toInt());
    return out;
  };
  auto texts = [](const QJsonValue& v) {
    std::vector<std::string> out;
    for (const QJsonValue e : v.toArray()) {
      out.push_back(e.isObject() ? e.toObject().value("address").toString().toStdString() + "->" +
                                       std::to_string(e.toObject().value("port").toInt())
                                 : e.toString().toStdString());
    }
    return out;
  };
  EXPECT_EQ(numbers(lan.value("ports")), (std::vector<int>{1433, 443}));
  EXPECT_EQ(texts(lan.value("pairs")), (std::vector<std::string>{"192.168.0.5->1433", "192.168.0.6->1812"}));
  EXPECT_EQ(texts(lan.value("freeClients")), (std::vector<std::string>{"10.94.0.2", "10.94.0.3", "10.94.0.4"}));
  EXPECT_EQ(numbers(wan.value("ports")), (std::vector<int>{80, 8080, 8443}));
  EXPECT_EQ(texts(wan.value("pairs")), (std::vector<std::string>{"10.0.0.1->22", "10.0.0.2->23"}));
  EXPECT_EQ(texts(wan.value("freeClients")), (std::vector<std::string>{"10.0.0.9", "10.0.0.10"}));

  // A blank-joined address pasted as one is named, not stored.
  const std::string before = home_.Read("firewall.txt");
  script_.scripts[FIREWALL_TITLE] = [](QDialog& d) {
    Fill(d, "ctl1053", "10.94.0.210.94.0.3");
    Fill(d, "ctl1036", "1433 443 0");
    Press(d, "ctl1");
  };
  Run(32811);
  EXPECT_EQ(notifier_.messages,
            std::vector<std::string>{"LAN口允许访问的端口中有无效的内容：0\r\n"
                                     "LAN口允许自由访问服务器的客户机中有无效的内容：10.94.0.210.94.0.3\r\n请改正后再确定！"});
  EXPECT_EQ(home_.Read("firewall.txt"), before);
}

TEST_F(RuleListsDriver, BindingsFromTheDialogAndFromTheOnlineList) {
  home_.Write("usermac.txt", "alice\r\n.\r\n192.168.0.7\r\n");
  Start();
  ASSERT_EQ(view_->Bindings().userIds, std::vector<std::string>{"alice"});
  EXPECT_EQ(view_->Bindings().macs, std::vector<std::string>{""});
  script_.scripts[BIND_TITLE] = [](QDialog& d) {
    EXPECT_EQ(Child<QTableWidget>(d, "ctl1000")->rowCount(), 1);
    Fill(d, "ctl1036", "张三");
    Fill(d, "ctl1056", "00-1a-2b-3c-4d-5e");
    Press(d, "ctl1076");
    Press(d, "ctl1");
  };
  Run(32814);
  EXPECT_EQ(home_.Read("usermac.txt"),
            "alice\r\n.\r\n192.168.0.7\r\n" + GbkFromUtf8("张三") + "\r\n00-1a-2b-3c-4d-5e\r\n.\r\n");

  AddRow("nomac", false);
  AddRow("bob", true);
  Select(0);
  Run(32815);
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{"还没有获取到该客户机的MAC地址！"});
  notifier_.messages.clear();
  Select(1);
  Run(32815);
  Run(32815);
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{"绑定成功！"}) << "the second time adds nothing";
  EXPECT_EQ(view_->Bindings().userIds.size(), 3u);
  const std::string stored = home_.Read("usermac.txt");
  EXPECT_EQ(stored.substr(stored.size() - 27), "bob\r\n00-1a-2b-3c-4d-51\r\n.\r\n");
}

}  // namespace
}  // namespace qor
