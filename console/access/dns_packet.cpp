#include "console/access/dns_packet.h"

#include <cstring>

#include "console/common/byte_reader.h"

namespace qor {
namespace {

constexpr std::size_t HEADER_BYTES = 12;
constexpr std::uint16_t QUERY_FLAGS = 0x0100;   // QR 0, opcode QUERY, RD 1, nothing else
constexpr std::uint16_t ANSWER_FLAGS = 0x8180;  // QR 1, RD 1, RA 1, RCODE 0
constexpr std::uint16_t TYPE_A = 1;
constexpr std::uint16_t CLASS_IN = 1;
constexpr std::uint8_t MAX_LABEL = 63;  // RFC 1035 2.3.4; the top two bits mark a pointer (4.1.4)
constexpr std::size_t RECORD_BYTES = 16;

void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
  PutU16(p, static_cast<std::uint16_t>(v >> 16));
  PutU16(p + 2, static_cast<std::uint16_t>(v));
}

// Walks the question name's labels from offset 12 within the received bytes (RFC 1035 4.1.2).
DnsDrop WalkName(std::span<const std::uint8_t> query, std::size_t& nameBytes) {
  std::size_t pos = HEADER_BYTES;
  for (;;) {
    if (pos >= query.size()) return DnsDrop::NameUnterminated;
    const std::uint8_t length = query[pos];
    if (length == 0) break;
    if (length > MAX_LABEL) return DnsDrop::LabelLength;
    pos += 1u + length;
    // The zero byte could come at pos at the earliest; the name would then have pos - 12 + 1 bytes.
    if (pos - HEADER_BYTES + 1 > DNS_MAX_NAME_BYTES) return DnsDrop::NameTooLong;
  }
  nameBytes = pos - HEADER_BYTES + 1;
  return nameBytes == 1 ? DnsDrop::RootName : DnsDrop::None;
}

}  // namespace

DnsDrop CheckDnsQuery(std::span<const std::uint8_t> query, DnsQuestion& question) {
  ByteReader header(query);
  const std::uint16_t id = header.u16be();
  const std::uint16_t flags = header.u16be();
  const std::uint16_t questions = header.u16be();
  header.skip(6);  // ANCOUNT, NSCOUNT, ARCOUNT: what follows the question is never read
  if (!header.ok()) return DnsDrop::ShortHeader;
  if (flags != QUERY_FLAGS) return DnsDrop::Flags;
  if (questions != 1) return DnsDrop::QuestionCount;

  std::size_t nameBytes = 0;
  if (const DnsDrop d = WalkName(query, nameBytes); d != DnsDrop::None) return d;

  ByteReader tail(query.subspan(HEADER_BYTES + nameBytes));
  const std::uint16_t type = tail.u16be();
  const std::uint16_t cls = tail.u16be();
  if (!tail.ok()) return DnsDrop::ShortQuestion;
  if (type != TYPE_A || cls != CLASS_IN) return DnsDrop::TypeOrClass;

  question.id = id;
  question.nameBytes = nameBytes;
  return DnsDrop::None;
}

std::size_t BuildDnsAnswer(const std::uint8_t* query, std::size_t received, std::uint32_t answerAddress,
                           std::span<std::uint8_t> out, DnsDrop& reason) {
  DnsQuestion q;
  reason = CheckDnsQuery(std::span<const std::uint8_t>(query, query != nullptr ? received : 0), q);
  if (reason != DnsDrop::None) return 0;
  const std::size_t questionBytes = q.nameBytes + 4;
  const std::size_t length = HEADER_BYTES + questionBytes + RECORD_BYTES;
  if (out.size() < length) {
    reason = DnsDrop::OutputTooSmall;
    return 0;
  }
  std::uint8_t* p = out.data();
  // The question first: when out is the query's buffer it stays where it is.
  std::memmove(p + HEADER_BYTES, query + HEADER_BYTES, questionBytes);
  PutU16(p, q.id);
  PutU16(p + 2, ANSWER_FLAGS);
  PutU16(p + 4, 1);  // QDCOUNT
  PutU16(p + 6, 1);  // ANCOUNT
  PutU16(p + 8, 0);  // NSCOUNT
  PutU16(p + 10, 0);  // ARCOUNT: an EDNS OPT record of the query is not echoed
  std::uint8_t* r = p + HEADER_BYTES + questionBytes;
  PutU16(r, 0xC00C);  // the name as a pointer to the question's name (RFC 1035 4.1.4)
  PutU16(r + 2, TYPE_A);
  PutU16(r + 4, CLASS_IN);
  PutU32(r + 6, DNS_ANSWER_TTL);
  PutU16(r + 10, 4);
  std::memcpy(r + 12, &answerAddress, 4);  // already in network byte order
  return length;
}

std::size_t BuildDnsAnswer(const std::uint8_t* query, std::size_t received, std::uint32_t answerAddress,
                           std::span<std::uint8_t> out) {
  DnsDrop reason = DnsDrop::None;
  return BuildDnsAnswer(query, received, answerAddress, out, reason);
}

const char* DnsDropTag(DnsDrop reason) {
  switch (reason) {
    case DnsDrop::None: return "DNS_ANSWERED";
    case DnsDrop::ShortHeader: return "DNS_DROP_SHORT_HEADER";
    case DnsDrop::Flags: return "DNS_DROP_FLAGS";
    case DnsDrop::QuestionCount: return "DNS_DROP_QUESTION_COUNT";
    case DnsDrop::RootName: return "DNS_DROP_ROOT_NAME";
    case DnsDrop::LabelLength: return "DNS_DROP_LABEL_LENGTH";
    case DnsDrop::NameTooLong: return "DNS_DROP_NAME_TOO_LONG";
    case DnsDrop::NameUnterminated: return "DNS_DROP_NAME_UNTERMINATED";
    case DnsDrop::ShortQuestion: return "DNS_DROP_SHORT_QUESTION";
    case DnsDrop::TypeOrClass: return "DNS_DROP_TYPE_OR_CLASS";
    case DnsDrop::OutputTooSmall: return "DNS_DROP_OUTPUT_TOO_SMALL";
  }
  return "DNS_DROP_UNKNOWN";
}

}  // namespace qor
