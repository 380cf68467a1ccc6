#include "console/database/pending_journal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "console/common/write_file_whole.h"

namespace qor {
namespace {

// The journal holds user ids and addresses: its owner alone reads it.
constexpr unsigned JOURNAL_MODE = 0600;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendEscaped(std::string& out, const std::string& value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 15];
    } else {
      out += c;
    }
  }
}

bool Unescape(const std::string& text, std::string& value) {
  value.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      value += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int hi = HexValue(text[i + 1]);
    const int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    value += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

}  // namespace

std::string CPendingJournal::Encode(const PendingRecord& record) {
  std::string line(1, record.kind);
  for (const auto& field : record.fields) {
    line += '\t';
    AppendEscaped(line, field);
  }
  line += '\n';
  return line;
}

bool CPendingJournal::Decode(const std::string& line, PendingRecord& record) {
  if (line.empty() || line[0] == '\t') return false;
  record.kind = line[0];
  record.fields.clear();
  std::size_t pos = 1;
  while (pos < line.size()) {
    if (line[pos] != '\t') return false;
    const std::size_t next = line.find('\t', pos + 1);
    const std::size_t end = next == std::string::npos ? line.size() : next;
    std::string value;
    if (!Unescape(line.substr(pos + 1, end - pos - 1), value)) return false;
    record.fields.push_back(std::move(value));
    pos = end;
  }
  return true;
}

void CPendingJournal::SetPath(const std::string& path) {
  path_ = path;
  struct stat st {};
  empty_ = ::stat(path_.c_str(), &st) != 0 || st.st_size == 0;
}

bool CPendingJournal::Append(const PendingRecord& record) {
  if (path_.empty()) return false;
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, JOURNAL_MODE);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok) {
    // A line cut short by a crash before its sync was never reported written: it goes, so that this
    // record is not glued to it.
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
      off_t end = st.st_size - 1;
      while (end > 0 && ::pread(fd, &last, 1, end - 1) == 1 && last != '\n') --end;
      ok = ::ftruncate(fd, end) == 0;
      st.st_size = end;
    }
    ok = ok && WriteFdWhole(fd, Encode(record)) && ::fsync(fd) == 0;
    // A full disk must not leave half a record for the next one to be glued to.
    if (!ok && ::ftruncate(fd, st.st_size) == 0) ::fsync(fd);
  }
  ::close(fd);
  if (ok) empty_ = false;
  return ok;
}

std::vector<PendingRecord> CPendingJournal::Load(std::vector<std::string>* damaged) const {
  std::vector<PendingRecord> records;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return records;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::size_t start = 0;
  // Only lines that end in "\n" are whole records.
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    PendingRecord record;
    std::string line = text.substr(start, nl - start);
    if (Decode(line, record)) {
      records.push_back(std::move(record));
    } else if (damaged != nullptr) {
      damaged->push_back(std::move(line));
    }
    start = nl + 1;
  }
  if (start < text.size() && damaged != nullptr) damaged->push_back(text.substr(start));
  return records;
}

bool CPendingJournal::Rewrite(const std::vector<PendingRecord>& records) {
  if (records.empty()) {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return false;
    empty_ = true;
    return true;
  }
  std::string text;
  for (const auto& record : records) text += Encode(record);
  if (!WriteFileWhole(path_, text, JOURNAL_MODE)) return false;
  empty_ = false;
  return true;
}

}  // namespace qor
