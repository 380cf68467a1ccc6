#include "console/common/remote_protocol.h"

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "tests/support/process_runner.h"

namespace qor {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string s;
  for (auto l : lines) {
    s += l;
    s += "\r\n";
  }
  return s;
}

TEST(RemoteProtocol, ExactBytes) {
  RemoteBasicSettings empty;
  empty.refreshInterval = 3;
  empty.idleTimeout = 900;
  RemoteBasicSettings full = empty;
  full.lanAddress = "192.168.0.1";
  full.portalUrl = "http://portal/";
  full.webLogin = 1;
  struct Case {
    int line;
    std::string actual;
    std::string expected;
  };
  const Case cases[] = {
      {__LINE__, EncodeRemoteFrame(REMOTE_KIND_QUERY, REMOTE_QUERY_STATUS, ""), Bytes({0, 8, 0, 0, 0, 0})},
      {__LINE__, EncodeRemoteReply(REMOTE_QUERY_STATUS, EncodeRemoteStatus({1, 1, 0})),
       Bytes({1, 8, 9, 0, 0, 0}) + "1\r\n1\r\n0\r\n"},
      {__LINE__, EncodeRemoteReply(5), Bytes({1, 5, 0, 0, 0, 0})},
      {__LINE__, EncodeRemoteFrame(REMOTE_KIND_COMMAND, REMOTE_CMD_END_SESSION, "10.0.0.5\r\n"),
       Bytes({1, 0x0B, 0x0A, 0, 0, 0}) + "10.0.0.5\r\n"},
      {__LINE__, EncodeStatusPush({}), Bytes({2, 0, 0, 0}) + "\r\n"},
      {__LINE__, EncodeStatusPush({"   1M, 200K", {}}), Bytes({13, 0, 0, 0}) + "   1M, 200K\r\n"},
      // "aaaa" stands for the empty texts of lines 1 and 3 only.
      {__LINE__, EncodeRemoteBasicSettings(empty), Lines({"aaaa", "0", "aaaa", "3", "0", "0", "0", "0", "900", "0", "0"})},
      {__LINE__, EncodeRemoteBasicSettings(full),
       Lines({"192.168.0.1", "1", "http://portal/", "3", "0", "0", "0", "0", "900", "0", "0"})},
      {__LINE__, EncodeRemoteFrame(7, 200, std::string(300, 'x')).substr(0, 6), Bytes({7, 200, 0x2C, 1, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST(RemoteProtocol, BasicSettingsParse) {
  const std::string good = Lines({"aaaa", "1", "aaaa", "3", "1", "5", "0", "1", "600", "1", "0"});
  auto parsed = ParseRemoteBasicSettings(good);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->lanAddress, "");
  EXPECT_EQ(parsed->portalUrl, "");
  EXPECT_EQ(parsed->idleTimeout, 600);
  EXPECT_EQ(EncodeRemoteBasicSettings(*parsed), good);

  // "aaaa" elsewhere is no number; a Chinese URL arrives as GBK and comes out as UTF-8.
  const std::string chinese = GbkFromUtf8("http://门户/");
  auto withText = ParseRemoteBasicSettings(Lines({"10.0.0.1", "0", chinese, "3", "0", "3", "0", "0", "900", "0", "0"}));
  ASSERT_TRUE(withText);
  EXPECT_EQ(withText->portalUrl, "http://门户/");
  EXPECT_EQ(withText->lanAddress, "10.0.0.1");

  const std::string refused[] = {
      Lines({"aaaa", "aaaa", "aaaa", "3", "0", "3", "0", "0", "900", "0", "0"}),
      Lines({"aaaa", "0", "aaaa", "3", "0", "3", "0", "0", "900", "0"}),           // 10 lines
      Lines({"aaaa", "0", "aaaa", "3", "0", "3", "0", "0", "9x", "0", "0"}),
      Lines({"aaaa", "0", "aaaa", " 3", "0", "3", "0", "0", "900", "0", "0"}),
      Lines({"aaaa", "0", "aaaa", "3", "0", "3", "0", "0", "99999999999", "0", "0"}),
      Lines({"aaaa", "0", "\x81\x20", "3", "0", "3", "0", "0", "900", "0", "0"}),  // invalid GBK
      "aaaa\r\n0\naaaa\r\n3\r\n0\r\n3\r\n0\r\n0\r\n900\r\n0\r\n0\r\n",              // a bare LF
      "",
  };
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(ParseRemoteBasicSettings(refused[i]));
  }
  // Without the last CR LF the last line still counts.
  EXPECT_TRUE(ParseRemoteBasicSettings(good.substr(0, good.size() - 2)));
}

TEST(RemoteProtocol, StatusAndPushRoundTrip) {
  EXPECT_EQ(ParseRemoteStatus("1\r\n1\r\n0\r\n"), (RemoteStatus{1, 1, 0}));
  EXPECT_EQ(ParseRemoteStatus("5\r\n-1\r\n"), (RemoteStatus{1, 0, 0}));

  StatusPush push{"   0M,  12K", {}};
  push.rows.push_back({"10.0.0.5", "张三", "包月", "2026-1-2,3:04:05", "0:01:00", "0,1,200", "0,5", "0,1"});
  push.rows.push_back({"10.0.0.6", "bob\r\nevil", "", "", "", "", "", ""});
  const std::string bytes = EncodeStatusPush(push);
  auto parsed = ParseStatusPush(bytes.substr(4));
  ASSERT_EQ(parsed.rows.size(), 2u);
  EXPECT_EQ(parsed.statusText, push.statusText);
  EXPECT_EQ(parsed.rows[0], push.rows[0]);
  // A line break in a text becomes blanks: the rows stay in their 8-line groups.
  EXPECT_EQ(parsed.rows[1][1], "bob  evil");
  EXPECT_EQ(parsed.rows[1][2], "");

  // A short last group is left out; invalid GBK shows replacement characters.
  auto shortGroup = ParseStatusPush("s\r\n1.1.1.1\r\n\xff\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9.9.9.9\r\nx\r\n");
  ASSERT_EQ(shortGroup.rows.size(), 1u);
  EXPECT_EQ(shortGroup.rows[0][1], "\xEF\xBF\xBD");
  EXPECT_TRUE(ParseStatusPush("").rows.empty());
}

TEST(RemoteProtocol, APushKeepsOneLinePerTextWhateverTheTextHolds) {
  // Texts that are not valid UTF-8 (a name cut inside a character, stray bytes) next to good ones:
  // every text stays one line, so the rows keep their 8-line groups.
  const std::string broken[] = {"ab\xE4", "\xE4\xB8", "\xC3", "\xF0\x9F\x98", "\x80x", "\xFF", "张\xE4三"};
  for (const auto& text : broken) {
    SCOPED_TRACE(text);
    StatusPush push{"\xE4", {}};
    push.rows.push_back({"10.0.0.5", text, "包月", text, "0:01:00", "0,1,200", "0,5", text});
    push.rows.push_back({"10.0.0.6", "李四", text, "", "", "", "", "0,1"});
    const StatusPush parsed = ParseStatusPush(EncodeStatusPush(push).substr(4));
    ASSERT_EQ(parsed.rows.size(), 2u);
    EXPECT_EQ(parsed.statusText, "?");
    EXPECT_EQ(parsed.rows[0][0], "10.0.0.5");
    EXPECT_EQ(parsed.rows[0][1], Utf8FromGbk(GbkFromUtf8(text)));
    EXPECT_EQ(parsed.rows[0][2], "包月");
    EXPECT_EQ(parsed.rows[0][4], "0:01:00");
    EXPECT_EQ(parsed.rows[1][0], "10.0.0.6");
    EXPECT_EQ(parsed.rows[1][1], "李四");
    EXPECT_EQ(parsed.rows[1][7], "0,1");
  }
}

TEST(RemoteProtocol, PushStopsAtTheLastWholeRowThatFits) {
  StatusPush push{"total", {}};
  const std::string longText(40, 'x');
  for (int i = 0; i < 2048; ++i) {
    push.rows.push_back({"10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), longText, longText,
                         longText, longText, longText, longText, "汉字" + longText});
  }
  const std::string bytes = EncodeStatusPush(push);
  ASSERT_LE(bytes.size(), REMOTE_MAX_PUSH);
  const std::uint32_t length = static_cast<std::uint8_t>(bytes[0]) | static_cast<std::uint8_t>(bytes[1]) << 8 |
                               static_cast<std::uint8_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[3])) << 24;
  EXPECT_EQ(length, bytes.size() - 4);
  const auto lines = SplitPayloadLines(bytes.substr(4));
  EXPECT_EQ((lines.size() - 1) % 8, 0u);
  EXPECT_GT(lines.size(), 1000u);
  EXPECT_LT(lines.size(), 1 + 2048u * 8);
  // The next row would not have fitted.
  const std::size_t rows = (lines.size() - 1) / 8;
  StatusPush more{"total", {push.rows.begin(), push.rows.begin() + static_cast<long>(rows) + 1}};
  EXPECT_EQ(EncodeStatusPush(more).size(), bytes.size());
  EXPECT_EQ(ParseStatusPush(bytes.substr(4)).rows.back(), push.rows[rows - 1]);
}

TEST(RemoteProtocol, EndSessionKeys) {
  const std::optional<std::uint32_t> key = 83886090u;  // 10.0.0.5 as the console stores it
  struct Case {
    int line;
    std::string_view text;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {__LINE__, "10.0.0.5", key},
      {__LINE__, "83886090", key},
      {__LINE__, "4294967295", 0xFFFFFFFFu},
      {__LINE__, "0", 0u},
      {__LINE__, "4294967296", std::nullopt},
      {__LINE__, "99999999999999999999", std::nullopt},
      {__LINE__, "10.0.0", std::nullopt},
      {__LINE__, "1.2.3", std::nullopt},
      {__LINE__, "0x0A.0.0.5", std::nullopt},
      {__LINE__, "10.0.0.5 ", std::nullopt},
      {__LINE__, "1e3", std::nullopt},
      {__LINE__, "-1", std::nullopt},
      {__LINE__, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ParseEndSessionKey(c.text), c.expected);
  }
}

TEST(RemoteProtocol, FrameReaderByteByByte) {
  auto header = [](std::uint32_t length) {
    return Bytes({0, 1, static_cast<int>(length & 0xFF), static_cast<int>((length >> 8) & 0xFF),
                  static_cast<int>((length >> 16) & 0xFF), static_cast<int>(length >> 24)});
  };
  {
    RemoteFrameReader reader(REMOTE_HEADER_BYTES, REMOTE_MAX_REQUEST_PAYLOAD);
    const std::string frame = header(65530) + std::string(65530, 'p');
    for (std::size_t i = 0; i < frame.size(); ++i) {
      reader.Feed(frame.substr(i, 1));
      auto got = reader.Next();
      if (i + 1 < frame.size()) {
        ASSERT_FALSE(got) << i;
      } else {
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, frame);
      }
    }
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ(reader.Pending(), 0u);
  }
  for (std::uint32_t length : {65531u, 0xFFFFFFFAu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    RemoteFrameReader reader(REMOTE_HEADER_BYTES, REMOTE_MAX_REQUEST_PAYLOAD);
    const std::string h = header(length);
    for (std::size_t i = 0; i < h.size(); ++i) {
      reader.Feed(h.substr(i, 1));
      EXPECT_FALSE(reader.Next());
      EXPECT_EQ(reader.Failed(), i + 1 == h.size());
    }
    reader.Feed("more");
    EXPECT_EQ(reader.Pending(), 0u);
  }
  // Two pushes in one read, and one split over three.
  RemoteFrameReader pushes(REMOTE_PUSH_HEADER_BYTES, REMOTE_MAX_PUSH);
  const std::string a = EncodeStatusPush({"a", {}});
  const std::string b = EncodeStatusPush({"bb", {}});
  pushes.Feed(a + b + b.substr(0, 3));
  EXPECT_EQ(pushes.Next(), a);
  EXPECT_EQ(pushes.Next(), b);
  EXPECT_FALSE(pushes.Next());
  pushes.Feed(b.substr(3, 2));
  EXPECT_FALSE(pushes.Next());
  pushes.Feed(b.substr(5));
  EXPECT_EQ(pushes.Next(), b);
}

TEST(RemoteProtocol, SplitPayloadLinesOnEveryTruncation) {
  const std::string payload = "ab\r\n\r\nc\nd\r\ne";
  const std::vector<std::string_view> whole = {"ab", "", "c\nd", "e"};
  EXPECT_EQ(SplitPayloadLines(payload), whole);
  for (std::size_t n = 0; n <= payload.size(); ++n) {
    SCOPED_TRACE(n);
    // A copy of exactly n bytes on the heap, so that a read past it shows under ASan.
    std::unique_ptr<char[]> copy(new char[n == 0 ? 1 : n]);
    std::copy_n(payload.data(), n, copy.get());
    const std::string_view cut(copy.get(), n);
    const auto lines = SplitPayloadLines(cut);
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_GE(lines[i].data(), cut.data());
      EXPECT_LE(lines[i].data() + lines[i].size(), cut.data() + cut.size());
      joined += lines[i];
      if (i + 1 < lines.size() || (cut.size() >= 2 && cut.substr(cut.size() - 2) == "\r\n")) joined += "\r\n";
    }
    EXPECT_EQ(joined, cut);
    EXPECT_EQ(PayloadLine(lines, 10), "");
  }
}

TEST(RemoteProtocol, PasswordProof) {
  const std::pair<std::string, std::string> cases[] = {
      {"6093", "huy45L8iS+Ezzib91Ga+74UNQg4="},
      {"口令123", "RC9bYhv6Hrfo3WRV7C5wOO8epik="},
  };
  for (const auto& [password, proof] : cases) {
    SCOPED_TRACE(password);
    EXPECT_EQ(MakePasswordProof(password), proof);
    EXPECT_TRUE(IsPasswordProofForm(proof));
    // The same rule, computed by the system's own tools.
    test::ChildProcess sh;
    ASSERT_TRUE(sh.Start("/bin/sh", {"/bin/sh", "-c",
                                     "printf '%s' \"$1\" | iconv -f UTF-8 -t GBK | openssl dgst -sha1 -binary | base64",
                                     "sh", password}));
    EXPECT_EQ(sh.Wait(10000), 0);
    EXPECT_EQ(sh.Output(), proof + "\n");
  }
  EXPECT_FALSE(IsPasswordProofForm("2000"));
  EXPECT_FALSE(IsPasswordProofForm("127.0.0.1"));
  EXPECT_FALSE(IsPasswordProofForm("huy45L8iS+Ezzib91Ga+74UNQg4"));
  EXPECT_FALSE(IsPasswordProofForm("huy45L8iS+Ezzib91Ga+74UNQg4=="));
  EXPECT_FALSE(IsPasswordProofForm("huy45L8iS-Ezzib91Ga+74UNQg4="));

  const std::string stored = "huy45L8iS+Ezzib91Ga+74UNQg4=";
  EXPECT_TRUE(ProofMatches(stored, stored));
  EXPECT_FALSE(ProofMatches(stored + std::string(1, '\0') + "xyz", stored));
  EXPECT_FALSE(ProofMatches(stored.substr(0, 27), stored));
  EXPECT_FALSE(ProofMatches("", ""));
  EXPECT_FALSE(ProofMatches("Huy45L8iS+Ezzib91Ga+74UNQg4=", stored));
}

}  // namespace
}  // namespace qor
