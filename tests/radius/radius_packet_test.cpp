// The packet layer: digests against published vectors and OpenSSL, the walks, and the checks that a
// request passes before it is served.
#include "console/radius/radius_packet.h"

#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include "tests/radius/radius_test_util.h"

namespace qor {
namespace {

using test::Attr;
using test::LowerHex;
using test::Packet;
using test::Unhex;

std::string HexOf(const Md5Hash& h) { return LowerHex(std::string(h.begin(), h.end())); }

TEST(RadiusDigest, HmacMd5MatchesRfc2202AndOpenSsl) {
  EXPECT_EQ(HexOf(HmacMd5(AsRadiusBytes("Hi There"), std::string(16, '\x0b'))), "9294727a3638bb1c13f48ef8158bfc9d");
  EXPECT_EQ(HexOf(HmacMd5(AsRadiusBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
                          std::string(80, '\xaa'))),
            "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
  const std::string data = "some RADIUS packet bytes";
  for (const std::size_t keyLength : {0u, 1u, 63u, 64u, 65u, 200u}) {
    SCOPED_TRACE(keyLength);
    std::string key(keyLength, '\0');
    for (std::size_t i = 0; i < keyLength; ++i) key[i] = static_cast<char>(i * 7 + 3);
    unsigned char expected[16];
    unsigned int n = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), expected, &n);
    ASSERT_EQ(n, 16u);
    EXPECT_EQ(HexOf(HmacMd5(AsRadiusBytes(data), key)), LowerHex(std::string(reinterpret_cast<char*>(expected), 16)));
  }
}

TEST(RadiusDigest, HiddenPasswordAndChapMatchTheRfcs) {
  // RFC 2865 section 7.1.
  EXPECT_EQ(LowerHex(HideUserPassword("xyzzy5461", "arctangent", AsRadiusBytes(test::TestAuthenticator()))),
            "0dbe708d93d413ce3196e43f782a0aee");
  // Blocks: at least one, whole blocks, at most eight.
  const std::string authenticator = test::TestAuthenticator();
  const auto auth = AsRadiusBytes(authenticator);
  EXPECT_EQ(HideUserPassword("s", "", auth).size(), 16u);
  EXPECT_EQ(HideUserPassword("s", std::string(17, 'a'), auth).size(), 32u);
  EXPECT_EQ(HideUserPassword("s", std::string(100, 'a'), auth).size(), 112u);
  EXPECT_EQ(HideUserPassword("s", std::string(200, 'a'), auth).size(), 128u);
  // Revealing gives the password back for 16 to 128 bytes in whole blocks, nothing otherwise.
  EXPECT_EQ(RevealUserPassword("xyzzy5461", AsRadiusBytes(Unhex("0dbe708d93d413ce3196e43f782a0aee")), auth),
            "arctangent");
  for (const std::size_t length : {1u, 15u, 16u, 17u, 48u, 49u, 64u, 65u, 127u, 128u}) {
    SCOPED_TRACE(length);
    std::string password(length, '\0');
    for (std::size_t i = 0; i < length; ++i) password[i] = static_cast<char>(0x80 + i % 100);  // GBK-like bytes
    EXPECT_EQ(RevealUserPassword("s", AsRadiusBytes(HideUserPassword("s", password, auth)), auth), password);
  }
  for (const std::size_t size : {0u, 14u, 15u, 17u, 127u, 129u, 144u, 253u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(RevealUserPassword("s", AsRadiusBytes(std::string(size, 'h')), auth), std::nullopt);
  }
  std::string challenge;
  for (int i = 0; i < 16; ++i) challenge += static_cast<char>(i);
  EXPECT_EQ(HexOf(ChapResponse(std::string(1, '\x01'), "pw", AsRadiusBytes(challenge))),
            "0561a2c95c3a5128b04a36c0adc33486");
}

TEST(RadiusWalk, ScanEndsAtBadLengthsAndReadsLongAttributesWhole) {
  const std::string auth = test::TestAuthenticator();
  struct Case {
    int line;
    std::string attributes;
    std::uint8_t type;
    std::string found;  // FindRadiusAttribute's value, "-" when absent
    std::string copied; // CopyRadiusAttribute's bytes
  };
  const std::string name = Attr(ATTR_USER_NAME, "alice");
  const std::string long65 = Attr(ATTR_VENDOR_SPECIFIC, std::string(63, 'v'));
  const std::string long255 = Attr(ATTR_VENDOR_SPECIFIC, std::string(253, 'v'));
  const Case cases[] = {
      {__LINE__, name, ATTR_USER_NAME, "alice", name},
      {__LINE__, Attr(ATTR_STATE, "", 0) + name, ATTR_USER_NAME, "-", ""},
      {__LINE__, Attr(ATTR_STATE, "", 1) + name, ATTR_USER_NAME, "-", ""},
      {__LINE__, std::string("\0\x07alice", 7) + name, ATTR_USER_NAME, "-", ""},
      // An attribute of any valid length is passed whole: what follows it is seen.
      {__LINE__, long65 + name, ATTR_USER_NAME, "alice", name},
      {__LINE__, long255 + long255 + name, ATTR_USER_NAME, "alice", name},
      {__LINE__, long255, ATTR_VENDOR_SPECIFIC, "-", long255},  // over the caller's bound: absent
      {__LINE__, Attr(ATTR_VENDOR_SPECIFIC, std::string(62, 'v')) + name, ATTR_USER_NAME, "alice", name},
      {__LINE__, name + Attr(ATTR_USER_NAME, "bob"), ATTR_USER_NAME, "alice", name},
      {__LINE__, Attr(ATTR_USER_NAME, ""), ATTR_USER_NAME, "-", Attr(ATTR_USER_NAME, "")},
      {__LINE__, Attr(ATTR_USER_NAME, std::string(21, 'n')), ATTR_USER_NAME, "-", Attr(ATTR_USER_NAME, std::string(21, 'n'))},
      // An attribute claiming more than the packet holds ends the walk, for every walk.
      {__LINE__, name + Attr(ATTR_PROXY_STATE, "xy", 255), ATTR_PROXY_STATE, "-", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string p = Packet(RADIUS_ACCESS_REQUEST, 1, auth, c.attributes);
    const auto value = FindRadiusAttribute(c.type, AsRadiusBytes(p), 20);
    EXPECT_EQ(value ? std::string(reinterpret_cast<const char*>(value->data()), value->size()) : "-", c.found);
    EXPECT_EQ(CopyRadiusAttribute(c.type, AsRadiusBytes(p)), c.copied);
  }
  // Integers must be 4 bytes.
  const std::string p = Packet(4, 1, auth, Attr(ATTR_ACCT_STATUS_TYPE, std::string("\0\0\x01", 3)) +
                                               test::IntAttr(ATTR_ACCT_INPUT_OCTETS, 5000));
  EXPECT_EQ(FindRadiusInteger(ATTR_ACCT_STATUS_TYPE, AsRadiusBytes(p)), std::nullopt);
  EXPECT_EQ(FindRadiusInteger(ATTR_ACCT_INPUT_OCTETS, AsRadiusBytes(p)), 5000u);
}

TEST(RadiusChecks, MalformedRequestsGetTheirLogCode) {
  const std::string secret = "s3cret";
  const std::string auth = test::TestAuthenticator();
  const std::string name = Attr(ATTR_USER_NAME, "alice");
  const std::string good = Packet(RADIUS_ACCESS_REQUEST, 1, auth, name);
  const std::string eap = Attr(ATTR_EAP_MESSAGE, Unhex("0201000a01616c696365"));
  // Attributes up to offset 3,990, then one there that claims 255 bytes where 3 are left.
  std::string nearEnd;
  for (int i = 0; i < 19; ++i) nearEnd += Attr(ATTR_PROXY_STATE, std::string(198, 'p'));
  nearEnd += Attr(ATTR_VENDOR_SPECIFIC, std::string(168, 'v'));
  ASSERT_EQ(nearEnd.size() + 20, 3990u);
  nearEnd += Attr(25, "abc", 255);
  EXPECT_EQ(CopyRadiusAttribute(25, AsRadiusBytes(Packet(1, 1, auth, nearEnd))), "");
  EXPECT_EQ(CopyRadiusAttribute(ATTR_VENDOR_SPECIFIC, AsRadiusBytes(Packet(1, 1, auth, nearEnd))).size(), 170u);
  struct Case {
    int line;
    std::string bytes;
    int authCode;
  };
  const Case cases[] = {
      {__LINE__, "", RADIUS_AUTH_BAD_LENGTH},
      {__LINE__, good.substr(0, 19), RADIUS_AUTH_BAD_LENGTH},
      {__LINE__, Packet(1, 1, auth, "", 19).substr(0, 19), RADIUS_AUTH_BAD_LENGTH},
      {__LINE__, Packet(1, 1, auth, name, 4), RADIUS_AUTH_BAD_LENGTH},  // Length below 20
      {__LINE__, good + "x", RADIUS_AUTH_BAD_LENGTH},
      {__LINE__, good.substr(0, good.size() - 1), RADIUS_AUTH_BAD_LENGTH},
      {__LINE__, good, RADIUS_OK},
      {__LINE__, Packet(1, 1, auth, name + Attr(ATTR_USER_NAME, "x", 0)), RADIUS_OK},
      {__LINE__, Packet(1, 1, auth, name + Attr(ATTR_PROXY_STATE, "x", 200)), RADIUS_OK},
      {__LINE__, Packet(1, 1, auth, nearEnd), RADIUS_OK},
      {__LINE__, test::WithMessageAuthenticator(good, secret), RADIUS_OK},
      {__LINE__, test::WithMessageAuthenticator(good, secret, true), RADIUS_AUTH_BAD_AUTHENTICATOR},
      {__LINE__, test::WithMessageAuthenticator(Packet(1, 1, auth, Attr(ATTR_VENDOR_SPECIFIC, std::string(78, 'v'))),
                                                secret, true),
       RADIUS_AUTH_BAD_AUTHENTICATOR},
      {__LINE__, test::WithMessageAuthenticator(good, "other"), RADIUS_AUTH_BAD_AUTHENTICATOR},
      {__LINE__, Packet(1, 1, auth, name + Attr(ATTR_MESSAGE_AUTHENTICATOR, std::string(15, 'm'))),
       RADIUS_AUTH_BAD_AUTHENTICATOR},
      {__LINE__, Packet(1, 1, auth, eap), RADIUS_AUTH_BAD_AUTHENTICATOR},
      {__LINE__, Packet(1, 1, auth, Attr(ATTR_VENDOR_SPECIFIC, std::string(78, 'v')) + eap),
       RADIUS_AUTH_BAD_AUTHENTICATOR},
      {__LINE__, test::WithMessageAuthenticator(Packet(1, 1, auth, eap), secret), RADIUS_OK},
      {__LINE__, Packet(RADIUS_ACCOUNTING_REQUEST, 1, auth, name), RADIUS_AUTH_BAD_CODE},
      {__LINE__, Packet(12, 1, auth, name), RADIUS_AUTH_BAD_CODE},  // Status-Server
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    bool messageAuthenticator = true;
    EXPECT_EQ(CheckAccessRequest(AsRadiusBytes(c.bytes), secret, messageAuthenticator), c.authCode);
    if (c.authCode != RADIUS_OK) {
      EXPECT_FALSE(messageAuthenticator);
    }
  }

  const std::string start = test::IntAttr(ATTR_ACCT_STATUS_TYPE, 1);
  const std::string request = test::AccountingRequest(1, start, secret);
  struct AcctCase {
    int line;
    std::string bytes;
    int code;
  };
  std::string damaged = request;
  damaged[5] ^= 1;
  const AcctCase acct[] = {
      {__LINE__, "", RADIUS_ACCT_BAD_LENGTH},
      {__LINE__, request + "x", RADIUS_ACCT_BAD_LENGTH},
      {__LINE__, request, RADIUS_OK},
      {__LINE__, damaged, RADIUS_ACCT_BAD_AUTHENTICATOR},
      {__LINE__, test::AccountingRequest(1, start, "other"), RADIUS_ACCT_BAD_AUTHENTICATOR},
      {__LINE__, test::AccountingRequest(1, start, secret, RADIUS_ACCESS_REQUEST), RADIUS_ACCT_BAD_CODE},
  };
  for (const AcctCase& c : acct) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CheckAccountingRequest(AsRadiusBytes(c.bytes), secret), c.code);
  }
}

TEST(RadiusReply, FinishingEchoesFirstProxyStateAndSignsTheReply) {
  const std::string secret = "s3cret";
  const std::string request = test::WithMessageAuthenticator(
      Packet(1, 42, test::TestAuthenticator(),
             Attr(ATTR_PROXY_STATE, "one") + Attr(ATTR_PROXY_STATE, "two") + test::IntAttr(ATTR_SERVICE_TYPE, 8)),
      secret);
  std::string reply = StartRadiusReply(RADIUS_ACCESS_ACCEPT, AsRadiusBytes(request));
  FinishAccessReply(reply, AsRadiusBytes(request), secret, true);
  ASSERT_EQ(reply.size(), 20u + 5 + 6 + 18);
  EXPECT_EQ(reply[1], 42);
  EXPECT_EQ(reply.substr(20, 11), Attr(ATTR_PROXY_STATE, "one") + test::IntAttr(ATTR_SERVICE_TYPE, 8));
  EXPECT_TRUE(test::ResponseAuthenticatorOk(reply, request, secret));
  // The Message-Authenticator over the reply with the Request Authenticator in place (RFC 3579).
  std::string check = reply;
  check.replace(4, 16, request.substr(4, 16));
  check.replace(check.size() - 16, 16, std::string(16, '\0'));
  const Md5Hash mac = HmacMd5(AsRadiusBytes(check), secret);
  EXPECT_EQ(reply.substr(reply.size() - 16), std::string(mac.begin(), mac.end()));

  const std::string acct = test::AccountingRequest(7, Attr(ATTR_PROXY_STATE, "p1") + Attr(ATTR_PROXY_STATE, "p2"), secret);
  const std::string response = BuildAccountingResponse(AsRadiusBytes(acct), secret);
  EXPECT_EQ(response.size(), 24u);
  EXPECT_EQ(response[0], RADIUS_ACCOUNTING_RESPONSE);
  EXPECT_EQ(response.substr(20), Attr(ATTR_PROXY_STATE, "p1"));
  EXPECT_TRUE(test::ResponseAuthenticatorOk(response, acct, secret));
}

}  // namespace
}  // namespace qor
