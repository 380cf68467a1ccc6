#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/engine/online_list_model.h"
#include "console/shell/about_dlg.h"
#include "console/shell/exec_dialog_runner.h"
#include "console/shell/main_frame.h"
#include "console/shell/qor_monitor_app.h"
#include "console/shell/qor_monitor_doc.h"
#include "console/shell/repaint_throttle.h"
#include "console/shell/shell_notifier.h"
#include "console/remote/remote_server.h"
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

TEST(ShellNotifier, RefusalsAndFailuresWarnTheOtherMessagesInform) {
  CShellNotifier notifier(false);
  const std::pair<std::string, QMessageBox::Icon> cases[] = {
      {"必须设置有效IP地址!", QMessageBox::Warning},
      {"无法保存基本设置文件config.txt，更改只在本次运行中有效!", QMessageBox::Warning},
      {REMOTE_START_TEXT, QMessageBox::Information},
      {"已经成功设置程序为自动启动运行计费模式！", QMessageBox::Information},
  };
  for (const auto& [text, icon] : cases) {
    SCOPED_TRACE(text);
    if (icon == QMessageBox::Warning) {
      notifier.Notify(text);
    } else {
      notifier.Inform(text);
    }
    QMessageBox* shown = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box != nullptr && box->isVisible() && box->text().toStdString() == text) shown = box;
    }
    ASSERT_NE(shown, nullptr) << "the box is open without waiting for the operator";
    EXPECT_EQ(shown->icon(), icon);
    shown->close();
  }
}

// A refusal that repeats while its box is open updates that box; once the operator has closed it, the
// next one opens a box of its own. Another heading has its own box.
TEST(ShellNotifier, ARepeatedRefusalUpdatesItsOpenBox) {
  CShellNotifier notifier(false);
  auto boxes = [] {
    std::vector<QMessageBox*> open;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box != nullptr && box->isVisible()) open.push_back(box);
    }
    return open;
  };
  const std::string heading = REMOTE_SETTINGS_REFUSED_TEXT;
  notifier.NotifyRepeatable(heading, "why 1");
  QCoreApplication::processEvents();
  ASSERT_EQ(boxes().size(), 1u);
  QMessageBox* first = boxes()[0];
  EXPECT_EQ(first->text().toStdString(), heading + "\nwhy 1");
  EXPECT_EQ(first->icon(), QMessageBox::Warning);
  notifier.NotifyRepeatable(heading, "why 2");
  notifier.NotifyRepeatable(heading, "why 3");
  QCoreApplication::processEvents();
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(first->text().toStdString(), heading + "\nwhy 3\n同类拒绝共3次，以上为最后一次的原因。");
  notifier.NotifyRepeatable(REMOTE_NIC_REFUSED_TEXT, "why A");
  QCoreApplication::processEvents();
  EXPECT_EQ(boxes().size(), 2u);

  first->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  notifier.NotifyRepeatable(heading, "why 4");
  QCoreApplication::processEvents();
  std::vector<std::string> texts;
  for (QMessageBox* box : boxes()) texts.push_back(box->text().toStdString());
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{heading + "\nwhy 4", std::string(REMOTE_NIC_REFUSED_TEXT) + "\nwhy A"}));
  for (QMessageBox* box : boxes()) box->close();
}

// Offscreen the console prints its messages: a flood of one refusal prints its first at once, then
// one line a gathering time with the count and the last reason.
TEST(ShellNotifier, OffscreenARepeatedRefusalPrintsOneLineAGatheringTime) {
  test::TempHome home;
  const std::string path = home.File("stdout.txt");
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  {
    CShellNotifier notifier(true);
    for (int i = 1; i <= 10000; ++i) notifier.NotifyRepeatable(REMOTE_SETTINGS_REFUSED_TEXT, "why " + std::to_string(i));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 3 * CShellNotifier::OFFSCREEN_REPEAT_MS) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (test::ReadFileBytes(path).find("10000") != std::string::npos) break;
    }
    // The gathering ended with nothing gathered: the next refusal is printed at once.
    while (waited.elapsed() < 6 * CShellNotifier::OFFSCREEN_REPEAT_MS) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    notifier.NotifyRepeatable(REMOTE_SETTINGS_REFUSED_TEXT, "why again");
  }
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  const std::string heading = REMOTE_SETTINGS_REFUSED_TEXT;
  EXPECT_EQ(test::ReadFileBytes(path), heading + "\nwhy 1\n" + heading + "\nwhy 10000\n同类拒绝共9999次，以上为最后一次的原因。\n" +
                                            heading + "\nwhy again\n");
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

namespace qor {
namespace {

// Counts the paints of a widget.
class PaintCount : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// A burst of rows arriving one per loop turn is drawn about every interval, not once per row, and so
// are the scroll bar and a count shown beside the list; the list and the count keep every change at
// once, and once the burst ends the last state is drawn.
TEST(RepaintThrottle, BurstsAreDrawnPerIntervalAndTheEndIsShown) {
  COnlineListModel model;
  std::vector<CSessionRecord> records(300);
  QWidget window;
  auto* list = new QTableView(&window);
  auto* total = new QLabel(&window);
  list->setGeometry(0, 0, 600, 300);
  total->setGeometry(0, 300, 600, 20);
  list->setModel(&model);
  auto* throttle = new CRepaintThrottle(list, 100);
  throttle->HoldWith(total);
  PaintCount count, bar, label;
  list->viewport()->installEventFilter(&count);
  list->verticalScrollBar()->installEventFilter(&bar);
  total->installEventFilter(&label);
  window.resize(600, 320);
  window.show();
  QApplication::processEvents();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Enough rows for a scroll bar before the burst.
  for (std::size_t i = 0; i < 30; ++i) model.AppendRow({"first", "", "", "", "", "", "", ""}, &records[i]);
  list->selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QTest::qWait(250);
  count.paints = bar.paints = label.paints = 0;
  QElapsedTimer clock;
  clock.start();
  for (std::size_t i = 30; i < records.size(); ++i) {
    model.AppendRow({std::to_string(i), "", "", "", "", "", "", ""}, &records[i]);
    if (i % 3 == 0) model.RemoveRow(model.RowCount() - 1);
    total->setText(QString::number(model.RowCount()));
    ASSERT_EQ(total->text().toInt(), model.RowCount());
    QApplication::processEvents();
    QThread::usleep(200);
  }
  const qint64 ms = clock.elapsed();
  // At most two paints per 100 ms interval of the burst (the held one and one already asked for), with
  // room for the paint that starts it and one that ends it; unthrottled, each paints once per row.
  const int bound = static_cast<int>(ms / 50) + 3;
  EXPECT_LE(count.paints, bound) << ms << " ms";
  EXPECT_LE(bar.paints, bound) << ms << " ms";
  EXPECT_LE(label.paints, bound) << ms << " ms";
  EXPECT_EQ(list->model()->rowCount(), model.RowCount());
  EXPECT_TRUE(list->selectionModel()->isRowSelected(0, QModelIndex()));
  // Quiet again: the held state is drawn and the list takes its updates as before.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return list->viewport()->updatesEnabled() && list->verticalScrollBar()->updatesEnabled() &&
               total->updatesEnabled();
      },
      2000));
  QTest::qWait(250);
  const int settled = count.paints, labelSettled = label.paints;
  model.SetText(0, 1, "changed");
  total->setText("changed");
  EXPECT_TRUE(QTest::qWaitFor([&] { return count.paints > settled && label.paints > labelSettled; }, 2000))
      << "a single change is drawn";
}

}  // namespace
}  // namespace qor
