#pragma once
// qormonitor.ini in the program folder: the few settings that the console kept in the registry or
// that have no file of their own. The lock digest keeps its registry name, CurrentMask.

#include <cstdint>
#include <string>

#include "console/shell/nic_configurator.h"

namespace qor {

class CConsoleSettings {
 public:
  // iniPath: the full path of qormonitor.ini.
  explicit CConsoleSettings(std::string iniPath);

  // The stored digest of the lock password. A missing or unreadable file, a missing value, text, or 0
  // all give the digest of the empty password.
  std::uint32_t ReadUnlockDigest() const;
  // Stores the digest; the file gets mode 0600. False when it cannot be written; the old digest stays.
  bool WriteUnlockDigest(std::uint32_t digest);

  // The product's home page; "http://localhost/", the local portal, unless set.
  std::string HomePage() const;
  // The web server's and PHP's configuration files, relative to the system root: HttpdConf and PhpIni,
  // by default /etc/apache2/apache2.conf and /etc/php/8.2/apache2/php.ini.
  std::string HttpdConf() const;
  std::string PhpIni() const;
  // Both web files under sysroot (which ends in "/").
  WebFilePaths WebFiles(const std::string& sysroot) const;

  const std::string& Path() const { return path_; }

 private:
  std::string Text(const char* key, const char* fallback) const;
  std::string path_;
};

}  // namespace qor
