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

TEST(Gbk, EachBrokenUtf8SequenceIsOneQuestionMarkAndTheLineEndStays) {
  struct Case {
    int line;
    std::string utf8;
    std::string gbk;
  } cases[] = {
      {__LINE__, "ab\xE4\r\n", "ab?\r\n"},                    // a three-byte lead alone
      {__LINE__, "ab\xE4\xB8\r\n", "ab?\r\n"},                // one continuation of two
      {__LINE__, "\xC3\r\nx", "?\r\nx"},                       // a two-byte lead alone
      {__LINE__, "\xF0\x9F\x98\r\n", "?\r\n"},                // four-byte sequence cut short
      {__LINE__, "\x80\xBF\r\n", "??\r\n"},                    // stray continuation bytes
      {__LINE__, "\xFF\xFE\r\n", "??\r\n"},                    // bytes no sequence starts with
      {__LINE__, "\xF8\x88\x80\x80\x80\r\n", "?????\r\n"},     // five-byte form: none of it is UTF-8
      {__LINE__, "\xC0\xAF\r\n", "?\r\n"},                     // overlong "/"
      {__LINE__, "\xED\xA0\x80\r\n", "?\r\n"},                 // a surrogate
      {__LINE__, "用\xE4\r\n户", "\xd3\xc3?\r\n\xbb\xa7"},     // good characters on both sides
      {__LINE__, "\xE4\xE4\xB8\xAD\r\n", "?\xd6\xd0\r\n"},    // a broken lead before a whole one
      {__LINE__, "€\xE2\x82\r\n", "\x80?\r\n"},                // the euro, then its own prefix
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(GbkFromUtf8(c.utf8), c.gbk);
  }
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

namespace qor {
namespace {

std::string Utf8Of(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Every code point either converts to a character that reads back as itself, or is reported: "?" in
// GBK, not lossless in GB2312. None vanishes, also inside a text that otherwise converts in one go.
TEST(Gbk, NoCodePointVanishesUnreported) {
  // The ranges the system's converter is known to drop without an error.
  struct Range {
    char32_t first, last;
  };
  const Range dropped[] = {{0xE0000, 0xE007F}};
  int gbkQuestionMarks = 0;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string ch = Utf8Of(cp);
    const std::string gbk = GbkFromUtf8(ch);
    ASSERT_FALSE(gbk.empty()) << std::hex << static_cast<unsigned>(cp);
    // A few characters share a GBK form with a neighbour (U+2015 reads back as U+2014): what comes
    // back is one real character, not necessarily the same one.
    const auto oneCharacter = [](const std::string& bytes) {
      const std::string back = Utf8FromGbk(bytes);
      return !back.empty() && back.find("\xEF\xBF\xBD") == std::string::npos && back.size() <= 4;
    };
    if (gbk == "?" && cp != '?') {
      ++gbkQuestionMarks;
    } else {
      ASSERT_TRUE(oneCharacter(gbk)) << std::hex << static_cast<unsigned>(cp);
    }
    bool lossless = true;
    const std::string gb2312 = Gb2312FromUtf8(ch, &lossless);
    if (lossless) {
      ASSERT_TRUE(oneCharacter(gb2312)) << std::hex << static_cast<unsigned>(cp);
    } else {
      ASSERT_EQ(gb2312, "?") << std::hex << static_cast<unsigned>(cp);
    }
  }
  EXPECT_GT(gbkQuestionMarks, 0);
  for (const Range& r : dropped) {
    for (const char32_t cp : {r.first, r.last}) {
      SCOPED_TRACE(static_cast<unsigned>(cp));
      EXPECT_EQ(GbkFromUtf8("a" + Utf8Of(cp) + "中"), "a?\xd6\xd0");
      bool lossless = true;
      EXPECT_EQ(Gb2312FromUtf8("a" + Utf8Of(cp) + "中", &lossless), "a?\xd6\xd0");
      EXPECT_FALSE(lossless);
    }
  }
}

}  // namespace
}  // namespace qor
