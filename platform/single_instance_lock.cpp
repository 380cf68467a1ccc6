#include "platform/single_instance_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor {

SingleInstanceLock::~SingleInstanceLock() { Release(); }

bool SingleInstanceLock::IsHeld(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

SingleInstanceLock::Result SingleInstanceLock::Acquire(const std::string& path) {
  Release();
  error_.clear();
  for (int attempt = 0; attempt < 10; ++attempt) {
    // A link planted in a shared folder must not make us write the pid into its target, and a file
    // someone else owns is not ours to lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      error_ = path + ": " + std::strerror(errno);
      return Result::Failed;
    }
    struct stat own {};
    if (::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode) || own.st_uid != ::geteuid()) {
      ::close(fd);
      error_ = path + ": not a file of this user";
      return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return Result::HeldByOther;
      error_ = path + ": " + std::strerror(err);
      return Result::Failed;
    }
    // The previous holder may have unlinked the file between our open and our lock: then we hold a
    // lock on a file nobody else can find, and must start over on the path.
    struct stat byFd {}, byPath {};
    if (::fstat(fd, &byFd) != 0 || ::stat(path.c_str(), &byPath) != 0 || byFd.st_ino != byPath.st_ino ||
        byFd.st_dev != byPath.st_dev) {
      ::close(fd);
      continue;
    }
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%d\r\n", static_cast<int>(::getpid()));
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text, static_cast<std::size_t>(n), 0) != n) {
      error_ = path + ": " + std::strerror(errno);
      ::close(fd);
      return Result::Failed;
    }
    fd_ = fd;
    path_ = path;
    return Result::Acquired;
  }
  error_ = path + ": the file keeps being replaced";
  return Result::Failed;
}

void SingleInstanceLock::Release() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace qor
