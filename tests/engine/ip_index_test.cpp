#include "console/engine/ip_index.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

namespace qor {
namespace {

// Keys that collide on Init(4, 16): small keys hash as they stand, so keys k and k + 4n that give
// the same product modulo 4 share a bucket. Find three such keys by search.
std::vector<std::uint32_t> CollidingKeys(const CIpIndex& idx, std::size_t n) {
  std::vector<std::uint32_t> keys;
  const std::uint32_t bucket = idx.BucketOf(1);
  for (std::uint32_t k = 1; keys.size() < n; ++k) {
    if (idx.BucketOf(k) == bucket) keys.push_back(k);
  }
  return keys;
}

TEST(CIpIndex, BucketsWorkedOutByHand) {
  CIpIndex idx;
  idx.Init(2048, 2048);
  // Below 5000 the key hashes as it stands; from 5000 up after ntohl.
  EXPECT_EQ(idx.BucketOf(0), 0u);
  EXPECT_EQ(idx.BucketOf(4999), (4999u * 0x9E3779B1u) % 2048u);
  EXPECT_EQ(idx.BucketOf(5000), (ntohl(5000u) * 0x9E3779B1u) % 2048u);
  EXPECT_EQ(idx.BucketOf(0xFFFFFFFFu), (0xFFFFFFFFu * 0x9E3779B1u) % 2048u);
  // 4999 * 0x9E3779B1 = 13,270,486,498,287... worked out: the low 11 bits of the wrapped product.
  EXPECT_EQ((4999u * 0x9E3779B1u) & 0x7FFu, idx.BucketOf(4999));
}

TEST(CIpIndex, RemovalFromChainOfThree) {
  struct Case {
    int line;
    int removeAt;  // 0 head, 1 middle, 2 tail
  } cases[] = {{__LINE__, 0}, {__LINE__, 1}, {__LINE__, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CIpIndex idx;
    idx.Init(4, 16);
    const auto keys = CollidingKeys(idx, 3);
    for (int i = 0; i < 3; ++i) idx.Insert(keys[static_cast<std::size_t>(i)], i + 5);
    ASSERT_EQ(idx.Count(), 3);
    const std::uint32_t removed = keys[static_cast<std::size_t>(c.removeAt)];
    idx.Remove(removed);
    EXPECT_EQ(idx.Count(), 2);
    EXPECT_EQ(idx.Find(removed), 0);
    for (int i = 0; i < 3; ++i) {
      if (i == c.removeAt) continue;
      EXPECT_EQ(idx.Find(keys[static_cast<std::size_t>(i)]), i + 5 + 1);
    }
    if (c.removeAt == 0) {
      EXPECT_EQ(idx.HeadsData()[idx.BucketOf(keys[1])], 6);
    }
    idx.Remove(removed);  // absent: nothing
    EXPECT_EQ(idx.Count(), 2);
    idx.Insert(removed, 9);
    EXPECT_EQ(idx.Find(removed), 10);
    EXPECT_EQ(idx.Count(), 3);
  }
}

TEST(CIpIndex, NeverInitialisedIndexDoesNothing) {
  CIpIndex idx;
  EXPECT_EQ(idx.Find(0x0100007F), 0);
  idx.Insert(0x0100007F, 3);
  EXPECT_EQ(idx.Count(), 0);
  EXPECT_EQ(idx.Find(0x0100007F), 0);
  idx.Remove(0x0100007F);
  idx.Init(4, 16);
  idx.Insert(7, 16);  // beyond the capacity: ignored
  EXPECT_EQ(idx.Count(), 0);
}

TEST(CIpIndex, InitWithSameSizesEmptiesAndKeepsArrays) {
  CIpIndex idx;
  idx.Init(4, 16);
  const std::int32_t* heads = idx.HeadsData();
  idx.Insert(11, 2);
  idx.Init(4, 16);
  EXPECT_EQ(idx.HeadsData(), heads);
  EXPECT_EQ(idx.Count(), 0);
  EXPECT_EQ(idx.Find(11), 0);
  EXPECT_EQ(idx.KeyAt(2), 0u);
  idx.Init(8, 16);
  EXPECT_EQ(idx.BucketCount(), 8u);
}

}  // namespace
}  // namespace qor
