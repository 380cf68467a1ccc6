// The budget of refused work against floods from any number of senders, driven datagram by datagram
// as a service drives it (each request's turn at once), on a clock of the test's own.
#include "console/common/refusal_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor {
namespace {

using Lane = CRefusalBudget::Lane;

// A flood of ever-new refused requests from senders in turn at 50,000 a second for 6 s, and one
// honest sender whose request (which would pass) is sent at 3 s and again 2 s later, as the login
// client sends. Whatever the number of senders, the work done stays within the share a second, and
// the honest request is worked at the latest at its second send.
TEST(RefusalBudget, FloodsFromAnyNumberOfSendersShareOneBudgetAndLetAResendThrough) {
  struct Case {
    int line;
    std::uint32_t senders;
    bool firstSendWorked;  // the door is open again once every flooding sender is held as a suspect
  } cases[] = {
      {__LINE__, 1, true},
      {__LINE__, 1024, true},
      {__LINE__, 65536, false},
      {__LINE__, 200000, false},
      {__LINE__, 1000000, false},
  };
  constexpr int RATE = 50000;
  constexpr int SECONDS = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    CRefusalBudget budget;
    const std::uint32_t start = 0xFFFFF000u;  // the tick count wraps during the flood
    std::vector<int> workedPerSecond(SECONDS, 0);
    const std::uint64_t honest = 0xC0A80001;
    const std::uint64_t honestRequest = budget.Fingerprint(honest, "guest");
    int honestSends = 0;
    int honestWorkedAt = 0;
    // One request's way: dropped unread while braked, else sorted and given its turn.
    auto offer = [&](std::uint64_t sender, std::uint64_t fingerprint, std::uint32_t now) {
      if (budget.Braked(sender, now)) return false;
      Lane lane = budget.Sort(sender, fingerprint, now);
      if (!budget.Take(lane, fingerprint, now)) {
        budget.Unworked(sender, lane, fingerprint, now);
        return false;
      }
      ++workedPerSecond[static_cast<std::size_t>((now - start) / 1000)];
      if (sender != honest) budget.Refused(sender, lane, now);
      return true;
    };
    for (int i = 0; i < RATE * SECONDS; ++i) {
      const std::uint32_t now = start + static_cast<std::uint32_t>(i / (RATE / 1000));
      const std::uint64_t sender = 0x0A000000u + static_cast<std::uint32_t>(i) % c.senders;
      offer(sender, budget.Fingerprint(sender, std::to_string(i)), now);
      // The honest request comes last in its millisecond, so that it never finds share the flood
      // could have taken first.
      const std::uint32_t elapsed = now - start;
      if (honestWorkedAt == 0 && (elapsed == 3000 || elapsed == 5000) && i % (RATE / 1000) == RATE / 1000 - 1) {
        ++honestSends;
        if (offer(honest, honestRequest, now)) honestWorkedAt = honestSends;
      }
    }
    EXPECT_EQ(honestWorkedAt, c.firstSendWorked ? 1 : 2);
    // The share starts full (20 for others, 5 kept for resends) and refills 20 a second; the refusal
    // that closes the door to newcomers finds it spent, at most once a second.
    int worked = 0;
    for (int s = 0; s < SECONDS; ++s) {
      SCOPED_TRACE(s);
      worked += workedPerSecond[s];
      EXPECT_LE(worked, CRefusalBudget::SHARE_PER_SECOND + CRefusalBudget::RESEND_RESERVE +
                            (CRefusalBudget::SHARE_PER_SECOND + 1) * (s + 1));
    }
    if (c.senders > 1) EXPECT_GE(worked, CRefusalBudget::SHARE_PER_SECOND * (SECONDS - 1)) << "the share was not used";
    EXPECT_LE(budget.Held(), CRefusalBudget::TABLE_SIZE);
  }
}

// A newcomer's refusal that finds the share spent closes the door to newcomers for a second; a
// newcomer queued before then is taken as a suspect at its turn.
TEST(RefusalBudget, NewcomersRefusedBeyondTheShareCloseTheDoorForASecond) {
  CRefusalBudget budget;
  const std::uint32_t t = 1000;
  for (std::uint64_t s = 1; s <= CRefusalBudget::SHARE_PER_SECOND; ++s) {
    Lane lane = budget.Sort(s, s, t);
    ASSERT_EQ(lane, Lane::Newcomer);
    ASSERT_TRUE(budget.Take(lane, s, t));
    budget.Refused(s, lane, t);
    EXPECT_FALSE(budget.DoorClosed(t)) << s;
  }
  Lane queued = budget.Sort(100, 100, t);
  ASSERT_EQ(queued, Lane::Newcomer);
  Lane last = budget.Sort(21, 21, t);
  ASSERT_TRUE(budget.Take(last, 21, t));
  budget.Refused(21, last, t);
  EXPECT_TRUE(budget.DoorClosed(t));
  EXPECT_TRUE(budget.Suspect(200, t + 999));
  // The queued newcomer, at its turn: a suspect, and the share (but the reserve) is spent.
  EXPECT_FALSE(budget.Take(queued, 100, t + 1));
  EXPECT_EQ(queued, Lane::Suspect);
  budget.Unworked(100, queued, 100, t + 1);
  EXPECT_TRUE(budget.Braked(100, t + 1));
  // A second on, newcomers are newcomers again; the refused ones are still suspects.
  EXPECT_FALSE(budget.DoorClosed(t + CRefusalBudget::DOOR_MS));
  EXPECT_EQ(budget.Sort(200, 200, t + CRefusalBudget::DOOR_MS), Lane::Newcomer);
  EXPECT_EQ(budget.Sort(1, 1, t + CRefusalBudget::DOOR_MS), Lane::Suspect);
  EXPECT_EQ(budget.Sort(100, 100, t + 1 + CRefusalBudget::DOOR_MS), Lane::Resend);
  EXPECT_EQ(budget.Sort(100, 101, t + 1 + CRefusalBudget::DOOR_MS), Lane::Suspect);
}

// A request dropped unworked is a resend from one second on, for as long as the memory keeps it, and
// only from its own sender; resends take the reserve that other suspects leave.
TEST(RefusalBudget, ResendsAreToldForAFewSecondsAndHaveAReserve) {
  CRefusalBudget budget;
  const std::uint32_t t = 5000;
  const std::uint64_t fp = budget.Fingerprint(7, "name", "proof");
  EXPECT_NE(fp, budget.Fingerprint(8, "name", "proof"));
  EXPECT_NE(fp, budget.Fingerprint(7, "nam", "eproof"));
  budget.Brake(7, t);  // a suspect
  Lane lane = Lane::Suspect;
  // The others' part of the share spent.
  for (int i = 0; i < CRefusalBudget::SHARE_PER_SECOND; ++i) ASSERT_TRUE(budget.Take(lane, 0, t));
  EXPECT_FALSE(budget.Take(lane, 0, t));
  budget.Unworked(7, lane, fp, t);
  EXPECT_EQ(budget.Sort(7, fp, t + 999), Lane::Suspect) << "not within its own second";
  for (std::uint32_t ms : {1000u, 3000u, 1000u * CRefusalBudget::DROP_MEMORY_SECONDS}) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(budget.Sort(7, fp, t + ms), Lane::Resend);
  }
  Lane resend = Lane::Resend;
  for (int i = 0; i < CRefusalBudget::RESEND_RESERVE; ++i) EXPECT_TRUE(budget.Take(resend, fp, t));
  EXPECT_FALSE(budget.Take(resend, fp, t));
  EXPECT_EQ(budget.Sort(7, fp, t + 1000u * (CRefusalBudget::DROP_MEMORY_SECONDS + 1)), Lane::Suspect);
}

// A table full of suspects holds no further sender, and every sender it does not hold is a suspect
// until its rows run out.
TEST(RefusalBudget, SendersATableFullOfSuspectsCannotHoldAreSuspects) {
  CRefusalBudget budget;
  const std::uint32_t t = 1;
  for (std::uint64_t s = 0; s < CRefusalBudget::TABLE_SIZE; ++s) budget.Brake(s, t);
  EXPECT_FALSE(budget.DoorClosed(t));
  EXPECT_TRUE(budget.Suspect(CRefusalBudget::TABLE_SIZE + 5, t + 1));
  budget.Brake(CRefusalBudget::TABLE_SIZE + 5, t + 1);
  EXPECT_EQ(budget.Held(), CRefusalBudget::TABLE_SIZE);
  EXPECT_EQ(budget.Find(CRefusalBudget::TABLE_SIZE + 5), nullptr);
  EXPECT_NE(budget.Find(0), nullptr);
  // An online client's repeat brake displaces one row.
  budget.Brake(CRefusalBudget::TABLE_SIZE + 6, t + 1, false, 42);
  ASSERT_NE(budget.Find(CRefusalBudget::TABLE_SIZE + 6), nullptr);
  EXPECT_EQ(budget.Held(), CRefusalBudget::TABLE_SIZE);
  // Past the brake of the rows, a newly braked sender takes one's place (its sender stays a suspect
  // while the table is full), and is braked.
  budget.Brake(CRefusalBudget::TABLE_SIZE + 8, t + CRefusalBudget::BRAKE_MS);
  EXPECT_TRUE(budget.Braked(CRefusalBudget::TABLE_SIZE + 8, t + CRefusalBudget::BRAKE_MS));
  EXPECT_EQ(budget.Held(), CRefusalBudget::TABLE_SIZE);
  EXPECT_TRUE(budget.Suspect(CRefusalBudget::TABLE_SIZE + 9, t + CRefusalBudget::BRAKE_MS));
  // Once the suspects' time is over, a sender not held is a newcomer again.
  EXPECT_FALSE(budget.Suspect(CRefusalBudget::TABLE_SIZE + 7, t + CRefusalBudget::SUSPECT_MS));
  EXPECT_EQ(budget.Held(), 2u);  // the two braked since
}

}  // namespace
}  // namespace qor
