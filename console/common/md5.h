#pragma once
// The MD5 message digest of RFC 1321. The console (login proofs, RADIUS) and the login client build
// it from this one source.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qor {

using Md5Hash = std::array<std::uint8_t, 16>;

// The running state of one digest, as RFC 1321 section 3 defines it.
struct Md5Context {
  std::uint32_t state[4];    // the chaining words A, B, C, D
  std::uint32_t count[2];    // the message length in bits, low word first
  std::uint8_t buffer[64];   // input waiting for a whole block
};

// Starts a digest: the chaining words get RFC 1321's initial values and the count becomes 0.
void Md5Init(Md5Context& context);

// Adds length bytes at data to the digest. Any split of a message over several calls gives the same
// digest as one call with the whole message. data may be null when length is 0.
void Md5Update(Md5Context& context, const void* data, std::size_t length);

// Pads the message, writes the 16-byte digest to out and clears the context (it must be started
// again with Md5Init before further use).
void Md5Final(std::uint8_t out[16], Md5Context& context);

// Processes one 64-byte block into the four chaining words (RFC 1321 section 3.4).
void Md5Transform(std::uint32_t state[4], const std::uint8_t block[64]);

// The digest of length bytes at data, written to the caller's 16-byte out. Reentrant: it works on a
// context of its own, cleared before returning.
void Md5Digest(const void* data, std::size_t length, std::uint8_t out[16]);

// The digest of a byte string.
Md5Hash Md5Digest(std::string_view bytes);

}  // namespace qor
