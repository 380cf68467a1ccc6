#pragma once
// The backup's template file and the lines it allows: each template is one table's insert statement
// with a quoted placeholder per column, and a data line is a template with each placeholder replaced
// by NULL or one quoted literal.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

inline constexpr const char* BACKUP_TEMPLATE_FILE_NAME = "qorbackup.sql";
inline constexpr std::size_t BACKUP_TEMPLATE_MAX_BYTES = 1024 * 1024;

// The text between "insert into " and " values" is the table name, optionally followed by the list of
// its columns in parentheses, "history(ipaddr,userid,...)": the backup then reads those columns (an
// invisible column among them) instead of "select *". A table's first template is the one the backup
// writes; a later template of the same table lets the restore run the lines of older backups.
struct BackupTemplate {
  std::string table;                  // the table name
  std::vector<std::string> columns;   // the column list; empty for the table's own column order
  std::vector<std::string> segments;  // the fixed text around the placeholders: placeholders + 1 pieces
  bool valid = false;  // a plain table name, plain column names as many as placeholders, no "%s" outside
                       // a quoted placeholder
  std::size_t Placeholders() const { return segments.empty() ? 0 : segments.size() - 1; }
};

// The templates of the file's lines, in order. Lines end at CR LF or at LF alone; the piece after the
// last line end is ignored, and so is every line that is not a template.
std::vector<BackupTemplate> ParseBackupTemplates(std::string_view bytes);

// True when line is one valid template with each placeholder replaced by NULL or a single quoted
// literal (a "'", bytes in which "\" takes the next byte with it, a "'"), and nothing else.
bool MatchBackupLine(const std::vector<BackupTemplate>& templates, std::string_view line);
// The first template that line matches as MatchBackupLine says; nullptr when none does.
const BackupTemplate* MatchingBackupTemplate(const std::vector<BackupTemplate>& templates, std::string_view line);

}  // namespace qor
