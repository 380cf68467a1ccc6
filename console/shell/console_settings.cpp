#include "console/shell/console_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>

#include "console/shell/console_lock.h"

namespace qor {

CConsoleSettings::CConsoleSettings(std::string iniPath) : path_(std::move(iniPath)) {}

std::uint32_t CConsoleSettings::ReadUnlockDigest() const {
  const QSettings ini(QString::fromStdString(path_), QSettings::IniFormat);
  if (ini.status() != QSettings::NoError) return UnlockDigest("");
  bool ok = false;
  const std::uint32_t value = ini.value("CurrentMask").toString().trimmed().toUInt(&ok, 10);
  return ok && value != 0 ? value : UnlockDigest("");
}

bool CConsoleSettings::WriteUnlockDigest(std::uint32_t digest) {
  // The digest gives the password's byte sum away, so only the owner may read the file: create it
  // 0600 before QSettings writes it (a rewrite keeps the mode of the file it replaces).
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  {
    QSettings ini(QString::fromStdString(path_), QSettings::IniFormat);
    ini.setValue("CurrentMask", static_cast<qulonglong>(digest));
    ini.sync();
    if (ini.status() != QSettings::NoError) return false;
  }
  if (::chmod(path_.c_str(), 0600) != 0) return false;
  return ReadUnlockDigest() == digest;
}

std::string CConsoleSettings::Text(const char* key, const char* fallback) const {
  const QSettings ini(QString::fromStdString(path_), QSettings::IniFormat);
  const QString value = ini.status() == QSettings::NoError ? ini.value(key).toString().trimmed() : QString();
  return value.isEmpty() ? std::string(fallback) : value.toStdString();
}

std::string CConsoleSettings::HomePage() const { return Text("HomePage", "http://localhost/"); }

std::string CConsoleSettings::HttpdConf() const { return Text("HttpdConf", "/etc/apache2/apache2.conf"); }

std::string CConsoleSettings::PhpIni() const { return Text("PhpIni", "/etc/php/8.2/apache2/php.ini"); }

WebFilePaths CConsoleSettings::WebFiles(const std::string& sysroot) const {
  auto under = [&sysroot](std::string path) {
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    return sysroot + path;
  };
  return {under(HttpdConf()), under(PhpIni())};
}

}  // namespace qor
