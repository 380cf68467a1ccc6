// The main window as an operator sees it with billing running: three sessions admitted through the
// client login, refreshed once and sorted by user. The grab lands in build-test/test-artifacts/.
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QTableView>
#include <QToolBar>

#include <gtest/gtest.h>

#include "console/common/database_config.h"
#include "console/shell/main_frame.h"
#include "tests/database/store_fixture.h"
#include "tests/engine/refresh_fixture.h"
#include "tests/shell/dialog_script.h"
#include "tests/support/testdb.h"

namespace qor {
namespace {

// Every character of the texts that the font cannot draw.
std::string Missing(const QFontMetrics& metrics, const QString& text) {
  std::string missing;
  for (const char32_t ch : text.toUcs4()) {
    if (ch > 0x7F && !metrics.inFontUcs4(ch)) missing += QString::fromUcs4(&ch, 1).toStdString();
  }
  return missing;
}

void CollectMenuTexts(const QMenu* menu, QStringList& texts) {
  texts << menu->title();
  for (const QAction* a : menu->actions()) {
    texts << a->text();
    if (a->menu() != nullptr) CollectMenuTexts(a->menu(), texts);
  }
}

TEST(Screenshot, MainWindowWithThreeSessionsSortedByUser) {
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
  test::TempHome home;
  test::SimulatorFixture sim;
  test::TestDatabase db("qordb");
  ASSERT_TRUE(db.Ok()) << db.Error();
  test::LoadEditionScript(db);
  test::RecordingNotifier notifier;
  test::DialogScript script;
  CConsoleAppState app;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  test::PreparedNetwork net;
  const std::string lan = "127.0.11.1";
  net.adapters = std::vector<AdapterInfo>{test::Adapter("lan0", lan), test::Adapter("wan0", "10.0.0.2", "10.0.0.1")};
  net.macs[test::Ip(lan)] = {0x02, 0, 0, 0, 0, 0x01};
  net.macs[test::Ip("10.0.0.1")] = {0x02, 0, 0, 0, 0, 0xfe};
  home.Write("wanif.txt", "wan0->uplink\r\n");

  CMainFrame frame({false, false, home.Path(), home.Path() + "root/", "/opt/qor/QorMonitor"}, notifier, script);
  CQorMonitorView view(app, frame, notifier, clock, sleeper);
  frame.AttachView(&view);
  view.OnInitialUpdate();
  ASSERT_TRUE(view.DriverOpen());
  view.SetHostNetwork(&net);
  DatabaseConfig& d = view.Database();
  d.host = db.Env().host;
  d.port = std::to_string(db.Env().port);
  d.database = db.Name();
  view.Basic().lanAddress = lan;
  view.Basic().nat = 1;
  view.StartStopBilling(1);
  ASSERT_TRUE(view.BillingRunning()) << (notifier.messages.empty() ? "" : notifier.messages.back());

  const struct {
    const char* address;
    const char* name;
    double down, up;
  } sessions[] = {{"192.168.0.11", "张三", 3.5e6, 4.2e5}, {"192.168.0.12", "alice", 8.1e5, 9.3e4},
                  {"192.168.0.13", "李四", 1.2e7, 2.6e6}};
  for (const auto& s : sessions) {
    ASSERT_EQ(view.AdmitSessionFromClientLogin(test::Ip(s.address), s.name, s.name, "计时", 0, 0, ""), 0) << s.name;
  }
  clock.Advance(754);
  for (const auto& s : sessions) {
    const QJsonObject a =
        sim.Control(QJsonObject{{"cmd", "traffic"}, {"address", s.address}, {"down", s.down}, {"up", s.up}});
    ASSERT_TRUE(a.value("counted").toBool()) << s.address;
  }
  view.OnTimer(1);
  view.OnColumnClick(1);
  COnlineListModel& list = view.OnlineList();
  ASSERT_EQ(list.RowCount(), 3);
  // GBK order: "alice" (ASCII) first, then 李 (C0EE) before 张 (D5C5).
  EXPECT_EQ(list.Text(0, COnlineListModel::ColLoginName), "alice");
  EXPECT_EQ(list.Text(1, COnlineListModel::ColLoginName), "李四");
  EXPECT_EQ(list.Text(2, COnlineListModel::ColLoginName), "张三");

  frame.resize(1100, 420);
  frame.show();
  QApplication::processEvents();

  // Every character of the menus, the status bars and the rows has a glyph in the window's font.
  QStringList texts;
  for (const QAction* a : frame.menuBar()->actions()) CollectMenuTexts(a->menu(), texts);
  for (const QLabel* label : frame.findChildren<QLabel*>()) texts << label->text();
  for (int row = 0; row < list.RowCount(); ++row) {
    for (int c = 0; c < COnlineListModel::NUM_COLUMNS; ++c) texts << QString::fromStdString(list.Text(row, c));
  }
  for (int c = 0; c < COnlineListModel::NUM_COLUMNS; ++c) {
    texts << list.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
  }
  const QFontMetrics metrics(frame.font());
  for (const QString& text : texts) EXPECT_EQ(Missing(metrics, text), "") << text.toStdString();

  const QString folder = QString::fromUtf8(QOR_TEST_BIN_DIR) + "/../test-artifacts";
  ASSERT_TRUE(QDir().mkpath(folder));
  const QPixmap shot = frame.grab();
  EXPECT_GE(shot.width(), 800);
  EXPECT_TRUE(shot.save(folder + "/qormonitor-main.png", "PNG"));

  view.StartStopBilling(0);
  EXPECT_FALSE(view.BillingRunning());
}

}  // namespace
}  // namespace qor
