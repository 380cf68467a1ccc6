#include "login-client/login_settings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include "console/common/gbk.h"
#include "console/common/login_protocol.h"
#include "console/common/program_folder.h"
#include "console/common/protected_secret.h"
#include "console/common/settings_file.h"

namespace qor {
namespace {

constexpr char KEY_SERVER[] = "QORSERVER";
constexpr char KEY_NAME[] = "QORUID";
constexpr char KEY_PASSWORD[] = "QORPWD";
constexpr char KEY_SAVE[] = "QORSAVE";
constexpr char SAVE_ON[] = "TRUE";

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The key's folder is the user's alone (0700), so that nobody else can even list it.
void MakeKeyFolder(const std::string& keyPath) {
  const std::string folder = FolderOf(keyPath);
  QDir().mkpath(QString::fromStdString(FolderOf(folder)));
  ::mkdir(folder.c_str(), 0700);
}

// The INI file exists with mode 0600 before QSettings writes it: its atomic save keeps the mode of
// the file it replaces, so the values are never readable by others, not even for a moment.
void PrepareIniFile(const std::string& iniPath) {
  QDir().mkpath(QString::fromStdString(FolderOf(iniPath)));
  const int fd = ::open(iniPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

LoginSettingsPaths DefaultLoginSettingsPaths() {
  LoginSettingsPaths paths;
  paths.programFolder = ProgramFolder();
  const std::string config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
  const std::string data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
  paths.iniPath = config + "/Qor/QorLogin.ini";
  paths.keyPath = data + "/Qor/QorLogin.key";
  return paths;
}

std::optional<std::uint32_t> ParseServerAddress(std::string_view text) {
  const std::string copy(text);  // inet_pton needs a terminated text; an embedded NUL fails below
  if (copy.find('\0') != std::string::npos) return std::nullopt;
  in_addr address{};
  if (::inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
  return address.s_addr;
}

std::string CheckServerAddressText(std::string_view text, std::string* address) {
  const std::string trimmed = TrimBlanks(text);
  if (address != nullptr) *address = trimmed;
  if (trimmed.empty()) return "必须输入服务器IP地址";
  if (!ParseServerAddress(trimmed)) return "无效IP地址";
  return {};
}

CLoginSettings::CLoginSettings(LoginSettingsPaths paths) : paths_(std::move(paths)) {}

void CLoginSettings::Load() {
  loginPort_ = ReadLoginPort(paths_.programFolder);
  serverAddress_ = ReadValue(KEY_SERVER).value_or("");
  if (serverAddress_.empty()) {
    SettingsReader file(paths_.programFolder + SERVER_IP_FILE_NAME, 4096);
    const auto word = file.NextWord();
    if (word && ParseServerAddress(*word)) serverAddress_ = *word;
  }
  loginName_ = ReadValue(KEY_NAME).value_or("");
  password_ = UnprotectSecret(ReadValue(KEY_PASSWORD).value_or(""), paths_.keyPath, SAVED_PASSWORD_AAD);
  saveAccount_ = ReadValue(KEY_SAVE).value_or("") == SAVE_ON;
}

void CLoginSettings::SetServerAddress(const std::string& text) {
  serverAddress_ = text;
  WriteValues({{KEY_SERVER, text}});
}

bool CLoginSettings::StoreAccount(const std::string& name, const std::string& password, bool save) {
  if (!save) {
    loginName_.clear();
    password_.clear();
    saveAccount_ = false;
    return WriteValues({{KEY_NAME, ""}, {KEY_PASSWORD, ""}, {KEY_SAVE, ""}});
  }
  MakeKeyFolder(paths_.keyPath);
  const auto sealed = ProtectSecret(password, paths_.keyPath, SAVED_PASSWORD_AAD);
  loginName_ = name;
  password_ = sealed ? password : std::string();
  saveAccount_ = true;
  return WriteValues({{KEY_NAME, name}, {KEY_PASSWORD, sealed.value_or("")}, {KEY_SAVE, SAVE_ON}});
}

std::optional<std::string> CLoginSettings::ReadValue(const char* name) const {
  QSettings settings(QString::fromStdString(paths_.iniPath), QSettings::IniFormat);
  const QVariant value = settings.value(QString::fromLatin1(name));
  if (!value.isValid()) return std::nullopt;
  // An unquoted value holding commas reads back as a list; as a registry text it was one string.
  const QString text = value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                                 : value.toString();
  std::string utf8 = text.toStdString();
  if (GbkFromUtf8(utf8).size() > LOGIN_VALUE_MAX_BYTES) return std::nullopt;
  return utf8;
}

bool CLoginSettings::WriteValues(std::initializer_list<std::pair<const char*, std::string>> values) const {
  PrepareIniFile(paths_.iniPath);
  QSettings settings(QString::fromStdString(paths_.iniPath), QSettings::IniFormat);
  for (const auto& [name, text] : values) settings.setValue(QString::fromLatin1(name), QString::fromStdString(text));
  settings.sync();
  ::chmod(paths_.iniPath.c_str(), 0600);
  return settings.status() == QSettings::NoError;
}

}  // namespace qor
