// Ending sessions without the driver and the database: the group hand-over, the ARP-spoofing log and
// the parsing of the driver's event batches.
#include "console/engine/end_session.h"

#include <arpa/inet.h>

#include <cstring>

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "console/engine/driver_event_thread.h"
#include "console/engine/qor_monitor_view.h"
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

}  // namespace
}  // namespace qor
