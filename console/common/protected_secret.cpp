#include "console/common/protected_secret.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "console/common/base64.h"

namespace qor {
namespace {

constexpr std::size_t KEY_BYTES = 32;    // AES-256
constexpr std::size_t NONCE_BYTES = 12;  // the GCM nonce length without extra hashing (NIST SP 800-38D)
constexpr std::size_t TAG_BYTES = 16;

// The key in memory, wiped when it goes out of scope.
struct SecretKey {
  std::array<unsigned char, KEY_BYTES> bytes{};
  ~SecretKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict RFC 4648 section 4 decoding: whole quanta, padding only at the end. Nothing otherwise.
std::optional<std::vector<unsigned char>> Base64Decode(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int pad = 0;
    if (last && in[i + 3] == '=') pad = in[i + 2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int d = 0;
      if (k < 4 - static_cast<std::size_t>(pad)) {
        d = Base64Value(in[i + k]);
        if (d < 0) return std::nullopt;
      }
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<unsigned char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<unsigned char>(v >> 8));
    if (pad < 1) out.push_back(static_cast<unsigned char>(v));
  }
  return out;
}

bool ReadExact(int fd, unsigned char* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::read(fd, buf + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool WriteExact(int fd, const unsigned char* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, buf + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

enum class KeyLoad { Loaded, Missing, Refused };

// Reads the key file. A key that anyone but its owner could read or replace protects nothing, so
// such a file is refused rather than used.
KeyLoad LoadKey(const std::string& keyPath, SecretKey& key) {
  const int fd = ::open(keyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? KeyLoad::Missing : KeyLoad::Refused;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) == 0 &&
            st.st_size == static_cast<off_t>(KEY_BYTES);
  ok = ok && ReadExact(fd, key.bytes.data(), key.bytes.size());
  ::close(fd);
  return ok ? KeyLoad::Loaded : KeyLoad::Refused;
}

// Makes a new key file. O_EXCL: a key that appeared meanwhile is never overwritten, since secrets
// protected with it would be lost.
bool CreateKey(const std::string& keyPath) {
  SecretKey key;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) return false;
  const int fd = ::open(keyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST;
  bool ok = ::fchmod(fd, 0600) == 0 && WriteExact(fd, key.bytes.data(), key.bytes.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(keyPath.c_str());
    return false;
  }
  const std::size_t slash = keyPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : keyPath.substr(0, slash + 1);
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::optional<std::vector<unsigned char>> Encrypt(const SecretKey& key, std::string_view plain,
                                                  std::string_view aad) {
  std::vector<unsigned char> out(NONCE_BYTES + plain.size() + TAG_BYTES);
  if (RAND_bytes(out.data(), static_cast<int>(NONCE_BYTES)) != 1) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  int len = 0;
  int total = 0;
  unsigned char* ct = out.data() + NONCE_BYTES;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_BYTES), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), ct, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1) {
    return std::nullopt;
  }
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), ct + total, &len) != 1) return std::nullopt;
  total += len;
  if (static_cast<std::size_t>(total) != plain.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_BYTES), ct + total) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> Decrypt(const SecretKey& key, std::vector<unsigned char>& sealed, std::string_view aad) {
  if (sealed.size() < NONCE_BYTES + TAG_BYTES) return std::nullopt;
  const std::size_t ctLen = sealed.size() - NONCE_BYTES - TAG_BYTES;
  unsigned char* ct = sealed.data() + NONCE_BYTES;
  unsigned char* tag = ct + ctLen;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  std::string plain(ctLen, '\0');
  int len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_BYTES), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), sealed.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, ct,
                        static_cast<int>(ctLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_BYTES), tag) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  int finalLen = 0;
  // The tag is checked here: a failure means a damaged word, another key or another value's name.
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &finalLen) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace

bool IsProtectedSecret(std::string_view word) { return word.starts_with(PROTECTED_SECRET_PREFIX); }

std::optional<std::string> ProtectSecret(std::string_view plain, const std::string& keyPath, std::string_view aad) {
  SecretKey key;
  KeyLoad state = LoadKey(keyPath, key);
  if (state == KeyLoad::Missing) {
    if (!CreateKey(keyPath)) return std::nullopt;
    state = LoadKey(keyPath, key);
  }
  if (state != KeyLoad::Loaded) return std::nullopt;
  auto sealed = Encrypt(key, plain, aad);
  if (!sealed) return std::nullopt;
  return std::string(PROTECTED_SECRET_PREFIX) + Base64Encode(std::span<const std::uint8_t>(sealed->data(), sealed->size()));
}

std::string UnprotectSecret(std::string_view word, const std::string& keyPath, std::string_view aad) {
  if (!IsProtectedSecret(word)) return std::string(word);
  auto sealed = Base64Decode(word.substr(PROTECTED_SECRET_PREFIX.size()));
  if (!sealed) return {};
  SecretKey key;
  if (LoadKey(keyPath, key) != KeyLoad::Loaded) return {};
  auto plain = Decrypt(key, *sealed, aad);
  return plain ? std::move(*plain) : std::string();
}

}  // namespace qor
