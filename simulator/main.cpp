// qorfiltersim: the stand-in filter driver.
//   qorfiltersim [--dir DIR] [--plugplay-relay]
//                                      serve DIR/QorMonitor and DIR/QorMonitor.ctl until SIGTERM or SIGINT,
//                                      with the plug-and-play relay's listeners on UDP 1113 and 1114
//   qorfiltersim ctl [--dir DIR] JSON  send one control command and print the answer
// DIR defaults to $QOR_DEVICE_DIR, else /run/qormonitor.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "simulator/filter_sim_core.h"
#include "simulator/filter_sim_server.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: qorfiltersim [--dir DIR] [--plugplay-relay]\n       qorfiltersim ctl [--dir DIR] JSON\n");
  return 2;
}

int Serve(const std::string& dir, bool plugPlayRelay) {
  // The server's thread inherits the blocked signals; only this thread takes them, with sigwait.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  qor::sim::FilterSimCore core;
  qor::sim::FilterSimServer server(core);
  std::string error;
  if (!server.Start(dir, &error)) {
    std::fprintf(stderr, "qorfiltersim: %s\n", error.c_str());
    return 1;
  }
  if (plugPlayRelay && !server.EnablePlugPlayRelay(&error)) {
    std::fprintf(stderr, "qorfiltersim: %s\n", error.c_str());
    server.Stop();
    return 1;
  }
  std::printf("qorfiltersim: serving %s\n", server.DevicePath().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stopSignals, &sig);
  server.Stop();  // removes both sockets
  return 0;
}

int Ctl(const std::string& dir, const std::string& json) {
  const std::string path = (dir.empty() || dir.back() == '/' ? dir : dir + "/") + "QorMonitor.ctl";
  sockaddr_un a{};
  if (path.size() >= sizeof a.sun_path) {
    std::fprintf(stderr, "qorfiltersim: %s: path too long\n", path.c_str());
    return 2;
  }
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    std::fprintf(stderr, "qorfiltersim: no simulator answers at %s: %s\n", path.c_str(), std::strerror(errno));
    return 2;
  }
  const std::string line = json + "\n";
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "qorfiltersim: cannot send: %s\n", std::strerror(errno));
    return 2;
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
    if (answer.find('\n') != std::string::npos) break;
  }
  ::close(fd);
  if (answer.empty()) {
    std::fprintf(stderr, "qorfiltersim: no answer\n");
    return 2;
  }
  // The socket carries one line per answer; people read it indented.
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(answer));
  const QByteArray text = doc.isObject() ? doc.toJson(QJsonDocument::Indented) : QByteArray::fromStdString(answer);
  std::fwrite(text.data(), 1, static_cast<std::size_t>(text.size()), stdout);
  return doc.object().value("ok").toBool() ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  int i = 1;
  const bool ctl = argc > 1 && std::strcmp(argv[1], "ctl") == 0;
  if (ctl) ++i;
  std::string dir = qor::sim::DefaultDeviceDir();
  if (i < argc && std::strcmp(argv[i], "--dir") == 0) {
    if (i + 1 >= argc) return Usage();
    dir = argv[i + 1];
    i += 2;
  }
  if (ctl) {
    if (i + 1 != argc) return Usage();
    return Ctl(dir, argv[i]);
  }
  bool plugPlayRelay = false;
  if (i < argc && std::strcmp(argv[i], "--plugplay-relay") == 0) {
    plugPlayRelay = true;
    ++i;
  }
  if (i != argc) return Usage();
  return Serve(dir, plugPlayRelay);
}
