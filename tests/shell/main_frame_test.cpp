// The main frame with the real engine view: status bars, closing, tray, lock, sorting, auto-start and
// the home page.
#include "console/shell/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "console/shell/modal_runner.h"
#include "console/engine/qor_monitor_view.h"
#include "platform/auto_start_entry.h"
#include "console/shell/console_lock.h"
#include "console/shell/console_settings.h"
#include "console/shell/ip_address_edit.h"
#include "console/shell/unlock_dlg.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

// Runs each dialog through the test's script; rejects when there is none.
class ScriptedDialogs final : public IModalRunner {
 public:
  int Exec(QDialog& dialog) override {
    titles.push_back(dialog.windowTitle().toStdString());
    return script ? script(dialog) : QDialog::Rejected;
  }
  std::function<int(QDialog&)> script;
  std::vector<std::string> titles;
};

// Types into the dialog's fields by name and presses its OK button.
std::function<int(QDialog&)> TypeAndOk(std::vector<std::pair<const char*, std::string>> fields) {
  return [fields](QDialog& d) {
    for (const auto& [name, text] : fields) d.findChild<QLineEdit*>(name)->setText(QString::fromStdString(text));
    d.findChild<QPushButton*>("ctl1")->click();
    return d.result();
  };
}

void Pump() { QApplication::processEvents(); }

struct MainFrameFixture : ::testing::Test {
  test::TempHome home;
  std::string sysroot = home.Path() + "root/";
  test::RecordingNotifier notifier;
  ScriptedDialogs dialogs;
  std::unique_ptr<CMainFrame> frame;
  CConsoleAppState app;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  std::unique_ptr<CQorMonitorView> view;
  int closed = 0;

  void SetUp() override { Make(false, false); }
  void TearDown() override {
    view.reset();
    frame.reset();
  }
  void Make(bool offscreen, bool tray, const std::string& exe = "/opt/qor/QorMonitor") {
    view.reset();
    frame = std::make_unique<CMainFrame>(FrameSetup{offscreen, tray, home.Path(), sysroot, exe}, notifier, dialogs);
    view = std::make_unique<CQorMonitorView>(app, *frame, notifier, clock, sleeper);
    frame->AttachView(view.get());
    QObject::connect(frame.get(), &CMainFrame::Closed, [this] { ++closed; });
  }
  QLabel* Label(int id) { return frame->findChild<QLabel*>(QString("ctl%1").arg(id)); }
  std::set<int> EnabledAfterMenusOpen() {
    for (QMenu* m : frame->findChildren<QMenu*>()) emit m->aboutToShow();
    std::set<int> on;
    for (const CommandInfo& c : Commands()) {
      if (frame->Action(c.id)->isEnabled()) on.insert(c.id);
    }
    return on;
  }
  CSessionRecord* Admit(std::uint32_t host, const std::string& name, int radius = 0) {
    auto rec = std::make_unique<CSessionRecord>();
    rec->address = HostToNet32(host);
    rec->addressText = AddressText(rec->address);
    rec->loginName = name;
    rec->radius = static_cast<std::uint32_t>(radius);
    CSessionRecord* raw = rec.get();
    if (radius != 0) {
      radiusRecords.push_back(std::move(rec));  // RADIUS sessions hold no slot
    } else {
      EXPECT_GE(view->AddSessionSlot(rec), 0);
    }
    view->OnlineList().AppendRow({raw->addressText, name, "", "", "", "", "", ""}, raw);
    view->RenumberListRows();
    return raw;
  }
  void Select(int row) {
    frame->OnlineListView()->selectionModel()->select(
        view->OnlineList().index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  std::vector<std::unique_ptr<CSessionRecord>> radiusRecords;
};

TEST_F(MainFrameFixture, RunningControlsAndStatusTexts) {
  const int all[] = {1045, 1046, 1047, 1048, 1067, 1068, 1070, 1069};
  for (int id : all) {
    ASSERT_NE(Label(id), nullptr) << id;
    EXPECT_FALSE(Label(id)->isHidden()) << id << ": both sets show until the view first reports";
  }
  EXPECT_EQ(Label(1047)->text().toStdString(), "监视计费器状态：启动");
  EXPECT_EQ(Label(1048)->text().toStdString(), "监视计费器状态：停止");
  EXPECT_EQ(Label(1067)->text().toStdString(), "网关流量速率：");
  EXPECT_EQ(Label(1070)->text().toStdString(), "在线总数：");
  EXPECT_EQ(Label(1071)->text().toStdString(), "感谢您的使用！");
  const std::set<int> runningSet = {1045, 1047, 1067, 1068, 1070, 1069};
  for (int running : {1, 0, 7}) {
    SCOPED_TRACE(running);
    frame->ShowRunningControls(running);
    for (int id : all) EXPECT_EQ(Label(id)->isHidden(), (runningSet.count(id) != 0) == (running == 0)) << id;
  }
  frame->SetStatusText("   1,  23");
  frame->SetCountText("3");
  EXPECT_EQ(Label(1068)->text().toStdString(), "   1,  23");
  EXPECT_EQ(Label(1069)->text().toStdString(), "3");

  // Offscreen, each status change is one line on standard output, exactly.
  Make(true, false);
  testing::internal::CaptureStdout();
  frame->ShowRunningControls(1);
  frame->SetStatusText("12.5K");
  frame->SetCountText("3");
  frame->ShowRunningControls(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "监视计费器状态：启动\n网关流量速率：12.5K\n在线总数：3\n监视计费器状态：停止\n");
}

TEST_F(MainFrameFixture, CloseQuestionAndSignals) {
  frame->show();
  notifier.answers = {IOperatorNotifier::AnswerNo};
  EXPECT_FALSE(frame->close());
  EXPECT_EQ(notifier.questions, std::vector<std::string>{CMainFrame::CLOSE_QUESTION});
  EXPECT_EQ(closed, 0);
  notifier.answers = {IOperatorNotifier::AnswerYes};
  EXPECT_TRUE(frame->close());
  EXPECT_EQ(closed, 1);

  // SIGTERM and SIGINT close without asking, also while locked.
  Make(false, false);
  frame->show();
  notifier.questions.clear();
  view->SetConsoleLocked(true);
  frame->CloseWithoutQuestion();
  EXPECT_TRUE(frame->isHidden());
  EXPECT_TRUE(notifier.questions.empty());
  EXPECT_EQ(closed, 2);
}

TEST_F(MainFrameFixture, LockGreysCommandsRefusesCloseAndMenuUntilTheRightPassword) {
  CConsoleSettings(home.File("qormonitor.ini")).WriteUnlockDigest(UnlockDigest("钥匙"));
  Admit(0x0A000001, "alice");
  Select(0);
  frame->show();
  frame->Action(32819)->trigger();
  EXPECT_EQ(notifier.questions, std::vector<std::string>{"是否确定锁定服务器?"});
  ASSERT_TRUE(view->ConsoleLocked());
  EXPECT_EQ(EnabledAfterMenusOpen(), (std::set<int>{32820, 57670, 57664, 32805, 32826, 32786, 57665}));

  const QTableView* list = frame->OnlineListView();
  frame->OnListContextMenu(list->visualRect(view->OnlineList().index(0, 0)).center());
  EXPECT_FALSE(frame->ContextMenu()->isVisible()) << "a right click shows nothing while locked";
  notifier.questions.clear();
  EXPECT_FALSE(frame->close());
  EXPECT_TRUE(notifier.questions.empty()) << "the close is dropped without a word";
  frame->Action(32787)->setEnabled(true);  // even a stray tray "退出" cannot close it
  frame->Action(32787)->trigger();
  Pump();
  EXPECT_FALSE(frame->isHidden());

  dialogs.script = TypeAndOk({{"ctl1036", "wrong"}});
  frame->Action(32820)->trigger();
  EXPECT_TRUE(view->ConsoleLocked());
  dialogs.script = [](QDialog& d) {
    static_cast<CUnlockDlg&>(d).OnTimer();  // 60 s without an answer
    return d.result();
  };
  frame->Action(32820)->trigger();
  EXPECT_TRUE(view->ConsoleLocked());
  dialogs.script = TypeAndOk({{"ctl1036", "钥匙"}});
  frame->Action(32820)->trigger();
  EXPECT_FALSE(view->ConsoleLocked());
  EXPECT_EQ(EnabledAfterMenusOpen(), (std::set<int>{32818, 32819, 57665, 57670, 57664, 32805, 32826, 32786, 32787,
                                                    32814, 32811, 32837, 32830, 32782, 32812, 32815, 32771,
                                                    32788}));
  frame->OnListContextMenu(list->visualRect(view->OnlineList().index(0, 0)).center());
  EXPECT_TRUE(frame->ContextMenu()->isVisible());
  frame->ContextMenu()->hide();
  EXPECT_EQ(dialogs.titles.size(), 3u);
}

TEST_F(MainFrameFixture, PasswordPersistsAndANewFrameStartsUnlocked) {
  dialogs.script = TypeAndOk({{"ctl1036", ""}, {"ctl1056", "新"}, {"ctl1053", "新"}});
  frame->Action(32818)->trigger();
  EXPECT_EQ(dialogs.titles, std::vector<std::string>{"QorMonitor 服务器锁定解除密码设置"});
  frame->Action(32819)->trigger();
  ASSERT_TRUE(view->ConsoleLocked());

  Make(false, false);
  EXPECT_FALSE(view->ConsoleLocked());
  frame->Action(32819)->trigger();
  dialogs.script = TypeAndOk({{"ctl1036", ""}});
  frame->Action(32820)->trigger();
  EXPECT_TRUE(view->ConsoleLocked()) << "the empty password no longer unlocks";
  dialogs.script = TypeAndOk({{"ctl1036", "新"}});
  frame->Action(32820)->trigger();
  EXPECT_FALSE(view->ConsoleLocked());
  notifier.answers = {IOperatorNotifier::AnswerCancel};
  frame->Action(32819)->trigger();
  EXPECT_FALSE(view->ConsoleLocked()) << "Cancel leaves the console unlocked";
}

TEST_F(MainFrameFixture, HeaderClicksSortAndTheSelectionFollowsItsSession) {
  Admit(0x0A000002, "张三");
  CSessionRecord* lee = Admit(0x09000001, "李四");
  Admit(0xC0A8000A, "alice", 1);
  Select(1);
  QHeaderView* header = frame->OnlineListView()->horizontalHeader();
  emit header->sectionClicked(1);
  std::vector<std::string> names;
  for (int r = 0; r < 3; ++r) names.push_back(view->OnlineList().Text(r, 1));
  EXPECT_EQ(names, (std::vector<std::string>{"alice", "李四", "张三"}));
  emit header->sectionClicked(1);
  names.clear();
  for (int r = 0; r < 3; ++r) names.push_back(view->OnlineList().Text(r, 1));
  EXPECT_EQ(names, (std::vector<std::string>{"张三", "李四", "alice"}));
  const QModelIndexList rows = frame->OnlineListView()->selectionModel()->selectedRows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(view->OnlineList().RecordAt(rows[0].row()), lee);
  EXPECT_EQ(lee->listRow, rows[0].row());
  // The end-connection rule: a selected row whose session is not a RADIUS one.
  EXPECT_TRUE(frame->ReadCommandState().rowSelected);
  EXPECT_FALSE(frame->ReadCommandState().selectedIsRadius);
  Select(2);
  EXPECT_TRUE(frame->ReadCommandState().selectedIsRadius);
}

TEST_F(MainFrameFixture, TrayPresentOrAbsentMinimisedOrShownTriggerOrContext) {
  for (bool tray : {true, false}) {
    for (bool minimised : {true, false}) {
      for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context}) {
        SCOPED_TRACE(testing::Message() << "tray " << tray << " minimised " << minimised << " reason " << reason);
        Make(false, tray);
        frame->showMaximized();
        Pump();
        if (minimised) {
          frame->showMinimized();
          Pump();
          EXPECT_EQ(frame->isHidden(), tray) << "hidden only when the tray can bring it back";
          EXPECT_TRUE(frame->isMinimized());
        }
        frame->OnTrayActivated(reason);
        Pump();
        const bool restored = minimised && reason == QSystemTrayIcon::Trigger;
        const bool menu = minimised && reason == QSystemTrayIcon::Context;
        EXPECT_EQ(frame->TrayMenu()->isVisible(), menu);
        if (restored || !minimised) {
          EXPECT_FALSE(frame->isHidden());
          EXPECT_FALSE(frame->isMinimized());
          EXPECT_TRUE(frame->isMaximized());
        } else {
          EXPECT_TRUE(frame->isMinimized());
        }
        frame->TrayMenu()->hide();
      }
    }
  }
  // "显示" restores; "退出" asks the closing question once the menu has gone.
  Make(false, true);
  frame->showMinimized();
  Pump();
  frame->Action(32786)->trigger();
  EXPECT_FALSE(frame->isMinimized());
  notifier.questions.clear();
  notifier.answers = {IOperatorNotifier::AnswerNo};
  frame->Action(32787)->trigger();
  EXPECT_TRUE(notifier.questions.empty()) << "queued";
  Pump();
  EXPECT_EQ(notifier.questions, std::vector<std::string>{CMainFrame::CLOSE_QUESTION});
  EXPECT_FALSE(frame->isHidden());
}

TEST_F(MainFrameFixture, AutoStartEntryIsWrittenQuotedAndGreysTheCommand) {
  const std::string exe = "/opt/qor monitor/Qor\"$Mon`%1\\/QorMonitor";
  Make(false, false, exe);
  EXPECT_EQ(frame->AutoStartFlag(), 0);
  notifier.answers = {IOperatorNotifier::AnswerCancel};
  frame->Action(32826)->trigger();
  EXPECT_FALSE(std::filesystem::exists(CAutoStartEntry(sysroot).Path()));

  frame->Action(32826)->trigger();
  EXPECT_EQ(notifier.questions.back(), "是否确定设置程序为在操作系统启动时自动运行计费模式？(y/n)");
  EXPECT_EQ(notifier.messages, std::vector<std::string>{"已经成功设置程序为自动启动运行计费模式！"});
  EXPECT_EQ(frame->AutoStartFlag(), 1);
  EXPECT_FALSE(frame->Action(32826)->isEnabled());
  const std::string path = CAutoStartEntry(sysroot).Path();
  EXPECT_EQ(test::ReadFileBytes(path),
            "[Desktop Entry]\nType=Application\nName=Qor监视计费器\n"
            "Exec=\"/opt/qor monitor/Qor\\\\\"\\\\$Mon\\\\`%%1\\\\\\\\/QorMonitor\" -1\n");
  if (::access("/usr/bin/desktop-file-validate", X_OK) == 0) {
    EXPECT_EQ(std::system(("desktop-file-validate '" + path + "'").c_str()), 0);
  } else {
    std::printf("desktop-file-validate (Debian desktop-file-utils) is not installed\n");
  }
  Make(false, false, exe);
  EXPECT_EQ(frame->AutoStartFlag(), 1) << "found again by a new frame";
  EXPECT_FALSE(frame->Action(32826)->isEnabled());

  // A folder where the entry belongs: no success message, and the flag stays 0.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  Make(false, false, exe);
  notifier.messages.clear();
  frame->Action(32826)->trigger();
  EXPECT_TRUE(notifier.messages.empty());
  EXPECT_EQ(frame->AutoStartFlag(), 0);
  EXPECT_TRUE(frame->Action(32826)->isEnabled());
}

class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  std::vector<std::string> urls;
 public slots:
  void Open(const QUrl& url) { urls.push_back(url.toString().toStdString()); }
};

TEST_F(MainFrameFixture, HomePageOpensInTheBrowserOrShowsItsAddress) {
  UrlRecorder recorder;
  QDesktopServices::setUrlHandler("http", &recorder, "Open");
  frame->Action(32805)->trigger();
  QDesktopServices::unsetUrlHandler("http");
  EXPECT_EQ(recorder.urls, std::vector<std::string>{"http://localhost/"});
  EXPECT_TRUE(notifier.messages.empty());

  home.Write("qormonitor.ini", "[General]\nHomePage=http://portal.example/qor/\n");
  frame->Action(32805)->trigger();
  EXPECT_EQ(notifier.messages,
            std::vector<std::string>{"您的系统设置无法自动处理，请自己浏览页面\r\nhttp://portal.example/qor/"});
}

// Right after a normal start-up (the driver open, billing stopped) the toolbar offers the start,
// without a menu being opened first.
using StartUpDriver = MainFrameFixture;
TEST_F(StartUpDriver, StartCommandIsEnabledRightAfterStartUp) {
  test::SimulatorFixture sim;
  EXPECT_FALSE(frame->Action(32777)->isEnabled());
  view->OnInitialUpdate();
  EXPECT_TRUE(frame->Action(32777)->isEnabled());
  EXPECT_FALSE(frame->Action(32778)->isEnabled());
  view->OnDestroy();
}

TEST_F(MainFrameFixture, PlugPlayCommandOpensItsDialogAndOkWritesPlugplayTxt) {
  view->OnInitialUpdate();
  EXPECT_EQ(EnabledAfterMenusOpen().count(32821), 0u) << "plug-and-play is off";
  view->Basic().plugPlay = 1;
  ASSERT_EQ(EnabledAfterMenusOpen().count(32821), 1u);
  struct Case {
    int line;
    bool forwarding;
    std::string file;
  };
  const Case cases[] = {
      {__LINE__, false, "0\r\n8.8.4.4\r\n"},
      {__LINE__, true, "1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    dialogs.script = [&c](QDialog& d) {
      d.findChild<QCheckBox*>("ctl1093")->setChecked(c.forwarding);
      d.findChild<CIpAddressEdit*>("ctl1023")->SetText("8.8.4.4");
      d.findChild<QPushButton*>("ctl1")->click();
      return d.result();
    };
    frame->Action(32821)->trigger();
    ASSERT_FALSE(dialogs.titles.empty());
    EXPECT_EQ(dialogs.titles.back(), "QorMonitor 即插即用设置");
    EXPECT_EQ(home.Read("plugplay.txt"), c.file);
  }
  // Cancel changes nothing.
  dialogs.script = [](QDialog& d) {
    d.findChild<QCheckBox*>("ctl1093")->setChecked(false);
    d.reject();
    return d.result();
  };
  frame->Action(32821)->trigger();
  EXPECT_EQ(home.Read("plugplay.txt"), "1\r\n");
  EXPECT_EQ(view->PlugPlayConfig().dnsForwarding, 1);
}

}  // namespace
}  // namespace qor

#include "main_frame_test.moc"
