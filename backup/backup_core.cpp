#include "backup/backup_core.h"

#include <fcntl.h>
#include <mysqld_error.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "backup/backup_templates.h"
#include "console/common/basic_config.h"
#include "console/common/database_config.h"
#include "console/common/gbk.h"
#include "console/common/settings_file.h"
#include "console/common/write_file_whole.h"
#include "console/database/pinned_session.h"
#include "console/database/sql_result.h"
#include "console/database/sql_statement.h"

namespace qor {
namespace {

// Lines are collected and written in pieces of about this size.
constexpr std::size_t WRITE_CHUNK_BYTES = 1024 * 1024;

bool ReadTemplates(const std::string& folder, std::vector<BackupTemplate>& templates) {
  SettingsReader reader(folder + BACKUP_TEMPLATE_FILE_NAME, BACKUP_TEMPLATE_MAX_BYTES + 1);
  if (!reader.Found() || reader.Bytes().size() > BACKUP_TEMPLATE_MAX_BYTES) return false;
  templates = ParseBackupTemplates(reader.Bytes());
  return true;
}

DbLogin LoginOf(const DatabaseConfig& config) {
  return DbLogin{config.host, config.port, config.user, config.password, config.database};
}

struct Connection {
  MYSQL* conn = nullptr;
  ~Connection() {
    if (conn != nullptr) mysql_close(conn);
  }
};

class ChunkWriter {
 public:
  explicit ChunkWriter(QSaveFile& file) : file_(file) { chunk_.reserve(WRITE_CHUNK_BYTES + 64 * 1024); }
  bool Add(const std::string& line) {
    chunk_ += line;
    chunk_ += "\r\n";
    return chunk_.size() < WRITE_CHUNK_BYTES || Flush();
  }
  // Written past Qt's buffer straight to the file, so that a failed write keeps the system's reason
  // (Qt reports a short write without one); the commit then syncs and renames.
  bool Flush() {
    if (chunk_.empty()) return true;
    errno = 0;
    const bool ok = WriteFdWhole(file_.handle(), chunk_);
    if (!ok && error_ == 0) error_ = errno != 0 ? errno : EIO;
    chunk_.clear();
    return ok;
  }
  // The system's error of the first write that failed; 0 when none did.
  int Error() const { return error_; }

 private:
  QSaveFile& file_;
  std::string chunk_;
  int error_ = 0;
};

std::string WriteFailure(const std::string& reason) { return std::string(BACKUP_TEXT_WRITE_FAILED) + reason; }

// Writes one line per row of the template's table, in the server's order. False when the table cannot
// be read whole, its columns do not match the placeholders, a line would be too long to restore (why
// then says so), or a write fails.
bool BackupTable(MYSQL* conn, const BackupTemplate& t, ChunkWriter& out, BackupOutcome& outcome, std::string& why) {
  if (!t.valid) {
    why = t.table + "：数据备份配置文件(qorbackup.sql)中的模板无效";
    return false;
  }
  // Named columns reach the invisible ones too (the console's key of a history row), which
  // "select *" leaves out.
  std::string columns;
  for (const std::string& c : t.columns) columns += (columns.empty() ? "`" : ",`") + c + "`";
  const std::string sql = "select " + (columns.empty() ? std::string("*") : columns) + " from `" + t.table + "`";
  if (mysql_real_query(conn, sql.data(), sql.size()) != 0) return false;
  MYSQL_RES* res = mysql_use_result(conn);
  if (res == nullptr) return false;
  const unsigned fields = mysql_num_fields(res);
  SqlResult rows(res);
  if (fields != t.Placeholders()) {
    why = t.table + "：数据表的列数与数据备份配置文件(qorbackup.sql)中的模板不符";
    return false;
  }
  std::uint64_t row = 0;
  while (rows.Next()) {
    ++row;
    SqlStatement line(conn);
    line.raw(t.segments[0]);
    for (unsigned i = 0; i < fields; ++i) {
      if (rows.IsNull(i)) {
        line.raw("NULL");
      } else {
        line.bytes(rows.Bytes(i));
      }
      line.raw(t.segments[i + 1]);
    }
    if (!line.Escaped()) return false;
    if (line.Str().size() > RESTORE_MAX_LINE_BYTES) {
      why = t.table + "表第" + std::to_string(row) + "行写成备份行有" + std::to_string(line.Str().size()) +
            "字节，超过恢复时每行" + std::to_string(RESTORE_MAX_LINE_BYTES) + "字节的上限";
      return false;
    }
    if (!out.Add(line.Str())) return false;
    ++outcome.rows;
  }
  return mysql_errno(conn) == 0;
}

std::string Format(const char* pattern, std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
                static_cast<unsigned long long>(c), static_cast<unsigned long long>(d));
  return text;
}

void Fail(RestoreOutcome& outcome, std::uint64_t& counter, std::uint64_t line, const std::string& why) {
  ++counter;
  if (outcome.firstFailureLine == 0) {
    outcome.firstFailureLine = line;
    outcome.firstFailure = why;
  }
}

void RunLines(MYSQL* conn, int fd, const std::vector<BackupTemplate>& templates, RestoreOutcome& outcome) {
  BackupLineReader reader(fd);
  std::string line;
  for (;;) {
    const BackupLineReader::Status status = reader.Next(line);
    const std::uint64_t number = reader.LineNumber();
    switch (status) {
      case BackupLineReader::Status::End:
        return;
      case BackupLineReader::Status::ReadError:
        Fail(outcome, outcome.tooLong, number + 1, "读取数据文件出错");
        return;
      case BackupLineReader::Status::TooLong:
        Fail(outcome, outcome.tooLong, number, "行过长");
        break;
      case BackupLineReader::Status::Incomplete:
        Fail(outcome, outcome.tooLong, number, "最后一行不完整");
        break;
      case BackupLineReader::Status::Line:
        if (!MatchBackupLine(templates, line)) {
          Fail(outcome, outcome.unmatched, number, "格式不符");
        } else if (mysql_real_query(conn, line.data(), line.size()) != 0) {
          Fail(outcome, outcome.refused, number, Utf8FromGbk(mysql_error(conn)));
        } else {
          ++outcome.run;
        }
        break;
    }
  }
}

// What the restore's first read found: the tables the file's lines go into, in the order of their
// first lines, and the lines the backup cannot have written, the first of them named.
struct FileSurvey {
  std::vector<std::string> tables;
  std::uint64_t damaged = 0;
  std::uint64_t firstDamagedLine = 0;
  const char* firstDamage = nullptr;
};

// Reads the file to its end; false when it cannot be read.
bool SurveyFile(int fd, const std::vector<BackupTemplate>& templates, FileSurvey& survey) {
  BackupLineReader reader(fd);
  std::string line;
  auto damaged = [&](const char* why) {
    if (survey.damaged++ == 0) {
      survey.firstDamagedLine = reader.LineNumber();
      survey.firstDamage = why;
    }
  };
  for (;;) {
    switch (reader.Next(line)) {
      case BackupLineReader::Status::End:
        return true;
      case BackupLineReader::Status::ReadError:
        return false;
      case BackupLineReader::Status::Line:
        if (const BackupTemplate* t = MatchingBackupTemplate(templates, line); t == nullptr) {
          damaged("格式不符");
        } else if (std::find(survey.tables.begin(), survey.tables.end(), t->table) == survey.tables.end()) {
          survey.tables.push_back(t->table);
        }
        break;
      case BackupLineReader::Status::TooLong:
        damaged("行过长");
        break;
      case BackupLineReader::Status::Incomplete:
        damaged("最后一行不完整");
        break;
    }
  }
}

// The tables among tables that hold a row. False, with the table and the server's words in error,
// when one cannot be asked.
bool TablesWithRows(MYSQL* conn, const std::vector<std::string>& tables, std::vector<std::string>& withRows,
                    std::string& error) {
  for (const std::string& t : tables) {
    // The name is a template's: letters, digits and "_" only.
    const std::string sql = "select 1 from `" + t + "` limit 1";
    MYSQL_RES* res = nullptr;
    if (mysql_real_query(conn, sql.data(), sql.size()) != 0 || (res = mysql_store_result(conn)) == nullptr) {
      // A table the database lacks holds nothing: the server refuses its lines one by one.
      if (mysql_errno(conn) == ER_NO_SUCH_TABLE) continue;
      error = t + "：" + Utf8FromGbk(mysql_error(conn));
      return false;
    }
    const bool rows = mysql_num_rows(res) > 0;
    mysql_free_result(res);
    if (rows) withRows.push_back(t);
  }
  return true;
}

std::string JoinedNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : "、") + n;
  return text;
}

// The restore once the file is open: the tables checked, then every line run. False when the
// outcome's message is already set (nothing was run).
bool RestoreFile(const DatabaseConfig& config, int fd, const std::vector<BackupTemplate>& templates,
                 RestoreOutcome& outcome) {
  FileSurvey survey;
  if (!SurveyFile(fd, templates, survey) || ::lseek(fd, 0, SEEK_SET) != 0) {
    outcome.message = RESTORE_TEXT_READ_FAILED;
    return false;
  }
  // A cut or damaged file would restore only part of the backup, and its tables would then hold rows
  // that keep the whole file out: nothing runs.
  if (survey.damaged > 0) {
    outcome.firstFailureLine = survey.firstDamagedLine;
    outcome.firstFailure = survey.firstDamage;
    outcome.message = std::string(RESTORE_TEXT_DAMAGED) + "\n第" + std::to_string(survey.firstDamagedLine) + "行：" +
                      survey.firstDamage;
    if (survey.damaged > 1) outcome.message += "（共" + std::to_string(survey.damaged) + "行有误）";
    return false;
  }
  const std::vector<std::string>& tables = survey.tables;
  std::string error;
  Connection db;
  db.conn = OpenPinnedSession(LoginOf(config), error);
  if (db.conn == nullptr) {
    outcome.message = BACKUP_TEXT_NO_CONNECT;
    return false;
  }
  // Restoring into a table that holds rows doubles them: every table is checked before a line runs.
  if (!TablesWithRows(db.conn, tables, outcome.tablesWithRows, error)) {
    outcome.message = std::string(RESTORE_TEXT_CHECK_FAILED) + "\n" + error;
    return false;
  }
  if (!outcome.tablesWithRows.empty()) {
    outcome.message = std::string(RESTORE_TEXT_TABLES_HOLD_ROWS) + "\n" + JoinedNames(outcome.tablesWithRows);
    return false;
  }
  RunLines(db.conn, fd, templates, outcome);
  return true;
}

// dbconfig.txt and the templates of the folder; the message to show when one of them cannot be read.
const char* LoadSettings(const std::string& folder, DatabaseConfig& config, std::vector<BackupTemplate>& templates) {
  if (!LoadDatabaseConfig(folder, config)) return BACKUP_TEXT_NO_DBCONFIG;
  if (!ReadTemplates(folder, templates)) return BACKUP_TEXT_NO_TEMPLATES;
  return nullptr;
}

}  // namespace

BackupOutcome BackupDatabase(const std::string& folder, const std::string& targetPath) {
  BackupOutcome outcome;
  DatabaseConfig config;
  std::vector<BackupTemplate> templates;
  if (const char* refusal = LoadSettings(folder, config, templates)) {
    outcome.message = refusal;
    return outcome;
  }
  // Without a template the backup would be an empty file over the previous one.
  if (templates.empty()) {
    outcome.message = std::string(BACKUP_TEXT_FAILED) + "\n" + BACKUP_TEXT_NO_TEMPLATE_LINES;
    return outcome;
  }
  // Nothing appears at the chosen path before the whole backup is written: a failure keeps the
  // previous backup as it was.
  QSaveFile file(QString::fromStdString(targetPath));
  if (!file.open(QIODevice::WriteOnly)) {
    outcome.message = std::string(BACKUP_TEXT_NO_TARGET) + "\n" + file.errorString().toStdString();
    return outcome;
  }
  // The file holds the accounts' passwords.
  if (::fchmod(file.handle(), 0600) != 0) {
    outcome.message = std::string(BACKUP_TEXT_NO_TARGET) + "\n" + std::strerror(errno);
    file.cancelWriting();
    return outcome;
  }
  std::string error;
  Connection db;
  db.conn = OpenPinnedSession(LoginOf(config), error);
  if (db.conn == nullptr) {
    file.cancelWriting();
    outcome.message = BACKUP_TEXT_NO_CONNECT;
    return outcome;
  }
  ChunkWriter out(file);
  bool ok = true;
  std::string why;
  std::vector<std::string> written;
  for (std::size_t i = 0; i < templates.size(); ++i) {
    const BackupTemplate& t = templates[i];
    // A table's later templates are for the lines of older backups: its rows are written once.
    if (std::find(written.begin(), written.end(), t.table) != written.end()) continue;
    if (!BackupTable(db.conn, t, out, outcome, why)) {
      // A column the template names is missing (a database the update script has not reached yet):
      // nothing of the table was written, and its next template, of the earlier form, reads it.
      const bool laterForm = std::any_of(templates.begin() + static_cast<std::ptrdiff_t>(i) + 1, templates.end(),
                                         [&](const BackupTemplate& later) { return later.table == t.table; });
      if (laterForm && mysql_errno(db.conn) == ER_BAD_FIELD_ERROR) continue;
      if (out.Error() != 0) {
        why = WriteFailure(std::strerror(out.Error()));
      } else if (why.empty()) {
        why = t.table + "：" + Utf8FromGbk(mysql_error(db.conn));
      }
      ok = false;
      break;
    }
    written.push_back(t.table);
    ++outcome.tables;
  }
  if (ok && !out.Flush()) {
    ok = false;
    why = WriteFailure(std::strerror(out.Error()));
  }
  // The commit syncs and renames: a full disk may first show here.
  errno = 0;
  if (ok && !file.commit()) {
    ok = false;
    why = WriteFailure(errno != 0 ? std::strerror(errno) : file.errorString().toStdString());
  }
  if (ok) {
    outcome.ok = true;
    outcome.message = BACKUP_TEXT_DONE;
  } else {
    file.cancelWriting();
    outcome.message = why.empty() ? std::string(BACKUP_TEXT_FAILED) : std::string(BACKUP_TEXT_FAILED) + "\n" + why;
  }
  return outcome;
}

RestoreOutcome RestoreDatabase(const std::string& folder, const std::string& sourcePath) {
  RestoreOutcome outcome;
  try {
    DatabaseConfig config;
    std::vector<BackupTemplate> templates;
    if (const char* refusal = LoadSettings(folder, config, templates)) {
      outcome.message = refusal;
      return outcome;
    }
    const int fd = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      outcome.message = RESTORE_TEXT_NO_SOURCE;
      return outcome;
    }
    bool ran = false;
    try {
      ran = RestoreFile(config, fd, templates, outcome);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    if (!ran) return outcome;
  } catch (const std::bad_alloc&) {
    RestoreOutcome failed;
    failed.message = RESTORE_TEXT_NO_MEMORY;
    return failed;
  }
  if (outcome.firstFailureLine == 0) {
    outcome.ok = true;
    outcome.message = RESTORE_TEXT_DONE;
  } else {
    outcome.message = std::string(RESTORE_TEXT_PARTIAL) + "\n" +
                      Format("成功%llu行，数据库拒绝%llu行，格式不符%llu行，过长或不完整%llu行。", outcome.run,
                             outcome.refused, outcome.unmatched, outcome.tooLong) +
                      "\n" + "第" + std::to_string(outcome.firstFailureLine) + "行：" + outcome.firstFailure;
  }
  return outcome;
}

BackupLineReader::BackupLineReader(int fd, std::size_t readSize, std::size_t maxLine)
    : fd_(fd), readSize_(readSize == 0 ? 1 : readSize), maxLine_(maxLine) {}

bool BackupLineReader::Fill() {
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  const std::size_t old = buffer_.size();
  buffer_.resize(old + readSize_);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + old, readSize_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      buffer_.resize(old);
      return false;
    }
    buffer_.resize(old + static_cast<std::size_t>(n));
    if (n == 0) eof_ = true;
    return true;
  }
}

BackupLineReader::Status BackupLineReader::Next(std::string& line) {
  // While skipping an over-long line, its bytes are dropped as they arrive, so memory stays bounded.
  for (;;) {
    const char* base = buffer_.data() + start_;
    const std::size_t avail = buffer_.size() - start_;
    const void* lf = avail > scanned_ ? std::memchr(base + scanned_, '\n', avail - scanned_) : nullptr;
    if (lf != nullptr) {
      const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
      std::size_t body = length;
      if (body > 0 && base[body - 1] == '\r') --body;
      ++lineNumber_;
      const bool tooLong = skipping_ || body > maxLine_;
      if (!tooLong) line.assign(base, body);
      start_ += length + 1;
      scanned_ = 0;
      skipping_ = false;
      return tooLong ? Status::TooLong : Status::Line;
    }
    scanned_ = avail;
    if (avail > maxLine_ + 1) {
      skipping_ = true;
      buffer_.clear();
      start_ = 0;
      scanned_ = 0;
    }
    if (eof_) {
      if (buffer_.size() == start_ && !skipping_) return Status::End;
      ++lineNumber_;
      const bool wasSkipping = skipping_;
      buffer_.clear();
      start_ = 0;
      scanned_ = 0;
      skipping_ = false;
      return wasSkipping ? Status::TooLong : Status::Incomplete;
    }
    if (!Fill()) return Status::ReadError;
  }
}

}  // namespace qor
