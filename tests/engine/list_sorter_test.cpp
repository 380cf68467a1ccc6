// Sorting the online list: the comparison of column texts and the view's column clicks.
#include "console/engine/list_sorter.h"

#include <QItemSelectionModel>

#include <algorithm>

#include <gtest/gtest.h>

#include "console/engine/qor_monitor_view.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"

namespace qor {
namespace {

struct CompareCase {
  int line;
  const char* a;
  const char* b;
  int key;
  int expected;
};

TEST(CompareListItems, TextTimesTrafficAndRates) {
  const CompareCase cases[] = {
      // Text kinds follow GBK, not Unicode: 李 is C0EE, 张 D5C5 (the reverse in Unicode).
      {__LINE__, "李四", "张三", 0x81, -1},
      {__LINE__, "张三", "李四", 0x81, 1},
      // No folding inside a double-byte character: 丄 is 81 41, 乤 81 61.
      {__LINE__, "丄", "乤", 0x81, -1},
      {__LINE__, "乤", "丄", 0x82, 1},
      // Single-byte letters fold to lower case.
      {__LINE__, "abc", "ABD", 0x81, -1},
      {__LINE__, "ABC", "abc", 0x81, 0},
      {__LINE__, "_", "Z", 0x81, -1},
      {__LINE__, "a", "阿", 0x82, -1},
      {__LINE__, "ab", "abc", 0x80, -1},
      {__LINE__, "", "", 0x83, 0},
      // The address column sorts by its characters.
      {__LINE__, "10.0.0.2", "9.0.0.1", 0x80, -1},
      // The start time's fixed width sorts by time.
      {__LINE__, "2026-01-02 09:00:00", "2026-01-02 10:00:00", 0x83, -1},
      // Elapsed time: hours, then minutes, then seconds, whatever blanks pad them.
      {__LINE__, "   1:59:59", "  10: 0: 0", 0x84, -1},
      {__LINE__, "   1: 2: 3", "1:2:3", 0x84, 0},
      {__LINE__, "   1: 2: 4", "   1: 2: 3", 0x84, 1},
      {__LINE__, "5", "5:0:1", 0x84, -1},
      // Traffic "G,M,K" and rates "M,K".
      {__LINE__, "   0,1023,1023", "   1,   0,   0", 0x85, -1},
      {__LINE__, " 0,   2,   1", " 0,   2,   1", 0x85, 0},
      {__LINE__, "   0, 512", "   1,   0", 0x86, -1},
      {__LINE__, "   2,   7", "   2,  10", 0x86, -1},
      // Rates compare two numbers only.
      {__LINE__, "1,2,9", "1,2,1", 0x86, 0},
      // Numbers are signed; words read as 0, as atoi does.
      {__LINE__, "-1,0", "0,0", 0x86, -1},
      {__LINE__, "abc", "0", 0x86, 0},
      {__LINE__, "99999999999,0", "2147483647,0", 0x86, 0},
      // Kinds 7 to 15 compare equal.
      {__LINE__, "a", "b", 0x87, 0},
      {__LINE__, "1,0", "0,0", 0x8F, 0},
      // A clear direction bit flips the sign.
      {__LINE__, "李四", "张三", 0x01, 1},
      {__LINE__, "   1:59:59", "  10: 0: 0", 0x04, 1},
      {__LINE__, "a", "b", 0x07, 0},
      // Only the low byte counts: a key widened with its sign still sorts ascending.
      {__LINE__, "a", "b", static_cast<int>(static_cast<signed char>(0x80)), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CompareListItems(MakeSortItem(0, c.a), MakeSortItem(1, c.b), c.key), c.expected);
  }
}

TEST(CompareListItems, SortKeepsEqualRowsInOrder) {
  std::vector<CSortItem> items;
  const char* texts[] = {"b", "A", "a", "B", "c"};
  for (std::size_t i = 0; i < 5; ++i) items.push_back(MakeSortItem(i, texts[i]));
  SortListItems(items, 0x81);
  std::vector<std::size_t> order;
  for (const auto& item : items) order.push_back(item.itemData);
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 2, 0, 3, 4}));
  SortListItems(items, 0x01);
  order.clear();
  for (const auto& item : items) order.push_back(item.itemData);
  EXPECT_EQ(order, (std::vector<std::size_t>{4, 0, 3, 1, 2}));
}

// The sort of the number kinds reads each row's numbers once; its order must be the one the row
// comparison gives, equal rows in their order, in both directions.
TEST(CompareListItems, NumberSortsAgreeWithTheRowComparison) {
  const std::vector<std::string> texts = {"1:02:03", "1:2:3",   "0:59:59", "10:0:0", "",      " 7:1",  "-1:5:0",
                                          "2,100,5", "2,99,5",  "3,0",     "0,0,7",  "12,34", "12,3",  "abc",
                                          "1:02:03", "2,100,5", "999999999999,1", "5,-3", "  +4:0:1", "4"};
  for (const int kind : {4, 5, 6}) {
    for (const int direction : {0, SORT_ASCENDING}) {
      SCOPED_TRACE(kind | direction);
      std::vector<CSortItem> items = MakeSortItems(texts);
      std::vector<CSortItem> expected = items;
      std::stable_sort(expected.begin(), expected.end(), [&](const CSortItem& a, const CSortItem& b) {
        return CompareListItems(a, b, kind | direction) < 0;
      });
      SortListItems(items, kind | direction);
      std::vector<std::size_t> got, want;
      for (const auto& item : items) got.push_back(item.itemData);
      for (const auto& item : expected) want.push_back(item.itemData);
      EXPECT_EQ(got, want);
    }
  }
}

struct SortFixture : ::testing::Test {
  CConsoleAppState app;
  test::RecordingFrame frame;
  test::RecordingNotifier notifier;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  CQorMonitorView view{app, frame, notifier, clock, sleeper};

  void Admit(std::uint32_t host, const std::string& name, const std::string& elapsed, const std::string& up) {
    auto rec = std::make_unique<CSessionRecord>();
    rec->address = HostToNet32(host);
    rec->addressText = AddressText(rec->address);
    rec->loginName = name;
    CSessionRecord* raw = rec.get();
    ASSERT_GE(view.AddSessionSlot(rec), 0);
    view.OnlineList().AppendRow({raw->addressText, name, "", "", elapsed, "", "", up}, raw);
    view.RenumberListRows();
  }
  std::vector<std::string> Column(int c) {
    std::vector<std::string> out;
    for (int r = 0; r < view.OnlineList().RowCount(); ++r) out.push_back(view.OnlineList().Text(r, c));
    return out;
  }
  // Every row still carries its own record, and every record knows its row.
  void ExpectRowsKeepTheirRecords() {
    for (int r = 0; r < view.OnlineList().RowCount(); ++r) {
      CSessionRecord* rec = view.OnlineList().RecordAt(r);
      ASSERT_NE(rec, nullptr);
      EXPECT_EQ(rec->addressText, view.OnlineList().Text(r, COnlineListModel::ColAddress));
      EXPECT_EQ(rec->loginName, view.OnlineList().Text(r, COnlineListModel::ColLoginName));
      EXPECT_EQ(rec->listRow, r);
    }
  }
};

TEST_F(SortFixture, ColumnClicksToggleEachColumnAndRowsKeepTheirRecords) {
  Admit(0x0A000002, "张三", "   1:59:59", "   0, 100");
  Admit(0x09000001, "alice", "  10: 0: 0", "   2,   0");
  Admit(0xC0A8000A, "李四", "   0: 0: 5", "   0,  20");
  Admit(0x0A000001, "Bob", "   1: 0: 0", "   1, 999");
  Admit(0x01020304, "阿", "   0:59:59", "   0,   0");

  // The selection follows its session through every sort.
  QItemSelectionModel selection(&view.OnlineList());
  selection.select(view.OnlineList().index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  CSessionRecord* selected = view.OnlineList().RecordAt(2);

  EXPECT_EQ(view.OnColumnClick(COnlineListModel::ColLoginName), 0x81);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"alice", "Bob", "阿", "李四", "张三"}));
  ExpectRowsKeepTheirRecords();
  EXPECT_EQ(view.OnColumnClick(COnlineListModel::ColLoginName), 0x01);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"张三", "李四", "阿", "Bob", "alice"}));
  ExpectRowsKeepTheirRecords();
  EXPECT_EQ(view.OnColumnClick(COnlineListModel::ColElapsed), 0x84);
  EXPECT_EQ(Column(4), (std::vector<std::string>{"   0: 0: 5", "   0:59:59", "   1: 0: 0", "   1:59:59", "  10: 0: 0"}));
  ExpectRowsKeepTheirRecords();
  EXPECT_EQ(view.OnColumnClick(COnlineListModel::ColAddress), 0x80);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"1.2.3.4", "10.0.0.1", "10.0.0.2", "192.168.0.10", "9.0.0.1"}));
  ExpectRowsKeepTheirRecords();
  // The up-rate column sorts by rate, like the down-rate column.
  EXPECT_EQ(view.OnColumnClick(COnlineListModel::ColUpRate), 0x87);
  EXPECT_EQ(Column(7), (std::vector<std::string>{"   0,   0", "   0,  20", "   0, 100", "   1, 999", "   2,   0"}));
  EXPECT_EQ(view.OnColumnClick(COnlineListModel::ColUpRate), 0x07);
  EXPECT_EQ(Column(7), (std::vector<std::string>{"   2,   0", "   1, 999", "   0, 100", "   0,  20", "   0,   0"}));
  ExpectRowsKeepTheirRecords();
  ASSERT_EQ(selection.selectedRows().size(), 1);
  EXPECT_EQ(view.OnlineList().RecordAt(selection.selectedRows()[0].row()), selected);
  EXPECT_EQ(selected->loginName, "李四");
  // The elapsed-time column remembers its last ascending sort.
  EXPECT_EQ(view.OnColumnClick(COnlineListModel::ColElapsed), 0x04);
  EXPECT_EQ(view.OnColumnClick(-1), -1);
  EXPECT_EQ(view.OnColumnClick(COnlineListModel::NUM_COLUMNS), -1);
  EXPECT_EQ(view.Table().onlineCount, 5);
}

TEST_F(SortFixture, EmptyListSortsWithoutError) {
  EXPECT_EQ(view.OnColumnClick(3), 0x83);
  EXPECT_EQ(view.OnlineList().RowCount(), 0);
}

TEST_F(SortFixture, ReorderRefusesWhatIsNotAPermutation) {
  Admit(0x0A000001, "a", "", "");
  Admit(0x0A000002, "b", "", "");
  view.OnlineList().Reorder({0, 0});
  view.OnlineList().Reorder({0, 2});
  view.OnlineList().Reorder({1});
  EXPECT_EQ(Column(1), (std::vector<std::string>{"a", "b"}));
  view.OnlineList().Reorder({1, 0});
  EXPECT_EQ(Column(1), (std::vector<std::string>{"b", "a"}));
}

}  // namespace
}  // namespace qor
