#pragma once
// What QorLogin reads before the user logs in and keeps between runs: the login port (qorport.txt),
// the server address (QORSERVER, else serverip.txt) and the saved account (QORUID, QORPWD, QORSAVE).
// The four values keep the names they had as registry values; they live in the user's
// $XDG_CONFIG_HOME/Qor/QorLogin.ini (the file QSettings(IniFormat, UserScope, "Qor", "QorLogin")
// uses), mode 0600.
//
// The saved password is never written in clear: QORPWD holds the protected form of console/common
// with a key of the user's own in $XDG_DATA_HOME/Qor/QorLogin.key. That guards it against anyone who
// holds only the settings file, not against someone who can read all of the user's files.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "console/common/settings_file.h"
#include <utility>

namespace qor {

// Where the values live; tests point them at temporary folders.
struct LoginSettingsPaths {
  std::string programFolder;  // ends in "/": qorport.txt, serverip.txt, mac.dat
  std::string iniPath;        // the four values
  std::string keyPath;        // the key of the saved password
};

// The program folder, and the INI and key paths under the user's XDG configuration and data folders
// ($XDG_CONFIG_HOME, else ~/.config; $XDG_DATA_HOME, else ~/.local/share), read at the call.
LoginSettingsPaths DefaultLoginSettingsPaths();

// A stored value longer than this (in GBK bytes, the registry's text) counts as not read.
inline constexpr std::size_t LOGIN_VALUE_MAX_BYTES = 499;
// The authenticated data bound to the protected password, so that the word is useless in another value.
inline constexpr std::string_view SAVED_PASSWORD_AAD = "QORPWD";
// The name of the fallback server-address file in the program folder.
inline constexpr char SERVER_IP_FILE_NAME[] = "serverip.txt";

// A strict dotted IPv4 address as inet_pton reads it (four decimal parts, no leading zeros, nothing
// else), network byte order; nothing otherwise.
std::optional<std::uint32_t> ParseServerAddress(std::string_view text);

// The server address dialog's check of its text: the text trimmed of blanks at both ends goes to
// *address; the refusal text ("必须输入服务器IP地址", "无效IP地址"), or empty when the address is
// good.
std::string CheckServerAddressText(std::string_view text, std::string* address);


class CLoginSettings {
 public:
  explicit CLoginSettings(LoginSettingsPaths paths);

  // Reads everything once, at the dialog's start: the login port; QORSERVER, or when that is
  // missing or empty the first word of serverip.txt when it is a dotted address (not written back);
  // QORUID; QORPWD (a clear value as it stands, a protected one decrypted, a damaged one empty);
  // QORSAVE equal to "TRUE". Missing values stay empty.
  void Load();

  std::uint16_t LoginPort() const { return loginPort_; }
  const std::string& ServerAddress() const { return serverAddress_; }
  const std::string& LoginName() const { return loginName_; }
  const std::string& Password() const { return password_; }
  bool SaveAccount() const { return saveAccount_; }
  const LoginSettingsPaths& Paths() const { return paths_; }

  // The server address dialog was confirmed: the address becomes text and is written to QORSERVER.
  void SetServerAddress(const std::string& text);

  // After a successful login. With save set: QORUID = name, QORPWD = the protected password,
  // QORSAVE = "TRUE"; when the key file is refused or cannot be made, QORPWD is emptied instead (the
  // password is then not saved, never in clear). With save cleared all three become empty texts.
  // False when the INI file could not be written.
  bool StoreAccount(const std::string& name, const std::string& password, bool save);

 private:
  std::optional<std::string> ReadValue(const char* name) const;
  bool WriteValues(std::initializer_list<std::pair<const char*, std::string>> values) const;

  LoginSettingsPaths paths_;
  std::uint16_t loginPort_ = 80;
  std::string serverAddress_;
  std::string loginName_;
  std::string password_;
  bool saveAccount_ = false;
};

}  // namespace qor
