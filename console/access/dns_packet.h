#pragma once
// The captive DNS answer (RFC 1035): checks a query and builds the one-address answer to it. Pure
// byte work without sockets or Qt, so tests and fuzzers can feed it any bytes.

#include <cstddef>
#include <cstdint>
#include <span>

namespace qor {

// UDP port of the LAN address to which the driver steers the DNS queries of clients not logged in.
inline constexpr std::uint16_t DNS_REDIRECT_PORT = 11112;
// The longest datagram the responder reads; the rest of a longer one is cut off.
inline constexpr std::size_t DNS_MAX_QUERY_BYTES = 1023;
// The longest question name answered, counted with its terminating zero byte.
inline constexpr std::size_t DNS_MAX_NAME_BYTES = 64;
// The longest answer: header, the longest name, type and class, and the 16-byte answer record.
inline constexpr std::size_t DNS_MAX_ANSWER_BYTES = 12 + DNS_MAX_NAME_BYTES + 4 + 16;
// The answer's time to live: short, so that a client asks again soon after it has logged in.
inline constexpr std::uint32_t DNS_ANSWER_TTL = 3;

// Why a query gets no answer.
enum class DnsDrop {
  None,              // answered
  ShortHeader,       // fewer than 12 bytes
  Flags,             // flags other than 0x0100: a response, an opcode, or a flag besides RD
  QuestionCount,     // QDCOUNT other than 1
  RootName,          // the question name is the root
  LabelLength,       // a label length over 63; a compression pointer is one
  NameTooLong,       // the name with its zero byte is over 64 bytes
  NameUnterminated,  // the name's zero byte was not received
  ShortQuestion,     // QTYPE and QCLASS were not received whole
  TypeOrClass,       // not QTYPE A with QCLASS IN
  OutputTooSmall,    // the caller's buffer cannot hold the answer
};

// The fields of a query that is answered.
struct DnsQuestion {
  std::uint16_t id = 0;
  std::size_t nameBytes = 0;  // the encoded name with its zero byte, from offset 12
};

// Checks a received query against the rules of the captive answer. Reads only the given bytes.
// Returns DnsDrop::None and fills question when the query is answered.
DnsDrop CheckDnsQuery(std::span<const std::uint8_t> query, DnsQuestion& question);

// Builds the answer to query[0, received) in out: the query's ID, flags 0x8180, one question (the
// query's own), one A record pointing back at the name (0xC00C) with TTL 3 and answerAddress, which is
// IPv4 in network byte order. Anything after the question (an EDNS OPT record) is left out. out may be
// the query's own buffer. Returns the answer's length, or 0 for no answer (out then holds no answer).
std::size_t BuildDnsAnswer(const std::uint8_t* query, std::size_t received, std::uint32_t answerAddress,
                           std::span<std::uint8_t> out);

// The same with the reason of a drop, for tests and logs.
std::size_t BuildDnsAnswer(const std::uint8_t* query, std::size_t received, std::uint32_t answerAddress,
                           std::span<std::uint8_t> out, DnsDrop& reason);

// A stable tag of a drop reason ("DNS_DROP_FLAGS"), for logs.
const char* DnsDropTag(DnsDrop reason);

}  // namespace qor
