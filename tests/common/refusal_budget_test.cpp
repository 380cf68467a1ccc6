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
    const std::uint64_t start = 0xFFFFF000u;  // the low 32 bits wrap during the flood
    std::vector<int> workedPerSecond(SECONDS, 0);
    const std::uint64_t honest = 0xC0A80001;
    const std::uint64_t honestRequest = budget.Fingerprint(honest, "guest");
    int honestSends = 0;
    int honestWorkedAt = 0;
    // One request's way: dropped unread while braked, else sorted and given its turn.
    auto offer = [&](std::uint64_t sender, std::uint64_t fingerprint, std::uint64_t now) {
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
      const std::uint64_t now = start + static_cast<std::uint64_t>(i / (RATE / 1000));
      const std::uint64_t sender = 0x0A000000u + static_cast<std::uint32_t>(i) % c.senders;
      offer(sender, budget.Fingerprint(sender, std::to_string(i)), now);
      // The honest request comes last in its millisecond, so that it never finds share the flood
      // could have taken first.
      const std::uint64_t elapsed = now - start;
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

// The budget's times hold over a quiet spell of any length and across the wrap of the low 32 bits of
// the monotonic milliseconds. Before the spell 40 guests mistype once: more newcomers refused than the
// share holds, so the door to newcomers closes, the share is spent and the refusals past it are
// dropped unworked. After the spell every guest gets in at its next send; a router refused once, then
// dialling every 3 s through a flood of fresh senders that spends the share each time, gets in at its
// first resend of a dropped request.
TEST(RefusalBudget, AQuietSpellOfAnyLengthRefillsTheShareAndForgetsOldDrops) {
  constexpr std::uint64_t DAY_MS = 86400000;
  constexpr std::uint64_t WRAP_MS = 1ull << 32;
  struct Case {
    int line;
    std::uint64_t start;
    std::uint64_t spell;
  } cases[] = {
      {__LINE__, 1000000, 10 * DAY_MS},
      {__LINE__, 1000000, 25 * DAY_MS},
      {__LINE__, 1000000, 30 * DAY_MS},
      {__LINE__, 1000000, 49 * DAY_MS},
      {__LINE__, 1000000, WRAP_MS},  // the whole span of the low 32 bits
      // A clock started a minute before the low 32 bits wrap.
      {__LINE__, WRAP_MS - 60000, 60000},
      {__LINE__, WRAP_MS - 60000, 10 * DAY_MS},
      {__LINE__, WRAP_MS - 60000, 25 * DAY_MS},
      {__LINE__, WRAP_MS - 60000, 30 * DAY_MS},
      {__LINE__, WRAP_MS - 60000, 49 * DAY_MS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    CRefusalBudget budget;
    // One request's way through a service, as in the flood above; a worked request is refused unless
    // it passes. True when it was worked.
    auto offer = [&](std::uint64_t sender, std::string_view request, std::uint64_t now, bool passes) {
      const std::uint64_t fingerprint = budget.Fingerprint(sender, request);
      if (budget.Braked(sender, now)) return false;
      Lane lane = budget.Sort(sender, fingerprint, now);
      if (!budget.Take(lane, fingerprint, now)) {
        budget.Unworked(sender, lane, fingerprint, now);
        return false;
      }
      if (!passes) budget.Refused(sender, lane, now);
      return true;
    };
    constexpr std::uint64_t GUESTS = 40;
    std::uint64_t t = c.start;
    int worked = 0;
    for (std::uint64_t guest = 1; guest <= GUESTS; ++guest) worked += offer(guest, "typo", t, false) ? 1 : 0;
    ASSERT_EQ(worked, CRefusalBudget::SHARE_PER_SECOND + 1);
    ASSERT_TRUE(budget.DoorClosed(t));

    t += c.spell;
    EXPECT_FALSE(budget.DoorClosed(t));
    std::vector<std::uint64_t> keptOut;
    for (std::uint64_t guest = 1; guest <= GUESTS; ++guest) {
      if (!offer(guest, "right", t + guest, true)) keptOut.push_back(guest);
    }
    EXPECT_EQ(keptOut, std::vector<std::uint64_t>{});

    const std::uint64_t router = 1000;
    ASSERT_TRUE(offer(router, "pap", t + 100, false));
    std::uint64_t flooder = 2000;
    int workedAtDial = 0;
    for (int dial = 1; dial <= 4 && workedAtDial == 0; ++dial) {
      const std::uint64_t at = t + 100 + 3000u * static_cast<unsigned>(dial);
      for (int i = 0; i < 100; ++i, ++flooder) offer(flooder, std::to_string(flooder), at, false);
      if (offer(router, "pap", at, true)) workedAtDial = dial;
    }
    EXPECT_EQ(workedAtDial, 2) << "dropped at its first dial for the flood, told as a resend at the next";
  }
}

}  // namespace
}  // namespace qor
