#include "setup/engine/setup_checks.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/single_instance_lock.h"
#include "setup/engine/folder_tree.h"
#include "setup/engine/install_manifest.h"
#include "setup/engine/installation.h"

namespace qor::setup {
namespace {

// The socket inodes listening on TCP port port (IPv4 and IPv6 tables).
std::vector<std::string> ListeningInodes(unsigned short port, const std::string& procRoot) {
  std::vector<std::string> inodes;
  for (const char* table : {"net/tcp", "net/tcp6"}) {
    std::ifstream in(procRoot + table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string slot, local, remote, state, queues, timer, retransmit, uid, timeout, inode;
      words >> slot >> local >> remote >> state >> queues >> timer >> retransmit >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos || state != "0A") continue;  // 0A: LISTEN
      if (std::strtoul(local.substr(colon + 1).c_str(), nullptr, 16) == port) inodes.push_back(inode);
    }
  }
  return inodes;
}

// The command names of the processes holding one of the sockets.
std::vector<std::string> Holders(const std::vector<std::string>& inodes, const std::string& procRoot) {
  std::vector<std::string> names;
  DIR* proc = ::opendir(procRoot.c_str());
  if (!proc) return names;
  while (const dirent* p = ::readdir(proc)) {
    const std::string pid = p->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fdDir = procRoot + pid + "/fd/";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;
    bool holds = false;
    while (const dirent* f = ::readdir(fds)) {
      char target[128];
      const ssize_t n = ::readlink((fdDir + f->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string link(target, static_cast<std::size_t>(n));
      for (const auto& inode : inodes) holds = holds || link == "socket:[" + inode + "]";
    }
    ::closedir(fds);
    if (!holds) continue;
    std::ifstream comm(procRoot + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  ::closedir(proc);
  return names;
}

}  // namespace

bool IsPortInUse(unsigned short port, const std::string& procRoot) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool inUse = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno == EADDRINUSE;
  ::close(fd);
  if (!inUse) return false;
  // Debian's Apache serves the portal: holding the port is what it should do.
  const auto holders = Holders(ListeningInodes(port, procRoot), procRoot);
  if (holders.empty()) return true;
  for (const auto& name : holders) {
    if (name != "apache2") return true;
  }
  return false;
}

bool IsListedAdapter(const AdapterInfo& a) {
  return a.type != ADAPTER_TYPE_PPP && a.type != ADAPTER_TYPE_LOOPBACK && a.type != ADAPTER_TYPE_SLIP && !a.loopback;
}

int CountNetworkAdapters(const std::vector<AdapterInfo>& adapters) {
  int n = 0;
  for (const auto& a : adapters) n += IsListedAdapter(a) ? 1 : 0;
  return n;
}

std::string CheckInstallMode(const std::string& sysroot, int mode, const IDriverSetup& driver) {
  const auto manifest = ReadManifest(sysroot);
  const bool sound = manifest && manifest->damage.empty();
  const std::string prog = UnderRoot(sysroot, sound ? manifest->programFolder : DEFAULT_PROGRAM_FOLDER);
  if (SingleInstanceLock::IsHeld(prog + "qormonitor.pid")) return CONSOLE_RUNNING_TEXT;
  const bool installed = driver.IsDriverComponentInstalled(DRIVER_COMPONENT_ID);
  if (mode == 1 && !installed) return NOTHING_TO_UPGRADE_TEXT;
  if (mode == 1 && !manifest) return std::string(NO_MANIFEST_TEXT) + "\r\n" + ManifestPath(sysroot);
  if (mode == 1 && !sound) {
    return std::string(DAMAGED_MANIFEST_TEXT) + "\r\n" + ManifestPath(sysroot) + "\r\n" + manifest->damage;
  }
  if (mode == 0 && installed) return ALREADY_INSTALLED_TEXT;
  return {};
}

std::string CheckFolder(const std::string& sysroot, const std::string& targetFolder, int mode) {
  const std::string target = NormalizeTargetPath(targetFolder);
  // A unit's command and Apache's quoted paths cannot carry quotes or backslashes.
  if (target.empty() || IsProtectedFolder(target, sysroot) || target.find_first_of("\"'\\") != std::string::npos) {
    return FOLDER_REFUSED_TEXT;
  }
  const auto manifest = ReadManifest(sysroot);
  if (mode == 1) {
    const bool installed = manifest && manifest->damage.empty() &&
                           (target == manifest->programFolder || target == manifest->webFolder);
    return installed ? std::string() : FOLDER_REFUSED_TEXT;
  }
  return NewInstallFolderOrigin(sysroot, target, manifest) ? std::string() : FOLDER_REFUSED_TEXT;
}

std::string FinishTips(const std::string& lanAddress) {
  std::string text = "1、需要重新启动计算机，Qor计费服务才能正常运行。请先关闭所有正在运行的应用程序，然后重启计算机！\r\n";
  text += "2、请浏览http://" + lanAddress + "/manage/，进入系统管理主菜单！\r\n";
  text += "3、请在内部电脑上浏览Internet上任意一个网站";
  if (!lanAddress.empty()) text += "，或者直接浏览http://" + lanAddress + "/";
  text += "，进行上网登录测试！\r\n";
  text += "4、如果您对产品有什么疑问，或者使用中碰到什么问题，请和我们联系！\r\n";
  return text;
}

}  // namespace qor::setup
