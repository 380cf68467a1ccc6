#pragma once
// The answers of recent requests, so that a NAS's retransmission gets the same answer again without
// being decided anew (RFC 5080 section 2.2.2): a second portal check, a second challenge or a second
// accounting write would otherwise follow each repeat. A request is known by the NAS's address and
// port, the socket it came to, its Identifier and its Request Authenticator.

#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

#include "console/radius/radius_packet.h"

namespace qor {

class RadiusAnswerCache {
 public:
  // At most this many requests are remembered; a full cache forgets its oldest first.
  static constexpr std::size_t MAX_ENTRIES = 4096;
  // An answer is given again for this long after it was sent.
  static constexpr std::uint64_t LIFETIME_MS = 10000;

  enum class Seen {
    New,         // not seen: now marked as being decided; the caller decides and calls Finish
    Deciding,    // a repeat of a request still being decided: dropped
    Answered,    // a repeat of an answered request: answer holds the bytes to send again
  };

  // Looks the request up (address network order, port host order). The request must hold at least
  // its 20-byte header.
  Seen Begin(std::uint32_t address, std::uint16_t port, bool accounting, RadiusBytes request, std::uint64_t nowMs,
             std::string& answer);
  // The decision of a request that Begin gave as New: answer is kept for repeats; an empty one (no
  // answer was sent) is forgotten, so that a repeat is decided anew.
  void Finish(std::uint32_t address, std::uint16_t port, bool accounting, RadiusBytes request,
              const std::string& answer, std::uint64_t nowMs);
  void Clear();
  std::size_t Size() const { return order_.size(); }

 private:
  struct Entry {
    std::string key;
    std::string answer;
    bool deciding = true;
    std::uint64_t storedMs = 0;
  };
  static std::string KeyOf(std::uint32_t address, std::uint16_t port, bool accounting, RadiusBytes request);
  void Expire(std::uint64_t nowMs);

  std::list<Entry> order_;  // oldest first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace qor
