// The guessing brake's table on its own: the pause doubles per refusal up to its top, a right proof
// ends the streak, and many guessing addresses at once cost a bounded table.
#include "console/remote/remote_brake.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(RemoteGuessBrake, PausesDoubleToTheTopAndARightProofEndsTheStreak) {
  CRemoteGuessBrake brake;
  const std::uint32_t a = 0x0200007F;  // 127.0.0.2
  const std::uint32_t b = 0x0300007F;  // 127.0.0.3
  std::uint64_t now = 5000;
  const std::uint64_t pauses[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
  for (std::size_t i = 0; i < std::size(pauses); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(brake.Refused(a, now), static_cast<int>(i) + 1);
    EXPECT_TRUE(brake.Paused(a, now + pauses[i] - 1));
    EXPECT_FALSE(brake.Paused(a, now + pauses[i]));
    EXPECT_FALSE(brake.Paused(b, now)) << "another address is never slowed";
    now += pauses[i];
  }
  brake.Cleared(a);
  EXPECT_EQ(brake.Refusals(a), 0);
  EXPECT_EQ(brake.Refused(a, now), 1);
  EXPECT_FALSE(brake.Paused(a, now + 1000));
}

TEST(RemoteGuessBrake, ManyAddressesKeepTheTableBoundedAndTheOldestGoes) {
  CRemoteGuessBrake brake;
  const std::size_t many = CRemoteGuessBrake::TABLE_SIZE + 100;
  for (std::uint32_t i = 0; i < many; ++i) brake.Refused(0x0A000000u + i, 1000 + i);
  EXPECT_EQ(brake.Size(), CRemoteGuessBrake::TABLE_SIZE);
  // The first 100 gave way to the later ones; the latest are all still paused.
  EXPECT_EQ(brake.Refusals(0x0A000000u), 0);
  EXPECT_EQ(brake.Refusals(0x0A000000u + 99), 0);
  EXPECT_EQ(brake.Refusals(0x0A000000u + 100), 1);
  EXPECT_TRUE(brake.Paused(0x0A000000u + static_cast<std::uint32_t>(many) - 1, 1000 + many));
}

}  // namespace
}  // namespace qor
