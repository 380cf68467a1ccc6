#include "setup/engine/folder_tree.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "console/common/write_file_whole.h"

namespace qor::setup {
namespace {

std::string Reason(const std::string& path) { return path + ": " + std::strerror(errno); }

struct Entry {
  std::string name;
  bool folder = false;
  bool link = false;
};

// The entries of folder without "." and ".."; types from lstat, so links are seen as links.
bool ListFolder(const std::string& folder, std::vector<Entry>& entries, std::string& error) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    error = Reason(folder);
    return false;
  }
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::lstat((folder + name).c_str(), &st) != 0) continue;
    entries.push_back({name, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode)});
  }
  ::closedir(dir);
  return true;
}

bool SkippedName(const std::string& name) {
  return name.find(".sql") != std::string::npos || name.find("IPHLPAPI") != std::string::npos ||
         name.find("iphlpapi") != std::string::npos;
}

bool IsSettingsName(const std::string& name) {
  for (const char* ext : {".txt", ".ini", ".key"}) {
    const std::string e = ext;
    if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// The full path of a target folder that a deletion may touch, ending in "/"; empty when refused.
std::string GuardedFolder(const std::string& sysroot, const std::string& targetFolder) {
  const std::string target = NormalizeTargetPath(targetFolder);
  if (target.empty() || target == "/" || IsProtectedFolder(target, sysroot)) return {};
  std::string full = sysroot + target.substr(1);
  // No part of the way may be a link: a link would carry the deletion outside the guarded folder.
  std::string walked = sysroot;
  std::size_t start = 1;
  while (start <= target.size()) {
    std::size_t end = target.find('/', start);
    if (end == std::string::npos) end = target.size();
    walked += target.substr(start, end - start);
    struct stat st{};
    if (::lstat(walked.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return {};
    walked += "/";
    start = end + 1;
  }
  return full + "/";
}

}  // namespace

std::string NormalizeTargetPath(const std::string& path) {
  if (path.empty() || path.front() != '/') return {};
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
  }
  std::string out;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "." || part == "..") return {};
    if (!part.empty()) out += "/" + part;
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

bool IsProtectedFolder(const std::string& targetPath, const std::string& sysroot) {
  const std::string path = NormalizeTargetPath(targetPath);
  if (path.empty() || path == "/") return true;
  // The system's own folders: none of them is an installation's to take or to empty.
  static const char* const SYSTEM_FOLDERS[] = {
      "/bin",       "/boot",     "/dev",      "/etc",     "/home",      "/lost+found", "/media",   "/mnt",
      "/opt",       "/proc",     "/root",     "/run",     "/sbin",      "/srv",        "/sys",     "/tmp",
      "/usr",       "/var",      "/var/backups", "/var/cache", "/var/lib", "/var/local", "/var/lock",
      "/var/log",   "/var/mail", "/var/opt",  "/var/run", "/var/spool", "/var/tmp",    "/var/www"};
  for (const char* f : SYSTEM_FOLDERS) {
    if (path == f) return true;
  }
  // Trees that hold the system, its packages' data and logs, and the administrator's home: nothing
  // below them belongs to an installation.
  static const char* const SYSTEM_TREES[] = {"/usr/", "/etc/", "/boot/", "/bin/", "/sbin/", "/proc/", "/sys/",
                                             "/dev/", "/run/", "/var/lib/", "/var/log/", "/root/"};
  for (const char* t : SYSTEM_TREES) {
    if (path.rfind(t, 0) == 0) return true;
  }
  if (path.rfind("/lib", 0) == 0) return true;  // /lib, /lib32, /lib64, /libx32 and below
  const char* tmp = std::getenv("TMPDIR");
  if (path == NormalizeTargetPath(tmp && *tmp ? tmp : "/tmp")) return true;
  const char* home = std::getenv("HOME");
  if (home && *home && path == NormalizeTargetPath(home)) return true;
  // Each user's home folder itself (the sixth field of passwd); a folder inside one may be chosen.
  std::ifstream passwd(sysroot + "etc/passwd");
  std::string line;
  while (std::getline(passwd, line)) {
    std::size_t start = 0;
    for (int field = 0; field < 5 && start != std::string::npos; ++field) {
      start = line.find(':', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) continue;
    const std::string userHome = NormalizeTargetPath(line.substr(start, line.find(':', start) - start));
    if (!userHome.empty() && path == userHome) return true;
  }
  return false;
}

bool MakeFolderTree(const std::string& folder, std::string& error) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    const std::string part = path.substr(0, pos);
    struct stat st{};
    if (::lstat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        error = Reason(part);
        return false;
      }
      continue;
    }
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      error = Reason(part);
      return false;
    }
  }
  return true;
}

namespace {

// Reads the open file whole; fd is closed.
bool ReadOpenFile(int fd, const std::string& path, std::string& bytes, std::string& error, mode_t* mode) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) errno = EISDIR;
    else if (errno == 0) errno = EINVAL;
    error = Reason(path);
    ::close(fd);
    return false;
  }
  if (mode) *mode = st.st_mode;
  bytes.clear();
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = Reason(path);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = Reason(path);
    return false;
  }
  errno = 0;
  return ReadOpenFile(fd, path, bytes, error, nullptr);
}

bool CopyOneFile(const std::string& source, const std::string& destination, std::string& error) {
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = Reason(source);
    return false;
  }
  std::string bytes;
  mode_t mode = 0;
  errno = 0;
  if (!ReadOpenFile(fd, source, bytes, error, &mode)) return false;
  struct stat dst{};
  if (::lstat(destination.c_str(), &dst) == 0 && !S_ISREG(dst.st_mode)) {
    // A folder or a link where the file goes: never written through.
    errno = S_ISDIR(dst.st_mode) ? EISDIR : EEXIST;
    error = Reason(destination);
    return false;
  }
  if (!WriteFileWhole(destination, bytes, 0644 | (mode & 0111))) {
    if (errno == 0) errno = EIO;
    error = Reason(destination);
    return false;
  }
  return true;
}

bool CopyFolderTree(const std::string& source, const std::string& destination, const CopyRules& rules,
                    std::string& error) {
  std::deque<std::string> queue{""};
  if (!MakeFolderTree(destination, error)) return false;
  while (!queue.empty()) {
    const std::string rel = queue.front();
    queue.pop_front();
    std::vector<Entry> entries;
    if (!ListFolder(source + rel, entries, error)) return false;
    for (const auto& e : entries) {
      if (e.link) continue;
      const std::string to = destination + rel + e.name;
      if (e.folder) {
        if (e.name.front() == '.') continue;
        struct stat st{};
        if (::lstat(to.c_str(), &st) == 0) {
          if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            error = Reason(to);
            return false;
          }
        } else if (::mkdir(to.c_str(), 0755) != 0) {
          error = Reason(to);
          return false;
        }
        queue.push_back(rel + e.name + "/");
        continue;
      }
      if (SkippedName(e.name)) continue;
      if (rules.keepSettings && rel.empty() && IsSettingsName(e.name) && Exists(to)) continue;
      if (rel.empty() && std::find(rules.leaveTopLevel.begin(), rules.leaveTopLevel.end(), e.name) !=
                             rules.leaveTopLevel.end()) {
        continue;
      }
      if (!CopyOneFile(source + rel + e.name, to, error)) return false;
    }
  }
  return true;
}

bool DeleteFilesInDir(const std::string& sysroot, const std::string& targetFolder, std::vector<std::string>& stayed,
                      FolderItself itself) {
  const std::string folder = GuardedFolder(sysroot, targetFolder);
  if (folder.empty()) return false;
  if (!Exists(folder)) return true;
  std::vector<Entry> entries;
  std::string error;
  if (!ListFolder(folder, entries, error)) {
    stayed.push_back(folder);
    return true;
  }
  bool empty = true;
  for (const auto& e : entries) {
    if (e.folder) {
      empty = false;
      continue;
    }
    if (::unlink((folder + e.name).c_str()) != 0) {
      stayed.push_back(folder + e.name);
      empty = false;
    }
  }
  if (itself == FolderItself::Remove && empty && ::rmdir(folder.c_str()) != 0) stayed.push_back(folder);
  return true;
}

bool DeleteDirTree(const std::string& sysroot, const std::string& targetFolder, std::vector<std::string>& stayed,
                   FolderItself itself) {
  const std::string root = GuardedFolder(sysroot, targetFolder);
  if (root.empty()) return false;
  if (!Exists(root)) return true;
  std::vector<std::string> folders{""};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string rel = folders[i];
    std::vector<Entry> entries;
    std::string error;
    if (!ListFolder(root + rel, entries, error)) continue;
    for (const auto& e : entries) {
      // A dot-folder is not entered (and so it and its parents stay); dot-files go with the rest.
      if (e.folder) {
        if (e.name.front() != '.') folders.push_back(rel + e.name + "/");
      } else if (::unlink((root + rel + e.name).c_str()) != 0) {
        stayed.push_back(root + rel + e.name);
      }
    }
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (it->empty() && itself == FolderItself::Keep) break;
    std::string path = root + *it;
    path.pop_back();
    if (::rmdir(path.c_str()) != 0) stayed.push_back(path);
  }
  return true;
}

}  // namespace qor::setup
