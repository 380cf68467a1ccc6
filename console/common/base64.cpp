#include "console/common/base64.h"

namespace qor {
namespace {

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> in) {
  std::string out((in.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  std::size_t i = 0;
  // Whole quanta of three bytes first, then the padded tail (RFC 4648 section 4).
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    *o++ = BASE64_ALPHABET[(v >> 18) & 63];
    *o++ = BASE64_ALPHABET[(v >> 12) & 63];
    *o++ = BASE64_ALPHABET[(v >> 6) & 63];
    *o++ = BASE64_ALPHABET[v & 63];
  }
  const std::size_t rest = in.size() - i;
  if (rest > 0) {
    const std::uint32_t b1 = rest > 1 ? in[i + 1] : 0;
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (b1 << 8);
    o[0] = BASE64_ALPHABET[(v >> 18) & 63];
    o[1] = BASE64_ALPHABET[(v >> 12) & 63];
    if (rest > 1) o[2] = BASE64_ALPHABET[(v >> 6) & 63];
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  return Base64Encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace qor
