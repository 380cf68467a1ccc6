#include "backup/backup_templates.h"

namespace qor {
namespace {

constexpr std::string_view INSERT_INTO = "insert into ";
constexpr std::string_view VALUES = " values";
constexpr std::string_view PLACEHOLDER = "'%s'";

// A table or column name as the templates write it: letters, digits and "_".
bool IsTableName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

BackupTemplate ParseLine(std::string_view line, bool& isTemplate) {
  BackupTemplate t;
  isTemplate = false;
  const std::size_t insert = line.find(INSERT_INTO);
  if (insert == std::string_view::npos) return t;
  const std::size_t nameStart = insert + INSERT_INTO.size();
  const std::size_t values = line.find(VALUES, nameStart);
  if (values == std::string_view::npos) return t;
  isTemplate = true;
  std::string_view target = line.substr(nameStart, values - nameStart);
  bool columnsValid = true;
  if (const std::size_t open = target.find('('); open != std::string_view::npos) {
    std::string_view list = target.substr(open + 1);
    target = target.substr(0, open);
    columnsValid = !list.empty() && list.back() == ')';
    if (columnsValid) list.remove_suffix(1);
    while (columnsValid) {
      const std::size_t comma = list.find(',');
      const std::string_view column = list.substr(0, comma);
      columnsValid = IsTableName(column);
      t.columns.emplace_back(column);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  t.table = std::string(target);
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = line.find(PLACEHOLDER, from);
    if (at == std::string_view::npos) break;
    t.segments.emplace_back(line.substr(from, at - from));
    from = at + PLACEHOLDER.size();
  }
  t.segments.emplace_back(line.substr(from));
  t.valid = IsTableName(t.table) && columnsValid && (t.columns.empty() || t.columns.size() == t.Placeholders());
  for (const std::string& s : t.segments) {
    if (s.find("%s") != std::string::npos) t.valid = false;
  }
  return t;
}

// Reads one quoted literal at pos; pos moves past its closing quote. False when there is none.
bool SkipLiteral(std::string_view line, std::size_t& pos) {
  if (pos >= line.size() || line[pos] != '\'') return false;
  ++pos;
  while (pos < line.size()) {
    const char c = line[pos];
    if (c == '\\') {
      if (pos + 1 >= line.size()) return false;
      pos += 2;
    } else if (c == '\'') {
      ++pos;
      return true;
    } else {
      ++pos;
    }
  }
  return false;
}

bool Matches(const BackupTemplate& t, std::string_view line) {
  if (!t.valid || line.substr(0, t.segments[0].size()) != t.segments[0]) return false;
  std::size_t pos = t.segments[0].size();
  for (std::size_t i = 1; i < t.segments.size(); ++i) {
    if (line.substr(pos, 4) == "NULL") {
      pos += 4;
    } else if (!SkipLiteral(line, pos)) {
      return false;
    }
    const std::string& fixed = t.segments[i];
    if (line.substr(pos, fixed.size()) != fixed) return false;
    pos += fixed.size();
  }
  return pos == line.size();
}

}  // namespace

std::vector<BackupTemplate> ParseBackupTemplates(std::string_view bytes) {
  std::vector<BackupTemplate> templates;
  std::size_t from = 0;
  for (;;) {
    // The file is written with CR LF; one that went through a tool that keeps LF alone holds the same
    // templates, so LF ends a line and a CR before it is dropped.
    const std::size_t end = bytes.find('\n', from);
    if (end == std::string_view::npos) break;
    std::string_view line = bytes.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool isTemplate = false;
    BackupTemplate t = ParseLine(line, isTemplate);
    if (isTemplate) templates.push_back(std::move(t));
    from = end + 1;
  }
  return templates;
}

const BackupTemplate* MatchingBackupTemplate(const std::vector<BackupTemplate>& templates, std::string_view line) {
  for (const BackupTemplate& t : templates) {
    if (Matches(t, line)) return &t;
  }
  return nullptr;
}

bool MatchBackupLine(const std::vector<BackupTemplate>& templates, std::string_view line) {
  return MatchingBackupTemplate(templates, line) != nullptr;
}

}  // namespace qor
