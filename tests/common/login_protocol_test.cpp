#include "console/common/login_protocol.h"

#include <cstdint>
#include <optional>

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "console/common/decimal_text.h"
#include "console/common/gbk.h"
#include "tests/support/temp_home.h"

namespace qor {
namespace {

std::string FromHex(std::string_view hex) {
  std::string out;
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::string ToHex(std::string_view bytes) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

std::string Digest(std::string_view hex) { return FromHex(hex); }

Md5Hash HashOf(std::string_view sixteen) {
  Md5Hash h{};
  std::copy(sixteen.begin(), sixteen.end(), h.begin());
  return h;
}

const std::string ALICE_DIGEST = Digest("d1c1bede535e0913e0a12318a41b0b0a");

TEST(LoginProtocol, LoginProofIsTheDigestOfUserAndPass) {
  EXPECT_EQ(LoginProof("alice", "secret"), HashOf(ALICE_DIGEST));
  // "u131" gives a digest with a NUL in it: still sixteen bytes of binary data.
  EXPECT_EQ(ToHex(std::string_view(reinterpret_cast<const char*>(LoginProof("u131", "secret").data()), 16)),
            "9b00ed7596028857e79b4adca6e892c9");
  EXPECT_EQ(LoginProof(GbkFromUtf8("用户"), "pw"), Md5Digest("user=\xd3\xc3\xbb\xa7pass=pw"));
}

TEST(LoginProtocol, RequestTable) {
  const std::string u131 = Digest("9b00ed7596028857e79b4adca6e892c9");
  const std::string mac = "mac=00-11-22-33-44-55";
  struct Case {
    int line;
    std::string datagram;
    LoginDrop drop;
    std::string name;
    std::string macText;
    bool hasMac;
    std::string digest;
  } cases[] = {
      // The 61-byte request of the login client.
      {__LINE__,
       FromHex("76657273696f6e3d32 6d61633d30302d31312d32322d33332d34342d3535 757365723d616c696365 686173683d "
               "d1c1bede535e0913e0a12318a41b0b0a"),
       LoginDrop::None, "alice", "00-11-22-33-44-55", true, ALICE_DIGEST},
      {__LINE__, "version=2" + mac + "user=u131hash=" + u131, LoginDrop::None, "u131", "00-11-22-33-44-55", true, u131},
      {__LINE__, "user=alicehash=" + ALICE_DIGEST, LoginDrop::None, "alice", "", false, ALICE_DIGEST},
      // "mac=" after the name: no MAC text, but the name is still remembered for keep-alives.
      {__LINE__, "version=2user=alicehash=" + ALICE_DIGEST + mac, LoginDrop::None, "alice", "", true, ALICE_DIGEST},
      {__LINE__, "version=2mac=00-11-22-33-44-55xuser=alicehash=" + ALICE_DIGEST, LoginDrop::None, "alice", "",
       true, ALICE_DIGEST},
      {__LINE__, "mac=user=alicehash=" + ALICE_DIGEST, LoginDrop::None, "alice", "", true, ALICE_DIGEST},
      // A digest that happens to hold "mac=" is not a MAC field.
      {__LINE__, "user=bobhash=xxmac=0123456789", LoginDrop::None, "bob", "", false, "xxmac=0123456789"},
      {__LINE__, "user=alicehash=" + ALICE_DIGEST + "trailing", LoginDrop::None, "alice", "", false, ALICE_DIGEST},
      {__LINE__, "user=" + std::string(19, 'n') + "hash=" + ALICE_DIGEST, LoginDrop::None, std::string(19, 'n'), "",
       false, ALICE_DIGEST},
      {__LINE__, "user=" + std::string(20, 'n') + "hash=" + ALICE_DIGEST, LoginDrop::None, std::string(20, 'n'), "",
       false, ALICE_DIGEST},
      {__LINE__, "user=\xd3\xc3\xbb\xa7hash=" + ALICE_DIGEST, LoginDrop::None, "\xd3\xc3\xbb\xa7", "", false,
       ALICE_DIGEST},
      {__LINE__, "user=hash=" + ALICE_DIGEST, LoginDrop::None, "", "", false, ALICE_DIGEST},
      // Drops.
      {__LINE__, "version=2" + mac + "name=alicehash=" + ALICE_DIGEST, LoginDrop::NoUserField, "", "", false, ""},
      {__LINE__, "version=2" + mac + "user=alice" + ALICE_DIGEST, LoginDrop::NoHashField, "", "", false, ""},
      {__LINE__, "hash=" + ALICE_DIGEST + "user=alice", LoginDrop::NoHashField, "", "", false, ""},
      {__LINE__, "user=alicehash=" + ALICE_DIGEST.substr(0, 15), LoginDrop::ShortDigest, "", "", false, ""},
      {__LINE__, "user=alicehash=", LoginDrop::ShortDigest, "", "", false, ""},
      {__LINE__, "", LoginDrop::NoUserField, "", "", false, ""},
      {__LINE__, "logout", LoginDrop::NoUserField, "", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LoginDrop why = LoginDrop::None;
    const auto request = ParseLoginRequest(std::string_view(c.datagram), &why);
    EXPECT_EQ(why, c.drop);
    ASSERT_EQ(request.has_value(), c.drop == LoginDrop::None);
    if (!request) continue;
    EXPECT_EQ(request->name, c.name);
    EXPECT_EQ(request->macText, c.macText);
    EXPECT_EQ(request->hasMacField, c.hasMac);
    EXPECT_EQ(request->digest, HashOf(c.digest));
  }
}

TEST(LoginProtocol, BuiltRequestIsTheClientsBytesAndParsesBack) {
  const std::string built = BuildLoginRequest("alice", LoginProof("alice", "secret"), "00-11-22-33-44-55");
  EXPECT_EQ(built.size(), 61u);
  EXPECT_EQ(ToHex(built),
            "76657273696f6e3d326d61633d30302d31312d32322d33332d34342d3535757365723d616c696365686173683d"
            "d1c1bede535e0913e0a12318a41b0b0a");
  EXPECT_EQ(BuildLoginRequest("bob", HashOf(ALICE_DIGEST)), "version=2user=bobhash=" + ALICE_DIGEST);
}

TEST(LoginProtocol, NameChecksOnReceivedBytes) {
  struct Case {
    int line;
    std::string bytes;
    std::optional<std::string> utf8;
  } cases[] = {
      {__LINE__, "alice", "alice"},
      {__LINE__, std::string(19, 'n'), std::string(19, 'n')},
      {__LINE__, std::string(20, 'n'), std::nullopt},
      {__LINE__, "", std::nullopt},
      {__LINE__, "\xd3\xc3\xbb\xa7", "用户"},
      {__LINE__, "\xd3\xc3\xbb", std::nullopt},   // cut inside a character
      {__LINE__, "ab\xff", std::nullopt},         // not GBK
      {__LINE__, "o'brien", "o'brien"},           // quotes are the database's to escape
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DecodeLoginName(c.bytes), c.utf8);
  }
}

TEST(LoginProtocol, RepliesByteForByte) {
  EXPECT_EQ(ToHex(BuildLoginReply({})), "77656c636f6d6500");

  LoginWelcome full;
  full.withAllowances = true;
  full.remainingTime = 3600;
  full.remainingFlow = 4294967295u;
  full.ip1 = inet_addr("192.168.0.5");
  full.ip2 = "10.0.0.1";
  full.info = "你好";
  EXPECT_EQ(BuildLoginReply(full),
            std::string("welcome\0time=3600,flow=4294967295,ip1=192.168.0.5,ip2=10.0.0.1,info=\xc4\xe3\xba\xc3", 72));

  LoginWelcome ip2WithoutIp1;
  ip2WithoutIp1.withAllowances = true;
  ip2WithoutIp1.ip2 = "10.0.0.1";
  EXPECT_EQ(BuildLoginReply(ip2WithoutIp1), std::string("welcome\0time=0,flow=0", 21));

  struct Refusal {
    int line;
    std::string_view text;
    std::string hex;
  } refusals[] = {
      {__LINE__, REPLY_NO_ACCOUNT, "d5cabac5ceb4bfaacda8a3a1"},
      {__LINE__, REPLY_WRONG_PASSWORD, "c3dcc2ebb4edcef3a3a1"},
      {__LINE__, REPLY_TOO_MANY_LOGINS,
       "d2d1beadb3acb9fdd5cabac5d4cad0edb5c4d7eeb4f3b2a2b7a2d4dacfdfc8cbcafd"},
      {__LINE__, REPLY_ACCOUNT_INVALID, "d5cabac5ceded0a721"},
      {__LINE__, REPLY_IP_MISMATCH,
       "c4fab5b1c7b0b5e7c4d4b5c44950b5d8d6b7bacdb0f3b6a84950b5d8d6b7b2bbb7fb21"},
      {__LINE__, REPLY_MAC_MISMATCH,
       "c4fab5b1c7b0b5e7c4d4b5c44d4143b5d8d6b7bacdb0f3b6a84d4143b5d8d6b7b2bbb7fb21"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(ToHex(BuildLoginRefusal(r.text)), r.hex);
  }
}

TEST(LoginProtocol, InfoIsCutTo103BytesOnACharacterBoundary) {
  LoginWelcome w;
  w.withAllowances = true;
  w.info = std::string();
  for (int i = 0; i < 52; ++i) w.info += "中";  // 104 bytes of GBK
  const std::string reply = BuildLoginReply(w);
  const auto parsed = ParseLoginReply(reply);
  ASSERT_TRUE(parsed.success);
  const auto info = ReadAdmissionField(parsed.text, "info");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size(), 102u);
  EXPECT_EQ(Utf8FromGbk(*info), w.info.substr(0, 51 * 3));

  w.info = "a" + w.info;  // 105 bytes: the cut falls after a whole character at 103
  EXPECT_EQ(ReadAdmissionField(ParseLoginReply(BuildLoginReply(w)).text, "info")->size(), 103u);
}

TEST(LoginProtocol, AdmissionFieldsAreReadByName) {
  struct Case {
    int line;
    std::string text;
    std::string field;
    std::optional<std::string> value;
  } cases[] = {
      {__LINE__, "time=3600,flow=100", "time", "3600"},
      {__LINE__, "time=3600,flow=100", "flow", "100"},
      {__LINE__, "time=3600,flow=100", "ip1", std::nullopt},
      // ip1 without ip2, then info: ip1 ends at the comma.
      {__LINE__, "time=1,flow=2,ip1=192.168.0.5,info=hello", "ip1", "192.168.0.5"},
      {__LINE__, "time=1,flow=2,ip1=192.168.0.5,info=hello", "ip2", std::nullopt},
      {__LINE__, "time=1,flow=2,ip1=192.168.0.5,info=hello", "info", "hello"},
      // An info text holding commas and field names is read whole and fakes nothing.
      {__LINE__, "time=1,flow=2,info=a,b,ip1=6.6.6.6,time=9", "info", "a,b,ip1=6.6.6.6,time=9"},
      {__LINE__, "time=1,flow=2,info=a,b,ip1=6.6.6.6,time=9", "ip1", std::nullopt},
      {__LINE__, "time=1,flow=2,info=a,b,ip1=6.6.6.6,time=9", "time", "1"},
      {__LINE__, "time=1,flow=2,ip1=1.2.3.4,ip2=10.0.0.1", "ip2", "10.0.0.1"},
      {__LINE__, "", "time", std::nullopt},
      {__LINE__, "", "info", std::nullopt},
      {__LINE__, "overtime=5", "time", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto v = ReadAdmissionField(c.text, c.field);
    ASSERT_EQ(v.has_value(), c.value.has_value());
    if (v) {
      EXPECT_EQ(*v, *c.value);
    }
  }
}

TEST(LoginProtocol, ClientClassifiesReplies) {
  struct Case {
    int line;
    std::string datagram;
    bool success;
    std::string text;
  } cases[] = {
      {__LINE__, std::string("welcome\0time=5,flow=6", 21), true, "time=5,flow=6"},
      {__LINE__, std::string("welcome\0", 8), true, ""},
      {__LINE__, "welcome", true, ""},
      {__LINE__, "welcome back, but refused", false, "welcome back, but refused"},
      {__LINE__, "\xd5\xca\xba\xc5welcome", false, "\xd5\xca\xba\xc5welcome"},
      {__LINE__, "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto r = ParseLoginReply(c.datagram);
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(r.text, c.text);
  }
}

TEST(LoginProtocol, KeepAliveAndLogout) {
  EXPECT_EQ(BuildKeepAlive("alice"), "contact from alice");
  EXPECT_TRUE(IsKeepAlive("contact from alice"));
  EXPECT_TRUE(IsKeepAlive("contact"));
  EXPECT_FALSE(IsKeepAlive("contac"));
  EXPECT_FALSE(IsKeepAlive("Contact from alice"));
  EXPECT_EQ(KeepAliveName("contact from alice"), "alice");
  EXPECT_EQ(KeepAliveName("contact from "), "");
  EXPECT_EQ(KeepAliveName("contact"), std::nullopt);
  EXPECT_EQ(KeepAliveName("contactxcontact from bob"), "bob");

  EXPECT_TRUE(IsLogout("logout"));
  EXPECT_FALSE(IsLogout(std::string("logout\0", 7)));
  EXPECT_FALSE(IsLogout("logout2"));
  EXPECT_FALSE(IsLogout("logou"));
}

TEST(LoginProtocol, LoginPortFile) {
  struct Case {
    int line;
    std::optional<std::string> file;
    std::uint16_t port;
  } cases[] = {
      {__LINE__, std::nullopt, 80},   {__LINE__, "", 80},           {__LINE__, "8080\r\n", 8080},
      {__LINE__, "  443  9", 443},    {__LINE__, "1234abc", 1234},  {__LINE__, "abc 8080", 80},
      {__LINE__, "0", 80},            {__LINE__, "-5", 80},         {__LINE__, "65535", 65535},
      {__LINE__, "65536", 80},        {__LINE__, "99999999999", 80}, {__LINE__, "1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    test::TempHome home;
    if (c.file) home.Write("qorport.txt", *c.file);
    EXPECT_EQ(ReadLoginPort(home.Path()), c.port);
  }
}

TEST(LoginProtocol, DecimalTextAndStrictGbk) {
  struct Case {
    int line;
    std::string text;
    std::uint32_t value;
  } cases[] = {
      {__LINE__, " 42abc", 42},   {__LINE__, "\t\r\n7", 7},        {__LINE__, "", 0},
      {__LINE__, "abc", 0},       {__LINE__, "-5", 0},             {__LINE__, "4294967295", 4294967295u},
      {__LINE__, "4294967296", 4294967295u}, {__LINE__, "99999999999999999999999", 4294967295u},
      {__LINE__, "007", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ReadLeadingDecimal(c.text), c.value);
  }
  EXPECT_EQ(Utf8FromGbkStrict("\xcd\xa8\xb9\xfd"), "通过");
  EXPECT_EQ(Utf8FromGbkStrict(""), "");
  EXPECT_EQ(Utf8FromGbkStrict("\x80"), "€");
  EXPECT_EQ(Utf8FromGbkStrict("ok\xff"), std::nullopt);
  EXPECT_EQ(Utf8FromGbkStrict("\xcd"), std::nullopt);
}

// The portal's amounts skip the blanks and line ends a portal prints around them; the strict reader
// the remote protocol and settings share stays as strict as it was.
TEST(LoginProtocol, PortalAmountTrimsOnlyAtThePortalsBoundary) {
  struct Case {
    int line;
    std::string text;
    std::optional<std::int64_t> whole;  // ParseWholeDecimal within the int32 range
    std::optional<std::int32_t> amount;
    bool minusSign;
  } cases[] = {
      {__LINE__, "3600", 3600, 3600, false},
      {__LINE__, "+3600", 3600, 3600, false},
      {__LINE__, "-0", 0, 0, true},
      {__LINE__, "+0", 0, 0, false},
      {__LINE__, " 3600", std::nullopt, 3600, false},
      {__LINE__, "3600\r\n", std::nullopt, 3600, false},
      {__LINE__, "\t-0 ", std::nullopt, 0, true},
      {__LINE__, "\v5", std::nullopt, std::nullopt, false},
      {__LINE__, "3600x", std::nullopt, std::nullopt, false},
      {__LINE__, "36 00", std::nullopt, std::nullopt, false},
      {__LINE__, " - 5", std::nullopt, std::nullopt, false},
      {__LINE__, "2147483648", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ParseWholeDecimal(c.text, INT32_MIN, INT32_MAX), c.whole);
    const auto amount = ParsePortalAmount(c.text);
    ASSERT_EQ(amount.has_value(), c.amount.has_value());
    if (!amount) continue;
    EXPECT_EQ(amount->value, *c.amount);
    EXPECT_EQ(amount->minusSign, c.minusSign);
  }
}

}  // namespace
}  // namespace qor
