// The PPPoE relay: its control commands, its dump, and its sockets.
#include "simulator/filter_sim_pppoe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "simulator/sim_bytes.h"
#include "simulator/sim_json.h"

namespace qor::sim {
namespace {

constexpr std::uint16_t CONSOLE_PORT = 11114;
constexpr std::uint16_t PORT_PAP = 1115;
constexpr std::uint16_t PORT_ENDED = 1116;
constexpr std::uint16_t PORT_KEEPALIVE = 1117;
constexpr std::uint16_t PORT_PROBE = 1118;
// The largest UDP payload over IPv4: the console's own limit is far below, so it can be tested.
constexpr std::size_t PAP_HEX_BYTES_MAX = 65507;
// The relay keeps the last entries of its log.
constexpr int LOG_MAX = 4096;

QString AddressOf(std::uint32_t a) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return QString::fromLatin1(text);
}

Bytes AddressBytes(std::uint32_t address) {
  Bytes b(4);
  std::memcpy(b.data(), &address, 4);
  return b;
}

}  // namespace

void FilterSimCore::EnablePppoeRelay(std::uint32_t lanAddress, std::function<void()> wake) {
  std::lock_guard<std::mutex> hold(mutex_);
  pppoe_.lanAddress = lanAddress;
  pppoe_.wake = std::move(wake);
}

std::uint32_t FilterSimCore::PppoeLanAddress() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return pppoe_.lanAddress;
}

std::vector<FilterSimCore::PppoeDatagram> FilterSimCore::TakePppoeOutgoing() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<PppoeDatagram> out(pppoe_.outgoing.begin(), pppoe_.outgoing.end());
  pppoe_.outgoing.clear();
  return out;
}

void FilterSimCore::QueuePppoe(std::uint16_t sourcePort, Bytes bytes) {
  pppoe_.outgoing.push_back({sourcePort, std::move(bytes)});
  if (pppoe_.wake) pppoe_.wake();
}

void FilterSimCore::PppoeReceived(std::uint16_t port, std::span<const std::uint8_t> bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  const char* kind = port == PORT_PAP ? "answer" : port == PORT_ENDED ? "terminate" : "probe";
  QJsonObject entry{{"kind", kind},
                    {"ms", static_cast<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - pppoe_.start)
                                                   .count())},
                    {"length", static_cast<qint64>(bytes.size())}};
  std::uint32_t address = 0;
  if (bytes.size() >= 4) {
    std::memcpy(&address, bytes.data(), 4);
    entry["address"] = AddressOf(address);
  }
  if (port == PORT_PAP) entry["frame"] = QString::fromStdString(HexOf(bytes.data() + 4, bytes.size() - std::min<std::size_t>(bytes.size(), 4)));
  pppoe_.log.append(entry);
  while (pppoe_.log.size() > LOG_MAX) pppoe_.log.removeFirst();
  // A client that answers the probe: the driver reports it alive.
  if (port == PORT_PROBE && bytes.size() == 4 && pppoe_.answerProbes.count(address) != 0) {
    QueuePppoe(PORT_KEEPALIVE, AddressBytes(address));
  }
}

QJsonObject FilterSimCore::CmdPppoe(const std::string& cmd, const QJsonObject& c) {
  CommandFields f(c);
  if (cmd == "pppoe-pap") {
    f.Only({"hex"});
    const auto hex = f.Text("hex", std::nullopt);
    if (!f.ok()) return ErrorAnswer(f.error());
    std::string bytes;
    if (!ParseHex(*hex, &bytes)) return ErrorAnswer("field \"hex\": not hex");
    if (bytes.empty() || bytes.size() > PAP_HEX_BYTES_MAX) return ErrorAnswer("field \"hex\": 1 to 65507 bytes");
    if (pppoe_.lanAddress == 0) return ErrorAnswer("the PPPoE relay is off (--pppoe-lan)");
    QueuePppoe(PORT_PAP, Bytes(bytes.begin(), bytes.end()));
    return OkAnswer();
  }
  if (cmd == "pppoe-end" || cmd == "pppoe-keepalive") {
    f.Only({"address"});
    const auto address = f.Address("address");
    if (!f.ok()) return ErrorAnswer(f.error());
    if (pppoe_.lanAddress == 0) return ErrorAnswer("the PPPoE relay is off (--pppoe-lan)");
    QueuePppoe(cmd == "pppoe-end" ? PORT_ENDED : PORT_KEEPALIVE, AddressBytes(*address));
    return OkAnswer();
  }
  if (cmd == "pppoe-answer-probes") {
    f.Only({"address", "on"});
    const auto address = f.Address("address");
    const auto on = f.Number("on", 1, std::nullopt);
    if (!f.ok()) return ErrorAnswer(f.error());
    if (*on != 0) {
      pppoe_.answerProbes.insert(*address);
    } else {
      pppoe_.answerProbes.erase(*address);
    }
    return OkAnswer();
  }
  return ErrorAnswer("unknown command \"" + cmd + "\"");
}

QJsonArray FilterSimCore::DumpPppoe() const { return pppoe_.log; }

// --- sockets -------------------------------------------------------------------------------------------

bool PppoeRelaySockets::Open(std::string* error) {
  for (std::size_t i = 0; i < PORTS.size(); ++i) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(PORTS[i]);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      *error = "PPPoE relay port " + std::to_string(PORTS[i]) + ": " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      Close();
      return false;
    }
    fds_[i] = fd;
  }
  return true;
}

void PppoeRelaySockets::Close() {
  for (int& fd : fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void PppoeRelaySockets::AddPollEntries(std::vector<pollfd>& fds) const {
  if (!IsOpen()) return;
  for (const int fd : fds_) fds.push_back({fd, POLLIN, 0});
}

void PppoeRelaySockets::Serve(FilterSimCore& core, const std::vector<pollfd>& fds, std::size_t& k) {
  if (!IsOpen()) return;
  std::vector<std::uint8_t> buffer(65536);
  for (std::size_t i = 0; i < PORTS.size(); ++i, ++k) {
    if ((fds[k].revents & POLLIN) == 0) continue;
    for (;;) {
      const ssize_t n = ::recv(fds_[i], buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0) break;
      // The keep-alive port only sends: what arrives there is the relay's own traffic.
      if (PORTS[i] == PORT_KEEPALIVE) continue;
      core.PppoeReceived(PORTS[i], std::span(buffer.data(), static_cast<std::size_t>(n)));
    }
  }
}

void PppoeRelaySockets::Flush(FilterSimCore& core) {
  if (!IsOpen()) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(CONSOLE_PORT);
  to.sin_addr.s_addr = core.PppoeLanAddress();
  for (const auto& d : core.TakePppoeOutgoing()) {
    for (std::size_t i = 0; i < PORTS.size(); ++i) {
      if (PORTS[i] != d.sourcePort) continue;
      ::sendto(fds_[i], d.bytes.data(), d.bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
  }
}

}  // namespace qor::sim
