#include "console/radius/radius_answer_cache.h"

#include <cstring>

namespace qor {

std::string RadiusAnswerCache::KeyOf(std::uint32_t address, std::uint16_t port, bool accounting,
                                     RadiusBytes request) {
  // Address, port, socket, then the Identifier (byte 1) and the Request Authenticator (bytes 4-19).
  std::string key(4 + 2 + 1 + 1 + 16, '\0');
  std::memcpy(key.data(), &address, 4);
  key[4] = static_cast<char>(port >> 8);
  key[5] = static_cast<char>(port & 0xFF);
  key[6] = accounting ? 1 : 0;
  key[7] = static_cast<char>(request[1]);
  std::memcpy(key.data() + 8, request.data() + 4, 16);
  return key;
}

void RadiusAnswerCache::Expire(std::uint64_t nowMs) {
  while (!order_.empty() && nowMs - order_.front().storedMs >= LIFETIME_MS) {
    index_.erase(order_.front().key);
    order_.pop_front();
  }
}

RadiusAnswerCache::Seen RadiusAnswerCache::Begin(std::uint32_t address, std::uint16_t port, bool accounting,
                                                 RadiusBytes request, std::uint64_t nowMs, std::string& answer) {
  Expire(nowMs);
  std::string key = KeyOf(address, port, accounting, request);
  if (const auto it = index_.find(key); it != index_.end()) {
    if (it->second->deciding) return Seen::Deciding;
    answer = it->second->answer;
    return Seen::Answered;
  }
  if (order_.size() >= MAX_ENTRIES) {
    index_.erase(order_.front().key);
    order_.pop_front();
  }
  order_.push_back(Entry{key, {}, true, nowMs});
  index_.emplace(std::move(key), std::prev(order_.end()));
  return Seen::New;
}

void RadiusAnswerCache::Finish(std::uint32_t address, std::uint16_t port, bool accounting, RadiusBytes request,
                               const std::string& answer, std::uint64_t nowMs) {
  const std::string key = KeyOf(address, port, accounting, request);
  const auto it = index_.find(key);
  if (answer.empty()) {
    if (it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
    return;
  }
  if (it == index_.end()) {
    // Forgotten while it was decided (a full cache, or a decision longer than the lifetime).
    std::string dummy;
    if (Begin(address, port, accounting, request, nowMs, dummy) != Seen::New) return;
    Finish(address, port, accounting, request, answer, nowMs);
    return;
  }
  // Kept from the moment it was sent; the entry moves to the young end.
  it->second->answer = answer;
  it->second->deciding = false;
  it->second->storedMs = nowMs;
  order_.splice(order_.end(), order_, it->second);
}

void RadiusAnswerCache::Clear() {
  order_.clear();
  index_.clear();
}

}  // namespace qor
