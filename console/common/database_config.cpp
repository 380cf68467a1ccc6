#include "console/common/database_config.h"

#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "console/common/gbk.h"
#include "console/common/protected_secret.h"
#include "console/common/settings_file.h"

namespace qor {
namespace {

constexpr int PASSWORD_LINE = 4;

}  // namespace

void ParseDatabaseConfig(std::string_view bytes, const std::string& keyPath, DatabaseConfig& config) {
  std::string* const values[] = {&config.host, &config.port, &config.user, &config.password, &config.database};
  const std::vector<std::string_view> lines = SplitSettingsLines(bytes);
  for (std::size_t i = 0; i < std::size(values) && i < lines.size(); ++i) {
    std::string word(FirstWordOfLine(lines[i]));
    if (i + 1 == PASSWORD_LINE && IsProtectedSecret(word)) {
      // The protected form wraps the password's GBK bytes; blanks may stand inside it.
      std::string plain = UnprotectSecret(word, keyPath, DATABASE_PASSWORD_AAD);
      const std::string cut = GbkCut(plain, DATABASE_CONFIG_VALUE_MAX_BYTES);
      config.password = cut.find('\0') == std::string::npos ? Utf8FromGbk(cut) : std::string();
      continue;
    }
    if (word.empty()) {
      values[i]->clear();  // an empty line is an empty value, so an empty password survives
      continue;
    }
    if (auto text = SettingsTextFromWord(word, DATABASE_CONFIG_VALUE_MAX_BYTES)) *values[i] = std::move(*text);
  }
}

bool LoadDatabaseConfig(const std::string& folder, DatabaseConfig& config) {
  SettingsReader reader(folder + DATABASE_CONFIG_FILE_NAME, DATABASE_CONFIG_MAX_BYTES);
  if (!reader.Found()) return false;
  ParseDatabaseConfig(reader.Bytes(), folder + SECRET_KEY_FILE_NAME, config);
  return true;
}

bool SaveDatabaseConfig(const std::string& folder, const DatabaseConfig& config) {
  std::string password;
  if (!config.password.empty()) {
    auto word = ProtectSecret(GbkFromUtf8(config.password), folder + SECRET_KEY_FILE_NAME, DATABASE_PASSWORD_AAD);
    if (!word) return false;
    password = std::move(*word);
  }
  SettingsWriter out;
  out.Line(CutAtLineEnd(config.host));
  out.Line(CutAtLineEnd(config.port));
  out.Line(CutAtLineEnd(config.user));
  out.Raw(password);
  out.Raw("\r\n");
  out.Line(CutAtLineEnd(config.database));
  return out.Commit(folder + DATABASE_CONFIG_FILE_NAME, DATABASE_CONFIG_FILE_MODE);
}

std::string CheckDatabaseSettings(const DatabaseConfig& config) {
  const std::pair<const std::string*, const char*> words[] = {
      {&config.host, "MySQL服务器主机不能含有空格!"},
      {&config.user, "MySQL连接用户不能含有空格!"},
      {&config.database, "MySQL数据库不能含有空格!"},
  };
  for (const auto& [value, message] : words) {
    if (value->find_first_of(" \t\r\n\v\f") != std::string::npos) return message;
  }
  return {};
}

}  // namespace qor
