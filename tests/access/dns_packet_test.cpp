#include "console/access/dns_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "console/common/net_text.h"

namespace qor {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(std::string hex) {
  std::erase(hex, ' ');
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The wire form of a dotted name (RFC 1035 3.1); "" is the root.
Bytes EncodeName(const std::string& name) {
  Bytes out;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<std::uint8_t>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  out.push_back(0);
  return out;
}

struct Query {
  std::uint16_t id = 0x1234;
  std::uint16_t flags = 0x0100;
  std::uint16_t qdcount = 1;
  std::uint16_t arcount = 0;
  Bytes name = EncodeName("example.com");
  std::uint16_t type = 1;
  std::uint16_t cls = 1;
  Bytes trailer;  // what follows the question

  Bytes Wire() const {
    Bytes b;
    auto u16 = [&b](std::uint16_t v) {
      b.push_back(static_cast<std::uint8_t>(v >> 8));
      b.push_back(static_cast<std::uint8_t>(v));
    };
    u16(id);
    u16(flags);
    u16(qdcount);
    u16(0);
    u16(0);
    u16(arcount);
    b.insert(b.end(), name.begin(), name.end());
    u16(type);
    u16(cls);
    b.insert(b.end(), trailer.begin(), trailer.end());
    return b;
  }
};

const std::uint32_t ANSWER = *ParseAddress("10.0.0.1");
// An EDNS(0) OPT record (RFC 6891 6.1.2): root name, type 41, payload size 4096, no options.
const Bytes EDNS_OPT = FromHex("00 0029 1000 00000000 0000");

// Builds the answer from an exactly sized copy, so that the sanitizer catches any read past it.
Bytes Answer(const Bytes& query, DnsDrop* reason = nullptr) {
  const Bytes exact(query);
  Bytes out(DNS_MAX_ANSWER_BYTES + 8, 0xEE);
  DnsDrop r = DnsDrop::None;
  const std::size_t n = BuildDnsAnswer(exact.data(), exact.size(), ANSWER, out, r);
  if (reason != nullptr) *reason = r;
  out.resize(n);
  return out;
}

TEST(DnsAnswer, GoldenBytes) {
  const Bytes golden = FromHex(
      "1234 8180 0001 0001 0000 0000 076578616d706c6503636f6d00 0001 0001 "
      "c00c 0001 0001 00000003 0004 0a000001");
  ASSERT_EQ(golden.size(), 45u);

  Query plain;
  EXPECT_EQ(Answer(plain.Wire()), golden);

  Query edns;
  edns.arcount = 1;
  edns.trailer = EDNS_OPT;
  EXPECT_EQ(Answer(edns.Wire()), golden) << "the OPT record is not echoed";

  Query trailing;
  trailing.trailer = Bytes(900, 0xAB);
  EXPECT_EQ(Answer(trailing.Wire()), golden) << "bytes after the question are ignored";
}

TEST(DnsAnswer, BuildsInPlaceAndRespectsTheOutputSize) {
  Query q;
  q.arcount = 1;
  q.trailer = EDNS_OPT;
  const Bytes expected = Answer(Query{}.Wire());

  Bytes buffer = q.Wire();
  buffer.resize(DNS_MAX_QUERY_BYTES, 0x55);
  const std::size_t n = BuildDnsAnswer(buffer.data(), q.Wire().size(), ANSWER, buffer);
  ASSERT_EQ(n, expected.size());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(n)), expected);

  const Bytes wire = Query{}.Wire();
  Bytes small(expected.size() - 1);
  DnsDrop reason = DnsDrop::None;
  EXPECT_EQ(BuildDnsAnswer(wire.data(), wire.size(), ANSWER, small, reason), 0u);
  EXPECT_EQ(reason, DnsDrop::OutputTooSmall);
  Bytes exact(expected.size());
  EXPECT_EQ(BuildDnsAnswer(wire.data(), wire.size(), ANSWER, exact), expected.size());
  EXPECT_EQ(BuildDnsAnswer(nullptr, 40, ANSWER, exact), 0u);
}

TEST(DnsAnswer, NameLengthLimits) {
  // One label of n bytes encodes to n + 2 bytes with its length and the zero byte.
  Query longest;
  longest.name = EncodeName(std::string(62, 'a'));
  ASSERT_EQ(longest.name.size(), 64u);
  const Bytes answer = Answer(longest.Wire());
  ASSERT_EQ(answer.size(), 12u + 64 + 4 + 16);
  EXPECT_EQ(Bytes(answer.begin() + 12, answer.begin() + 76), longest.name);

  Query two;  // 64 bytes of two labels; one byte more is refused in QueriesWithoutAnswer
  two.name = EncodeName(std::string(40, 'a') + "." + std::string(21, 'b'));
  ASSERT_EQ(two.name.size(), 64u);
  EXPECT_EQ(Answer(two.Wire()).size(), 12u + 64 + 4 + 16);

  Query many;  // many short labels
  many.name = EncodeName("a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z.0.1.2.3.4");
  ASSERT_EQ(many.name.size(), 63u);
  EXPECT_EQ(Answer(many.Wire()).size(), 12u + 63 + 4 + 16);
}

struct NoAnswerCase {
  int line;
  const char* what;
  Bytes query;
  DnsDrop reason;
};

std::vector<NoAnswerCase> NoAnswerCases() {
  auto with = [](auto change) {
    Query q;
    change(q);
    return q.Wire();
  };
  const Bytes valid = Query{}.Wire();
  Bytes noZero = valid;
  noZero.resize(12 + 12);  // the name's labels without their zero byte, at the datagram's end
  Bytes cutBeforeClass = valid;
  cutBeforeClass.resize(valid.size() - 2);
  Bytes cutInClass = valid;
  cutInClass.resize(valid.size() - 1);
  return {
      {__LINE__, "AAAA", with([](Query& q) { q.type = 28; }), DnsDrop::TypeOrClass},
      {__LINE__, "MX", with([](Query& q) { q.type = 15; }), DnsDrop::TypeOrClass},
      {__LINE__, "ANY", with([](Query& q) { q.type = 255; }), DnsDrop::TypeOrClass},
      {__LINE__, "class CH", with([](Query& q) { q.cls = 3; }), DnsDrop::TypeOrClass},
      {__LINE__, "QDCOUNT 2", with([](Query& q) { q.qdcount = 2; }), DnsDrop::QuestionCount},
      {__LINE__, "QDCOUNT 0", with([](Query& q) { q.qdcount = 0; }), DnsDrop::QuestionCount},
      {__LINE__, "QR set (a response)", with([](Query& q) { q.flags = 0x8180; }), DnsDrop::Flags},
      {__LINE__, "QR set with RD only", with([](Query& q) { q.flags = 0x8100; }), DnsDrop::Flags},
      {__LINE__, "flags 0x0000 (no RD)", with([](Query& q) { q.flags = 0x0000; }), DnsDrop::Flags},
      {__LINE__, "flags 0x0120 (AD, as plain dig)", with([](Query& q) { q.flags = 0x0120; }), DnsDrop::Flags},
      {__LINE__, "flags 0x0110 (CD)", with([](Query& q) { q.flags = 0x0110; }), DnsDrop::Flags},
      {__LINE__, "opcode STATUS", with([](Query& q) { q.flags = 0x1100; }), DnsDrop::Flags},
      {__LINE__, "root name", with([](Query& q) { q.name = EncodeName(""); }), DnsDrop::RootName},
      {__LINE__, "65-byte name, one 63-byte label",
       with([](Query& q) { q.name = EncodeName(std::string(63, 'a')); }), DnsDrop::NameTooLong},
      {__LINE__, "65-byte name of two labels",
       with([](Query& q) { q.name = EncodeName(std::string(40, 'a') + "." + std::string(22, 'b')); }),
       DnsDrop::NameTooLong},
      {__LINE__, "long name cut short in the datagram",
       [] { Bytes b = Query{}.Wire(); b.resize(12); b.push_back(63); b.insert(b.end(), 63, 'x');
            b.push_back(5); return b; }(),
       DnsDrop::NameTooLong},
      {__LINE__, "5-byte datagram", Bytes(valid.begin(), valid.begin() + 5), DnsDrop::ShortHeader},
      {__LINE__, "empty datagram", Bytes{}, DnsDrop::ShortHeader},
      {__LINE__, "header only", Bytes(valid.begin(), valid.begin() + 12), DnsDrop::NameUnterminated},
      {__LINE__, "name without its zero byte", noZero, DnsDrop::NameUnterminated},
      {__LINE__, "label longer than the datagram",
       [] { Bytes b = Query{}.Wire(); b.resize(12); b.push_back(20); b.insert(b.end(), 5, 'x'); return b; }(),
       DnsDrop::NameUnterminated},
      {__LINE__, "question cut before QCLASS", cutBeforeClass, DnsDrop::ShortQuestion},
      {__LINE__, "question cut inside QCLASS", cutInClass, DnsDrop::ShortQuestion},
      {__LINE__, "question without type and class",
       Bytes(valid.begin(), valid.end() - 4), DnsDrop::ShortQuestion},
      {__LINE__, "compression pointer as the name",
       with([](Query& q) { q.name = FromHex("c00c"); }), DnsDrop::LabelLength},
      {__LINE__, "compression pointer after a label",
       with([](Query& q) { q.name = FromHex("03 777777 c00c"); }), DnsDrop::LabelLength},
      {__LINE__, "label length 64", with([](Query& q) { q.name = Bytes{64}; q.name.insert(q.name.end(), 64, 'a');
                                                        q.name.push_back(0); }),
       DnsDrop::LabelLength},
      {__LINE__, "extended label type 0x40", with([](Query& q) { q.name = FromHex("41 00"); }), DnsDrop::LabelLength},
  };
}

TEST(DnsAnswer, QueriesWithoutAnswer) {
  for (const auto& c : NoAnswerCases()) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.what);
    DnsDrop reason = DnsDrop::None;
    EXPECT_TRUE(Answer(c.query, &reason).empty());
    EXPECT_EQ(reason, c.reason) << DnsDropTag(reason);
  }
}

TEST(DnsAnswer, EveryTruncationOfAValidQuery) {
  Query q;
  q.name = EncodeName("www.example.org");
  const Bytes full = q.Wire();
  for (std::size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(testing::Message() << "received " << n << " of " << full.size());
    EXPECT_TRUE(Answer(Bytes(full.begin(), full.begin() + static_cast<long>(n))).empty());
  }
  EXPECT_EQ(Answer(full).size(), full.size() + 16);
}

// Random damage to valid queries and random datagrams: under the sanitizer build this is a small fuzz
// pass. An answer, when one comes, must be exactly the query's header-and-question plus one record.
TEST(DnsAnswer, SurvivesDamagedQueries) {
  std::mt19937 rng(20240611);
  Query base;
  base.arcount = 1;
  base.trailer = EDNS_OPT;
  const Bytes seed = base.Wire();
  for (int round = 0; round < 20000; ++round) {
    Bytes b = seed;
    if (round % 4 == 3) {
      b.assign(rng() % 80, 0);
      for (auto& x : b) x = static_cast<std::uint8_t>(rng());
      if (b.size() >= 6) { b[2] = 0x01; b[3] = 0x00; b[4] = 0; b[5] = 1; }
    } else {
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) b[12 + rng() % (b.size() - 12)] = static_cast<std::uint8_t>(rng());
      b.resize(rng() % (b.size() + 1));
    }
    const Bytes answer = Answer(b);
    if (answer.empty()) continue;
    ASSERT_GE(b.size(), 12u + 2 + 4);
    const std::size_t questionBytes = answer.size() - 12 - 16;
    ASSERT_LE(questionBytes, DNS_MAX_NAME_BYTES + 4);
    EXPECT_TRUE(std::equal(answer.begin() + 12, answer.begin() + 12 + static_cast<long>(questionBytes),
                           b.begin() + 12));
    EXPECT_EQ(answer[2], 0x81);
    EXPECT_EQ(answer[3], 0x80);
    EXPECT_EQ(Bytes(answer.end() - 16, answer.end()), FromHex("c00c 0001 0001 00000003 0004 0a000001"));
  }
}

}  // namespace
}  // namespace qor
