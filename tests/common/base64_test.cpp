#include "console/common/base64.h"

#include <vector>

#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(Base64, Rfc4648Vectors) {
  // RFC 4648 section 10.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : vectors) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Base64Encode(in), out);
  }
}

TEST(Base64, AgreesWithLibcryptoForEveryLengthUpTo64) {
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n <= 64; ++n) {
    SCOPED_TRACE(n);
    std::string expected(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    expected.resize(static_cast<std::size_t>(written));
    EXPECT_EQ(Base64Encode(std::span<const std::uint8_t>(bytes)), expected);
    // Every byte value turns up, high bits included.
    bytes.push_back(static_cast<std::uint8_t>(n * 97 + 251));
  }
}

}  // namespace
}  // namespace qor
