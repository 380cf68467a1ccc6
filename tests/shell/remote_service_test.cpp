// The remote service's settings dialog and its three commands in the console's frame.
#include <QAction>

#include <gtest/gtest.h>

#include "console/engine/qor_monitor_view.h"
#include "console/remote/remote_server.h"
#include "console/shell/exec_dialog_runner.h"
#include "console/shell/main_frame.h"
#include "console/shell/remote_service_dlg.h"
#include "console/shell/shell_dialogs.h"
#include "tests/remote/remote_fixture.h"
#include "tests/shell/dialog_script.h"
#include "tests/support/fake_clock.h"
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

}  // namespace
}  // namespace qor
