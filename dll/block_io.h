#pragma once
// Little-endian fields at byte offsets of a request block, and the clamps the exports apply.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace qor::dll {

using Block = std::span<std::uint8_t>;

inline void PutU8(Block b, std::size_t at, std::uint8_t v) { b[at] = v; }
inline void PutU16(Block b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(Block b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint16_t GetU16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t GetU32(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}
inline void PutBytes(Block b, std::size_t at, const void* src, std::size_t n) {
  if (n > 0) std::memcpy(b.data() + at, src, n);
}

// Arrays of values, packed at consecutive places of the block.
inline void PutU16s(Block b, std::size_t at, const std::uint16_t* v, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) PutU16(b, at + 2 * static_cast<std::size_t>(i), v[i]);
}
inline void PutU32s(Block b, std::size_t at, const std::uint32_t* v, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) PutU32(b, at + 4 * static_cast<std::size_t>(i), v[i]);
}
inline void GetU16s(std::span<const std::uint8_t> b, std::size_t at, std::uint16_t* v, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) v[i] = GetU16(b, at + 2 * static_cast<std::size_t>(i));
}
inline void GetU32s(std::span<const std::uint8_t> b, std::size_t at, std::uint32_t* v, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) v[i] = GetU32(b, at + 4 * static_cast<std::size_t>(i));
}

// A caller's count clamped to 0..max: a negative count sends nothing rather than a huge copy.
inline std::int32_t ClampCount(std::int32_t count, std::int32_t max) {
  if (count < 0) return 0;
  return count > max ? max : count;
}

// A count the driver reported, bounded by the room of its block.
inline std::int32_t BoundCount(std::uint32_t count, std::int32_t max) {
  return count > static_cast<std::uint32_t>(max) ? max : static_cast<std::int32_t>(count);
}

// A caller's input array is usable when it is present or nothing is to be read from it.
inline bool ArrayOk(const void* array, std::int32_t count) { return array != nullptr || count <= 0; }

}  // namespace qor::dll
