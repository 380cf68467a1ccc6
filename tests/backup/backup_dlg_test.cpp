// The backup tool's window offscreen: its radios, its messages and a scripted backup and restore.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <string>
#include <vector>

#include "backup/backup_dlg.h"
#include "tests/backup/backup_fixture.h"

namespace qor::test {
namespace {

class ScriptedBackupUi final : public IBackupUi {
 public:
  std::string ChooseSaveFile(QWidget*) override { return savePath; }
  std::string ChooseOpenFile(QWidget*) override { return openPath; }
  void Notify(QWidget*, const std::string& text) override { notices.push_back(text); }
  bool Ask(QWidget*, const std::string& text) override {
    questions.push_back(text);
    return answer;
  }

  std::string savePath, openPath;
  bool answer = true;
  std::vector<std::string> notices, questions;
};

template <class T>
T* Ctl(QWidget& dialog, int id) {
  return dialog.findChild<T*>(QString("ctl%1").arg(id));
}

using BackupDialog = BackupTest;

TEST_F(BackupDialog, RadiosSwitchTheLabelAndMissingPathsAreTold) {
  ScriptedBackupUi ui;
  CBackupDlg dialog(ui, home_.Path());
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("QorMonitor 数据备份恢复工具"));
  ASSERT_NE(Ctl<QRadioButton>(dialog, 1002), nullptr);
  EXPECT_TRUE(Ctl<QRadioButton>(dialog, 1002)->isChecked());
  EXPECT_TRUE(Ctl<QLineEdit>(dialog, 1004)->isReadOnly());
  EXPECT_EQ(Ctl<QLabel>(dialog, 1006)->text(), QString::fromUtf8("数据保存文件"));

  Ctl<QPushButton>(dialog, 1000)->click();
  Ctl<QRadioButton>(dialog, 1003)->setChecked(true);
  EXPECT_EQ(Ctl<QLabel>(dialog, 1006)->text(), QString::fromUtf8("数据来源文件"));
  ui.answer = false;
  Ctl<QPushButton>(dialog, 1000)->click();  // Cancel on the question: nothing else happens
  ui.answer = true;
  Ctl<QPushButton>(dialog, 1000)->click();
  Ctl<QRadioButton>(dialog, 1002)->setChecked(true);
  EXPECT_EQ(Ctl<QLabel>(dialog, 1006)->text(), QString::fromUtf8("数据保存文件"));
  Ctl<QPushButton>(dialog, 1007)->click();

  const std::string help =
      "警告：计费系统运行期间，不得进行数据恢复操作，否则后果自负！\r\n"
      "      数据恢复，只能在新的系统刚安装完成、还没有新的数据产生时执行，\r\n"
      "      在系统使用中途执行数据恢复，可能引发数据混乱，后果自负！\r\n\r\n"
      "警告：qorbackup.sql文件为数据备份配置文件，不得对其做任何修改，否则后果自负！\r\n\r\n"
      "本软件支持远程数据备份和恢复。\r\n"
      "只要电脑可以通过TCP通信连接到MySQL数据库服务器，\r\n"
      "就可以运行本软件进行操作。\r\n"
      "拷贝qorbackup.exe、libmySQL.dll、dbconfig.txt、qorbackup.sql，"
      "4个文件到远程电脑上，修改dbconfig.txt文件中的数据库属性配置，"
      "即可执行软件进行数据操作。";
  EXPECT_EQ(ui.notices, (std::vector<std::string>{"请选择备份数据保存文件!", "请选择以前的备份数据文件!", help}));
  EXPECT_EQ(ui.questions, (std::vector<std::string>(2, "注意：数据恢复只能用于刚安装的新系统！\r\n是否确定执行数据恢复操作?")));
}

TEST_F(BackupDialog, ExecuteBacksUpAndRestoresThroughTheChosenFiles) {
  Client(*a_, "insert into users values('u1','alice','pw','1',0,'1',0);");
  ScriptedBackupUi ui;
  ui.savePath = home_.File("dialog.bak");
  ui.openPath = ui.savePath;
  CBackupDlg dialog(ui, home_.Path());
  Ctl<QPushButton>(dialog, 1005)->click();
  EXPECT_EQ(Ctl<QLineEdit>(dialog, 1004)->text().toStdString(), ui.savePath);
  Ctl<QPushButton>(dialog, 1000)->click();
  ASSERT_EQ(ui.notices, std::vector<std::string>{"成功备份数据!"});

  Client(*a_, "delete from users;");
  Ctl<QRadioButton>(dialog, 1003)->setChecked(true);
  ui.answer = false;
  Ctl<QPushButton>(dialog, 1000)->click();
  EXPECT_EQ(a_->Scalar("select count(*) from users"), "0");
  ui.answer = true;
  Ctl<QPushButton>(dialog, 1005)->click();
  Ctl<QPushButton>(dialog, 1000)->click();
  EXPECT_EQ(ui.notices, (std::vector<std::string>{"成功备份数据!", "恢复数据完成!"}));
  EXPECT_EQ(a_->Scalar("select loginname from users"), "alice");
}

}  // namespace
}  // namespace qor::test
