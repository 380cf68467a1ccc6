#include "console/common/md5.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace qor {
namespace {

std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string Hex(const Md5Hash& h) { return Hex(h.data(), h.size()); }

// The reference digest from OpenSSL, fed in the same pieces.
class OpenSslMd5 {
 public:
  OpenSslMd5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }
  ~OpenSslMd5() { EVP_MD_CTX_free(ctx_); }
  void Update(const void* p, std::size_t n) { EVP_DigestUpdate(ctx_, p, n); }
  std::string Final() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, out, &len);
    return Hex(out, len);
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST(Md5, Rfc1321TestSuiteAndLoginProof) {
  struct Case {
    int line;
    std::string input;
    std::string digest;
  } cases[] = {
      {__LINE__, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {__LINE__, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {__LINE__, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {__LINE__, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {__LINE__, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {__LINE__, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {__LINE__, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {__LINE__, "user=alicepass=secret", "d1c1bede535e0913e0a12318a41b0b0a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Hex(Md5Digest(c.input)), c.digest);
    std::uint8_t out[16];
    Md5Digest(c.input.data(), c.input.size(), out);
    EXPECT_EQ(Hex(out, 16), c.digest);
  }
}

TEST(Md5, EveryLengthAndEverySplitMatchesOpenSsl) {
  // Lengths 0-300 cross the padding boundaries (55, 56, 63, 64, 65 bytes and their multiples).
  const auto data = RandomBytes(300, 1321);
  for (std::size_t length = 0; length <= data.size(); ++length) {
    SCOPED_TRACE(length);
    OpenSslMd5 reference;
    reference.Update(data.data(), length);
    const std::string expected = reference.Final();
    std::uint8_t whole[16];
    Md5Digest(data.data(), length, whole);
    ASSERT_EQ(Hex(whole, 16), expected);
    for (std::size_t split = 0; split <= length; ++split) {
      Md5Context ctx;
      Md5Init(ctx);
      Md5Update(ctx, data.data(), split);
      Md5Update(ctx, data.data() + split, length - split);
      std::uint8_t out[16];
      Md5Final(out, ctx);
      ASSERT_EQ(Hex(out, 16), expected) << "split at " << split;
    }
  }
}

TEST(Md5, FinalClearsTheContext) {
  Md5Context ctx;
  Md5Init(ctx);
  Md5Update(ctx, "secret material", 15);
  std::uint8_t out[16];
  Md5Final(out, ctx);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ctx);
  for (std::size_t i = 0; i < sizeof ctx; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(Md5, StreamWhoseBitCountCrossesTwoToThe32) {
  // 600 MiB is more than 2^32 bits, so the high word of the count must carry. Chunks of uneven
  // sizes keep the buffered path busy as well.
  const auto block = RandomBytes(1 << 20, 7);
  const std::size_t total = std::size_t{600} << 20;
  Md5Context ctx;
  Md5Init(ctx);
  OpenSslMd5 reference;
  std::size_t done = 0;
  std::size_t chunk = 1000003;
  while (done < total) {
    const std::size_t n = std::min({chunk, total - done, block.size()});
    Md5Update(ctx, block.data(), n);
    reference.Update(block.data(), n);
    done += n;
    chunk = chunk == 1000003 ? 65 : 1000003;
  }
  EXPECT_GT(static_cast<std::uint64_t>(total) * 8, std::uint64_t{1} << 32);
  std::uint8_t out[16];
  Md5Final(out, ctx);
  EXPECT_EQ(Hex(out, 16), reference.Final());
}

}  // namespace
}  // namespace qor
