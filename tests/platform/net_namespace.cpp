#include "tests/platform/net_namespace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qor::test {

std::string EnterPrivateNetwork() {
  if (::geteuid() != 0) {
    return "needs root (CAP_NET_ADMIN, CAP_SYS_ADMIN) to make a network namespace; run the root-labelled tests as root";
  }
  if (Shell("ip -V >/dev/null 2>&1") != 0 || Shell("ip netns list >/dev/null 2>&1") != 0) {
    return "iproute2's ip (with netns) is not available; scripts/deps.sh installs iproute2";
  }
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    return std::string("unshare(CLONE_NEWNET | CLONE_NEWNS) failed: ") + std::strerror(errno);
  }
  // /sys shows the interfaces of the network namespace that mounted it, so the namespace gets its own,
  // as `ip netns exec` does; the private mount propagation keeps it from the host.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
    return std::string("mounting a private sysfs failed: ") + std::strerror(errno);
  }
  if (Shell("ip link set lo up") != 0) return "ip link set lo up failed in the new namespace";
  return {};
}

int Shell(const std::string& command, std::string* output) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    if (output != nullptr) output->append(chunk, n);
  }
  const int status = ::pclose(pipe);
  if (status < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void MustRun(const std::string& command) {
  std::string output;
  const int status = Shell(command + " 2>&1", &output);
  ASSERT_EQ(status, 0) << command << "\n" << output;
}

}  // namespace qor::test
