#include "login-client/login_instance.h"

#include <cstdlib>
#include <unistd.h>

namespace qor {

std::string LoginLockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/QorLogin.lock";
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  return folder + "/QorLogin-" + std::to_string(::getuid()) + ".lock";
}

LoginInstance AcquireLoginInstance(SingleInstanceLock& lock, const std::string& path) {
  switch (lock.Acquire(path)) {
    case SingleInstanceLock::Result::Acquired:
      return LoginInstance::First;
    case SingleInstanceLock::Result::HeldByOther:
      return LoginInstance::Second;
    case SingleInstanceLock::Result::Failed:
      break;
  }
  return LoginInstance::Unknown;
}

}  // namespace qor
