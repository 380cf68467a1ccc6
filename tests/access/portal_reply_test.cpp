#include "console/access/portal_reply.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

using State = PortalReplyReader::State;

TEST(PortalReply, PercentEncodingOfQueryValues) {
  struct Case {
    int line;
    std::string in;
    std::string out;
  } cases[] = {
      {__LINE__, "alice", "alice"},
      {__LINE__, "a&b c", "a%26b%20c"},
      {__LINE__, "\xc4\xe3\xba\xc3", "%C4%E3%BA%C3"},  // 你好 in GBK
      {__LINE__, "x\r\nHost: evil", "x%0D%0AHost%3A%20evil"},
      {__LINE__, "-._~+=%/?#'\"", "-._~%2B%3D%25%2F%3F%23%27%22"},
      {__LINE__, std::string("\0", 1), "%00"},
      {__LINE__, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(PercentEncode(c.in), c.out);
  }
}

TEST(PortalReply, RequestIsTheFiveLinesAndAnEmptyLine) {
  EXPECT_EQ(BuildPortalRequest("/checkuser.php?userid=7", "10.0.0.5"),
            "GET /checkuser.php?userid=7 HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Accept-Language: zh-cn\r\n"
            "User-Agent: Mozilla/4.0\r\n"
            "Host: 10.0.0.5\r\n"
            "\r\n");
}

// Feeds a reply split at every offset into two chunks, and byte by byte, then closes.
void ExpectEverySplit(const std::string& reply, State expected, const std::string& body) {
  for (std::size_t split = 0; split <= reply.size(); ++split) {
    PortalReplyReader r;
    r.Feed(std::string_view(reply).substr(0, split));
    r.Feed(std::string_view(reply).substr(split));
    r.Close();
    ASSERT_EQ(r.state(), expected) << "split at " << split;
    ASSERT_EQ(r.Body(), body) << "split at " << split;
  }
  PortalReplyReader r;
  for (char c : reply) r.Feed(std::string_view(&c, 1));
  r.Close();
  EXPECT_EQ(r.state(), expected);
}

TEST(PortalReply, ReaderTable) {
  const std::string head4054 = "HTTP/1.1 200 OK\r\nContent-Length: 4054\r\n\r\n";
  const std::string big(4054, 'x');
  struct Case {
    int line;
    std::string reply;
    State state;
    std::string body;
  } cases[] = {
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n<pass>true</pass>", State::Complete,
       "<pass>true</pass>"},
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length:17\r\nX: y\r\n\r\n<pass>true</pass>", State::Complete,
       "<pass>true</pass>"},
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: \t 4 \r\n\r\nbodyEXTRA", State::Complete, "body"},
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", State::Complete, ""},
      {__LINE__, "HTTP/1.1 200 OK\r\nX: 1\r\n\r\n<pass>true</pass>", State::Failed, ""},
      {__LINE__, "HTTP/1.1 200 OK\r\ncontent-length: 17\r\n\r\n<pass>true</pass>", State::Failed, ""},
      {__LINE__, "HTTP/1.1 200 OK\r\nX-Content-Length: 4\r\n\r\nbody", State::Failed, ""},
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nbody", State::Failed, ""},
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: 4x\r\n\r\nbody", State::Failed, ""},
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\nbody", State::Failed, ""},
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\nbody", State::Failed, ""},
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", State::Failed, ""},
      // A short body and then the close.
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n<pass>true</pass>", State::Failed, ""},
      // A head that never ends.
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", State::Failed, ""},
      {__LINE__, "", State::Failed, ""},
      // Exactly 4095 bytes is still accepted; the buffer never takes more.
      {__LINE__, head4054 + big, State::Complete, big},
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: 4055\r\n\r\n" + big + "x", State::Failed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ExpectEverySplit(c.reply, c.state, c.state == State::Complete ? c.body : "");
  }
}

TEST(PortalReply, ReaderGivesUpAt4095BytesWithoutCompletion) {
  PortalReplyReader r;
  EXPECT_EQ(r.Feed("HTTP/1.1 200 OK\r\nContent-Length: 4090\r\n\r\n"), State::Incomplete);
  EXPECT_EQ(r.Feed(std::string(4090, 'x')), State::Failed) << "head and body exceed the buffer";
  EXPECT_EQ(r.Free(), 0u);

  PortalReplyReader noHead;
  EXPECT_EQ(noHead.Feed(std::string(4094, 'h')), State::Incomplete);
  EXPECT_EQ(noHead.Feed("hh"), State::Failed);
  EXPECT_EQ(noHead.Feed("\r\n\r\n"), State::Failed) << "a failed reply stays failed";
}

TEST(PortalReply, TagTable) {
  struct Case {
    int line;
    std::string body;
    std::string tag;
    std::optional<std::string> value;
  } cases[] = {
      {__LINE__, "<pass>true</pass>", "pass", "true"},
      {__LINE__, "x<info>a</info><pass>false</pass>y", "pass", "false"},
      {__LINE__, "<PASS>true</PASS>", "pass", std::nullopt},
      {__LINE__, "<pass>true", "pass", std::nullopt},
      {__LINE__, "true</pass>", "pass", std::nullopt},
      {__LINE__, "</pass><pass>x</pass>", "pass", "x"},
      {__LINE__, "<pass></pass>", "pass", ""},
      {__LINE__, "<remaintime>1</remaintime><remaintime>2</remaintime>", "remaintime", "1"},
      {__LINE__, "<info>" + std::string(1100, 'a') + "</info>", "info", std::string(1023, 'a')},
      // Cut on a character boundary: 1022 ASCII bytes and then a two-byte character.
      {__LINE__, "<info>" + std::string(1022, 'a') + "\xc4\xe3</info>", "info", std::string(1022, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ReadPortalTag(c.body, c.tag), c.value);
  }
}

}  // namespace
}  // namespace qor
