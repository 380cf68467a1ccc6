#include "console/engine/session_table.h"

#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "console/engine/qor_monitor_view.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_frame.h"

namespace qor {
namespace {

std::unique_ptr<CSessionRecord> MakeRecord(std::uint32_t hostOrder, const std::string& user = "u",
                                           std::uint32_t time = 0, std::uint32_t data = 0) {
  auto r = std::make_unique<CSessionRecord>();
  r->address = htonl(hostOrder);
  r->addressText = AddressText(r->address);
  r->userId = user;
  r->timeAtLogin = time;
  r->dataAtLogin = data;
  return r;
}

struct ViewFixture : ::testing::Test {
  CConsoleAppState app;
  test::RecordingFrame frame;
  test::RecordingNotifier notifier;
  test::FakeClock clock;
  test::RecordingSleeper sleeper;
  CQorMonitorView view{app, frame, notifier, clock, sleeper};

  void SetUp() override { view.ResetSessionTable(); }

  // Admission as the login paths do it: slot, then list row; refusal leaves everything unchanged.
  int Admit(std::unique_ptr<CSessionRecord> rec) {
    CSessionRecord* raw = rec.get();
    const int slot = view.AddSessionSlot(rec);
    if (slot < 0) return -1;
    view.OnlineList().AppendRow({raw->addressText, raw->loginName, "", "", "", "", "", ""}, raw);
    view.RenumberListRows();
    return slot;
  }
  // Ending as EndSession does it: the list row goes before the record is deleted.
  void End(std::uint32_t address) {
    const int slot = view.Table().SlotOf(address);
    ASSERT_GE(slot, 0);
    CSessionRecord* rec = view.Table().records[static_cast<std::size_t>(slot)].get();
    ASSERT_TRUE(view.OnlineList().RemoveRow(view.OnlineList().RowOf(rec)));
    view.RemoveSessionSlot(slot);
    view.RenumberListRows();
  }
};

TEST_F(ViewFixture, RandomAdmitAndEndAgainstOracle) {
  std::mt19937 rng(20261217);
  std::map<std::uint32_t, int> oracle;  // address -> slot
  SessionTable& t = view.Table();
  int slotlessRows = 0;  // rows without a slot, as RADIUS sessions have
  std::vector<std::unique_ptr<CSessionRecord>> radius;

  for (int step = 0; step < 100000; ++step) {
    const std::uint32_t host = 0x0A000000u + (rng() % 3000u);  // 10.0.x.x, dense enough to fill
    const std::uint32_t addr = htonl(host);
    const int action = static_cast<int>(rng() % 100);
    if (action < 55) {
      if (oracle.count(addr) != 0) continue;  // admission refuses a known address itself
      // The lowest free slot wins.
      int expected = -1;
      for (int s = 0; s < MAX_SESSIONS; ++s) {
        if (t.keys[static_cast<std::size_t>(s)] == 0) {
          expected = s;
          break;
        }
      }
      if (view.OnlineList().RowCount() >= MAX_SESSIONS) expected = -1;
      const int slot = Admit(MakeRecord(host));
      ASSERT_EQ(slot, expected) << "step " << step;
      if (slot >= 0) oracle[addr] = slot;
    } else if (action < 97) {
      if (oracle.empty()) continue;
      auto it = oracle.begin();
      std::advance(it, static_cast<long>(rng() % oracle.size()));
      End(it->first);
      oracle.erase(it);
    } else if (action < 99 && slotlessRows < 40) {
      radius.push_back(MakeRecord(0xC0000000u + static_cast<std::uint32_t>(slotlessRows)));
      view.OnlineList().AppendRow({"r", "", "", "", "", "", "", ""}, radius.back().get());
      ++slotlessRows;
      view.RenumberListRows();
    } else if (slotlessRows > 0) {
      CSessionRecord* rec = radius.back().get();
      view.OnlineList().RemoveRow(view.OnlineList().RowOf(rec));
      radius.pop_back();
      --slotlessRows;
      view.RenumberListRows();
    }

    // Invariants: keys match the index, the online count, rows match records, the row cap.
    ASSERT_EQ(t.onlineCount, static_cast<int>(oracle.size()));
    ASSERT_EQ(t.index.Count(), t.onlineCount);
    ASSERT_EQ(t.slotsOfUser.size(), static_cast<std::size_t>(t.onlineCount));
    ASSERT_LE(view.OnlineList().RowCount(), MAX_SESSIONS);
    ASSERT_EQ(view.OnlineList().RowCount(), t.onlineCount + slotlessRows);
    if (step % 97 == 0 || step > 99900) {
      for (int s = 0; s < MAX_SESSIONS; ++s) {
        const auto i = static_cast<std::size_t>(s);
        ASSERT_EQ(t.keys[i] != 0, t.records[i] != nullptr);
        ASSERT_EQ(t.index.KeyAt(s), t.keys[i]);
        if (t.keys[i] != 0) {
          ASSERT_EQ(t.index.Find(t.keys[i]), s + 1);
          const auto [first, last] = t.slotsOfUser.equal_range(t.records[i]->userId);
          ASSERT_EQ(std::count_if(first, last, [&](const auto& entry) { return entry.second == s; }), 1);
        }
      }
      for (const auto& [a, s] : oracle) ASSERT_EQ(t.SlotOf(a), s);
      for (int r = 0; r < view.OnlineList().RowCount(); ++r) ASSERT_EQ(view.OnlineList().RecordAt(r)->listRow, r);
    }
  }
}

TEST_F(ViewFixture, FullListRefusesAndMisusesAreRefused) {
  for (std::uint32_t i = 1; i <= MAX_SESSIONS; ++i) ASSERT_EQ(Admit(MakeRecord(0x0A000000u + i)), static_cast<int>(i - 1));
  auto extra = MakeRecord(0x0B000001u);
  EXPECT_EQ(view.AddSessionSlot(extra), -1);
  EXPECT_NE(extra, nullptr) << "a refused record stays with the caller";
  End(htonl(0x0A000001u + 5));
  EXPECT_EQ(Admit(MakeRecord(0x0B000001u)), 5) << "the freed slot is the next one taken";

  const int before = view.Table().onlineCount;
  view.RemoveSessionSlot(-1);
  view.RemoveSessionSlot(MAX_SESSIONS);
  EXPECT_EQ(view.Table().onlineCount, before);
  End(htonl(0x0A000001u + 9));
  view.RemoveSessionSlot(9);  // already free
  EXPECT_EQ(view.Table().onlineCount, before - 1);

  auto zero = MakeRecord(0);
  EXPECT_EQ(view.AddSessionSlot(zero), -1) << "address 0 marks a free slot";
}

TEST(JoinSessionGroup, CaseTable) {
  SessionTable table;
  table.Reset();
  auto add = [&](std::unique_ptr<CSessionRecord> r) {
    CSessionRecord* raw = r.get();
    JoinSessionGroup(table, *raw);
    table.AddSessionSlot(r, 0, false);
    return raw;
  };
  CSessionRecord* unmetered = add(MakeRecord(1 << 24 | 1, "alice"));  // neither time nor data
  EXPECT_EQ(unmetered->groupHolder, nullptr);
  EXPECT_EQ(unmetered->timeAllowance, 0u);

  CSessionRecord* holder = add(MakeRecord(1 << 24 | 2, "alice", 3600, 0));
  EXPECT_EQ(holder->groupHolder, nullptr) << "an unmetered record never holds a group";
  EXPECT_EQ(holder->timeAllowance, 3600u);

  CSessionRecord* member = add(MakeRecord(1 << 24 | 3, "alice", 100, 50));
  EXPECT_EQ(member->groupHolder, holder);
  EXPECT_EQ(holder->groupSize, 2u);
  EXPECT_EQ(member->timeAllowance, 0u);
  EXPECT_EQ(member->dataAllowance, 0u);
  ASSERT_EQ(holder->members.size(), 1u);

  CSessionRecord* otherCase = add(MakeRecord(1 << 24 | 4, "Alice", 10, 0));
  EXPECT_EQ(otherCase->groupHolder, nullptr) << "user ids compare case-sensitively";
  EXPECT_EQ(otherCase->timeAllowance, 10u);

  CSessionRecord* third = add(MakeRecord(1 << 24 | 5, "alice", 0, 5));
  EXPECT_EQ(third->groupHolder, holder) << "members are skipped, the holder found";
  EXPECT_EQ(holder->groupSize, 3u);

  holder->recorded = 0;
  CSessionRecord* fourth = add(MakeRecord(1 << 24 | 6, "alice", 0, 5));
  EXPECT_EQ(fourth->groupHolder, nullptr) << "an unrecorded record holds nothing";
  EXPECT_EQ(fourth->dataAllowance, 5u);

  CSessionRecord* plain = add(MakeRecord(1 << 24 | 7, "alice"));
  EXPECT_EQ(plain->groupHolder, nullptr);
  EXPECT_EQ(fourth->groupSize, 1u) << "a session with neither time nor data never joins";

  // Two records can hold a group: the first in slot order is joined, whatever came in last.
  holder->recorded = 1;
  CSessionRecord* fifth = add(MakeRecord(1 << 24 | 8, "alice", 1, 0));
  EXPECT_EQ(fifth->groupHolder, holder);
  table.RemoveSessionSlot(table.SlotOf(unmetered->address));  // frees slot 0
  holder->recorded = 0;
  CSessionRecord* early = add(MakeRecord(1 << 24 | 9, "alice", 7, 0));
  EXPECT_EQ(table.SlotOf(early->address), 0);
  EXPECT_EQ(early->groupHolder, fourth) << "slot 0 was free when it looked";
  holder->recorded = 1;
  fourth->recorded = 1;
  CSessionRecord* last = add(MakeRecord(1 << 24 | 10, "alice", 1, 0));
  EXPECT_EQ(last->groupHolder, holder) << "slot 1 comes before slot 5";
}

TEST(FindSortedAddress, MatchesLowerBound) {
  const std::uint32_t pool[] = {1, 3, 5, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xC0A80001, 0xFFFFFFFE, 0xFFFFFFFF};
  for (int n = 0; n <= 9; ++n) {
    std::vector<std::uint32_t> a(pool, pool + n);
    std::vector<std::uint32_t> probes = {0, 2, 4, 0x80000000, 0xFFFFFFFF, 0x90000000};
    probes.insert(probes.end(), a.begin(), a.end());
    for (std::uint32_t v : probes) {
      const auto it = std::lower_bound(a.begin(), a.end(), v);
      const std::uint32_t expected = (it != a.end() && *it == v) ? static_cast<std::uint32_t>(it - a.begin() + 1) : 0;
      EXPECT_EQ(FindSortedAddress(a.data(), n, v), expected) << "n=" << n << " v=" << v;
    }
  }
  EXPECT_EQ(FindSortedAddress(nullptr, 0, 1), 0u);
}

}  // namespace
}  // namespace qor
