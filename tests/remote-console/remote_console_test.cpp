// QorRemoteMonitor's core: the order of its rows, the merge of pushes, its remote.txt, and its link
// against false consoles that socat runs from shell scripts.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "console/common/remote_protocol.h"
#include "console/engine/online_list_model.h"
#include "remote-console/remote_monitor_view.h"
#include "remote-console/user_rows.h"
#include "tests/remote-console/false_console.h"
#include "tests/remote-console/remote_console_fakes.h"

namespace qor::remote_console {
namespace {

UserRow Row(const std::string& address, const std::string& elapsed = "0:00:01", const std::string& user = "u") {
  return UserRow{address, user, "t", "2026-1-1,0:00:00", elapsed, "0,0,1", "0,1", "0,2"};
}

TEST(RemoteConsoleOrder, CompareUserRows) {
  struct Case {
    int line;
    int column;
    std::string a;
    std::string b;
    int ascending;  // CompareUserRows(a, b, column | 0x80)
  };
  const Case cases[] = {
      {__LINE__, 0, "192.168.0.200", "192.168.0.1", 1},
      {__LINE__, 0, "10.0.1.1", "10.0.0.2", 1},
      {__LINE__, 0, "10.0.0.2", "10.0.0.2", 0},
      {__LINE__, 0, "9.255.255.255", "10.0.0.0", -1},
      {__LINE__, 0, "nas-1:port7", "255.255.255.255", 1},  // station texts come last
      {__LINE__, 0, "nas-a", "NAS-B", -1},
      {__LINE__, 4, "10:00:00", "9:59:59", 1},
      {__LINE__, 4, " 0:01:00", "0:00:59", 1},
      {__LINE__, 5, "1,0,0", "0,999,999", 1},
      {__LINE__, 6, "0,10", "0,9", 1},
      {__LINE__, 7, "0,1", "9,9", 0},
      {__LINE__, 1, "Bob", "alice", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const CSortItem a = MakeSortItem(0, c.a);
    const CSortItem b = MakeSortItem(1, c.b);
    EXPECT_EQ(CompareUserRows(a, b, c.column | SORT_ASCENDING), c.ascending);
    EXPECT_EQ(CompareUserRows(a, b, c.column), -c.ascending);
  }
}

TEST(RemoteConsoleOrder, HeaderClicksSortAndColumn7KeepsTheOrder) {
  test::RecordingRemoteFrame frame;
  test::RecordingNotifierR notifier;
  test::ScriptedRemoteDialogs dialogs;
  CQorMonitorView view(frame, notifier, dialogs);
  StatusPush push;
  for (const char* a : {"10.0.0.2", "nas-1", "192.168.0.200", "10.0.1.1", "192.168.0.1"}) push.rows.push_back(Row(a));
  view.Users().ApplyPush(push);
  auto column0 = [&] {
    std::vector<std::string> out;
    for (const auto& r : view.Users().Rows()) out.push_back(r[0]);
    return out;
  };
  EXPECT_EQ(view.OnColumnClick(7), 7 | SORT_ASCENDING);
  EXPECT_EQ(column0(), (std::vector<std::string>{"10.0.0.2", "nas-1", "192.168.0.200", "10.0.1.1", "192.168.0.1"}));
  EXPECT_EQ(view.OnColumnClick(0), SORT_ASCENDING);
  EXPECT_EQ(column0(), (std::vector<std::string>{"10.0.0.2", "10.0.1.1", "192.168.0.1", "192.168.0.200", "nas-1"}));
  EXPECT_EQ(view.OnColumnClick(0), 0);
  EXPECT_EQ(column0(), (std::vector<std::string>{"nas-1", "192.168.0.200", "192.168.0.1", "10.0.1.1", "10.0.0.2"}));
}

TEST(RemoteConsoleMerge, PushTable) {
  const std::vector<UserRow> list = {Row("10.0.0.1", "0:00:01", "a"), Row("10.0.0.2", "0:00:01", "b")};
  struct Case {
    int line;
    std::string pushText;  // the push's text on the wire (GBK)
    std::vector<UserRow> expected;
  };
  auto lines = [](const std::vector<UserRow>& rows, const std::string& status = "s") {
    StatusPush p{status, rows};
    return EncodeStatusPush(p).substr(4);
  };
  const Case cases[] = {
      // The same set: only columns 4 to 7 change; 1 to 3 stay as they were.
      {__LINE__, lines({Row("10.0.0.2", "0:00:09", "B"), Row("10.0.0.1", "0:00:08", "A")}),
       {Row("10.0.0.1", "0:00:08", "a"), Row("10.0.0.2", "0:00:09", "b")}},
      // A row missing from the push goes; a new address is appended at the end.
      {__LINE__, lines({Row("10.0.0.3", "0:00:01", "c"), Row("10.0.0.2", "0:00:05", "b")}),
       {Row("10.0.0.2", "0:00:05", "b"), Row("10.0.0.3", "0:00:01", "c")}},
      // An empty push empties the list.
      {__LINE__, "\r\n", {}},
      // A short last group is ignored; a repeated address gives one row.
      {__LINE__, lines({Row("10.0.0.1"), Row("10.0.0.4", "0:00:01", "d"), Row("10.0.0.4", "9:00:00", "e")}) + "10.0.0.9\r\nx\r\n",
       {Row("10.0.0.1", "0:00:01", "a"), Row("10.0.0.4", "0:00:01", "d")}},
      // Invalid GBK shows replacement characters.
      {__LINE__, "s\r\n10.0.0.3\r\n\xff\r\nt\r\n2026-1-1,0:00:00\r\n0:00:01\r\n0,0,1\r\n0,1\r\n0,2\r\n",
       {UserRow{"10.0.0.3", "\xEF\xBF\xBD", "t", "2026-1-1,0:00:00", "0:00:01", "0,0,1", "0,1", "0,2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<UserRow> rows = list;
    MergeStatusPush(rows, ParseStatusPush(c.pushText));
    EXPECT_EQ(rows, c.expected);
  }
}

TEST(RemoteConsoleMerge, ANewAddressGoesLastWhateverTheOrderAndTheCountShows) {
  test::RecordingRemoteFrame frame;
  test::RecordingNotifierR notifier;
  test::ScriptedRemoteDialogs dialogs;
  CQorMonitorView view(frame, notifier, dialogs);
  view.Users().ApplyPush(StatusPush{"", {Row("10.0.0.1"), Row("10.0.0.9")}});
  view.OnColumnClick(0);
  view.OnColumnClick(0);  // descending
  view.Users().ApplyPush(StatusPush{"", {Row("10.0.0.1"), Row("10.0.0.5"), Row("10.0.0.9")}});
  EXPECT_EQ(view.Users().Text(0, 0), "10.0.0.9");
  EXPECT_EQ(view.Users().Text(2, 0), "10.0.0.5");
  // The titles are the console's own.
  for (int c = 0; c < CUserListModel::NUM_COLUMNS; ++c) {
    EXPECT_EQ(view.Users().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(),
              COnlineListModel::HeaderTexts()[static_cast<std::size_t>(c)]);
  }
}

TEST(RemoteConsoleSettings, RemoteTxtTable) {
  struct Case {
    int line;
    std::optional<std::string> file;
    RemoteServerAddress expected;
  };
  const Case cases[] = {
      {__LINE__, std::nullopt, {2000, "127.0.0.1"}},
      {__LINE__, "2001\r\n10.0.0.1\r\n", {2001, "10.0.0.1"}},
      {__LINE__, "0\r\n10.0.0.1\r\n", {2000, "10.0.0.1"}},
      {__LINE__, "65001 10.0.0.1", {2000, "10.0.0.1"}},
      {__LINE__, "3000\r\n10.0.0\r\n", {3000, "127.0.0.1"}},
      {__LINE__, "3000\r\nhuy45L8iS+Ezzib91Ga+74UNQg4=\r\n", {3000, "127.0.0.1"}},
      {__LINE__, "x\r\n10.0.0.256\r\n", {2000, "127.0.0.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    test::TempHome home;
    if (c.file) home.Write("remote.txt", *c.file);
    RemoteServerAddress value;
    LoadRemoteServerAddress(home.Path(), value);
    EXPECT_EQ(value, c.expected);
  }
  test::TempHome home;
  ASSERT_TRUE(SaveRemoteServerAddress(home.Path(), {4321, "192.168.1.9"}));
  EXPECT_EQ(home.Read("remote.txt"), "4321\r\n192.168.1.9\r\n");
}

// The view against a false console.
class RemoteConsoleLink : public ::testing::Test {
 protected:
  void Serve(const std::string& scenario) {
    ASSERT_TRUE(peer_.Start(scenario, home_)) << peer_.Output();
    view_.OnInitialUpdate();
    view_.replyTimeoutMs = 5000;
  }

  test::TempHome home_;
  test::FalseConsole peer_;
  test::RecordingRemoteFrame frame_;
  test::RecordingNotifierR notifier_;
  test::ScriptedRemoteDialogs dialogs_;
  CQorMonitorView view_{frame_, notifier_, dialogs_};
};

TEST_F(RemoteConsoleLink, PushesInPiecesAndTogetherAreMergedInOrder) {
  Serve("pushes");
  view_.OnConnectRemoteServer();
  ASSERT_TRUE(view_.Connected()) << (notifier_.messages.empty() ? "" : notifier_.messages.back()) << peer_.Output();
  ASSERT_TRUE(test::WaitFor([&] { return view_.LoggedIn(); }, 15000));
  EXPECT_EQ(view_.Status(), (RemoteStatus{1, 1, 0}));
  EXPECT_EQ(peer_.Read("proof"), MakePasswordProof("6093"));
  EXPECT_EQ(peer_.Read("query"), std::string("\0\x08\0\0\0\0", 6));
  ASSERT_TRUE(test::WaitFor([&] { return frame_.statusTexts.size() == 3; }, 15000));
  EXPECT_EQ(frame_.statusTexts, (std::vector<std::string>{"1M", "1M", "2M"}));
  EXPECT_EQ(frame_.countTexts, (std::vector<std::string>{"2", "2", "2"}));
  ASSERT_EQ(view_.Users().RowCount(), 2);
  EXPECT_EQ(view_.Users().Rows()[0], Row("10.0.0.7", "0:00:04", "u10.0.0.7"));
  EXPECT_EQ(view_.Users().Rows()[1], Row("10.0.0.8", "0:00:01", "u10.0.0.8"));
  EXPECT_EQ(frame_.running.back(), 1);
  EXPECT_TRUE(notifier_.messages.empty());

  view_.DisconnectRemote();
  EXPECT_EQ(view_.Users().RowCount(), 0);
  EXPECT_EQ(frame_.running.back(), 0);
}

TEST_F(RemoteConsoleLink, AnOversizedPushEndsTheLink) {
  Serve("oversize");
  view_.OnConnectRemoteServer();
  ASSERT_TRUE(test::WaitFor([&] { return view_.LoggedIn(); }, 15000));
  EXPECT_TRUE(test::WaitFor([&] { return !view_.Connected(); }, 15000));
  EXPECT_EQ(frame_.running.back(), 0);
}

TEST_F(RemoteConsoleLink, ACloseBeforeTheAnswerIsARefusedLogin) {
  Serve("refuse");
  view_.OnConnectRemoteServer();
  ASSERT_TRUE(test::WaitFor([&] { return !notifier_.messages.empty(); }, 15000));
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{LOGIN_REFUSED_TEXT});
  EXPECT_FALSE(view_.Connected());
}

TEST_F(RemoteConsoleLink, SilenceEndsTheLinkAtTheLoginTimeOut) {
  Serve("silent");
  view_.loginTimeoutMs = 1000;
  view_.OnConnectRemoteServer();
  EXPECT_TRUE(view_.Connected());
  ASSERT_TRUE(test::WaitFor([&] { return !notifier_.messages.empty(); }, 15000));
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{CONNECT_FAILURE_TEXT});
  EXPECT_FALSE(view_.Connected());
}

TEST_F(RemoteConsoleLink, AReplyToAnotherCommandLeavesTheRow) {
  Serve("code12");
  view_.OnConnectRemoteServer();
  ASSERT_TRUE(test::WaitFor([&] { return view_.Users().RowCount() == 1; }, 15000));
  EXPECT_TRUE(view_.CanDisconnectRow(0));
  view_.OnDisconnectSelected(0);
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{END_SESSION_FAILURE_TEXT});
  EXPECT_EQ(view_.Users().RowCount(), 1);
  EXPECT_EQ(peer_.Read("command11.head"), std::string("\x01\x0B\x0A\0\0\0", 6));
  EXPECT_EQ(peer_.Read("command11.line"), "10.0.0.5\r\n");
}

TEST_F(RemoteConsoleLink, NoServerIsAConnectFailure) {
  home_.Write("remote.txt", std::to_string(test::FreeTcpPort()) + "\r\n127.0.0.1\r\n");
  view_.OnInitialUpdate();
  view_.OnConnectRemoteServer();
  EXPECT_EQ(notifier_.messages, std::vector<std::string>{CONNECT_FAILURE_TEXT});
  EXPECT_FALSE(view_.Connected());
  // Cancelling the password opens no connection at all.
  notifier_.messages.clear();
  dialogs_.password.reset();
  view_.OnConnectRemoteServer();
  EXPECT_TRUE(notifier_.messages.empty());
  EXPECT_FALSE(view_.Connected());
}

}  // namespace
}  // namespace qor::remote_console
