#pragma once
// Copying the billing database to a file of insert statements, one line a row, and playing such a
// file back. The tables and the form of each line come from the template file qorbackup.sql, and the
// connection from dbconfig.txt, both in the program folder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qor {

inline constexpr const char* BACKUP_TEXT_NO_DBCONFIG = "不能读取数据库属性配置文件(dbconfig.txt)!";
inline constexpr const char* BACKUP_TEXT_NO_TEMPLATES = "不能读取数据备份配置文件(qorbackup.sql)!";
inline constexpr const char* BACKUP_TEXT_NO_TARGET = "不能打开备份目标文件!";
inline constexpr const char* BACKUP_TEXT_NO_CONNECT = "不能连接数据库!";
inline constexpr const char* BACKUP_TEXT_DONE = "成功备份数据!";
inline constexpr const char* BACKUP_TEXT_FAILED = "备份数据失败!";
inline constexpr const char* BACKUP_TEXT_NO_TEMPLATE_LINES = "数据备份配置文件(qorbackup.sql)中没有任何数据表模板";
inline constexpr const char* RESTORE_TEXT_NO_MEMORY = "不能申请内存!";
inline constexpr const char* RESTORE_TEXT_NO_SOURCE = "不能打开数据文件!";
inline constexpr const char* RESTORE_TEXT_DONE = "恢复数据完成!";
inline constexpr const char* RESTORE_TEXT_PARTIAL = "恢复数据完成，但有数据未能恢复！";
// A restore goes into empty tables only: into a table that holds rows it would add every row of the
// file again (a table without a key takes them all). The tables follow on the next line.
inline constexpr const char* RESTORE_TEXT_TABLES_HOLD_ROWS =
    "数据恢复只能用于刚安装的新系统！以下数据表中已有数据，没有恢复任何数据：";
// Whether a table holds rows could not be asked; the table and the server's words follow.
inline constexpr const char* RESTORE_TEXT_CHECK_FAILED = "不能检查数据表中是否已有数据，没有恢复任何数据！";
inline constexpr const char* RESTORE_TEXT_READ_FAILED = "读取数据文件出错，没有恢复任何数据！";
// The first read found a line the backup cannot have written (the file was cut, or damaged): the
// first such line and why follow on the next line.
inline constexpr const char* RESTORE_TEXT_DAMAGED = "数据文件不完整或已损坏，没有恢复任何数据！";
// Why a backup failed, after BACKUP_TEXT_FAILED: the system's reason follows.
inline constexpr const char* BACKUP_TEXT_WRITE_FAILED = "写入备份文件出错：";

// The longest line of a data file: the longest statement a server with the default largest packet
// (max_allowed_packet, 16 MiB) runs, since the packet carries the command byte with the statement
// and must stay below the limit. The backup refuses to write a longer line, which the restore would
// skip, so that a file it calls done restores whole.
inline constexpr std::size_t RESTORE_MAX_LINE_BYTES = 16 * 1024 * 1024 - 2;

struct BackupOutcome {
  bool ok = false;
  std::size_t tables = 0;   // tables read whole
  std::uint64_t rows = 0;   // lines written
  std::string message;      // what the operator is shown
};

struct RestoreOutcome {
  bool ok = false;               // every line ran
  std::uint64_t run = 0;         // lines the server took
  std::uint64_t refused = 0;     // lines the server refused
  std::uint64_t unmatched = 0;   // lines that are not a template's
  std::uint64_t tooLong = 0;     // lines over the limit, and a last line without its end
  std::uint64_t firstFailureLine = 0;  // 1-based; 0 when nothing failed
  std::string firstFailure;      // the server's text or the reason
  std::vector<std::string> tablesWithRows;  // the file's tables that held rows: nothing was run
  std::string message;
};

// Backs the database up into targetPath: a temporary file beside it, mode 0600, renamed over it only
// when every table was read and every write succeeded. Any failure leaves an existing file as it was.
// A failed backup says why after BACKUP_TEXT_FAILED: a template file without any template, a row
// whose line would pass RESTORE_MAX_LINE_BYTES, the table and the server's words, or the system's
// reason for a write that failed (a full disk).
BackupOutcome BackupDatabase(const std::string& folder, const std::string& targetPath);

// Runs every line of sourcePath, each of which must match a template. The file is read through once
// first: when a line is one the backup cannot have written (a last line without its end, a line too
// long, a line of no template), the file was cut or damaged and nothing is run, the message naming
// the first such line; when a table its lines go into already holds a row, nothing is run and the
// message names every such table (a table the database lacks counts as empty; its lines are refused).
// The check and the run are not one transaction: rows written meanwhile by another client stay. A
// file cut just after a whole line cannot be told from a backup of fewer rows.
RestoreOutcome RestoreDatabase(const std::string& folder, const std::string& sourcePath);

// The lines of a data file: a line ends at LF, a CR just before it is dropped. A line longer than
// maxLine is skipped whole and reported as too long; the piece after the last LF is incomplete.
class BackupLineReader {
 public:
  enum class Status { Line, TooLong, Incomplete, End, ReadError };

  BackupLineReader(int fd, std::size_t readSize = 1 << 20, std::size_t maxLine = RESTORE_MAX_LINE_BYTES);
  // The next line into line (its bytes without the end); the status says what was read.
  Status Next(std::string& line);
  // The number of the line Next() returned last, from 1.
  std::uint64_t LineNumber() const { return lineNumber_; }

 private:
  bool Fill();

  int fd_;
  std::size_t readSize_;
  std::size_t maxLine_;
  std::string buffer_;
  std::size_t start_ = 0;    // first byte of the current line in buffer_
  std::size_t scanned_ = 0;  // bytes from start_ already searched for LF
  bool eof_ = false;
  bool skipping_ = false;
  std::uint64_t lineNumber_ = 0;
};

}  // namespace qor
