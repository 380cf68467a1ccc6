#include "console/dhcp/dhcp_server.h"

#include <algorithm>
#include <array>

#include <QLoggingCategory>
#include <QSocketNotifier>

#include "console/common/clock.h"
#include "console/common/net_text.h"
#include "console/dhcp/dhcp_files.h"
#include "console/dhcp/dhcp_packet.h"
#include "platform/device_udp_socket.h"

namespace qor {
namespace {

// Drops are frequent on a busy LAN and never the operator's business: debug level, off by default.
Q_LOGGING_CATEGORY(lcDhcp, "qor.dhcp", QtInfoMsg)

constexpr std::uint32_t BROADCAST = 0xFFFFFFFFu;

std::uint32_t MaskAddress(int prefix) { return HostToNet32(prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix)); }

std::uint32_t RouterFromText(const std::string& text) {
  if (text.empty()) return 0;
  return ParseAddress(text).value_or(0);
}

}  // namespace

CDhcpServerWnd::CDhcpServerWnd(IClock& clock, std::function<void(const std::string&)> notice, QObject* parent)
    : QObject(parent), clock_(clock), notice_(std::move(notice)), random_(std::make_unique<CDhcpRandom>()) {
  timer1_.setInterval(DHCP_TIMER1_MS);
  timer2_.setInterval(DHCP_TIMER2_MS);
  connect(&timer1_, &QTimer::timeout, this, [this] { OnTimer(); });
  connect(&timer2_, &QTimer::timeout, this, [this] { OnTimer(); });
  AnchorLeaseTime();
}

CDhcpServerWnd::~CDhcpServerWnd() { Stop(); }

int CDhcpServerWnd::Create(std::uint32_t lanAddress, const std::string& routerText, const std::string& programFolder) {
  setObjectName(QStringLiteral("QorFilterDHCPWindow"));
  state_.config.lanAddress = lanAddress;
  routerText_ = routerText;
  state_.config.routerAddress = RouterFromText(routerText);
  programFolder_ = programFolder;
  LoadConfig();
  LoadFixedTable();
  return 1;
}

void CDhcpServerWnd::Destroy() { Stop(); }

int CDhcpServerWnd::Start(std::uint32_t lanAddress, const std::string& routerText) {
  Stop();
  // A LAN address of 0 keeps the stored one; the router text is taken as given, since an empty one
  // means that the console itself is the router.
  if (lanAddress != 0) state_.config.lanAddress = lanAddress;
  routerText_ = routerText;
  state_.config.routerAddress = RouterFromText(routerText);

  auto socket = std::make_unique<CDeviceUdpSocket>();
  const auto result = socket->Open(state_.config.lanAddress, DHCP_SERVER_PORT);
  if (result == CDeviceUdpSocket::OpenResult::NoSocket) return 0;
  if (result != CDeviceUdpSocket::OpenResult::Ok) {
    qCInfo(lcDhcp) << "DHCP_START_FAILED" << AddressText(state_.config.lanAddress).c_str() << static_cast<int>(result);
    Notify(DHCP_START_FAILED_TEXT);
    return 0;
  }
  socket_ = std::move(socket);
  notifier_ = std::make_unique<QSocketNotifier>(socket_->Descriptor(), QSocketNotifier::Read);
  if (!notifier_->isValid()) {
    CloseSocket();
    Notify(DHCP_START_FAILED_TEXT);
    return 0;
  }
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { OnSocketActivated(); });
  state_.internal.Clear();
  state_.ResetExternal();
  AnchorLeaseTime();
  timer1_.start();
  timer2_.start();
  return 1;
}

void CDhcpServerWnd::Stop() {
  timer1_.stop();
  timer2_.stop();
  CloseSocket();
}

bool CDhcpServerWnd::Running() const { return socket_ != nullptr && socket_->IsOpen(); }

void CDhcpServerWnd::CloseSocket() {
  if (notifier_) {
    notifier_->setEnabled(false);
    notifier_.reset();
  }
  socket_.reset();
}

void CDhcpServerWnd::Notify(const std::string& text) {
  if (notice_) notice_(text);
}

void CDhcpServerWnd::SetRandom(std::unique_ptr<IDhcpRandom> random) {
  random_ = random ? std::move(random) : std::make_unique<CDhcpRandom>();
}

void CDhcpServerWnd::OnSocketActivated() {
  std::array<std::uint8_t, DHCP_MAX_DATAGRAM> buffer;
  for (int i = 0; i < MAX_READS_PER_ACTIVATION && Running(); ++i) {
    std::uint32_t sender = 0;
    std::uint16_t port = 0;
    const long n = socket_->Receive(buffer.data(), buffer.size(), sender, port);
    if (n < 0) break;
    if (n == 0) continue;  // another interface's datagram
    const std::size_t reply = HandleRequest(sender, port, buffer.data(), static_cast<std::size_t>(n));
    if (reply == 0) continue;
    // A failed send loses this one reply; the client asks again.
    socket_->Send(buffer.data(), reply, sender == 0 ? BROADCAST : sender, port);
  }
}

std::size_t CDhcpServerWnd::HandleRequest(std::uint32_t senderAddress, std::uint16_t senderPort,
                                          std::uint8_t* packet, std::size_t length) {
  std::uint8_t type = 0;
  const DhcpDrop drop = CheckDhcpRequest(packet, length, senderPort, state_.config.lanAddress, type);
  if (drop != DhcpDrop::None) {
    qCDebug(lcDhcp) << DhcpDropTag(drop) << AddressText(senderAddress).c_str() << senderPort;
    return 0;
  }
  const std::string mac = DhcpMacKey(packet);
  const std::uint32_t ciaddr = DhcpClientAddress(packet);
  const std::uint32_t requested =
      (ciaddr == 0 && (type == DHCP_REQUEST || type == DHCP_DECLINE)) ? GetRequestedAddress(packet, length) : 0;
  const std::int64_t now = LeaseNow();
  const bool internal = state_.fixed.Find(mac) != nullptr;
  const DhcpDecision decision = internal ? state_.AllocateInternal(type, ciaddr, requested, mac, now)
                                         : state_.AllocateExternal(type, ciaddr, requested, mac, now, *random_);
  if (decision.fixedChanged) SaveFixedTable();
  if (decision.reply == 0) {
    qCDebug(lcDhcp) << DhcpDropTag(DhcpDrop::NoAnswer) << AddressText(senderAddress).c_str() << senderPort << type;
    return 0;
  }
  WriteDhcpReplyHeader(packet, decision.address, state_.config.lanAddress);
  DhcpReplyOptions options;
  options.messageType = decision.reply;
  options.serverId = state_.config.lanAddress;
  if (decision.reply != DHCP_NAK) {
    options.mask = MaskAddress(internal ? 24 : 28);
    options.leaseSeconds = internal ? DHCP_INTERNAL_LEASE_SECONDS : state_.ExternalLeaseSeconds();
    options.router = state_.RouterFor(internal, decision.address);
    options.dns = state_.config.dns;
  }
  BuildOptions(packet, options);
  return DHCP_REPLY_BYTES;
}

void CDhcpServerWnd::OnTimer() { state_.Expire(LeaseNow()); }

void CDhcpServerWnd::AnchorLeaseTime() {
  anchorWall_ = clock_.Now();
  anchorMs_ = clock_.MonotonicMs();
}

std::int64_t CDhcpServerWnd::LeaseNow() const {
  const std::uint64_t now = clock_.MonotonicMs();
  return anchorWall_ + static_cast<std::int64_t>((now - std::min(now, anchorMs_)) / 1000);
}

std::int64_t CDhcpServerWnd::WallTimeOf(std::int64_t leaseTime) const { return clock_.Now() - (LeaseNow() - leaseTime); }

bool CDhcpServerWnd::StopLease(bool internal, std::uint32_t address) {
  return (internal ? state_.internal : state_.external).Remove(address);
}

// --- settings ------------------------------------------------------------------------------------

void CDhcpServerWnd::LoadConfig() {
  DhcpFileSettings s{state_.config.segment, state_.config.rangeStart, state_.config.rangeEnd,
                     state_.config.leaseHours, state_.config.dns};
  if (!ReadDhcpConfig(programFolder_ + DHCP_CONFIG_FILE, s)) return;
  state_.config.segment = s.segment;
  state_.config.rangeStart = s.rangeStart;
  state_.config.rangeEnd = s.rangeEnd;
  state_.config.leaseHours = s.leaseHours;
  state_.config.dns = s.dns;
}

bool CDhcpServerWnd::SaveConfig() {
  const DhcpFileSettings s{state_.config.segment, state_.config.rangeStart, state_.config.rangeEnd,
                           state_.config.leaseHours, state_.config.dns};
  return WriteDhcpConfig(programFolder_ + DHCP_CONFIG_FILE, s);
}

void CDhcpServerWnd::LoadFixedTable() {
  std::vector<DhcpFixedClient> rows;
  if (!ReadDhcpFixedClients(programFolder_ + DHCP_FIXED_FILE, rows)) return;
  state_.fixed.Assign(std::move(rows));
}

bool CDhcpServerWnd::SaveFixedTable() {
  return WriteDhcpFixedClients(programFolder_ + DHCP_FIXED_FILE, state_.fixed.Rows());
}

void CDhcpServerWnd::ResetLeases() {
  state_.internal.Clear();
  state_.fixed.ForgetAll();
  if (!SaveFixedTable()) Notify(DHCP_SAVE_FAILED_TEXT);
}

void CDhcpServerWnd::ResetForLanAddress(std::uint32_t lanAddress) {
  state_.config.lanAddress = lanAddress;
  state_.config.segment = DHCP_DEFAULT_SEGMENT;
  state_.config.rangeStart = DHCP_DEFAULT_RANGE_START;
  state_.config.rangeEnd = DHCP_DEFAULT_RANGE_END;
  state_.config.leaseHours = 1;
  state_.config.dns.clear();
  if (!SaveConfig()) Notify(DHCP_SAVE_FAILED_TEXT);
}

void CDhcpServerWnd::Configure(bool billingRunning, const std::function<bool(DhcpSettingsValues&)>& runDialog) {
  if (!runDialog) return;
  DhcpSettingsValues v;
  v.lanAddress = state_.config.lanAddress;
  v.segment = state_.config.segment;
  v.rangeStart = state_.config.rangeStart;
  v.rangeEnd = state_.config.rangeEnd;
  v.leaseHours = state_.config.leaseHours;
  const auto& dns = state_.config.dns;
  v.dns1 = dns.size() > 0 ? dns[0] : 0;
  v.dns2 = dns.size() > 1 ? dns[1] : 0;
  v.dns3 = dns.size() > 2 ? dns[2] : 0;
  v.fixedClients = state_.fixed.Rows();
  v.editable = !billingRunning;
  if (!runDialog(v)) return;

  state_.fixed.Assign(v.fixedClients);
  bool saved = true;
  if (v.segment != state_.config.segment || v.rangeStart != state_.config.rangeStart ||
      v.rangeEnd != state_.config.rangeEnd) {
    state_.internal.Clear();
    state_.fixed.ForgetAll();
  }
  state_.internal.RemoveUnless([this](const DhcpLease& lease) { return state_.fixed.Find(lease.mac) != nullptr; });
  saved = SaveFixedTable() && saved;
  state_.config.segment = v.segment;
  state_.config.rangeStart = v.rangeStart;
  state_.config.rangeEnd = v.rangeEnd;
  state_.config.leaseHours = v.leaseHours;
  state_.config.dns.clear();
  for (const std::uint32_t server : {v.dns1, v.dns2, v.dns3}) {
    if (server != 0) state_.config.dns.push_back(server);
  }
  saved = SaveConfig() && saved;
  if (!saved) Notify(DHCP_SAVE_FAILED_TEXT);
}

}  // namespace qor
