// The remote service's settings dialog and its three commands in the console's frame.
#include <QAction>
#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>

#include <algorithm>

#include <gtest/gtest.h>

#include "console/engine/qor_monitor_view.h"
#include "console/remote/remote_server.h"
#include "console/shell/exec_dialog_runner.h"
#include "console/shell/main_frame.h"
#include "console/shell/remote_service_dlg.h"
#include "console/shell/shell_dialogs.h"
#include "console/shell/shell_notifier.h"
#include "console/remote/remote_service_config.h"
#include "console/common/remote_protocol.h"
#include "tests/remote/remote_client.h"
#include "tests/remote/remote_fixture.h"
#include "tests/shell/dialog_script.h"
#include "tests/support/fake_clock.h"
#include "tests/support/live_heap.h"
#include "tests/support/recording_frame.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

using test::Fill;
using test::Press;

TEST(RemoteServiceDlg, RefusesWhatTheServiceCannotUse) {
  struct Case {
    int line;
    std::string port;
    std::string password;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {__LINE__, "0", "pw", CRemoteServiceDlg::PORT_RANGE_TEXT},
      {__LINE__, "", "pw", CRemoteServiceDlg::PORT_RANGE_TEXT},
      {__LINE__, "65001", "pw", CRemoteServiceDlg::PORT_RANGE_TEXT},
      {__LINE__, "2001", "", CRemoteServiceDlg::PASSWORD_EMPTY_TEXT},
      {__LINE__, "2001", "a😀", CRemoteServiceDlg::PASSWORD_CHARACTER_TEXT},
      {__LINE__, "65000", "口令123", ""},
      {__LINE__, "1", "6093", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    test::RecordingNotifier notifier;
    test::DialogScript script;
    CShellDialogs dialogs(script, notifier, nullptr);
    script.scripts["QorMonitor 远程服务设置"] = [&](QDialog& dlg) {
      EXPECT_EQ(test::TextOf(dlg, "ctl1036"), "2000");
      EXPECT_EQ(test::TextOf(dlg, "ctl1056"), "");
      EXPECT_EQ(test::Child<QLineEdit>(dlg, "ctl1056")->echoMode(), QLineEdit::Password);
      Fill(dlg, "ctl1036", c.port);
      Fill(dlg, "ctl1056", c.password);
      Press(dlg, "ctl1");
    };
    int port = 2000;
    std::string password;
    const bool ok = dialogs.RunRemoteServiceSettings(port, password);
    EXPECT_EQ(ok, c.message.empty());
    if (ok) {
      EXPECT_EQ(std::to_string(port), c.port);
      EXPECT_EQ(password, c.password);
      EXPECT_TRUE(notifier.messages.empty());
    } else {
      EXPECT_EQ(notifier.messages, std::vector<std::string>{c.message});
      EXPECT_EQ(port, 2000);
    }
  }
}

TEST(RemoteServiceCommands, StartStopAndSettingsFollowTheirRules) {
  test::TempHome home;
  home.Write("remote.txt", std::to_string(test::FreeTcpPort()) + "\r\n");
  test::RecordingNotifier notifier;
  test::DialogScript script;
  CMainFrame frame{{false, false, home.Path(), home.Path(), "/opt/qor/QorMonitor"}, notifier, script};
  CConsoleAppState app;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  CQorMonitorView view{app, frame, notifier, clock, sleeper};
  view.OnInitialUpdate();
  frame.AttachView(&view);
  auto enabled = [&](int id) { return frame.Action(id)->isEnabled(); };
  EXPECT_TRUE(enabled(32807));
  EXPECT_FALSE(enabled(32808));
  EXPECT_TRUE(enabled(32809));

  frame.Action(32807)->trigger();
  EXPECT_TRUE(view.RemoteServerRunning());
  EXPECT_FALSE(enabled(32807));
  EXPECT_TRUE(enabled(32808));
  view.SetConsoleLocked(true);
  EXPECT_FALSE(enabled(32807) || enabled(32808) || enabled(32809));
  view.SetConsoleLocked(false);
  frame.Action(32808)->trigger();
  EXPECT_FALSE(view.RemoteServerRunning());
  EXPECT_TRUE(enabled(32807));

  // 32809 runs the dialog and writes remote.txt.
  script.scripts["QorMonitor 远程服务设置"] = [](QDialog& dlg) {
    Fill(dlg, "ctl1036", "2345");
    Fill(dlg, "ctl1056", "secret");
    Press(dlg, "ctl1");
  };
  frame.Action(32809)->trigger();
  EXPECT_EQ(view.RemotePort(), 2345);
  EXPECT_EQ(home.Read("remote.txt"), "2345\r\n" + MakePasswordProof("secret") + "\r\n");
}

// Refuses every adapter change with a reason of this computer's, as a store that cannot write does.
class RefusingAddressChanger final : public IServerAddressChanger {
 public:
  RemoteDrop CheckAddresses(const RemoteNicRequest&, std::string& failure) const override {
    failure = "LAN口：网卡的定义不能由本程序修改，请先手工改写：lan0 (/etc/network/interfaces)";
    return RemoteDrop::AdapterRefused;
  }
  bool ChangeAddresses(const RemoteNicRequest&, std::string&) override { return false; }
};

// The open warning boxes, by text.
std::vector<std::string> OpenWarnings() {
  std::vector<std::string> texts;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box != nullptr && box->isVisible() && box->icon() == QMessageBox::Warning) {
      texts.push_back(box->text().toStdString());
    }
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

// A remote console with the password that sends refused settings and adapter commands without end
// costs the operator one box of each kind, which counts them, and the console no memory.
TEST(RemoteServiceCommands, AFloodOfRefusedCommandsKeepsOneBoxOfEachKind) {
  test::TempHome home;
  home.Write("remote.txt", std::to_string(test::FreeTcpPort()) + "\r\n");
  CShellNotifier notifier(false);
  test::RecordingFrame frame;
  CConsoleAppState app;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  RefusingAddressChanger changer;
  CQorMonitorView view{app, frame, notifier, clock, sleeper};
  view.OnInitialUpdate();
  view.SetServerAddressChanger(&changer);
  view.RemoteServerStart();
  ASSERT_TRUE(view.RemoteServerRunning());
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMessageBox*>(w) != nullptr) w->close();
  }
  test::RemoteTestClient command, status;
  ASSERT_TRUE(test::WaitFor([&] { return view.RemoteServer().Accepting(); }));
  ASSERT_TRUE(command.Connect(view.RemoteServer().Port()));
  ASSERT_TRUE(status.Connect(view.RemoteServer().Port()));
  ASSERT_TRUE(test::WaitFor([&] { return view.RemoteServer().StatusConnected(); }));
  command.Send(DefaultRemoteProof());
  ASSERT_EQ(command.Read(2), "11");
  // Each refusal's log line is not what this test reads.
  QLoggingCategory::setFilterRules("qor.remote.info=false");

  // Settings that are not 11 lines; an adapter change the store refuses.
  const std::string settings = EncodeRemoteFrame(1, REMOTE_CMD_SET_SETTINGS, "x\r\n");
  const std::string adapters =
      EncodeRemoteFrame(1, REMOTE_CMD_SET_NIC, "10.0.0.1\r\n255.255.255.0\r\n\r\n\r\n\r\n\r\n0\r\n");
  const std::string replies = EncodeRemoteFrame(1, REMOTE_CMD_SET_SETTINGS, "") + EncodeRemoteFrame(1, REMOTE_CMD_SET_NIC, "");
  constexpr int TOTAL = 10000, BATCH = 250;
  std::size_t heapAfterFirst = 0;
  for (int sent = 0; sent < TOTAL; sent += BATCH) {
    std::string batch, expected;
    for (int i = 0; i < BATCH; ++i) {
      batch += settings + adapters;
      expected += replies;
    }
    command.Send(batch);
    ASSERT_EQ(command.Read(expected.size(), 10000), expected) << "after " << sent;
    QCoreApplication::processEvents();
    if (sent == 0) heapAfterFirst = test::LiveHeapBytes();
  }
  QCoreApplication::processEvents();
  const std::size_t growth = test::LiveHeapBytes() - std::min(heapAfterFirst, test::LiveHeapBytes());
  EXPECT_LT(growth, 2u * 1024 * 1024) << "bytes held after the first " << BATCH << " of each";
  EXPECT_EQ(OpenWarnings(),
            (std::vector<std::string>{
                std::string(REMOTE_SETTINGS_REFUSED_TEXT) + "\n" + REMOTE_SETTINGS_MALFORMED_TEXT +
                    "\n同类拒绝共10000次，以上为最后一次的原因。",
                std::string(REMOTE_NIC_REFUSED_TEXT) + "\n" +
                    "LAN口：网卡的定义不能由本程序修改，请先手工改写：lan0 (/etc/network/interfaces)" +
                    "\n同类拒绝共10000次，以上为最后一次的原因。",
            }));
  EXPECT_TRUE(view.RemoteServer().LoggedIn()) << "the remote console keeps its link";
  QLoggingCategory::setFilterRules("");
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMessageBox*>(w) != nullptr) w->close();
  }
}

}  // namespace
}  // namespace qor
