#include "console/upnp/upnp_gateway.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include "console/common/net_text.h"
#include "console/upnp/ssdp_response.h"
#include "console/upnp/upnp_soap.h"

namespace qor {
namespace {

Q_LOGGING_CATEGORY(lcUpnp, "qor.upnp", QtInfoMsg)

// Datagrams read per notification at most; a flood costs this much and then the loop runs again.
constexpr int SSDP_READS_PER_NOTIFICATION = 64;

// A file's text: at most limit bytes, ending at its first NUL; empty when it cannot be read.
std::string ReadDataFile(const std::string& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string::npos) bytes.resize(nul);
  return bytes;
}

int OpenSsdpSocket(std::uint32_t bindAddress) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(UPNP_PORT);
  local.sin_addr.s_addr = bindAddress;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    qCInfo(lcUpnp) << "UPNP_SSDP_BIND_FAILED" << AddressText(bindAddress).c_str() << std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

CUpnpGatewayWnd::CUpnpGatewayWnd(IUpnpHost& host, IClock& clock, QObject* parent)
    : QObject(parent), host_(host), clock_(clock) {
  timer_.setInterval(UPNP_TIMER_MS);
  connect(&timer_, &QTimer::timeout, this, [this] { OnUpnpTimer(); });
}

CUpnpGatewayWnd::~CUpnpGatewayWnd() { CloseSockets(); }

int CUpnpGatewayWnd::Create() {
  setObjectName(QStringLiteral("QorMonitorUpnpWindow"));
  return 1;
}

void CUpnpGatewayWnd::Start(const std::string& programFolder, const std::string& lanText, const std::string& wanText) {
  // Billing starts again while the device runs: the old rows are taken back from the driver before
  // the tables are emptied, and the old sockets released so that port 1900 can be bound again.
  ReleaseDriverMappings();
  CloseSockets();
  connections_.clear();
  clients_.clear();
  reserved_.clear();

  programFolder_ = programFolder;
  lanText_ = lanText;
  wanText_ = wanText;
  lanAddress_ = 0;
  // Only a dotted address reaches a document or a header; anything else leaves the device silent.
  if (const auto lan = ParseAddress(lanText); lan && *lan != 0 && *lan != 0xFFFFFFFFu) lanAddress_ = *lan;

  deviceDoc_ = ReadDataFile(programFolder_ + "igd.xml", UPNP_DOCUMENT_LIMIT);
  if (lanAddress_ != 0) {
    // Only the first occurrence is the base URL; the rest of the document stays as written.
    const std::size_t at = deviceDoc_.find("255.255.255.255");
    if (at != std::string::npos) deviceDoc_.replace(at, 15, XmlEscape(lanText_));
  }
  serviceDoc_ = ReadDataFile(programFolder_ + "conn.xml", UPNP_DOCUMENT_LIMIT);
  icon_ = ReadDataFile(programFolder_ + "igd.gif", UPNP_ICON_LIMIT);

  if (lanAddress_ != 0) {
    OpenSsdpSockets();
    OpenListener();
  }
  timer_.start();
  started_ = true;
}

void CUpnpGatewayWnd::Stop() {
  ReleaseDriverMappings();
  CloseSockets();
  connections_.clear();
  mappings_.clear();
  clients_.clear();
  reserved_.clear();
}

void CUpnpGatewayWnd::Destroy() {
  Stop();
  started_ = false;
}

void CUpnpGatewayWnd::ReleaseDriverMappings() {
  for (const UpnpPortMapping& m : mappings_) (void)DriverDeletePortMapping(m.externalPort, m.protocol);
  mappings_.clear();
  for (UpnpClient& c : clients_) c.mappingCount = 0;
}

void CUpnpGatewayWnd::CloseSockets() {
  timer_.stop();
  for (UpnpHttpConnection& c : connections_) {
    if (c.socket == nullptr) continue;
    c.socket->disconnect(this);
    c.socket->abort();
    c.socket->deleteLater();
  }
  connections_.clear();
  if (listener_) {
    listener_->close();
    listener_.reset();
  }
  ssdpNotifier_.reset();
  groupNotifier_.reset();
  for (int* fd : {&ssdpSocket_, &groupSocket_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  lanIndex_ = 0;
}

void CUpnpGatewayWnd::OpenSsdpSockets() {
  // The LAN interface is the adapter that holds the LAN address, as its first address or another
  // one; without one the SSDP side is silent.
  if (const auto adapters = host_.ReadAdapters()) {
    if (const AdapterInfo* lan = FindAdapterHolding(*adapters, lanAddress_)) lanIndex_ = lan->index;
  }
  if (lanIndex_ == 0) {
    qCInfo(lcUpnp) << "UPNP_NO_LAN_INTERFACE" << lanText_.c_str();
    return;
  }
  // The unicast socket: searches sent to LAN:1900, and the source of every answer.
  ssdpSocket_ = OpenSsdpSocket(lanAddress_);
  if (ssdpSocket_ >= 0) {
    const int on = 1;
    ::setsockopt(ssdpSocket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  // A socket bound to the unicast address never sees the group's datagrams on Linux, so a companion
  // bound to the group address takes them, joined on the LAN interface only. Neither binds 0.0.0.0:
  // nothing addressed to the WAN side is read.
  in_addr group{};
  group.s_addr = ParseAddress(SSDP_GROUP_TEXT).value_or(0);
  groupSocket_ = OpenSsdpSocket(group.s_addr);
  if (groupSocket_ >= 0) {
    const int off = 0;
    ::setsockopt(groupSocket_, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
    ip_mreqn join{};
    join.imr_multiaddr = group;
    join.imr_address.s_addr = lanAddress_;
    join.imr_ifindex = static_cast<int>(lanIndex_);
    if (::setsockopt(groupSocket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
      qCInfo(lcUpnp) << "UPNP_SSDP_JOIN_FAILED" << std::strerror(errno);
      ::close(groupSocket_);
      groupSocket_ = -1;
    }
  }
  for (const auto& [fd, notifier] : {std::pair{ssdpSocket_, &ssdpNotifier_}, std::pair{groupSocket_, &groupNotifier_}}) {
    if (fd < 0) continue;
    *notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(notifier->get(), &QSocketNotifier::activated, this,
            [this](QSocketDescriptor socket) { OnSsdpReadable(static_cast<int>(socket)); });
  }
}

void CUpnpGatewayWnd::OpenListener() {
  listener_ = std::make_unique<QTcpServer>();
  listener_->setListenBacklogSize(5);
  connect(listener_.get(), &QTcpServer::newConnection, this, [this] { OnHttpAccept(); });
  if (!listener_->listen(QHostAddress(QString::fromStdString(lanText_)), UPNP_PORT)) {
    qCInfo(lcUpnp) << "UPNP_LISTEN_FAILED" << lanText_.c_str() << listener_->errorString();
    listener_.reset();
  }
}

bool CUpnpGatewayWnd::Listening() const { return listener_ != nullptr && listener_->isListening(); }

void CUpnpGatewayWnd::OnSsdpReadable(int socket) {
  if (socket < 0 || (socket != ssdpSocket_ && socket != groupSocket_)) return;
  for (int i = 0; i < SSDP_READS_PER_NOTIFICATION; ++i) {
    std::array<char, SSDP_MAX_DATAGRAM + 1> buffer;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control;
    sockaddr_in from{};
    iovec iov{buffer.data(), SSDP_MAX_DATAGRAM};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    const ssize_t n = ::recvmsg(socket, &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((msg.msg_flags & MSG_TRUNC) != 0) continue;  // more than 1023 bytes
    unsigned arrival = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        arrival = static_cast<unsigned>(info.ipi_ifindex);
      }
    }
    if (!SsdpDatagramCountsFrom(socket, arrival, from.sin_addr.s_addr)) continue;
    const QByteArray answer =
        BuildSsdpResponse(QByteArray(buffer.data(), static_cast<qsizetype>(n)), lanText_);
    if (answer.isEmpty() || ssdpSocket_ < 0) continue;
    // Always from the unicast socket, so the source is LAN:1900; a failed send is ignored.
    (void)::sendto(ssdpSocket_, answer.constData(), static_cast<std::size_t>(answer.size()),
                   MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&from), sizeof from);
  }
}

bool CUpnpGatewayWnd::SsdpDatagramCountsFrom(int socket, unsigned arrivalIndex, std::uint32_t sender) const {
  const bool onDeviceSocket = socket >= 0 && (socket == ssdpSocket_ || socket == groupSocket_);
  return SsdpDatagramCounts(onDeviceSocket, arrivalIndex, lanIndex_, ClientAdmitted(sender));
}

std::int64_t CUpnpGatewayWnd::NowSeconds() const { return static_cast<std::int64_t>(clock_.MonotonicMs() / 1000u); }

UpnpClient* CUpnpGatewayWnd::FindClient(std::uint32_t address) {
  for (UpnpClient& c : clients_) {
    if (c.address == address) return &c;
  }
  return nullptr;
}

const UpnpClient* CUpnpGatewayWnd::FindClient(std::uint32_t address) const {
  for (const UpnpClient& c : clients_) {
    if (c.address == address) return &c;
  }
  return nullptr;
}

bool CUpnpGatewayWnd::ClientAdmitted(std::uint32_t address) const {
  const UpnpClient* c = FindClient(address);
  if (c == nullptr) return false;
  return !c->offline || c->logoutTime + UPNP_CLIENT_LINGER_SECONDS >= NowSeconds();
}

void CUpnpGatewayWnd::LowerCount(std::uint32_t address) {
  if (UpnpClient* c = FindClient(address); c != nullptr && c->mappingCount > 0) --c->mappingCount;
}

void CUpnpGatewayWnd::AllowClient(std::uint32_t address) {
  // Before the first start no timer would ever remove a row, and Start empties the table anyway.
  if (!started_) return;
  if (UpnpClient* c = FindClient(address)) {
    c->offline = false;
    c->logoutTime = 0;
    return;
  }
  clients_.push_back(UpnpClient{address, 0, false, 0});
}

void CUpnpGatewayWnd::MarkClientOffline(std::uint32_t address) {
  if (UpnpClient* c = FindClient(address)) {
    c->offline = true;
    c->logoutTime = NowSeconds();
  }
}

void CUpnpGatewayWnd::AddReservedPort(std::uint32_t port) { reserved_.push_back(port); }

void CUpnpGatewayWnd::OnUpnpTimer() {
  ExpireHttpConnections();
  // Qt stops accepting after a failed accept (no descriptor left); the next tick tries again.
  if (listener_) listener_->resumeAccepting();
  const std::int64_t now = NowSeconds();
  for (std::size_t i = 0; i < mappings_.size();) {
    const UpnpPortMapping& m = mappings_[i];
    if (m.leaseDuration > 0 && m.startTime + m.leaseDuration < now) {
      (void)DriverDeletePortMapping(m.externalPort, m.protocol);
      LowerCount(m.internalClient);
      mappings_.erase(mappings_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  for (std::size_t c = 0; c < clients_.size();) {
    const UpnpClient client = clients_[c];
    if (!client.offline || client.logoutTime + UPNP_CLIENT_LINGER_SECONDS >= now) {
      ++c;
      continue;
    }
    for (std::size_t i = 0; i < mappings_.size();) {
      if (mappings_[i].internalClient == client.address) {
        (void)DriverDeletePortMapping(mappings_[i].externalPort, mappings_[i].protocol);
        mappings_.erase(mappings_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(c));
  }
}

void CUpnpGatewayWnd::RefreshPppExternalIp() {
  const auto adapters = host_.ReadAdapters();
  if (!adapters) return;
  for (const AdapterInfo& a : *adapters) {
    if (a.type != ADAPTER_TYPE_PPP || a.address == 0) continue;
    const std::string text = AddressText(a.address);
    if (text[0] == '0') continue;
    wanText_ = text;
    return;
  }
}

int CUpnpGatewayWnd::DriverAddPortMapping(std::uint32_t remoteHost, std::uint32_t externalPort, std::uint32_t protocol,
                                          std::uint32_t internalClient, std::uint32_t internalPort) {
  return host_.AddUpnpMapping(remoteHost, externalPort, protocol, internalClient, internalPort);
}

int CUpnpGatewayWnd::DriverDeletePortMapping(std::uint32_t externalPort, std::uint32_t protocol) {
  return host_.DeleteUpnpMapping(externalPort, protocol);
}

bool CUpnpGatewayWnd::StopMapping(std::uint32_t externalPort, std::uint32_t protocol) {
  if (DriverDeletePortMapping(externalPort, protocol) == 0) return false;
  // The row may have expired or been deleted behind the dialog: then only the list row goes.
  for (auto it = mappings_.begin(); it != mappings_.end(); ++it) {
    if (it->externalPort == externalPort && it->protocol == protocol) {
      const std::uint32_t client = it->internalClient;
      mappings_.erase(it);
      LowerCount(client);
      break;
    }
  }
  return true;
}

int CUpnpGatewayWnd::ConnectionCountOf(std::uint32_t peer) const {
  return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                        [peer](const UpnpHttpConnection& c) { return c.peer == peer; }));
}

}  // namespace qor
