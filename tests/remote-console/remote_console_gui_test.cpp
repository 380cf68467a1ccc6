// QorRemoteMonitor's widgets offscreen: its dialogs, its frame with three users (grabbed to
// build-test/test-artifacts/qorremotemonitor-main.png) and the program's single instance.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QTableView>
#include <QTest>

#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/shell/ip_address_edit.h"
#include "remote-console/remote_dialogs.h"
#include "remote-console/remote_main_frame.h"
#include "remote-console/remote_monitor_app.h"
#include "tests/remote-console/false_console.h"
#include "tests/remote-console/remote_console_fakes.h"
#include "tests/shell/dialog_script.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_home.h"

namespace qor::remote_console {
namespace {

using test::Fill;
using test::Press;

constexpr const char* SERVER_CAPTION = "QorRemoteMonitor 远程服务器设置";

void TypeAddress(const QObject& dialog, const char* text) {
  auto* edit = test::Child<CIpAddressEdit>(dialog, "ctl1023");
  edit->Clear();
  const QStringList parts = QString::fromUtf8(text).split('.');
  for (int i = 0; i < parts.size() && i < 4; ++i) QTest::keyClicks(edit->Field(i), parts[i]);
}

TEST(RemoteConsoleDialogs, ServerSettingsOpenWithTheDefaultsAndRefuseBadAddresses) {
  test::TempHome home;
  test::RecordingRemoteFrame frame;
  test::RecordingNotifierR notifier;
  test::DialogScript script;
  CRemoteDialogs dialogs(script, notifier, nullptr);
  CQorMonitorView view(frame, notifier, dialogs);
  view.OnInitialUpdate();
  struct Case {
    int line;
    const char* port;
    const char* address;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {__LINE__, "2000", "255.255.255.255", CRemoteServerDlg::ADDRESS_TEXT},
      {__LINE__, "2000", "10.0..5", CRemoteServerDlg::ADDRESS_TEXT},
      {__LINE__, "0", "10.0.0.5", CRemoteServerDlg::PORT_RANGE_TEXT},
      {__LINE__, "2100", "10.0.0.5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    notifier.messages.clear();
    script.scripts[SERVER_CAPTION] = [&](QDialog& dlg) {
      if (c.line == cases[0].line) {
        EXPECT_EQ(test::TextOf(dlg, "ctl1036"), "2000");
        EXPECT_EQ(test::Child<CIpAddressEdit>(dlg, "ctl1023")->Text(), "127.0.0.1");
      }
      Fill(dlg, "ctl1036", c.port);
      TypeAddress(dlg, c.address);
      Press(dlg, "ctl1");
      if (dlg.result() != QDialog::Accepted) Press(dlg, "ctl2");
    };
    view.OnRemoteServerSettings();
    if (c.message.empty()) {
      EXPECT_TRUE(notifier.messages.empty());
      EXPECT_EQ(view.ServerAddress(), (RemoteServerAddress{2100, "10.0.0.5"}));
      EXPECT_EQ(home.Read("remote.txt"), "2100\r\n10.0.0.5\r\n");
    } else {
      EXPECT_EQ(notifier.messages, std::vector<std::string>{c.message});
      EXPECT_EQ(view.ServerAddress(), RemoteServerAddress{});
      EXPECT_FALSE(home.Exists("remote.txt"));
    }
  }
}

TEST(RemoteConsoleDialogs, TheCancelledPasswordOpensNoConnection) {
  test::TempHome home;
  test::RecordingRemoteFrame frame;
  test::RecordingNotifierR notifier;
  test::DialogScript script;
  CRemoteDialogs dialogs(script, notifier, nullptr);
  CQorMonitorView view(frame, notifier, dialogs);
  view.OnInitialUpdate();
  script.scripts["口令输入"] = [](QDialog& dlg) {
    EXPECT_EQ(test::Child<QLineEdit>(dlg, "ctl1036")->echoMode(), QLineEdit::Password);
    Press(dlg, "ctl1");  // empty: refused, stays open
    Press(dlg, "ctl2");
  };
  view.OnConnectRemoteServer();
  EXPECT_EQ(script.titles, std::vector<std::string>{"口令输入"});
  EXPECT_EQ(notifier.messages, std::vector<std::string>{CPasswordDlg::PASSWORD_EMPTY_TEXT});
  EXPECT_FALSE(view.Connected());
  EXPECT_TRUE(view.findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly).size() <= 1u)
      << "no socket was made";
}

TEST(RemoteConsoleFrame, ThreeUsersInReadableChinese) {
  test::TempHome home;
  test::RecordingNotifierR notifier;
  test::DialogScript script;
  CMainFrame frame(false, false);
  CRemoteDialogs dialogs(script, notifier, &frame);
  CQorMonitorView view(frame, notifier, dialogs);
  frame.AttachView(&view);
  view.OnInitialUpdate();
  EXPECT_EQ(frame.windowTitle().toStdString(), MAIN_WINDOW_TITLE);
  EXPECT_TRUE(frame.Label(1047)->isHidden());
  EXPECT_FALSE(frame.Label(1048)->isHidden());
  EXPECT_TRUE(frame.Action(32807)->isEnabled());
  EXPECT_FALSE(frame.Action(32808)->isEnabled());
  EXPECT_FALSE(frame.Action(32782)->isEnabled());

  StatusPush push{"   1M, 524K", {}};
  push.rows.push_back({"192.168.0.13", "李四", "包月", "2026-12-17,9:47:26", "0:12:34", "0,11,732", "0,15", "0,3"});
  push.rows.push_back({"192.168.0.11", "张三", "计时", "2026-12-17,9:47:26", "0:12:34", "0,3,417", "0,4", "0,0"});
  push.rows.push_back({"192.168.0.12", "alice", "计时", "2026-12-17,9:47:26", "0:12:34", "0,0,791", "0,1", "0,0"});
  view.Users().ApplyPush(push);
  frame.ShowRunningControls(1);
  frame.SetStatusText(push.statusText);
  frame.SetCountText("3");
  view.OnColumnClick(0);
  EXPECT_EQ(view.Users().Text(0, 0), "192.168.0.11");
  frame.List()->selectRow(0);
  EXPECT_FALSE(frame.Action(32782)->isEnabled()) << "not logged in";

  frame.resize(1100, 420);
  frame.show();
  QApplication::processEvents();
  const QFontMetrics metrics(frame.font());
  QStringList texts;
  for (const QLabel* label : frame.findChildren<QLabel*>()) texts << label->text();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 8; ++c) texts << QString::fromStdString(view.Users().Text(r, c));
  }
  for (const QString& text : texts) {
    for (const char32_t ch : text.toUcs4()) EXPECT_TRUE(ch < 0x80 || metrics.inFontUcs4(ch)) << text.toStdString();
  }
  const QString folder = QString::fromUtf8(QOR_TEST_BIN_DIR) + "/../test-artifacts";
  ASSERT_TRUE(QDir().mkpath(folder));
  const QPixmap shot = frame.grab();
  EXPECT_GE(shot.width(), 800);
  EXPECT_TRUE(shot.save(folder + "/qorremotemonitor-main.png", "PNG"));

  // Closing asks first; No keeps the window.
  std::vector<std::string> asked;
  frame.askYesNo = [&](const std::string& q) {
    asked.push_back(q);
    return false;
  };
  EXPECT_FALSE(frame.close());
  EXPECT_EQ(asked, std::vector<std::string>{CLOSE_QUESTION});
}

// The operator's selection through the real list view, against a false console that ends whoever it
// is asked to: a disconnect ends the selected user only, and the selection never moves to another.
TEST(RemoteConsoleFrame, TheSelectionStaysWithItsUserAndEndsWithIt) {
  test::TempHome home;
  test::FalseConsole peer;
  ASSERT_TRUE(peer.Start("ends", home)) << peer.Output();
  test::RecordingNotifierR notifier;
  test::ScriptedRemoteDialogs dialogs;
  CMainFrame frame(false, false);
  CQorMonitorView view(frame, notifier, dialogs);
  frame.AttachView(&view);
  view.OnInitialUpdate();
  view.replyTimeoutMs = 5000;
  frame.resize(1100, 420);
  frame.show();
  frame.Action(32807)->trigger();
  ASSERT_TRUE(test::WaitFor([&] { return view.Users().RowCount() == 3; }, 15000)) << peer.Output();
  QTableView* list = frame.List();
  auto click = [&](int row) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(view.Users().index(row, 1)).center());
  };
  auto selected = [&] { return frame.SelectedRow() < 0 ? std::string() : view.Users().Text(frame.SelectedRow(), 0); };

  // Row 2, then 32782 twice: one user ends, and the second click finds nothing selected.
  click(1);
  ASSERT_EQ(selected(), "10.14.3.2");
  ASSERT_TRUE(frame.Action(32782)->isEnabled());
  frame.Action(32782)->trigger();
  EXPECT_EQ(view.Users().RowCount(), 2);
  EXPECT_EQ(selected(), "");
  EXPECT_TRUE(list->selectionModel()->selectedIndexes().isEmpty());
  EXPECT_FALSE(frame.Action(32782)->isEnabled());
  EXPECT_FALSE(frame.Action(32812)->isEnabled());
  frame.Action(32782)->trigger();
  QApplication::processEvents();
  EXPECT_EQ(peer.Read("ended"), "10.14.3.2\r\n");
  EXPECT_EQ(view.Users().RowCount(), 2);

  // A push that drops the rows before the selected one and appends others keeps it on its user.
  click(1);
  ASSERT_EQ(selected(), "10.14.3.3");
  auto row = [](const std::string& address) {
    return UserRow{address, "u" + address, "t", "2026-1-1,0:00:00", "0:00:11", "0,0,1", "0,1", "0,2"};
  };
  view.Users().ApplyPush(StatusPush{"", {row("10.14.3.9"), row("10.14.3.3"), row("10.14.3.5")}});
  EXPECT_EQ(view.Users().Text(0, 0), "10.14.3.3");
  EXPECT_EQ(selected(), "10.14.3.3");
  EXPECT_TRUE(frame.Action(32782)->isEnabled());
  // So does a new order.
  view.OnColumnClick(0);
  view.OnColumnClick(0);
  EXPECT_EQ(view.Users().Text(0, 0), "10.14.3.9");
  EXPECT_EQ(selected(), "10.14.3.3");
  // A push without the selected user: nothing is selected, and 32782 ends nobody.
  view.Users().ApplyPush(StatusPush{"", {row("10.14.3.9"), row("10.14.3.5")}});
  EXPECT_EQ(selected(), "");
  EXPECT_TRUE(list->selectionModel()->selectedIndexes().isEmpty());
  EXPECT_FALSE(frame.Action(32782)->isEnabled());
  frame.Action(32782)->trigger();
  QApplication::processEvents();
  EXPECT_EQ(peer.Read("ended"), "10.14.3.2\r\n");

  // The end-of-session command carries the address of the row selected at the click.
  click(1);
  ASSERT_EQ(selected(), "10.14.3.5");
  frame.Action(32782)->trigger();
  EXPECT_EQ(peer.Read("ended"), "10.14.3.2\r\n10.14.3.5\r\n");
  EXPECT_EQ(selected(), "");
  EXPECT_TRUE(notifier.messages.empty());
  frame.askYesNo = [](const std::string&) { return true; };
  frame.close();
}

TEST(RemoteConsoleProcess, ASecondCopyIsRefused) {
  test::TempHome home;
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home.File("run"))));
  ::chmod(home.File("run").c_str(), 0700);
  const std::vector<std::string> env = {"QOR_HOME=" + home.Path(), "QT_QPA_PLATFORM=offscreen",
                                        "XDG_RUNTIME_DIR=" + home.File("run")};
  const std::string exe = test::BinDir() + "QorRemoteMonitor";
  test::ChildProcess first;
  ASSERT_TRUE(first.Start(exe, {exe}, env));
  // The first copy holds the lock once its pid is in the file.
  for (int i = 0; i < 200 && home.Read("run/QorRemoteMonitor.lock") != std::to_string(first.Pid()) + "\r\n"; ++i) {
    ::usleep(25000);
  }
  ASSERT_EQ(home.Read("run/QorRemoteMonitor.lock"), std::to_string(first.Pid()) + "\r\n");
  test::ChildProcess second;
  ASSERT_TRUE(second.Start(exe, {exe}, env));
  EXPECT_EQ(second.Wait(20000), 1);
  EXPECT_NE(second.Output().find(ONLY_ONE_TEXT), std::string::npos) << second.Output();
  first.Signal(SIGKILL);
  first.Wait(5000);
}

}  // namespace
}  // namespace qor::remote_console
