#include "console/engine/visit_log.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/common/gbk.h"

namespace qor {

CVisitLog::~CVisitLog() { Close(); }

bool CVisitLog::IsTabSeparatedPath(const std::string& path) {
  const auto pos = path.find(".xls");
  return pos != std::string::npos && pos > 0;
}

std::string CVisitLog::BackupName(const std::string& path) {
  // Only the file name is looked at: a "." in a folder name must not send the backup into a folder
  // that does not exist (the rename would fail at every rotation).
  const auto slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = path.rfind('.');
  if (dot != std::string::npos && dot > nameStart) return path.substr(0, dot) + "1" + path.substr(dot);
  return path + "1";
}

const char* CVisitLog::HeaderLine() { return "用户名\t使用IP地址\t开始时间\t结束时间\t访问过的网站\r\n"; }

bool CVisitLog::Open(const std::string& path) {
  Close();
  path_ = path;
  return OpenFile();
}

bool CVisitLog::OpenFile() {
  tab_ = false;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  if (IsTabSeparatedPath(path_)) {
    tab_ = true;
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_size == 0) WriteBytes(GbkFromUtf8(HeaderLine()));
  }
  return true;
}

void CVisitLog::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  tab_ = false;
}

bool CVisitLog::WriteBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;  // a full disk loses the record; the log stays open for the next one
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool CVisitLog::Write(std::string_view utf8) {
  if (fd_ < 0) return true;
  WriteBytes(GbkFromUtf8(utf8));
  return RotateIfFull();
}

bool CVisitLog::RotateIfFull() {
  // write(2) leaves nothing buffered, so the size fstat reports includes the record just written.
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || st.st_size <= VISIT_LOG_MAX_BYTES) return true;
  // rename(2) replaces an old backup in one step; when it fails (the backup name is taken by a folder,
  // the folder is read-only) the log keeps every byte and stays open, and the next record tries again.
  if (::rename(path_.c_str(), BackupName(path_).c_str()) != 0) return true;
  ::close(fd_);
  fd_ = -1;
  if (!OpenFile()) {
    tab_ = false;
    return false;
  }
  return true;
}

}  // namespace qor
