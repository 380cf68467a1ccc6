#include "console/common/write_file_whole.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor {

bool WriteFdWhole(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// owner and group: -1 for the writer's own.
bool WriteFileWholeAs(const std::string& path, std::string_view bytes, unsigned mode, uid_t owner, gid_t group) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string tmp = path + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  // The owner first: a change of owner clears the set-user and set-group bits of the mode.
  bool ok = (owner == static_cast<uid_t>(-1) || ::fchown(fd, owner, group) == 0) &&
            ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && WriteFdWhole(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace

bool WriteFileWhole(const std::string& path, std::string_view bytes, unsigned mode) {
  return WriteFileWholeAs(path, bytes, mode, static_cast<uid_t>(-1), static_cast<gid_t>(-1));
}

bool WriteFileWhole(const std::string& path, std::string_view bytes, unsigned mode, unsigned owner, unsigned group) {
  return WriteFileWholeAs(path, bytes, mode, static_cast<uid_t>(owner), static_cast<gid_t>(group));
}

bool AppendToFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  const bool ok = WriteFdWhole(fd, bytes);
  return (::close(fd) == 0) && ok;
}

}  // namespace qor
