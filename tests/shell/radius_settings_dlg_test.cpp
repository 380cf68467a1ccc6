// The RADIUS settings dialog and its command: the refusals, the secrets kept out of the list, the
// file it writes, and the command's enabling.
#include <QComboBox>
#include <QMenu>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "console/common/protected_secret.h"
#include "console/engine/qor_monitor_view.h"
#include "console/radius/radius_config.h"
#include "console/shell/exec_dialog_runner.h"
#include "console/shell/ip_address_edit.h"
#include "console/shell/main_frame.h"
#include "console/shell/radius_settings_dlg.h"
#include "console/shell/shell_dialogs.h"
#include "tests/shell/dialog_script.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

using test::Child;
using test::Fill;
using test::Press;

void TypeAddress(const QObject& dialog, const std::string& text) {
  auto* edit = Child<CIpAddressEdit>(dialog, "ctl1023");
  edit->Clear();
  const QStringList parts = QString::fromStdString(text).split('.');
  for (int i = 0; i < parts.size() && i < 4; ++i) QTest::keyClicks(edit->Field(i), parts[i]);
}

void FillNas(CRadiusSettingsDlg& dlg, const std::string& name, const std::string& address, const std::string& secret,
             const std::string& method = "PAP") {
  Fill(dlg, "ctl1036", name);
  TypeAddress(dlg, address);
  Fill(dlg, "ctl1056", secret);
  Child<QComboBox>(dlg, "ctl1097")->setCurrentText(QString::fromStdString(method));
}

class RadiusDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Write("radius.txt", "1812\r\n1813\r\nap1\r\n10.0.0.1\r\nsec1\r\nCHAP\r\n");
  }
  test::TempHome home_;
  test::RecordingNotifier notifier_;
};

TEST_F(RadiusDialogTest, RefusalsLeaveTheDialogAsItWas) {
  struct Case {
    int line;
    std::function<void(CRadiusSettingsDlg&)> act;
    std::string message;
  };
  const Case cases[] = {
      {__LINE__, [](CRadiusSettingsDlg& d) { FillNas(d, "ap2", "10.0.0.1", "s"); Press(d, "ctl1015"); },
       "已经存在此设备名称或IP地址！"},
      {__LINE__, [](CRadiusSettingsDlg& d) { FillNas(d, "ap1", "10.0.0.2", "s"); Press(d, "ctl1015"); },
       "已经存在此设备名称或IP地址！"},
      {__LINE__, [](CRadiusSettingsDlg& d) { FillNas(d, "a p", "10.0.0.2", "s"); Press(d, "ctl1015"); },
       "设备名称和客户验证方式不能包含空格！"},
      {__LINE__, [](CRadiusSettingsDlg& d) { FillNas(d, "ap2", "10.0.0.2", "s", "chap x"); Press(d, "ctl1015"); },
       "设备名称和客户验证方式不能包含空格！"},
      {__LINE__, [](CRadiusSettingsDlg& d) { FillNas(d, "ap2", "10.0.0.2", "  "); Press(d, "ctl1015"); },
       "必须输入设备名称和其身份密码！"},
      {__LINE__, [](CRadiusSettingsDlg& d) { FillNas(d, "ap2", "10.0", "s"); Press(d, "ctl1015"); },
       "必须设置有效设备IP地址！"},
      {__LINE__, [](CRadiusSettingsDlg& d) { FillNas(d, "ap2", "255.255.255.255", "s"); Press(d, "ctl1015"); },
       "必须设置有效设备IP地址！"},
      {__LINE__, [](CRadiusSettingsDlg& d) { Press(d, "ctl1060"); }, "请先选择一个设备项，再删除！"},
      {__LINE__, [](CRadiusSettingsDlg& d) { Fill(d, "ctl1053", "1812"); Fill(d, "ctl1055", "1812"); Press(d, "ctl1"); },
       "验证服务端口和记帐服务端口不能重复！"},
      {__LINE__, [](CRadiusSettingsDlg& d) { Fill(d, "ctl1053", "0"); Press(d, "ctl1"); }, "请输入有效验证服务端口！"},
      {__LINE__, [](CRadiusSettingsDlg& d) { Fill(d, "ctl1055", "60001"); Press(d, "ctl1"); }, "请输入有效记帐服务端口！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    notifier_.messages.clear();
    CRadiusSettingsDlg dlg(home_.Path(), false, notifier_);
    c.act(dlg);
    EXPECT_EQ(notifier_.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(dlg.Rows().size(), 1u);
  }
  // An unwritable folder: the message, and the dialog stays open.
  notifier_.messages.clear();
  CRadiusSettingsDlg dlg(home_.File("missing/"), false, notifier_);
  Press(dlg, "ctl1");
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{"无法保存Radius设置文件radius.txt，设置没有保存!"});
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(RadiusDialogTest, NoRoleOfTheListHoldsASecret) {
  CRadiusSettingsDlg dlg(home_.Path(), false, notifier_);
  FillNas(dlg, "ap2", "10.0.0.2", "S3cr3t-QoR", "EAP-MD5");
  Press(dlg, "ctl1015");
  auto* list = Child<QTableWidget>(dlg, "ctl1000");
  ASSERT_EQ(list->rowCount(), 2);
  for (int row = 0; row < list->rowCount(); ++row) {
    EXPECT_EQ(list->item(row, 2)->text().toStdString(), "********");
    for (int column = 0; column < list->columnCount(); ++column) {
      const QModelIndex index = list->model()->index(row, column);
      for (int role = 0; role <= Qt::UserRole + 8; ++role) {
        const QString text = list->model()->data(index, role).toString();
        EXPECT_FALSE(text.contains("S3cr3t") || text.contains("sec1")) << row << "," << column << " role " << role;
      }
    }
  }
  EXPECT_EQ(list->item(1, 3)->text().toStdString(), "EAP-MD5");
  // The fields were cleared and the method set back.
  EXPECT_EQ(test::TextOf(dlg, "ctl1036"), "");
  EXPECT_EQ(Child<QComboBox>(dlg, "ctl1097")->currentText().toStdString(), "PAP");
  EXPECT_EQ(Child<QLineEdit>(dlg, "ctl1056")->echoMode(), QLineEdit::Password);
  Press(dlg, "ctl1");
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  const std::string file = home_.Read("radius.txt");
  EXPECT_EQ(file.find("S3cr3t"), std::string::npos);
  EXPECT_EQ(file.find("sec1"), std::string::npos);
  RadiusConfig back;
  ASSERT_TRUE(ReadRadiusConfig(home_.Path(), back));
  ASSERT_EQ(back.nas.size(), 2u);
  EXPECT_EQ(back.nas[0].secret, "sec1");
  EXPECT_EQ(back.nas[1].secret, "S3cr3t-QoR");
  EXPECT_EQ(back.nas[1].method, NAS_EAP_MD5);
}

TEST_F(RadiusDialogTest, AnUndecryptableRowIsWrittenBackUnchangedAndRowsCanBeEdited) {
  home_.Write("radius.txt", "1812\r\n1813\r\nap1\r\n10.0.0.1\r\nQS1:damaged\r\nPAP\r\nap2\r\n10.0.0.2\r\nsec2\r\nCHAP\r\n");
  CRadiusSettingsDlg dlg(home_.Path(), true, notifier_);
  EXPECT_FALSE(Child<QLineEdit>(dlg, "ctl1053")->isEnabled());
  EXPECT_FALSE(Child<QLineEdit>(dlg, "ctl1055")->isEnabled());
  auto* list = Child<QTableWidget>(dlg, "ctl1000");
  list->selectRow(1);
  EXPECT_EQ(test::TextOf(dlg, "ctl1036"), "ap2");
  Fill(dlg, "ctl1036", "ap2b");
  Press(dlg, "ctl1016");
  EXPECT_EQ(list->item(1, 0)->text().toStdString(), "ap2b");
  Press(dlg, "ctl1");
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  const std::string file = home_.Read("radius.txt");
  EXPECT_NE(file.find("ap1\r\n10.0.0.1\r\nQS1:damaged\r\nPAP\r\n"), std::string::npos) << file;
  RadiusConfig back;
  ASSERT_TRUE(ReadRadiusConfig(home_.Path(), back));
  ASSERT_EQ(back.nas.size(), 2u);
  EXPECT_EQ(back.nas[1].name, "ap2b");
  EXPECT_EQ(back.nas[1].secret, "sec2");
  // Delete clears the fields.
  CRadiusSettingsDlg again(home_.Path(), false, notifier_);
  Child<QTableWidget>(again, "ctl1000")->selectRow(0);
  Press(again, "ctl1060");
  EXPECT_EQ(again.Rows().size(), 1u);
  EXPECT_EQ(test::TextOf(again, "ctl1036"), "");
}

TEST_F(RadiusDialogTest, TheCommandIsEnabledUnlockedWithRadiusOnAndOpensTheDialog) {
  test::DialogScript script;
  CShellDialogs shellDialogs(script, notifier_, nullptr);
  CMainFrame frame{{false, false, home_.Path(), home_.Path(), "/opt/qor/QorMonitor"}, notifier_, script};
  CConsoleAppState app;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  CQorMonitorView view{app, frame, notifier_, clock, sleeper};
  frame.AttachView(&view);
  view.SetDialogRunner(&shellDialogs);
  const auto enabled = [&] {
    for (QMenu* m : frame.findChildren<QMenu*>()) emit m->aboutToShow();
    return frame.Action(32822)->isEnabled();
  };
  view.Basic().radius = 0;
  EXPECT_FALSE(enabled());
  view.Basic().radius = 1;
  EXPECT_TRUE(enabled());
  view.SetConsoleLocked(true);
  EXPECT_FALSE(enabled());
  view.SetConsoleLocked(false);
  bool ran = false;
  script.scripts["QorMonitor Radius服务属性设置"] = [&](QDialog& d) {
    ran = true;
    Press(d, "ctl2");
  };
  frame.Action(32822)->trigger();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qor
