#include <gtest/gtest.h>

#include "console/common/session_record.h"

namespace qor {
namespace {

TEST(UrlHistory, EachTripleOnceInTheOrderFirstMet) {
  UrlHistory h;
  // A tick's four destinations, most recent first, seen again and again; then one new one.
  for (int tick = 0; tick < 3; ++tick) {
    EXPECT_EQ(h.Add(1, 6, 80), tick == 0);
    EXPECT_EQ(h.Add(2, 6, 80), tick == 0);
    EXPECT_EQ(h.Add(2, 17, 80), tick == 0) << "another protocol is another destination";
    EXPECT_EQ(h.Add(2, 6, 443), tick == 0) << "another port too";
  }
  EXPECT_TRUE(h.Add(3, 6, 80));
  // Past the recent ones: an old triple is still known.
  for (std::uint32_t a = 10; a < 30; ++a) EXPECT_TRUE(h.Add(a, 6, 80));
  EXPECT_FALSE(h.Add(1, 6, 80));
  EXPECT_FALSE(h.Add(2, 17, 80));
  ASSERT_EQ(h.addresses.size(), 25u);
  EXPECT_EQ(h.protocols[2], 17u);
  EXPECT_EQ(h.ports[3], 443u);
}

TEST(UrlHistory, ListsChangedFromOutsideAreTakenIn) {
  UrlHistory h;
  EXPECT_TRUE(h.Add(1, 6, 80));
  // Emptied by hand: the triple that was just met is new again.
  h.addresses.clear();
  h.protocols.clear();
  h.ports.clear();
  EXPECT_TRUE(h.Add(1, 6, 80));
  // Filled by hand, with a duplicate and a short list: both are mended before the next triple.
  h.addresses = {5, 5, 6};
  h.protocols = {6, 6, 6};
  h.ports = {80, 80};
  EXPECT_FALSE(h.Add(5, 6, 80));
  EXPECT_EQ(h.addresses, (std::vector<std::uint32_t>{5}));
  EXPECT_TRUE(h.Add(6, 6, 80));
  EXPECT_EQ(h.addresses.size(), h.ports.size());
}

}  // namespace
}  // namespace qor
