#pragma once
// The one protected form of a secret kept in a settings file (the database password of dbconfig.txt,
// the RADIUS shared secrets): "QS1:" + Base64(12-byte nonce || AES-256-GCM ciphertext || 16-byte tag),
// a single word without blanks so that the files' line formats hold. The 32-byte key lives in a key
// file of the program folder that only its owner may read.

#include <optional>
#include <string>
#include <string_view>

namespace qor {

// The prefix that marks a protected word; a word without it is a secret in clear.
inline constexpr std::string_view PROTECTED_SECRET_PREFIX = "QS1:";
// The key file's name in the program folder.
inline constexpr const char* SECRET_KEY_FILE_NAME = "qorsecret.key";

// True when the word carries the protected form's prefix (whether or not it decrypts).
bool IsProtectedSecret(std::string_view word);

// Protects plain (any bytes) with the key of keyPath, binding it to aad (the value's name, so that a
// word copied to another value does not decrypt there). Creates the key file (32 random bytes,
// O_EXCL, mode 0600) when it does not exist. Nothing when the key file is refused (not a regular
// file, not owned by this user, readable or writable by group or others, not 32 bytes) or cannot be
// created, or when the cipher fails; an existing key is never replaced.
std::optional<std::string> ProtectSecret(std::string_view plain, const std::string& keyPath, std::string_view aad);

// The secret of a settings word: a word without the prefix is returned as it stands (a clear secret
// written by setup or by hand); a protected word is decrypted with the key of keyPath and aad. A
// protected word that does not decrypt (damaged, other key, other aad, missing or refused key file)
// gives the empty text, never the word itself. Never creates the key file.
std::string UnprotectSecret(std::string_view word, const std::string& keyPath, std::string_view aad);

}  // namespace qor
