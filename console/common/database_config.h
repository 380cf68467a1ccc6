#pragma once
// dbconfig.txt: the database connection settings, five lines (host, port, user, password, database
// name), each "%s\r\n" in GBK. The password is kept in the protected form of protected_secret.h.

#include <cstddef>
#include <string>
#include <string_view>

#include "console/common/basic_config.h"

namespace qor {

inline constexpr const char* DATABASE_CONFIG_FILE_NAME = "dbconfig.txt";
// The file holds a secret: only its owner may read it.
inline constexpr unsigned DATABASE_CONFIG_FILE_MODE = 0600;
inline constexpr std::size_t DATABASE_CONFIG_MAX_BYTES = 64 * 1024;
// Each value is one word of at most this many GBK bytes.
inline constexpr std::size_t DATABASE_CONFIG_VALUE_MAX_BYTES = 511;
// The name the protected password is bound to; every reader of dbconfig.txt passes the same.
inline constexpr std::string_view DATABASE_PASSWORD_AAD = "password";

// Applies dbconfig.txt's bytes to config: line 1 host, 2 port, 3 user, 4 password, 5 database name,
// each the line's first word, an empty line giving an empty value. A missing line, or a word that is
// not GBK, leaves its value as it was. A protected password is decrypted with the key of keyPath; one
// that does not decrypt gives an empty password, never the protected word.
void ParseDatabaseConfig(std::string_view bytes, const std::string& keyPath, DatabaseConfig& config);
// Reads folder + "dbconfig.txt" (at most 64 KB) into config, the key from folder + "qorsecret.key".
// False when the file cannot be opened; config is then untouched.
bool LoadDatabaseConfig(const std::string& folder, DatabaseConfig& config);
// Replaces folder + "dbconfig.txt" as a whole, mode 0600, with the password protected (the key file
// is made at the first save of a non-empty password; an empty password is an empty line). False when
// the password cannot be protected or the file cannot be written: the old file is intact then, the
// password is never written in clear, and the caller tells the operator.
bool SaveDatabaseConfig(const std::string& folder, const DatabaseConfig& config);

// The operator's message for the first of host, user and database name (in the dialog's order) that
// holds a blank: dbconfig.txt keeps each as one word and would give back only its first. Empty when
// the three fit.
std::string CheckDatabaseSettings(const DatabaseConfig& config);

}  // namespace qor
