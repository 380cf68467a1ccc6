#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "console/shell/about_dlg.h"
#include "console/shell/exec_dialog_runner.h"
#include "console/shell/main_frame.h"
#include "console/shell/qor_monitor_app.h"
#include "console/shell/qor_monitor_doc.h"
#include "tests/support/recording_frame.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

TEST(MainFrame, TitleIsExactlyWhatSetupLooksFor) {
  test::TempHome home;
  test::RecordingNotifier notifier;
  CExecDialogRunner dialogs;
  CMainFrame frame({false, false, home.Path(), home.Path(), "/opt/qor/QorMonitor"}, notifier, dialogs);
  EXPECT_EQ(frame.windowTitle().toUtf8().toStdString(),
            "QorMonitor - Qor\xe7\x9b\x91\xe8\xa7\x86\xe8\xae\xa1\xe8\xb4\xb9\xe5\x99\xa8");
  EXPECT_STREQ(CQorMonitorDoc().Title(), "Qor监视计费器");
}

TEST(QorMonitorApp, AutoStartSwitchAnywhereInTheCommandLine) {
  EXPECT_FALSE(CQorMonitorApp::HasAutoStartSwitch({"/opt/qor/QorMonitor"}));
  EXPECT_TRUE(CQorMonitorApp::HasAutoStartSwitch({"/opt/qor/QorMonitor", "-1"}));
  EXPECT_TRUE(CQorMonitorApp::HasAutoStartSwitch({"/opt/qor-1/QorMonitor"}));
  EXPECT_TRUE(CQorMonitorApp::HasAutoStartSwitch({"QorMonitor", "x-10"}));
  EXPECT_FALSE(CQorMonitorApp::HasAutoStartSwitch({"QorMonitor", "-", "1"}));
}

TEST(AboutDlg, ShowsProductAndCloseButton) {
  CAboutDlg dlg;
  EXPECT_EQ(dlg.windowTitle().toStdString(), "关于 QorMonitor");
  auto* label = dlg.findChild<QLabel*>("productVersion");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text().toStdString(), "QorMonitor 8.7");
  auto* close = dlg.findChild<QPushButton*>("closeButton");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text().toStdString(), "关闭");
}

}  // namespace
}  // namespace qor
