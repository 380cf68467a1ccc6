// The memory of answered requests: what counts as the same request, how long and how many are kept.
#include "console/radius/radius_answer_cache.h"

#include <gtest/gtest.h>

#include "tests/radius/radius_test_util.h"

namespace qor {
namespace {

using Seen = RadiusAnswerCache::Seen;

constexpr std::uint32_t NAS = 0x1000007F;  // 127.0.0.16, network order

std::string Request(std::uint8_t id, char authByte = 'a') {
  return test::Packet(RADIUS_ACCESS_REQUEST, id, std::string(16, authByte), test::Attr(ATTR_USER_NAME, "alice"));
}

TEST(RadiusAnswerCache, ARepeatGetsTheSameAnswerOrIsDroppedWhileDecided) {
  RadiusAnswerCache cache;
  const std::string request = Request(7);
  const auto r = AsRadiusBytes(request);
  std::string answer;
  EXPECT_EQ(cache.Begin(NAS, 1812, false, r, 0, answer), Seen::New);
  EXPECT_EQ(cache.Begin(NAS, 1812, false, r, 5, answer), Seen::Deciding);
  cache.Finish(NAS, 1812, false, r, "reply-7", 10);
  EXPECT_EQ(cache.Begin(NAS, 1812, false, r, 20, answer), Seen::Answered);
  EXPECT_EQ(answer, "reply-7");

  // Another sender, port, socket, Identifier or authenticator is another request.
  struct Case {
    int line;
    std::uint32_t address;
    std::uint16_t port;
    bool accounting;
    std::string request;
  };
  const Case cases[] = {
      {__LINE__, NAS + 1, 1812, false, request},
      {__LINE__, NAS, 1813, false, request},
      {__LINE__, NAS, 1812, true, request},
      {__LINE__, NAS, 1812, false, Request(8)},
      {__LINE__, NAS, 1812, false, Request(7, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(cache.Begin(c.address, c.port, c.accounting, AsRadiusBytes(c.request), 20, answer), Seen::New);
  }
  // Only the Identifier and the authenticator count: other attributes make no new request.
  const std::string other =
      test::Packet(RADIUS_ACCESS_REQUEST, 7, std::string(16, 'a'), test::Attr(ATTR_USER_NAME, "mallory"));
  EXPECT_EQ(cache.Begin(NAS, 1812, false, AsRadiusBytes(other), 20, answer), Seen::Answered);

  // A request left unanswered is forgotten: its repeat is decided anew.
  const std::string silent = Request(9);
  EXPECT_EQ(cache.Begin(NAS, 1812, false, AsRadiusBytes(silent), 30, answer), Seen::New);
  cache.Finish(NAS, 1812, false, AsRadiusBytes(silent), "", 40);
  EXPECT_EQ(cache.Begin(NAS, 1812, false, AsRadiusBytes(silent), 50, answer), Seen::New);
}

TEST(RadiusAnswerCache, AnswersLastTenSecondsAndTheCacheIsBounded) {
  RadiusAnswerCache cache;
  const std::string request = Request(1);
  const auto r = AsRadiusBytes(request);
  std::string answer;
  ASSERT_EQ(cache.Begin(NAS, 1812, false, r, 1000, answer), Seen::New);
  cache.Finish(NAS, 1812, false, r, "reply", 3000);  // kept from the moment it was sent
  EXPECT_EQ(cache.Begin(NAS, 1812, false, r, 3000 + RadiusAnswerCache::LIFETIME_MS - 1, answer), Seen::Answered);
  EXPECT_EQ(cache.Begin(NAS, 1812, false, r, 3000 + RadiusAnswerCache::LIFETIME_MS, answer), Seen::New);
  cache.Clear();

  // A flood of new requests keeps the cache at its bound, forgetting the oldest first.
  for (std::uint32_t i = 0; i < RadiusAnswerCache::MAX_ENTRIES + 10; ++i) {
    const std::string q = Request(static_cast<std::uint8_t>(i), static_cast<char>(i >> 8));
    ASSERT_EQ(cache.Begin(NAS, static_cast<std::uint16_t>(i), false, AsRadiusBytes(q), 5, answer), Seen::New);
    cache.Finish(NAS, static_cast<std::uint16_t>(i), false, AsRadiusBytes(q), "a" + std::to_string(i), 5);
  }
  EXPECT_EQ(cache.Size(), RadiusAnswerCache::MAX_ENTRIES);
  const std::string first = Request(0, 0);
  EXPECT_EQ(cache.Begin(NAS, 0, false, AsRadiusBytes(first), 6, answer), Seen::New);
  const std::uint32_t last = RadiusAnswerCache::MAX_ENTRIES + 9;
  const std::string young = Request(static_cast<std::uint8_t>(last), static_cast<char>(last >> 8));
  EXPECT_EQ(cache.Begin(NAS, static_cast<std::uint16_t>(last), false, AsRadiusBytes(young), 6, answer),
            Seen::Answered);
  EXPECT_EQ(answer, "a" + std::to_string(last));
}

}  // namespace
}  // namespace qor
