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
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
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
  // The size before the write is where the file is cut back to when the write fails part-way, so that
  // no partial line is left for the next record to be glued to.
  const off_t before = ::lseek(fd_, 0, SEEK_END);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (before >= 0 && rest.size() != bytes.size()) {
        while (::ftruncate(fd_, before) != 0 && errno == EINTR) {
        }
      }
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void CVisitLog::Keep(std::string gbk) {
  if (pending_.size() >= VISIT_LOG_MAX_PENDING) {
    pending_.pop_front();
    ++dropped_;
  }
  pending_.push_back(std::move(gbk));
  if (!failing_) {
    failing_ = true;
    if (failureObserver_) failureObserver_();
  }
}

bool CVisitLog::Flush() {
  if (fd_ < 0) return pending_.empty();
  while (!pending_.empty()) {
    // The count of the records dropped goes in one write with the oldest record kept, so that it is
    // written once, when writing works again.
    std::string bytes;
    if (dropped_ != 0) bytes = GbkFromUtf8("访问日志曾无法写入，丢失 " + std::to_string(dropped_) + " 条记录\r\n");
    bytes += pending_.front();
    if (!WriteBytes(bytes)) return false;
    dropped_ = 0;
    pending_.pop_front();
  }
  failing_ = false;
  return true;
}

bool CVisitLog::Write(std::string_view utf8) {
  if (fd_ < 0) return true;
  std::string gbk = GbkFromUtf8(utf8);
  if (!Flush() || !WriteBytes(gbk)) Keep(std::move(gbk));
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
