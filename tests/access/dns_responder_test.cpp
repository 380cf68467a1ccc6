#include "console/access/dns_responder.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "console/access/dns_packet.h"
#include "tests/access/captive_test_util.h"

namespace qor {
namespace {

using test::Ip;

// Each test binds the fixed port on a loopback address of its own, so the tests can run in parallel.
constexpr char DIG_LAN[] = "127.0.9.1";
constexpr char DIG_DROP_LAN[] = "127.0.9.5";
constexpr char SOCKET_LAN[] = "127.0.9.2";
constexpr char START_LAN[] = "127.0.9.3";
constexpr char GARBAGE_LAN[] = "127.0.9.4";
constexpr char BURST_LAN[] = "127.0.9.6";
constexpr char PORTAL[] = "10.0.0.1";

struct DigAnswer {
  bool replied = false;
  std::string status;
  int answers = -1;
  std::vector<std::vector<std::string>> records;  // the answer section's lines, split at blanks
};

DigAnswer Dig(const std::string& server, const std::vector<std::string>& options, const std::string& name,
              const std::string& type = "A") {
  std::vector<std::string> args = {"@" + server, "-p", std::to_string(DNS_REDIRECT_PORT), "+tries=1", "+time=1"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(name);
  args.push_back(type);
  const test::PeerResult r = test::RunPeer("dig", args);
  DigAnswer a;
  a.replied = r.exitCode == 0 && r.out.find("Got answer") != std::string::npos;
  std::istringstream lines(r.out);
  std::string line;
  bool inAnswer = false;
  while (std::getline(lines, line)) {
    if (const auto p = line.find("status: "); p != std::string::npos) {
      a.status = line.substr(p + 8, line.find(',', p) - p - 8);
    }
    if (const auto p = line.find("ANSWER: "); p != std::string::npos) a.answers = std::stoi(line.substr(p + 8));
    if (line.rfind(";; ANSWER SECTION:", 0) == 0) {
      inAnswer = true;
      continue;
    }
    if (inAnswer && (line.empty() || line[0] == ';')) inAnswer = false;
    if (inAnswer) {
      std::istringstream words(line);
      std::vector<std::string> record;
      for (std::string w; words >> w;) record.push_back(w);
      a.records.push_back(record);
    }
  }
  return a;
}

class DnsResponderDig : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::HavePeer("dig")) GTEST_SKIP() << "dig is missing: scripts/deps.sh installs bind9-dnsutils";
    ASSERT_EQ(responder_.Create(), 1);
  }
  // Each test binds an address of its own: CTest runs them side by side.
  void StartOn(const char* lan) { ASSERT_TRUE(responder_.Start(Ip(lan), Ip(PORTAL))); }
  CDnsResponderWnd responder_;
};

TEST_F(DnsResponderDig, PlainAQueriesGetThePortal) {
  StartOn(DIG_LAN);
  const struct {
    int line;
    std::string name;
  } cases[] = {
      {__LINE__, "example.com"},
      {__LINE__, "www.example.org"},
      {__LINE__, "intranet"},
      {__LINE__, "MiXeD.CaSe.Example.NET"},
      {__LINE__, std::string(62, 'l')},  // the longest label answered: 64 bytes encoded
      {__LINE__, "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z.0.1.2.3.4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.name);
    const DigAnswer a = Dig(DIG_LAN, {"+noadflag"}, c.name);
    ASSERT_TRUE(a.replied);
    EXPECT_EQ(a.status, "NOERROR");
    EXPECT_EQ(a.answers, 1);
    ASSERT_EQ(a.records.size(), 1u);
    const auto& r = a.records[0];
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0], c.name + ".");
    EXPECT_EQ(r[1], "3");
    EXPECT_EQ(r[2], "IN");
    EXPECT_EQ(r[3], "A");
    EXPECT_EQ(r[4], PORTAL);
  }
}

TEST_F(DnsResponderDig, OtherQueriesGetNoReply) {
  StartOn(DIG_DROP_LAN);
  const struct {
    int line;
    std::vector<std::string> options;
    std::string name, type;
  } cases[] = {
      {__LINE__, {}, "example.com", "A"},  // plain dig sets AD: flags 0x0120
      {__LINE__, {"+noadflag"}, "example.com", "AAAA"},
      {__LINE__, {"+noadflag"}, "example.com", "MX"},
      {__LINE__, {"+noadflag", "+norecurse"}, "example.com", "A"},
      {__LINE__, {"+noadflag"}, std::string(63, 'l'), "A"},  // 65 bytes encoded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_FALSE(Dig(DIG_DROP_LAN, c.options, c.name, c.type).replied);
  }
  // Still serving afterwards.
  EXPECT_TRUE(Dig(DIG_DROP_LAN, {"+noadflag"}, "after.example").replied);
}

// A UDP client on the loopback that talks to the responder without the loop.
class UdpPeer {
 public:
  UdpPeer() { fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }
  ~UdpPeer() { ::close(fd_); }
  void SendTo(const std::string& address, const std::vector<std::uint8_t>& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(DNS_REDIRECT_PORT);
    to.sin_addr.s_addr = Ip(address);
    ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes.size()));
  }
  // Datagrams waiting now.
  std::vector<std::vector<std::uint8_t>> Drain() const {
    std::vector<std::vector<std::uint8_t>> out;
    std::vector<std::uint8_t> buffer(2048);
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0) return out;
      out.emplace_back(buffer.begin(), buffer.begin() + n);
    }
  }

 private:
  int fd_ = -1;
};

std::vector<std::uint8_t> QueryFor(std::uint16_t id, std::uint16_t flags = 0x0100) {
  std::vector<std::uint8_t> q = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
                                 static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags),
                                 0, 1, 0, 0, 0, 0, 0, 0, 1, 'x', 0, 0, 1, 0, 1};
  return q;
}

TEST(DnsResponderSocket, FloodIsReadInBoundedSteps) {
  CDnsResponderWnd responder;
  responder.Create();
  ASSERT_TRUE(responder.Start(Ip(SOCKET_LAN), Ip(PORTAL)));
  UdpPeer peer;
  constexpr int SENT = 200;
  for (int i = 0; i < SENT; ++i) peer.SendTo(SOCKET_LAN, QueryFor(static_cast<std::uint16_t>(i)));

  // One activation reads 64 datagrams and answers them at once; the rest waits for the loop.
  responder.OnSocketMessage(responder.Socket());
  auto answers = peer.Drain();
  EXPECT_EQ(answers.size(), static_cast<std::size_t>(CDnsResponderWnd::MAX_READS_PER_ACTIVATION));
  responder.OnSocketMessage(responder.Socket() + 1000);  // not its socket: nothing
  EXPECT_TRUE(peer.Drain().empty());

  std::size_t total = answers.size();
  ASSERT_TRUE(test::SpinUntil([&] { total += peer.Drain().size(); return total >= SENT; }, 5000));
  EXPECT_EQ(total, static_cast<std::size_t>(SENT));
}

// The queries of a burst are read and answered in batches; a batch must neither lose, repeat nor
// reorder one sender's answers, nor answer the bad query hidden in it.
TEST(DnsResponderSocket, BurstFromSeveralSendersIsAnsweredOnceInOrder) {
  CDnsResponderWnd responder;
  responder.Create();
  ASSERT_TRUE(responder.Start(Ip(BURST_LAN), Ip(PORTAL)));
  constexpr int SENT = 100;
  constexpr int MALFORMED = 50;
  std::array<UdpPeer, 3> peers;
  std::array<std::vector<std::uint16_t>, 3> expected;
  for (int k = 0; k < SENT; ++k) {
    const auto id = static_cast<std::uint16_t>(0x1000 + k);
    const std::size_t sender = static_cast<std::size_t>(k) % peers.size();
    if (k == MALFORMED) {
      auto bad = QueryFor(id);
      bad.resize(bad.size() - 2);  // QCLASS cut off
      peers[sender].SendTo(BURST_LAN, bad);
      continue;
    }
    peers[sender].SendTo(BURST_LAN, QueryFor(id));
    expected[sender].push_back(id);
  }

  std::array<std::vector<std::uint16_t>, 3> answered;
  auto drain = [&] {
    std::size_t total = 0;
    for (std::size_t p = 0; p < peers.size(); ++p) {
      for (const auto& a : peers[p].Drain()) {
        EXPECT_EQ(a.size(), 12u + 3 + 4 + 16);
        answered[p].push_back(static_cast<std::uint16_t>(a[0] << 8 | a[1]));
      }
      total += answered[p].size();
    }
    return total;
  };
  ASSERT_TRUE(test::SpinUntil([&] { return drain() >= SENT - 1; }, 5000));
  test::SpinFor(50);  // a late or repeated answer would arrive now
  drain();
  for (std::size_t p = 0; p < peers.size(); ++p) {
    SCOPED_TRACE(testing::Message() << "sender " << p);
    EXPECT_EQ(answered[p], expected[p]);
  }
}

TEST(DnsResponderSocket, OversizedResponsesAndGarbage) {
  CDnsResponderWnd responder;
  responder.Create();
  ASSERT_TRUE(responder.Start(Ip(GARBAGE_LAN), Ip(PORTAL)));
  UdpPeer peer;
  auto big = QueryFor(0x4242);
  big.resize(1500, 0xAB);  // read only to 1023 bytes; the question is at the start
  peer.SendTo(GARBAGE_LAN, big);
  peer.SendTo(GARBAGE_LAN, QueryFor(0x5151, 0x8180));  // a response: never answered
  peer.SendTo(GARBAGE_LAN, {0x12, 0x34, 0x01});
  peer.SendTo(GARBAGE_LAN, {});
  peer.SendTo(GARBAGE_LAN, QueryFor(0x6161));
  std::vector<std::vector<std::uint8_t>> answers;
  ASSERT_TRUE(test::SpinUntil([&] {
    for (auto& a : peer.Drain()) answers.push_back(a);
    return answers.size() >= 2;
  }, 5000));
  test::SpinFor(50);
  for (auto& a : peer.Drain()) answers.push_back(a);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].size(), 12u + 3 + 4 + 16);
  EXPECT_EQ(answers[0][0], 0x42);
  EXPECT_EQ(answers[1][0], 0x61);
}

TEST(DnsResponderSocket, StartKeepsNonZeroArgumentsAndCloseReleasesThePort) {
  CDnsResponderWnd responder;
  EXPECT_EQ(responder.Create(), 1);
  EXPECT_EQ(responder.objectName().toStdString(), "QorMonitorDNSWindow");
  EXPECT_FALSE(responder.IsOpen());

  ASSERT_TRUE(responder.Start(Ip(START_LAN), Ip(PORTAL)));
  EXPECT_EQ(responder.BindAddress(), Ip(START_LAN));
  EXPECT_EQ(responder.AnswerAddress(), Ip(PORTAL));

  // A second responder on the same address cannot bind; that is not reported.
  CDnsResponderWnd other;
  other.Create();
  EXPECT_FALSE(other.Start(Ip(START_LAN), Ip(PORTAL)));
  EXPECT_FALSE(other.IsOpen());

  responder.Close();
  EXPECT_FALSE(responder.IsOpen());
  ASSERT_TRUE(responder.Start(0, Ip("10.9.8.7")));  // keeps the bind address, takes the new answer
  EXPECT_EQ(responder.BindAddress(), Ip(START_LAN));
  EXPECT_EQ(responder.AnswerAddress(), Ip("10.9.8.7"));

  UdpPeer peer;
  peer.SendTo(START_LAN, QueryFor(7));
  std::vector<std::vector<std::uint8_t>> answers;
  ASSERT_TRUE(test::SpinUntil([&] { answers = peer.Drain(); return !answers.empty(); }, 5000));
  const std::vector<std::uint8_t> address(answers[0].end() - 4, answers[0].end());
  EXPECT_EQ(address, (std::vector<std::uint8_t>{10, 9, 8, 7}));

  responder.Destroy();
  EXPECT_FALSE(responder.IsOpen());
  EXPECT_TRUE(other.Start(Ip(START_LAN), 0)) << "the port is free again after Destroy";
}

}  // namespace
}  // namespace qor
