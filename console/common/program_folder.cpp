#include "console/common/program_folder.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace qor {

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string ProgramFolder() {
  const char* home = std::getenv("QOR_HOME");
  if (home == nullptr || *home == '\0') return ExecutableFolder();
  std::string folder(home);
  if (folder.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) folder = std::string(cwd) + "/" + folder;
  }
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace qor
