#include "console/engine/ip_index.h"

#include <arpa/inet.h>
#include <cassert>

namespace qor {

void CIpIndex::Init(std::uint32_t bucketCount, std::uint32_t capacity) {
  if (bucketCount != bucketCount_ || capacity != capacity_ || !heads_) {
    heads_.reset(bucketCount ? new std::int32_t[bucketCount] : nullptr);
    keys_.reset(capacity ? new std::uint32_t[capacity] : nullptr);
    prev_.reset(capacity ? new std::int32_t[capacity] : nullptr);
    next_.reset(capacity ? new std::int32_t[capacity] : nullptr);
    bucketCount_ = heads_ ? bucketCount : 0;
    capacity_ = keys_ ? capacity : 0;
  }
  for (std::uint32_t b = 0; b < bucketCount_; ++b) heads_[b] = -1;
  for (std::uint32_t s = 0; s < capacity_; ++s) {
    keys_[s] = 0;
    prev_[s] = -1;
    next_[s] = -1;
  }
  count_ = 0;
}

std::uint32_t CIpIndex::BucketOf(std::uint32_t key) const {
  if (bucketCount_ == 0) return 0;
  const std::uint32_t host = key < 5000 ? key : ntohl(key);
  return (host * 0x9E3779B1u) % bucketCount_;
}

void CIpIndex::Insert(std::uint32_t key, std::int32_t slot) {
  // An index without arrays, or a slot it cannot hold, is left alone rather than written through.
  if (bucketCount_ == 0 || slot < 0 || static_cast<std::uint32_t>(slot) >= capacity_) return;
  assert(Find(key) == 0 && "CIpIndex::Insert of a key already present");
  keys_[slot] = key;
  prev_[slot] = -1;
  next_[slot] = -1;
  ++count_;
  const std::uint32_t b = BucketOf(key);
  if (heads_[b] < 0) {
    heads_[b] = slot;
    return;
  }
  std::int32_t last = heads_[b];
  while (next_[last] >= 0) last = next_[last];
  next_[last] = slot;
  prev_[slot] = last;
}

void CIpIndex::Remove(std::uint32_t key) {
  const std::int32_t found = Find(key);
  if (found == 0) return;
  const std::int32_t slot = found - 1;
  const std::int32_t p = prev_[slot];
  const std::int32_t n = next_[slot];
  const std::uint32_t b = BucketOf(key);
  if (p < 0 && n < 0) {
    heads_[b] = -1;
  } else if (n < 0) {
    next_[p] = -1;
  } else if (p < 0) {
    prev_[n] = -1;
    heads_[b] = n;
  } else {
    next_[p] = n;
    prev_[n] = p;
  }
  keys_[slot] = 0;
  prev_[slot] = -1;
  next_[slot] = -1;
  --count_;
}

std::int32_t CIpIndex::Find(std::uint32_t key) const {
  if (count_ < 1 || bucketCount_ == 0) return 0;
  for (std::int32_t s = heads_[BucketOf(key)]; s >= 0; s = next_[s]) {
    if (keys_[s] == key) return s + 1;
  }
  return 0;
}

}  // namespace qor
