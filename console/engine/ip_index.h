#pragma once
// Chained hash index from an IPv4 address (network byte order) to a session slot.

#include <cstdint>
#include <memory>

namespace qor {

class CIpIndex {
 public:
  CIpIndex() = default;
  virtual ~CIpIndex() = default;
  CIpIndex(const CIpIndex&) = delete;
  CIpIndex& operator=(const CIpIndex&) = delete;

  // (Re)allocates the arrays when a size differs, then empties the index.
  void Init(std::uint32_t bucketCount, std::uint32_t capacity);
  // Links slot at the tail of key's chain. The caller has checked with Find that the key is absent.
  // Nothing without arrays or for a slot beyond the capacity.
  void Insert(std::uint32_t key, std::int32_t slot);
  // Unlinks the key's slot; nothing when the key is absent.
  void Remove(std::uint32_t key);
  // slot + 1 of the key, or 0 when absent or the index is empty.
  std::int32_t Find(std::uint32_t key) const;

  std::uint32_t BucketCount() const { return bucketCount_; }
  std::uint32_t Capacity() const { return capacity_; }
  std::int32_t Count() const { return count_; }
  // The bucket of a key: keys below 5000 hash as they stand, larger ones after network-to-host
  // conversion, times 0x9E3779B1 (wrapping), modulo the bucket count.
  std::uint32_t BucketOf(std::uint32_t key) const;
  // Raw access for consistency checks.
  std::uint32_t KeyAt(std::int32_t slot) const { return keys_[slot]; }
  const std::int32_t* HeadsData() const { return heads_.get(); }

 private:
  std::uint32_t bucketCount_ = 0;
  std::unique_ptr<std::int32_t[]> heads_;
  std::uint32_t capacity_ = 0;
  std::int32_t count_ = 0;
  std::unique_ptr<std::uint32_t[]> keys_;
  std::unique_ptr<std::int32_t[]> prev_;
  std::unique_ptr<std::int32_t[]> next_;
};

}  // namespace qor
