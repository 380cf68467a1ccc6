#include "console/common/gbk.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(Gbk, KnownBytesBothWays) {
  struct Case {
    int line;
    std::string utf8;
    std::string gbk;
  } cases[] = {
      {__LINE__, "用户", "\xd3\xc3\xbb\xa7"},
      {__LINE__, "€", "\x80"},
      {__LINE__, "abc 123\r\n", "abc 123\r\n"},
      {__LINE__, "Qor监视计费器", "Qor\xbc\xe0\xca\xd3\xbc\xc6\xb7\xd1\xc6\xf7"},
      {__LINE__, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(GbkFromUtf8(c.utf8), c.gbk);
    EXPECT_EQ(Utf8FromGbk(c.gbk), c.utf8);
  }
}

TEST(Gbk, InvalidInputDecodesToReplacementPerBadByte) {
  const std::string rep = "\xEF\xBF\xBD";
  struct Case {
    int line;
    std::string gbk;
    std::string utf8;
  } cases[] = {
      {__LINE__, "\xff", rep},
      {__LINE__, "a\xd3", "a" + rep},                 // truncated double-byte character
      {__LINE__, "\xd3\x20x", rep + " x"},            // lead byte with an invalid trail
      {__LINE__, "\xff\xd3\xc3", rep + "用"},          // decoding goes on after the bad byte
      {__LINE__, std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Utf8FromGbk(c.gbk), c.utf8);
  }
}

TEST(Gbk, CharacterWithoutGbkFormBecomesQuestionMark) {
  EXPECT_EQ(GbkFromUtf8("a😀b"), "a?b");
  EXPECT_EQ(GbkFromUtf8("a\xff" "b"), "a?b");  // invalid UTF-8
}

TEST(Gbk, CutEndsOnCharacterBoundary) {
  const std::string users = "\xd3\xc3\xbb\xa7";  // 用户
  EXPECT_EQ(GbkCut(users, 4), users);
  EXPECT_EQ(GbkCut(users, 3), "\xd3\xc3");
  EXPECT_EQ(GbkCut(users, 1), "");
  EXPECT_EQ(GbkCut("a" + users, 2), "a");
  EXPECT_EQ(GbkCut("abc", 2), "ab");
  EXPECT_EQ(Utf8CutToGbkBytes("a用户", 4), "a用");
}

TEST(Gbk, Gb2312KeepsItsCharactersAndReplacesTheRest) {
  struct Case {
    int line;
    std::string utf8;
    std::string gb2312;
    bool lossless;
  } cases[] = {
      {__LINE__, "用户 abc", "\xd3\xc3\xbb\xa7 abc", true},
      {__LINE__, "未知", "\xce\xb4\xd6\xaa", true},
      {__LINE__, "（", "\xa3\xa8", true},
      {__LINE__, std::string("a'\\%_\0b", 7), std::string("a'\\%_\0b", 7), true},
      {__LINE__, "a嘰b", "a?b", false},     // GBK 87 5C: outside GB2312, its trail byte is a backslash
      {__LINE__, "€", "?", false},          // 0x80 in code page 936 only
      {__LINE__, "a😀b用", "a?b\xd3\xc3", false},
      {__LINE__, "a\xe4\x41\x42", "a?AB", false},  // broken sequence: only its lead byte is lost
      {__LINE__, "\xe7\x94", "??", false},          // truncated at the end
      {__LINE__, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    bool lossless = !c.lossless;
    EXPECT_EQ(Gb2312FromUtf8(c.utf8, &lossless), c.gb2312);
    EXPECT_EQ(lossless, c.lossless);
    for (std::size_t i = 0; i + 1 < c.gb2312.size(); ++i) {
      // No byte of a double-byte character may read as an ASCII escape character.
      if (static_cast<unsigned char>(c.gb2312[i]) >= 0x80) {
        EXPECT_GE(static_cast<unsigned char>(c.gb2312[i + 1]), 0xA1);
        ++i;
      }
    }
  }
}

}  // namespace
}  // namespace qor
