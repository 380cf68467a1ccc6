#include "simulator/filter_sim_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QJsonDocument>

#include "simulator/sim_bytes.h"

namespace qor::sim {
namespace {

using Clock = std::chrono::steady_clock;

// A control line longer than this is refused and its connection closed.
constexpr std::size_t CONTROL_LINE_MAX = 1 << 20;

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), std::min(path.size(), sizeof a.sun_path - 1));
  return a;
}

// True when something accepts connections at path.
bool Answers(const std::string& path, int type) {
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_un a = AddressOf(path);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

int Listen(const std::string& path, int type, std::string* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + " exists and is not a socket";
      return -1;
    }
    ::unlink(path.c_str());  // stale: nobody answered on it
  }
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const sockaddr_un a = AddressOf(path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    *error = path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

struct DeviceConnection {
  int fd = -1;
  bool waiting = false;  // a delayed answer is pending: no further request is read
  Clock::time_point due;
  DeviceAnswer answer;
};

struct ControlConnection {
  int fd = -1;
  std::string in, out;
  bool closing = false;  // the peer finished sending: close once the answers are out
};

bool SendAnswer(int fd, const DeviceAnswer& a) {
  std::uint8_t header[QOR_CHANNEL_ANSWER_HEADER];
  PutU32(header, 0, a.result);
  PutU32(header, 4, a.bytesReturned);
  iovec iov[2] = {{header, sizeof header}, {const_cast<std::uint8_t*>(a.block.data()), a.block.size()}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = a.block.empty() ? 1 : 2;
  ssize_t n;
  do {
    n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof header + a.block.size());
}

// Reads one device message; false when the connection is over.
bool ServeDevice(FilterSimCore& core, DeviceConnection& c, std::vector<std::uint8_t>& buffer) {
  iovec iov{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(c.fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (n <= 0) return false;
  std::vector<int> fds;
  for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h != nullptr; h = CMSG_NXTHDR(&msg, h)) {
    if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
    for (std::size_t i = 0; i < (h->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
      fds.push_back(fd);
    }
  }
  const bool truncated = (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
  DeviceAnswer a = core.HandleDeviceMessage(std::span(buffer.data(), static_cast<std::size_t>(n)), truncated,
                                            std::move(fds));
  if (a.delayMs > 0) {
    c.waiting = true;
    c.due = Clock::now() + std::chrono::milliseconds(a.delayMs);
    c.answer = std::move(a);
    return true;
  }
  return SendAnswer(c.fd, a);
}

// Reads control input, answers each complete line; false when the connection is over.
bool ServeControl(FilterSimCore& core, ControlConnection& c) {
  char buf[65536];
  ssize_t n;
  do {
    n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
  if (n == 0) {
    c.closing = true;
    if (!c.in.empty()) c.in += '\n';  // a last command without its newline
  }
  c.in.append(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  std::size_t eol;
  while ((eol = c.in.find('\n')) != std::string::npos) {
    std::string line = c.in.substr(0, eol);
    c.in.erase(0, eol + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    c.out += QJsonDocument(core.Control(line)).toJson(QJsonDocument::Compact).toStdString() + "\n";
  }
  if (c.in.size() > CONTROL_LINE_MAX) {
    c.out += "{\"ok\":false,\"error\":\"control line too long\"}\n";
    c.in.clear();
    c.closing = true;
  }
  return true;
}

bool FlushControl(ControlConnection& c) {
  while (!c.out.empty()) {
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    c.out.erase(0, static_cast<std::size_t>(n));
  }
  return !c.closing;
}

// Serves the device connections whose poll entries start at fds[k]; closes those that ended.
void ServeDevices(FilterSimCore& core, std::list<DeviceConnection>& devices, const std::vector<pollfd>& fds,
                  std::size_t& k, std::vector<std::uint8_t>& buffer) {
  for (auto it = devices.begin(); it != devices.end(); ++k) {
    const short revents = fds[k].revents;
    bool keep = true;
    if (it->waiting && Clock::now() >= it->due) {
      it->waiting = false;
      keep = SendAnswer(it->fd, it->answer);
    } else if (!it->waiting && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      keep = ServeDevice(core, *it, buffer);
    } else if (it->waiting && (revents & (POLLHUP | POLLERR)) != 0) {
      keep = false;  // the client went away before its delayed answer
    }
    if (keep) {
      ++it;
    } else {
      ::close(it->fd);
      core.ConnectionClosed();
      it = devices.erase(it);
    }
  }
}

// Serves the control connections whose poll entries start at fds[k]; closes those that ended.
void ServeControls(FilterSimCore& core, std::list<ControlConnection>& controls, const std::vector<pollfd>& fds,
                   std::size_t& k) {
  for (auto it = controls.begin(); it != controls.end(); ++k) {
    const short revents = fds[k].revents;
    bool keep = true;
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !it->closing) keep = ServeControl(core, *it);
    if (keep && (!it->out.empty() || it->closing)) keep = FlushControl(*it);
    if (keep) {
      ++it;
    } else {
      ::close(it->fd);
      it = controls.erase(it);
    }
  }
}

}  // namespace

std::string DefaultDeviceDir() {
  const char* dir = std::getenv("QOR_DEVICE_DIR");
  return dir != nullptr && *dir != '\0' ? dir : QOR_DEFAULT_DEVICE_DIR;
}

bool FilterSimServer::Start(const std::string& dir, std::string* error) {
  if (thread_.joinable()) {
    *error = "already serving";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  devicePath_ = base + "QorMonitor";
  controlPath_ = base + "QorMonitor.ctl";
  if (controlPath_.size() >= sizeof(sockaddr_un::sun_path)) {
    *error = controlPath_ + ": path too long for a socket";
    return false;
  }
  if (Answers(controlPath_, SOCK_STREAM) || Answers(devicePath_, SOCK_SEQPACKET)) {
    *error = "another simulator answers in " + dir;
    return false;
  }
  deviceListen_ = Listen(devicePath_, SOCK_SEQPACKET, error);
  controlListen_ = deviceListen_ >= 0 ? Listen(controlPath_, SOCK_STREAM, error) : -1;
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (deviceListen_ < 0 || controlListen_ < 0 || wake_ < 0) {
    if (deviceListen_ >= 0) ::unlink(devicePath_.c_str());
    for (int* fd : {&deviceListen_, &controlListen_, &wake_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    if (error->empty()) *error = "cannot create the wake-up descriptor";
    return false;
  }
  stop_ = false;
  dropDevices_ = false;
  core_.SetRestartHook([this] {
    dropDevices_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  });
  thread_ = std::thread([this] { Run(); });
  return true;
}

void FilterSimServer::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  thread_.join();
  core_.SetRestartHook(nullptr);
  ::close(deviceListen_);
  ::close(controlListen_);
  ::close(wake_);
  deviceListen_ = controlListen_ = wake_ = -1;
  pppoe_.Close();
  ::unlink(devicePath_.c_str());
  ::unlink(controlPath_.c_str());
  relayOn_ = false;
  relay_.Close();
}

bool FilterSimServer::EnablePlugPlayRelay(std::string* error) {
  if (relayOn_) return true;
  if (!relay_.Open(error)) return false;
  relayOn_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);  // the loop picks them up
  return true;
}

bool FilterSimServer::EnablePppoeRelay(std::uint32_t lanAddress, std::string* error) {
  if (!pppoe_.Open(error)) return false;
  // A command queues its datagram on whatever thread it runs; the loop wakes to send it.
  core_.EnablePppoeRelay(lanAddress, [this] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  });
  return true;
}

void FilterSimServer::Run() {
  std::list<DeviceConnection> devices;
  std::list<ControlConnection> controls;
  std::vector<std::uint8_t> buffer(FilterSimCore::MAX_MESSAGE);
  std::vector<pollfd> fds;
  while (!stop_) {
    // The connections' entries follow the three fixed ones, in list order.
    fds.assign({{wake_, POLLIN, 0}, {deviceListen_, POLLIN, 0}, {controlListen_, POLLIN, 0}});
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& d : devices) {
      fds.push_back({d.fd, static_cast<short>(d.waiting ? 0 : POLLIN), 0});
      if (d.waiting) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d.due - now).count();
        const int t = static_cast<int>(std::max<long long>(0, ms) + 1);
        timeout = timeout < 0 ? t : std::min(timeout, t);
      }
    }
    for (const auto& c : controls) {
      fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
    }
    // The plug-and-play relay's listeners come last.
    const bool relay = relayOn_;
    if (relay) {
      for (const int fd : relay_.Descriptors()) fds.push_back({fd, POLLIN, 0});
    }
    pppoe_.AddPollEntries(fds);
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (stop_) break;
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
    }
    std::size_t k = 3;
    ServeDevices(core_, devices, fds, k, buffer);
    ServeControls(core_, controls, fds, k);
    if (relay) {
      for (std::size_t i = 0; i < relay_.Descriptors().size(); ++i, ++k) {
        if ((fds[k].revents & POLLIN) != 0) relay_.Drain(i, core_);
      }
    }
    pppoe_.Serve(core_, fds, k);
    pppoe_.Flush(core_);
    if (dropDevices_.exchange(false)) {
      // A restarted driver: every open device goes away, delayed answers with it.
      for (auto& d : devices) {
        ::close(d.fd);
        core_.ConnectionClosed();
      }
      devices.clear();
    }
    // New connections join after the others, so the entries above stayed in step with fds.
    if ((fds[1].revents & POLLIN) != 0) {
      const int fd = ::accept4(deviceListen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        devices.emplace_back().fd = fd;
        core_.ConnectionOpened();
      }
    }
    if ((fds[2].revents & POLLIN) != 0) {
      const int fd = ::accept4(controlListen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) controls.emplace_back().fd = fd;
    }
  }
  for (auto& d : devices) {
    ::close(d.fd);
    core_.ConnectionClosed();
  }
  for (auto& c : controls) ::close(c.fd);
}

}  // namespace qor::sim
