// Ending sessions without the driver and the database: the group hand-over, the ARP-spoofing log and
// the parsing of the driver's event batches.
#include "console/engine/end_session.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "console/engine/driver_event_thread.h"
#include "console/engine/qor_monitor_view.h"
#include "console/engine/refresh_texts.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

struct Group {
  CSessionRecord holder, m1, m2;
  Group(std::uint32_t data) {
    holder.userId = m1.userId = m2.userId = "u";
    holder.dataAtLogin = m1.dataAtLogin = m2.dataAtLogin = data;
    holder.timeAtLogin = m1.timeAtLogin = m2.timeAtLogin = 3600;
    holder.timeAllowance = 3600;
    holder.dataAllowance = data;
    holder.bytesUsed = 1000;
    holder.kilobytesUsed = 20;
    holder.secondsUsed = 300;
    holder.groupSize = 3;
    holder.members = {&m1, &m2};
    m1.groupHolder = m2.groupHolder = &holder;
  }
};

TEST(GroupHandOver, Table) {
  {
    SCOPED_TRACE("a member of a data-metered group");
    Group g(500);
    HandOverSessionGroup(g.m1, 77);
    EXPECT_EQ(g.holder.bytesUsed, 1077u);
    EXPECT_EQ(g.holder.groupSize, 2u);
    EXPECT_EQ(g.holder.members, std::vector<CSessionRecord*>{&g.m2});
    EXPECT_EQ(g.holder.dataAllowance, 500u);
    EXPECT_EQ(g.holder.timeAllowance, 3600u);
    EXPECT_EQ(g.m1.groupHolder, nullptr);
  }
  {
    SCOPED_TRACE("a member of a group without data");
    Group g(0);
    HandOverSessionGroup(g.m2, 77);
    EXPECT_EQ(g.holder.bytesUsed, 1000u);
    EXPECT_EQ(g.holder.groupSize, 2u);
    EXPECT_EQ(g.holder.members, std::vector<CSessionRecord*>{&g.m1});
  }
  {
    SCOPED_TRACE("a holder with two members");
    Group g(500);
    HandOverSessionGroup(g.holder, 24);
    EXPECT_EQ(g.m1.groupHolder, nullptr);
    EXPECT_EQ(g.m1.groupSize, 2u);
    EXPECT_EQ(g.m1.timeAllowance, 3600u);
    EXPECT_EQ(g.m1.dataAllowance, 500u);
    EXPECT_EQ(g.m1.bytesUsed, 1024u);
    EXPECT_EQ(g.m1.kilobytesUsed, 20u);
    EXPECT_EQ(g.m1.secondsUsed, 300u);
    EXPECT_EQ(g.m1.members, std::vector<CSessionRecord*>{&g.m2});
    EXPECT_EQ(g.m2.groupHolder, &g.m1);
    EXPECT_TRUE(g.holder.members.empty());
  }
  {
    SCOPED_TRACE("the last two of a group, then the last one");
    Group g(500);
    HandOverSessionGroup(g.m2, 0);
    HandOverSessionGroup(g.holder, 0);
    EXPECT_EQ(g.m1.groupHolder, nullptr);
    EXPECT_EQ(g.m1.groupSize, 1u);
    EXPECT_TRUE(g.m1.members.empty());
    HandOverSessionGroup(g.m1, 5);  // a single session: nothing
    EXPECT_EQ(g.m1.bytesUsed, 1000u);
    EXPECT_EQ(g.m1.groupSize, 1u);
  }
}

struct ViewFixture : ::testing::Test {
  test::TempHome home;
  CConsoleAppState app;
  test::RecordingFrame frame;
  test::RecordingNotifier notifier;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  CQorMonitorView view{app, frame, notifier, clock, sleeper};

  void SetUp() override {
    view.OnInitialUpdate();
    view.ResetSessionTable();
  }
  CSessionRecord* Admit(std::uint32_t hostOrder, const std::string& name, MacAddress mac) {
    auto r = std::make_unique<CSessionRecord>();
    r->address = htonl(hostOrder);
    r->addressText = AddressText(r->address);
    r->loginName = name;
    r->mac = mac;
    CSessionRecord* raw = r.get();
    if (view.AddSessionSlot(r) < 0) return nullptr;
    view.OnlineList().AppendRow({raw->addressText, name, "", "", "", "", "", ""}, raw);
    view.RenumberListRows();
    return raw;
  }
};

TEST_F(ViewFixture, ArpSpoofingLogLines) {
  const MacAddress own{0, 0x11, 0x22, 0x33, 0x44, 0x55};
  const MacAddress attacker{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f};
  CSessionRecord* victim = Admit(0x0A000001, "张三", own);
  ASSERT_NE(victim, nullptr);
  std::array<std::uint8_t, 7> entry{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f, 1};
  view.LogArpSpoofing(*victim, entry);
  // The session's own record is skipped even when it already holds the new MAC.
  victim->mac = attacker;
  view.LogArpSpoofing(*victim, entry);
  victim->mac = own;
  ASSERT_NE(Admit(0x0A000002, "李四", attacker), nullptr);
  view.LogArpSpoofing(*victim, entry);
  const std::string expected = GbkFromUtf8(
      "发现疑似ARP病毒情况，客户机MAC地址中途改变。被攻击客户机帐号：张三。被攻击客户机MAC地址：00-11-22-33-44-55。"
      "病毒电脑MAC地址：aa-bb-cc-dd-ee-0f。病毒电脑帐号：未知。\r\n"
      "发现疑似ARP病毒情况，客户机MAC地址中途改变。被攻击客户机帐号：张三。被攻击客户机MAC地址：aa-bb-cc-dd-ee-0f。"
      "病毒电脑MAC地址：aa-bb-cc-dd-ee-0f。病毒电脑帐号：未知。\r\n"
      "发现疑似ARP病毒情况，客户机MAC地址中途改变。被攻击客户机帐号：张三。被攻击客户机MAC地址：00-11-22-33-44-55。"
      "病毒电脑MAC地址：aa-bb-cc-dd-ee-0f。病毒电脑帐号：李四。\r\n");
  EXPECT_EQ(home.Read("异常ARP病毒日志.txt"), expected);
}

TEST(DriverEventBatch, RecordsOfABatch) {
  auto rec = [](std::uint8_t type, std::uint32_t hostOrderAddress) {
    const std::uint32_t a = htonl(hostOrderAddress);
    std::vector<std::uint8_t> b(5);
    b[0] = type;
    std::memcpy(b.data() + 1, &a, 4);
    return b;
  };
  std::vector<std::uint8_t> batch;
  for (auto [t, a] : {std::pair{5, 0x0A000001u}, {3, 0x0A000002u}, {5, 0x0A000003u}, {0, 0u}}) {
    const auto r = rec(static_cast<std::uint8_t>(t), a);
    batch.insert(batch.end(), r.begin(), r.end());
  }
  {
    SCOPED_TRACE("20 bytes: four records");
    const auto ev = ParseDriverEvents(batch);
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].type, 5);
    EXPECT_EQ(ev[0].value, htonl(0x0A000001u));
    EXPECT_EQ(ev[1].type, 3);
    EXPECT_EQ(ev[2].value, htonl(0x0A000003u));
  }
  {
    SCOPED_TRACE("7 bytes: the second record has its type and zeros beyond the length");
    const std::vector<std::uint8_t> seven{5, 10, 0, 0, 1, 5, 10};
    const auto ev = ParseDriverEvents(seven);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].type, 5);
    EXPECT_EQ(ev[1].value, htonl(0x0A000000u));
  }
  {
    SCOPED_TRACE("longer than 1,024 bytes: clamped");
    const std::vector<std::uint8_t> big(2000, 5);
    EXPECT_EQ(ParseDriverEvents(big).size(), 205u);  // ceil(1024 / 5)
    EXPECT_EQ(ParseDriverEvents(std::vector<std::uint8_t>(1024, 5)).size(), 205u);
    EXPECT_TRUE(ParseDriverEvents({}).empty());
  }
}

TEST(OnlineListBatch, OneResetForManyRemovals) {
  COnlineListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  std::vector<CSessionRecord> records(5);
  for (auto& r : records) model.AppendRow({"a", "", "", "", "", "", "", ""}, &r);
  int removed = 0, resets = 0;
  QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
  model.BeginBatch();
  model.BeginBatch();
  model.RemoveRow(0);
  model.SetText(0, 1, "x");
  model.EndBatch();
  EXPECT_EQ(resets, 0);
  model.RemoveRow(0);
  model.EndBatch();
  model.EndBatch();  // unbalanced: ignored
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(model.RowCount(), 3);
  model.RemoveRow(0);
  EXPECT_EQ(removed, 1);
}

// Removing row 0 again and again (as ending every session does) and rows elsewhere keeps the rows,
// their records and texts in order, for views and for the engine alike.
TEST(OnlineListRows, RemovalsFromTheFrontAndElsewhereKeepTheOrder) {
  COnlineListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  std::vector<CSessionRecord> records(41);
  std::vector<int> expected;
  for (int i = 0; i < 40; ++i) {
    model.AppendRow({std::to_string(i), "", "", "", "", "", "", ""}, &records[static_cast<std::size_t>(i)]);
    expected.push_back(i);
  }
  const auto check = [&] {
    ASSERT_EQ(model.RowCount(), static_cast<int>(expected.size()));
    ASSERT_EQ(model.rowCount(), model.RowCount());
    for (int r = 0; r < model.RowCount(); ++r) {
      const int id = expected[static_cast<std::size_t>(r)];
      EXPECT_EQ(model.Text(r, 0), std::to_string(id)) << r;
      EXPECT_EQ(model.RecordAt(r), &records[static_cast<std::size_t>(id)]) << r;
      EXPECT_EQ(model.RowOf(&records[static_cast<std::size_t>(id)]), r);
      EXPECT_EQ(model.data(model.index(r, 0), Qt::DisplayRole).toString().toStdString(), std::to_string(id));
    }
  };
  // Row 0 repeatedly, past the point where the list compacts itself, with other changes between.
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(model.RemoveRow(0));
    expected.erase(expected.begin());
    if (i == 7) {
      ASSERT_TRUE(model.RemoveRow(3));
      expected.erase(expected.begin() + 3);
    }
    if (i == 12) {
      model.AppendRow({"40", "", "", "", "", "", "", ""}, &records[40]);
      expected.push_back(40);
    }
    if (i == 16) {
      std::vector<int> order(static_cast<std::size_t>(model.RowCount()));
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(order.size() - 1 - k);
      model.Reorder(order);
      std::reverse(expected.begin(), expected.end());
    }
  }
  EXPECT_EQ(model.RowOf(&records[0]), -1);
  check();
  while (model.RowCount() > 0) ASSERT_TRUE(model.RemoveRow(0));
  EXPECT_FALSE(model.RemoveRow(0));
  EXPECT_EQ(model.RecordAt(0), nullptr);
  model.AppendRow({"again", "", "", "", "", "", "", ""}, &records[0]);
  EXPECT_EQ(model.Text(0, 0), "again");
}

// A cell written from a number shows that number's text; it is formatted again only when the number
// moves, and a text written by other means is always replaced by the next number.
TEST(OnlineListRows, NumberCellsFollowTheirNumbers) {
  COnlineListModel model;
  CSessionRecord record;
  model.AppendRow({"a", "", "", "", "", "", "", ""}, &record);
  static int formats = 0;
  const COnlineListModel::NumberFormat counting = [](std::uint64_t v, RefreshCellText& out) {
    ++formats;
    FormatElapsed(v, out);
  };
  const struct {
    int line;
    std::uint64_t value;
    const char* set;  // a text written before, or null
    const char* shown;
    int formatted;
  } cases[] = {
      {__LINE__, 3725, nullptr, "   1: 2: 5", 1},
      {__LINE__, 3725, nullptr, "   1: 2: 5", 0},
      {__LINE__, 3726, nullptr, "   1: 2: 6", 1},
      {__LINE__, 3726, "typed", "   1: 2: 6", 1},
      {__LINE__, 3726, nullptr, "   1: 2: 6", 0},
      {__LINE__, 0, nullptr, "   0: 0: 0", 1},
      {__LINE__, 360000 + 59 * 60 + 59, nullptr, " 100:59:59", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.set != nullptr) {
      ASSERT_TRUE(model.SetText(0, COnlineListModel::ColElapsed, c.set));
    }
    formats = 0;
    ASSERT_TRUE(model.SetNumberQuietly(0, COnlineListModel::ColElapsed, c.value, counting));
    EXPECT_EQ(model.Text(0, COnlineListModel::ColElapsed), c.shown);
    EXPECT_EQ(formats, c.formatted);
  }
  // The quiet text path also forgets the number.
  ASSERT_TRUE(model.SetTextQuietly(0, COnlineListModel::ColElapsed, "x"));
  formats = 0;
  ASSERT_TRUE(model.SetNumberQuietly(0, COnlineListModel::ColElapsed, 0, counting));
  EXPECT_EQ(formats, 1);
  EXPECT_EQ(model.Text(0, COnlineListModel::ColElapsed), "   0: 0: 0");
  EXPECT_FALSE(model.SetNumberQuietly(1, COnlineListModel::ColElapsed, 0, counting));
  EXPECT_FALSE(model.SetNumberQuietly(0, COnlineListModel::NUM_COLUMNS, 0, counting));
}

}  // namespace
}  // namespace qor
