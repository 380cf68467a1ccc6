// The plug-and-play side of the simulated driver: gateways that answer on the LAN, the notices it
// sends the console on port 11113, and what its relay listeners received.

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>

#include "console/common/net_text.h"
#include "simulator/filter_sim_core.h"
#include "simulator/sim_bytes.h"
#include "simulator/sim_json.h"

namespace qor::sim {
namespace {

// The console's plug-and-play port on the LAN address.
constexpr std::uint16_t CONSOLE_PLUGPLAY_PORT = 11113;
// Each record list keeps the newest datagrams only.
constexpr std::size_t RELAY_RECORDS_MAX = 4096;
constexpr std::size_t NOTICE_PAYLOAD_MAX = 65507;

QString Addr(std::uint32_t a) { return QString::fromStdString(AddressText(a)); }

// Sends one datagram from lan (port 0) to lan:11113. An empty text on success, else the reason.
std::string SendFromLan(std::uint32_t lan, const std::string& payload) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = lan;
  std::string error;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    error = "cannot bind the LAN address " + AddressText(lan) + ": " + std::strerror(errno);
  } else {
    a.sin_port = htons(CONSOLE_PLUGPLAY_PORT);
    if (::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) !=
        static_cast<ssize_t>(payload.size())) {
      error = std::string("sendto: ") + std::strerror(errno);
    }
  }
  ::close(fd);
  return error;
}

template <typename T>
void KeepNewest(std::deque<T>& list, T item) {
  if (list.size() >= RELAY_RECORDS_MAX) list.pop_front();
  list.push_back(std::move(item));
}

}  // namespace

QJsonObject FilterSimCore::CmdPnpGateway(const QJsonObject& c) {
  CommandFields f(c);
  f.Only({"gateway", "answers"});
  const auto gateway = f.Address("gateway");
  const QJsonValue answers = c.value("answers");
  if (f.ok() && !answers.isUndefined() && !answers.isBool()) f.Fail("field \"answers\": not true or false");
  if (!f.ok()) return ErrorAnswer(f.error());
  if (answers.isUndefined() || answers.toBool()) {
    s_.answeringGateways.insert(*gateway);
  } else {
    s_.answeringGateways.erase(*gateway);
  }
  return OkAnswer();
}

QJsonObject FilterSimCore::CmdPnpNotice(const QJsonObject& c) {
  CommandFields f(c);
  f.Only({"host", "gateway", "mac", "to", "bytes"});
  std::string payload;
  if (f.Has("bytes")) {
    if (f.Has("host") || f.Has("gateway") || f.Has("mac")) f.Fail("\"bytes\" replaces \"host\", \"gateway\" and \"mac\"");
    const auto hex = f.Text("bytes", std::nullopt);
    if (f.ok() && !ParseHex(*hex, &payload)) f.Fail("field \"bytes\": not hex");
    if (f.ok() && payload.size() > NOTICE_PAYLOAD_MAX) f.Fail("field \"bytes\": longer than a datagram");
  } else {
    const auto host = f.Address("host");
    const auto gateway = f.Address("gateway");
    bool hasMac = false;
    const auto mac = f.MacValue("mac", &hasMac);
    if (f.ok() && !mac) f.Fail("missing field \"mac\"");
    if (f.ok()) {
      // The notice as the driver relays it: host, gateway, MAC, addresses in network order.
      payload.resize(14);
      std::memcpy(payload.data(), &*host, 4);
      std::memcpy(payload.data() + 4, &*gateway, 4);
      std::memcpy(payload.data() + 8, mac->data(), 6);
    }
  }
  std::uint32_t lan = 0;
  if (f.ok() && f.Has("to")) {
    lan = f.Address("to").value_or(0);
  } else if (f.ok() && s_.config) {
    lan = GetU32(*s_.config, 0);
  }
  if (f.ok() && lan == 0) f.Fail("no LAN address: none configured and no \"to\"");
  if (!f.ok()) return ErrorAnswer(f.error());
  const std::string error = SendFromLan(lan, payload);
  if (!error.empty()) return ErrorAnswer(error);
  KeepNewest(s_.noticesSent, RelayDatagram{lan, CONSOLE_PLUGPLAY_PORT, 0, Bytes(payload.begin(), payload.end())});
  return OkAnswer();
}

void FilterSimCore::RecordRelayDatagram(std::uint16_t port, std::uint32_t source, std::uint16_t sourcePort,
                                        std::span<const std::uint8_t> bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  KeepNewest(s_.relayReceived, RelayDatagram{source, sourcePort, port, Bytes(bytes.begin(), bytes.end())});
}

QJsonArray FilterSimCore::DumpGateways() const {
  QJsonArray out;
  for (const auto g : s_.gateways) {
    out.append(QJsonObject{{"address", Addr(g)}, {"answered", s_.answeringGateways.count(g) != 0}});
  }
  return out;
}

QJsonObject FilterSimCore::DumpPlugPlay() const {
  QJsonArray received;
  for (const auto& d : s_.relayReceived) {
    received.append(QJsonObject{{"port", d.listener}, {"from", Addr(d.address)}, {"fromPort", d.port},
                                {"hex", QString::fromStdString(HexOf(d.bytes.data(), d.bytes.size()))}});
  }
  QJsonArray sent;
  for (const auto& d : s_.noticesSent) {
    sent.append(QJsonObject{{"to", Addr(d.address)}, {"port", d.port},
                            {"hex", QString::fromStdString(HexOf(d.bytes.data(), d.bytes.size()))}});
  }
  return QJsonObject{{"received", received}, {"sent", sent}};
}

}  // namespace qor::sim
