// The relay codec against an independent peer: scapy builds the PAP requests the console parses and
// dissects the replies it builds.
#include <arpa/inet.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "console/common/gbk.h"
#include "console/pppoe/pppoe_relay.h"
#include "tests/pppoe/pap_peer.h"

namespace qor {
namespace {

using test::FromHex;
using test::RunPapPeer;
using test::ToHex;

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr const char* DRIVER_MAC = "aa:bb:cc:00:00:01";
constexpr const char* CLIENT_MAC = "02:11:22:33:44:55";

// One request line of pap_peer.py build: session 0x1234, identifier 7.
std::string RequestLine(const std::string& peerId, const std::string& password, bool pad = false) {
  return std::string(DRIVER_MAC) + " " + CLIENT_MAC + " 0x1234 7 " + (peerId.empty() ? "-" : ToHex(peerId)) + " " +
         (password.empty() ? "-" : ToHex(password)) + (pad ? " pad" : "");
}

class PppoeFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!test::ScapyAvailable(&why)) GTEST_SKIP() << why;
  }
};

TEST_F(PppoeFrames, RequestsBuiltByScapyParse) {
  const std::string gbkName = GbkFromUtf8("网吧用户");
  struct Case {
    int line;
    std::string peerId;
    std::string password;
    bool pad;
    int cut;  // -1: the whole frame
    PapRequestDrop drop;
    bool credentials;
  } cases[] = {
      {__LINE__, "a", "pw", false, -1, PapRequestDrop::None, true},
      {__LINE__, std::string(20, 'u'), "pw", false, -1, PapRequestDrop::None, true},
      {__LINE__, std::string(21, 'u'), "pw", false, -1, PapRequestDrop::None, false},
      {__LINE__, "", "pw", false, -1, PapRequestDrop::None, false},
      {__LINE__, "alice", "p", false, -1, PapRequestDrop::None, true},
      {__LINE__, "alice", std::string(50, 'p'), false, -1, PapRequestDrop::None, true},
      {__LINE__, "alice", std::string(51, 'p'), false, -1, PapRequestDrop::None, false},
      {__LINE__, "alice", "", false, -1, PapRequestDrop::None, false},
      {__LINE__, gbkName, "密码", false, -1, PapRequestDrop::None, true},
      {__LINE__, "a", "b", true, -1, PapRequestDrop::None, true},  // padded to 60 bytes
      {__LINE__, "alice", "secret", false, 0, PapRequestDrop::Short, false},
      {__LINE__, "alice", "secret", false, 26, PapRequestDrop::Short, false},
      {__LINE__, "alice", "secret", false, 27, PapRequestDrop::None, false},  // the Peer-ID is missing
      {__LINE__, "alice", "secret", false, 29, PapRequestDrop::None, false},
      {__LINE__, "alice", "secret", false, 32, PapRequestDrop::None, false},  // no password length
      {__LINE__, "alice", "secret", false, 38, PapRequestDrop::None, false},  // the password is cut
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(RequestLine(c.peerId, c.password, c.pad));
  const auto frames = RunPapPeer("build", lines);
  ASSERT_EQ(frames.size(), std::size(cases));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    std::string frame = FromHex(frames[i]);
    if (c.pad) {
      EXPECT_EQ(frame.size(), 60u);
    }
    if (c.cut >= 0) frame.resize(static_cast<std::size_t>(c.cut));
    PapRequest request;
    request.peerId = "stale";
    ASSERT_EQ(ParsePapRequest(Bytes(frame), request), c.drop) << PapRequestDropTag(ParsePapRequest(Bytes(frame), request));
    EXPECT_EQ(request.credentialsValid, c.credentials);
    if (c.drop != PapRequestDrop::None) continue;
    EXPECT_EQ(ToHex(std::string(request.destinationMac.begin(), request.destinationMac.end())), "aabbcc000001");
    EXPECT_EQ(ToHex(std::string(request.clientMac.begin(), request.clientMac.end())), "021122334455");
    // EtherType 8864, version/type 11, code 00, session 1234, PPPoE length, protocol c023, code 01, id 07.
    EXPECT_EQ(ToHex(std::string(request.header.begin(), request.header.end())).substr(0, 12), "886411001234");
    EXPECT_EQ(ToHex(std::string(request.header.begin(), request.header.end())).substr(16), "c0230107");
    EXPECT_EQ(request.peerId, c.credentials ? c.peerId : "");
    EXPECT_EQ(request.password, c.credentials ? c.password : "");
  }
}

TEST_F(PppoeFrames, OversizedAndNeverReadPastTheDatagram) {
  const auto frames = RunPapPeer("build", {RequestLine("alice", "secret")});
  ASSERT_EQ(frames.size(), 1u);
  std::string frame = FromHex(frames[0]);
  PapRequest request;
  std::string big = frame + std::string(PPPOE_MAX_DATAGRAM + 1 - frame.size(), '\0');
  EXPECT_EQ(ParsePapRequest(Bytes(big), request), PapRequestDrop::Oversized);
  big.pop_back();
  EXPECT_EQ(ParsePapRequest(Bytes(big), request), PapRequestDrop::None);
  EXPECT_TRUE(request.credentialsValid);
  // A Peer-ID length that claims more than arrived, on a copy exactly as long as the datagram (the
  // sanitizer catches a read past it).
  for (std::size_t length = PAP_REQUEST_MIN_BYTES; length < frame.size(); ++length) {
    std::vector<std::uint8_t> exact(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_EQ(ParsePapRequest(exact, request), PapRequestDrop::None);
    EXPECT_FALSE(request.credentialsValid) << length;
  }
}

TEST_F(PppoeFrames, RepliesDissectedByScapy) {
  const auto frames = RunPapPeer("build", {RequestLine("alice", "secret")});
  ASSERT_EQ(frames.size(), 1u);
  PapRequest request;
  const std::string frame = FromHex(frames[0]);
  ASSERT_EQ(ParsePapRequest(Bytes(frame), request), PapRequestDrop::None);

  const std::uint32_t address = htonl(0xC0A84D0A);  // 192.168.77.10
  struct Case {
    int line;
    std::uint32_t address;
    bool ack;
    std::string message;
  } cases[] = {
      {__LINE__, address, true, PAP_WELCOME},
      {__LINE__, 0, false, PAP_NO_ADDRESS},
      {__LINE__, address, false, PAP_BAD_CREDENTIALS},
      {__LINE__, address, false, PAP_NO_ACCOUNT},
      {__LINE__, address, false, PAP_LOGIN_LIMIT},
      {__LINE__, address, false, PAP_WRONG_PASSWORD},
      {__LINE__, address, false, PAP_MAC_MISMATCH},
      {__LINE__, address, false, PAP_ACCOUNT_INVALID},
      {__LINE__, address, false, GbkFromUtf8("账户余额不足")},  // a portal's own text
      {__LINE__, address, false, std::string(300, 'x')},       // cut at 255 bytes
      {__LINE__, address, false, ""},                          // an engine refusal without portal text
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(ToHex(BuildPapReply(request, c.address, c.ack, c.message)));
  const auto decoded = RunPapPeer("decode", lines);
  ASSERT_EQ(decoded.size(), std::size(cases));
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(decoded[i])).object();
    const std::string message = c.message.substr(0, 255);
    const int n = static_cast<int>(message.size());
    EXPECT_EQ(o.value("length").toInt(), n + 31);
    EXPECT_EQ(o.value("address").toString().toStdString(), c.address == 0 ? "0.0.0.0" : "192.168.77.10");
    EXPECT_EQ(o.value("dst").toString().toStdString(), CLIENT_MAC);
    EXPECT_EQ(o.value("src").toString().toStdString(), DRIVER_MAC);
    EXPECT_EQ(o.value("sessionid").toInt(), 0x1234);
    EXPECT_EQ(o.value("pppoe_len").toInt(), n + 7);
    EXPECT_EQ(o.value("proto").toInt(), 0xc023);
    EXPECT_EQ(o.value("code").toInt(), c.ack ? 2 : 3);
    EXPECT_EQ(o.value("id").toInt(), 7);
    EXPECT_EQ(o.value("pap_len").toInt(), n + 5);
    EXPECT_EQ(o.value("msg_len").toInt(), n);
    EXPECT_EQ(o.value("message_hex").toString().toStdString(), ToHex(message));
  }
  // The welcome Ack as the driver receives it.
  const QJsonObject welcome = QJsonDocument::fromJson(QByteArray::fromStdString(decoded[0])).object();
  EXPECT_EQ(welcome.value("length").toInt(), 71);
  EXPECT_EQ(welcome.value("pppoe_len").toInt(), 47);
  EXPECT_EQ(welcome.value("pap_len").toInt(), 45);
  EXPECT_EQ(welcome.value("msg_len").toInt(), 40);
}

}  // namespace
}  // namespace qor
