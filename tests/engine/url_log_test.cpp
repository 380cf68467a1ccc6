#include "console/engine/url_log.h"

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

void PutEntry(std::vector<std::uint8_t>& block, std::size_t& at, std::uint32_t time, const std::string& url,
              bool nul = true) {
  for (int i = 0; i < 4; ++i) block[at++] = static_cast<std::uint8_t>(time >> (8 * i));
  for (char c : url) block[at++] = static_cast<std::uint8_t>(c);
  if (nul) block[at++] = 0;
}

TEST(UrlLogBlock, EntriesAndTheirEnds) {
  using Entries = std::vector<std::pair<std::uint32_t, std::string>>;
  auto parse = [](const std::vector<std::uint8_t>& block) {
    Entries out;
    for (const auto& e : ParseUrlLogBlock(block)) out.emplace_back(e.time, e.url);
    return out;
  };
  std::vector<std::uint8_t> block(URL_LOG_BLOCK_BYTES, 0);
  std::size_t at = 0;

  // First time 0: nothing.
  PutEntry(block, at, 0, "a.com/");
  EXPECT_TRUE(parse(block).empty());

  // Three entries, then the zero time that follows them.
  std::fill(block.begin(), block.end(), 0);
  at = 0;
  PutEntry(block, at, 100, "a.com/1");
  PutEntry(block, at, 101, "b.com/2");
  PutEntry(block, at, 102, "");
  EXPECT_EQ(parse(block), (Entries{{100, "a.com/1"}, {101, "b.com/2"}, {102, ""}}));

  // A block full to its end: the last entry's NUL is the block's last byte.
  std::fill(block.begin(), block.end(), 0);
  at = 0;
  PutEntry(block, at, 7, "x");
  const std::size_t lastUrl = URL_LOG_BLOCK_BYTES - at - 4 - 1;
  PutEntry(block, at, 8, std::string(lastUrl, 'y'));
  ASSERT_EQ(at, URL_LOG_BLOCK_BYTES);
  auto full = parse(block);
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[1].second.size(), lastUrl);

  // The same block without the final NUL: the cut entry is not taken.
  block.back() = 'y';
  EXPECT_EQ(parse(block).size(), 1u);

  // A time field cut by the block's end.
  std::vector<std::uint8_t> shortBlock = {9, 0, 0, 0, 'a', 0, 1, 2};
  EXPECT_EQ(parse(shortBlock), (Entries{{9, "a"}}));
  EXPECT_TRUE(parse({}).empty());
}

TEST(UrlLogBlock, WallTimeFromUptime) {
  const std::int64_t now = 1700000000;
  EXPECT_EQ(UrlEntryWallTime(99000, now, 100000), now - 1000);
  // An uptime above 2^32 ms (49.7 days): no wrap.
  const std::uint64_t uptime = 4294967296ull / 1000 + 5000;
  EXPECT_EQ(UrlEntryWallTime(static_cast<std::uint32_t>(uptime - 1000), now, uptime), now - 1000);
  // And far beyond 32 bits of seconds.
  EXPECT_EQ(UrlEntryWallTime(10, now, 0x100000000ull + 10), now - 0x100000000LL);
}

TEST(LogExtensions, DriverText) {
  struct Case {
    int line;
    std::string file;
    std::string expected;
  } const cases[] = {
      {__LINE__, "", ""},
      {__LINE__, "JPG\r\ngif", "jpg|gif|"},
      {__LINE__, "JPG\r\n", "jpg||"},
      {__LINE__, "\x81\x41", "\x81\x41|"},         // 丂: its second byte is no letter to lower
      {__LINE__, "\x81\x41Z", "\x81\x41z|"},
      {__LINE__, "a\nb\rc", "a\nb\rc|"},           // only CR LF pairs separate
      {__LINE__, "\xc3\xc0JS", "\xc3\xc0js|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(LogExtensionsForDriver(c.file), c.expected);
  }
}

TEST(LogExtensions, ReadingIsBoundedAndCutOnCharacters) {
  test::TempHome home;
  EXPECT_EQ(ReadLogExtBytes(home.File("logext.txt"), LOG_EXT_DIALOG_BYTES), "");
  home.Write("logext.txt", std::string(5000, 'a'));
  EXPECT_EQ(ReadLogExtBytes(home.File("logext.txt"), LOG_EXT_DIALOG_BYTES).size(), 4095u);
  EXPECT_EQ(ReadLogExtBytes(home.File("logext.txt"), LOG_EXT_DRIVER_BYTES).size(), 4094u);
  // A double-byte character across the limit is left out whole.
  home.Write("logext.txt", std::string(4094, 'a') + "\xc3\xc0");
  EXPECT_EQ(ReadLogExtBytes(home.File("logext.txt"), LOG_EXT_DIALOG_BYTES).size(), 4094u);
  EXPECT_EQ(ReadLogExtBytes(home.File("logext.txt"), 4096).size(), 4096u);
}

}  // namespace
}  // namespace qor
