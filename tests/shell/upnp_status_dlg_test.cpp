// The UPnP status dialog behind command 32832: the device's table as rows, stop, refresh and sorting,
// with qorfiltersim as the driver that takes and drops the forwards.
#include <QAction>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QPixmap>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "console/common/net_text.h"
#include "console/engine/qor_monitor_view.h"
#include "console/shell/dialog_kit.h"
#include "console/shell/main_frame.h"
#include "console/shell/upnp_status_dlg.h"
#include "console/upnp/upnp_gateway.h"
#include "tests/shell/dialog_script.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

using test::Child;
using test::Press;

constexpr const char* STATUS_TITLE = "QorMonitor Upnp状态查询";

std::vector<std::string> Row(const QTableWidget* list, int row) {
  std::vector<std::string> texts;
  for (int c = 0; c < list->columnCount(); ++c) texts.push_back(CellText(list, row, c));
  return texts;
}

std::vector<std::string> Column(const QTableWidget* list, int column) {
  std::vector<std::string> texts;
  for (int r = 0; r < list->rowCount(); ++r) texts.push_back(CellText(list, r, column));
  return texts;
}

class UpnpStatusDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = std::make_unique<CMainFrame>(
        FrameSetup{false, false, home_.Path(), home_.Path() + "root/", "/opt/qor/QorMonitor"}, notifier_, script_);
    view_ = std::make_unique<CQorMonitorView>(app_, *frame_, notifier_, clock_, sleeper_);
    frame_->AttachView(view_.get());
    view_->OnInitialUpdate();
    ASSERT_TRUE(view_->DriverOpen()) << "the simulator does not answer";
    view_->Basic().mode = 0;
    view_->Basic().upnp = 1;
    view_->SetBillingRunningForTesting(true);
  }
  void TearDown() override {
    view_.reset();
    frame_.reset();
  }
  CUpnpGatewayWnd& Device() { return view_->UpnpGateway(); }
  // Starts the device (its sockets are not used here) and admits the clients.
  void StartDevice() {
    Device().Start(home_.Path(), "127.0.0.21", "");
    for (const char* a : {"192.168.1.9", "192.168.1.10", "192.168.1.20"}) Device().AllowClient(*ParseAddress(a));
  }
  // A mapping added the way a client adds it.
  void Add(const std::string& client, int port, const char* protocol, const std::string& remote = "",
           const std::string& lease = "0") {
    const std::string body = "<u:AddPortMapping xmlns:u=\"x\"><NewRemoteHost>" + remote +
                             "</NewRemoteHost><NewExternalPort>" + std::to_string(port) +
                             "</NewExternalPort><NewProtocol>" + protocol +
                             "</NewProtocol><NewInternalPort>" + std::to_string(port + 1) +
                             "</NewInternalPort><NewInternalClient>" + client +
                             "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>game "
                             "server</NewPortMappingDescription><NewLeaseDuration>" + lease +
                             "</NewLeaseDuration></u:AddPortMapping>";
    std::string request = "post / http/1.1\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (char& c : request) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const HttpOutcome o = Device().HandleHttpRequest(request, client);
    ASSERT_EQ(o.answer.left(15).toStdString(), "HTTP/1.1 200 OK") << o.answer.toStdString();
  }
  // Runs command 32832 as the menu would, with the script for the dialog.
  void Open(std::function<void(CUpnpStatusDlg&)> script) {
    script_.scripts[STATUS_TITLE] = [script](QDialog& d) {
      auto* dlg = dynamic_cast<CUpnpStatusDlg*>(&d);
      ASSERT_NE(dlg, nullptr);
      script(*dlg);
    };
    frame_->UpdateCommandStates();
    ASSERT_TRUE(frame_->Action(32832)->isEnabled());
    frame_->Action(32832)->trigger();
    ASSERT_EQ(script_.titles.back(), STATUS_TITLE);
  }
  qsizetype DriverRows() { return sim_.Dump().value("upnp").toArray().size(); }

  test::TempHome home_;
  test::SimulatorFixture sim_;
  test::RecordingNotifier notifier_;
  test::DialogScript script_;
  CConsoleAppState app_;
  test::FakeClock clock_;
  test::RecordingSleeper sleeper_;
  std::unique_ptr<CMainFrame> frame_;
  std::unique_ptr<CQorMonitorView> view_;
};

TEST_F(UpnpStatusDlgTest, CommandRuleAndEmptyListBeforeStart) {
  const struct {
    int line;
    int mode, upnp;
    bool billing, enabled;
  } cases[] = {
      {__LINE__, 0, 1, true, true},
      {__LINE__, 0, 1, false, false},
      {__LINE__, 0, 0, true, false},
      {__LINE__, 1, 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    view_->Basic().mode = c.mode;
    view_->Basic().upnp = c.upnp;
    view_->SetBillingRunningForTesting(c.billing);
    frame_->UpdateCommandStates();
    EXPECT_EQ(frame_->Action(32832)->isEnabled(), c.enabled);
  }
  view_->Basic().mode = 0;
  view_->Basic().upnp = 1;
  view_->SetBillingRunningForTesting(true);
  int rows = -1;
  Open([&](CUpnpStatusDlg& d) { rows = d.List()->rowCount(); });
  EXPECT_EQ(rows, 0);
}

TEST_F(UpnpStatusDlgTest, RowsSortingAndStop) {
  StartDevice();
  Add("192.168.1.9", 8080, "TCP", "", "3600");
  Add("192.168.1.10", 80, "UDP", "8.8.8.8");
  Add("192.168.1.20", 443, "TCP", "1.2.3.4");
  Add("192.168.1.20", 500, "TCP");
  Add("192.168.1.20", 500, "UDP");
  ASSERT_EQ(DriverRows(), 5);
  // The twentieth mapping of 192.168.1.20 fills its quota.
  for (int i = 0; i < 17; ++i) Add("192.168.1.20", 20000 + i, "TCP");

  Open([&](CUpnpStatusDlg& d) {
    QTableWidget* list = d.List();
    ASSERT_EQ(list->rowCount(), 22);
    EXPECT_EQ(Row(list, 0), (std::vector<std::string>{"TCP", "任意", "8080", "192.168.1.9", "8081", "gameserver", "3600秒"}));
    EXPECT_EQ(Row(list, 1), (std::vector<std::string>{"UDP", "8.8.8.8", "80", "192.168.1.10", "81", "gameserver", "无限"}));
    list->setRowCount(5);  // a shorter list to sort

    d.OnColumnClick(2);
    EXPECT_EQ(Column(list, 2), (std::vector<std::string>{"80", "443", "500", "500", "8080"}));
    EXPECT_EQ(Column(list, 0)[2], "TCP") << "rows that compare equal keep their order";
    d.OnColumnClick(3);
    EXPECT_EQ(Column(list, 3),
              (std::vector<std::string>{"192.168.1.10", "192.168.1.20", "192.168.1.20", "192.168.1.20", "192.168.1.9"}));
    d.OnColumnClick(1);
    EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"1.2.3.4", "8.8.8.8", "任意", "任意", "任意"}));
    const std::vector<std::string> before = Column(list, 2);
    d.OnColumnClick(5);
    d.OnColumnClick(6);
    EXPECT_EQ(Column(list, 2), before);
    list->horizontalHeader()->sectionClicked(4);
    EXPECT_EQ(Column(list, 4), (std::vector<std::string>{"81", "444", "501", "501", "8081"}));

    // No selection: the message, nothing else.
    list->clearSelection();
    Press(d, "ctl1015");
    EXPECT_EQ(notifier_.messages.back(), "必须先选择一行，才能停止！");
    // Stop UDP 500: the TCP row of the same port stays.
    d.RefreshList();
    ASSERT_EQ(list->rowCount(), 22);
    list->selectRow(4);
    ASSERT_EQ(Row(list, 4)[0] + " " + Row(list, 4)[2], "UDP 500");
    notifier_.answers.push_back(IOperatorNotifier::AnswerCancel);
    Press(d, "ctl1015");
    EXPECT_EQ(notifier_.questions.back(), "是否确定停止服务器端口\"500\"的映射?");
    EXPECT_EQ(list->rowCount(), 22);
    notifier_.answers.push_back(IOperatorNotifier::AnswerOk);
    Press(d, "ctl1015");
    EXPECT_EQ(list->rowCount(), 21);
    EXPECT_EQ(Row(list, 3)[0] + " " + Row(list, 3)[2], "TCP 500");

    // The screenshot with three rows.
    for (int r = list->rowCount() - 1; r >= 3; --r) list->removeRow(r);
    d.show();
    const QFontMetrics metrics(list->font());
    for (int c = 0; c < list->columnCount(); ++c) {
      const QString heading = list->horizontalHeaderItem(c)->text();
      for (const QChar ch : heading) EXPECT_TRUE(metrics.inFont(ch)) << heading.toStdString();
    }
    const QString folder = QString::fromUtf8(QOR_TEST_BIN_DIR) + "/../test-artifacts";
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(d.grab().save(folder + "/upnp-status.png", "PNG"));
    d.RefreshList();
  });
  EXPECT_EQ(DriverRows(), 21);
  ASSERT_EQ(Device().Mappings().size(), 21u);
  for (const UpnpPortMapping& m : Device().Mappings()) {
    EXPECT_FALSE(m.externalPort == 500 && m.protocol == 0);
  }
  // The client's count fell: one more mapping is taken.
  Add("192.168.1.20", 30000, "UDP");
}

TEST_F(UpnpStatusDlgTest, RefusedStopKeepsTheRow) {
  StartDevice();
  Add("192.168.1.9", 6000, "TCP");
  Open([&](CUpnpStatusDlg& d) {
    // The driver no longer holds it (qorfiltersim refuses a delete of what it does not hold).
    ASSERT_TRUE(sim_.Control(R"({"cmd":"fail","group":34,"direction":2,"mode":"status0","count":1})").value("ok").toBool());
    d.List()->selectRow(0);
    notifier_.answers.push_back(IOperatorNotifier::AnswerOk);
    Press(d, "ctl1016");
    d.List()->selectRow(0);
    Press(d, "ctl1015");
    EXPECT_EQ(notifier_.messages.back(), "操作失败，不能停止该端口的映射！");
    EXPECT_EQ(d.List()->rowCount(), 1);
  });
  EXPECT_EQ(Device().Mappings().size(), 1u);
  EXPECT_EQ(DriverRows(), 1);
}

}  // namespace
}  // namespace qor
